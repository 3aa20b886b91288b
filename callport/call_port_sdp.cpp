// RTP port pairs, the audio lines of a port's own SDP and the taking over
// of a received SDP. Server side under srv_run_mutex: the range, the bind
// addresses and the last port are shared by all ports and written only
// under that lock.
#include "callport/call_port_sdp.h"

#include <set>

#include "bus/dialog_event_messages.h"
#include "bus/dialog_setup_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/media_engine.h"
#include "callport/media_handover.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "media/t38_sdp.h"
#include "net/bytes.h"
#include "net/interfaces.h"
#include "settings/settings_registry.h"

namespace {

constexpr int default_lowest = 49152;
constexpr int default_highest = 64512;

int range_lowest = 0, range_highest = 0;
int last_port = 0;
bool bindings_read = false;
str rtp_binding4, rtp_binding6;

const str any4(static_cast<const void*>("\0\0\0\0"), 4);
const str any6(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16);

void read_bindings() {
    if (bindings_read) return;
    bindings_read = true;
    str text = ctrl_read_registry(setting::port_bind4);
    rtp_binding4 = text.empty() ? str() : parse_ip_adr(text);
    if (rtp_binding4.length() != 4) rtp_binding4 = any4;
    text = ctrl_read_registry(setting::port_bind6);
    rtp_binding6 = text.empty() ? str() : parse_ip_adr(text);
    if (rtp_binding6.length() != 16) rtp_binding6 = any6;
}

// Binds one family's pair on p and p + 1; both closed when either fails.
bool bind_pair(udp& rtp, udp& rtcp, int p, const str& address) {
    if (rtp.bind(p, address, false) && rtcp.bind(p + 1, address, false)) return true;
    rtp.close();
    rtcp.close();
    return false;
}

bool begins_with_nocase(const str& text, const char* prefix) {
    int n = static_cast<int>(std::char_traits<char>::length(prefix));
    return text.length() >= n && text.left(n).equals_nocase(prefix);
}

// An attribute line "a=name:value" split; false for other lines.
bool split_attribute(const str& line, str& name, str& value) {
    if (line.length() < 3 || !begins_with_nocase(line, "a=")) return false;
    str rest = line.substr(2);
    int colon = rest.find(":");
    name = colon < 0 ? rest : rest.left(colon);
    value = colon < 0 ? str() : rest.substr(colon + 1);
    return true;
}

bool is_rtp_protocol(const str& protocol) { return protocol == m_line::m_rtp_avp || protocol == m_line::m_rtp_savp; }

str relay_key(int kind, const ip_port& peer) {
    str text = peer.to_text();
    return str_format("%d %s", kind, &text);
}

// A relay socket in the family of the media it carries: IPv6 for an IPv6
// peer, IPv4 otherwise.
void open_relay_socket(const call_port& owner, relay_entry& relay, bool ipv6) {
    if (relay.socket.get_socket() >= 0) return;
    read_bindings();
    for (int i = 0; i < 10; i++)
        if (relay.socket.bind(pick_rtp_port(), ipv6 ? rtp_binding6 : rtp_binding4, false)) {
            relay.socket.set_tos(owner.tos);
            return;
        }
    log_line(log_media, level_error, str("Could not allocate relay port!"));
}

bool family_is_ipv6(const call_port& port, const ip_port& peer) {
    if (peer.address.length() == 16) return true;
    if (peer.address.length() == 4) return false;
    return !port.media4 && port.media6;
}

// The SDP of media the system does not terminate goes to the other side
// with only its addresses changed; the relay sockets carry the packets.
void relay_sdp(call_port& port, const sdp& body) {
    call_port_media& m = port_media(port.index);
    m.relay_sdp = body;
    m.relay_state = m.relay_state == 2 ? 3 : 2;
    for (m_line& line : m.relay_sdp.media) {
        if (!line.has_port()) continue;
        str address = parse_ip_adr(body.connection_address);
        sdp_connection_address(address, line.attributes);
        ip_port peer(address, line.port.to_int());
        int kind = m_line_kind(line);
        if (!ip_port_is_usable(peer) || kind <= 0) continue;
        str key = relay_key(kind, peer);
        relay_entry& own = port.relays[key];
        own.own_peer = true;
        own.offered = peer;
        if (own.destination.is_empty()) {
            own.destination = peer;
            str text = peer.to_text();
            log_line(log_media, level_trace, "Passthrough: Setting destination to %s", &text);
        }
        open_relay_socket(port, own, family_is_ipv6(port, peer));
        for (int d : m.rtp_destinations) {
            if (!is_call_port(d) || !call_ports) continue;
            call_port& other = call_ports[d];
            relay_entry& theirs = other.relays[key];
            open_relay_socket(other, theirs, family_is_ipv6(other, other.remote_media));
            line.port = str(theirs.socket.get_local_port(), 0);
        }
    }
    m.relay_sdp.set_connection_address(str("{x-pre-adrs}"));
    // Each joined port offers or answers it to its own peer (the set may
    // not change under the step: copied first).
    std::set<int> destinations = m.rtp_destinations;
    for (int d : destinations) {
        if (!is_call_port(d) || !call_ports || call_ports[d].is_free()) continue;
        port_media(d).relay_state = m.relay_state;
        offer_answer_step(call_ports[d]);
    }
}

// The peer went back to media the port terminates: a joined port that still
// passes the old description on offers its own again, so that its peer
// leaves the relayed media too and both legs carry audio once more (the set
// may change under the offer: copied first).
void end_relay_of_destinations(call_port& port) {
    std::set<int> destinations = port_media(port.index).rtp_destinations;
    for (int d : destinations) {
        if (!is_call_port(d) || !call_ports || call_ports[d].is_free()) continue;
        call_port_media& theirs = port_media(d);
        if (theirs.relay_state == 0) continue;
        theirs.relay_state = 0;
        offer_again(call_ports[d]);
    }
}

// The a=crypto line of the port's key.
str crypto_line(const call_port& port) {
    str key = base64_encode(port.local_key, 0);
    return str_format("a=crypto:%d %s inline:%s", port.crypto_tag, &port.crypto_suite, &key);
}

// The key of an a=crypto value "tag suite inline:key|lifetime|mki"; empty
// unless it is 30 bytes of a suite the ports accept.
str crypto_key(const str& value, str& suite, int& tag) {
    str tag_text = value.word(0, str::lws);
    suite = value.word(1, str::lws);
    str params = value.word(2, str::lws);
    if (!srtp_suite_accepted(suite) || !tag_text.is_integer()) return str();
    int colon = params.find(":");
    if (colon < 0 || !params.left(colon).equals_nocase("inline")) return str();
    str key_text = params.substr(colon + 1).field(0, '|');
    str key = base64_decode(key_text);
    if (key.length() != 30) return str();
    tag = tag_text.to_int();
    return key;
}

}  // namespace

int m_line_kind(const m_line& line) {
    if (line.media == m_line::m_image && line.protocol == m_line::m_udptl) return 1;
    if (line.media == m_line::m_video && is_rtp_protocol(line.protocol)) return 2;
    return 0;
}

void sdp_connection_address(str& address, const std::vector<str>& lines) {
    for (const str& line : lines)
        if (line.length() >= 2 && (line.data()[0] | 0x20) == 'c')
            address = parse_ip_adr(line.substr(2).word(2, str::lws));
}

bool ip_port_is_usable(const ip_port& address) {
    if (address.port == 0 || address.address.empty()) return false;
    return address.address != any4;
}

void rtp_port_range(int& lowest, int& highest) {
    if (range_lowest == 0) range_lowest = ctrl_read_registry(setting::port_begin).to_int();
    if (range_highest == 0) range_highest = ctrl_read_registry(setting::port_end).to_int();
    if (range_lowest <= 0 || range_highest > 65535 || pick_even_port(range_lowest, range_highest, 0) < 0) {
        range_lowest = default_lowest;
        range_highest = default_highest;
    }
    lowest = range_lowest;
    highest = range_highest;
}

int pick_even_port(int lowest, int highest, uint32_t r) {
    if (lowest <= 0 || highest <= lowest) return -1;
    int first = (lowest + 1) & ~1;  // an odd lowest port starts one above
    if (first + 1 > highest) return -1;
    uint32_t count = static_cast<uint32_t>((highest - 1 - first) / 2 + 1);
    return first + 2 * static_cast<int>(r % count);
}

int pick_rtp_port() {
    int lowest, highest;
    rtp_port_range(lowest, highest);
    last_port = pick_even_port(lowest, highest, static_cast<uint32_t>(get_random()));
    return last_port;
}

int last_rtp_port() { return last_port; }

void close_media_sockets(call_port& port) {
    close_media_socket(port.rtp4);
    close_media_socket(port.rtcp4);
    close_media_socket(port.rtp6);
    close_media_socket(port.rtcp6);
}

void allocate_rtp_ports(call_port& port) {
    // What the port's previous call held goes first, so that the binds
    // below close nothing the RTP loop watches.
    close_media_sockets(port);
    read_bindings();
    bool ipv4 = system_ipv4, ipv6 = system_ipv6;
    int ipv6_only_failures = 0;
    for (int attempt = 0; attempt < 20; attempt++) {
        // Ten tries with every family; when IPv6 alone failed in all of
        // them, ten more with IPv4 alone.
        if (attempt == 10) {
            if (!(ipv4 && ipv6 && ipv6_only_failures == 10)) break;
            ipv6 = false;
            log_line(log_media, level_warning, "Call port %d: IPv6 media ports cannot be bound, using IPv4",
                     port.index);
        }
        int p = pick_rtp_port();
        if (p < 0) break;
        if (ipv4 && !bind_pair(port.rtp4, port.rtcp4, p, rtp_binding4)) continue;
        if (ipv6 && !bind_pair(port.rtp6, port.rtcp6, p, rtp_binding6)) {
            if (ipv4) {
                ipv6_only_failures++;
                port.rtp4.close();
                port.rtcp4.close();
            }
            continue;
        }
        port.media4 = ipv4;
        port.media6 = ipv6;
        if (!ipv6) {
            port.rtp6.close();
            port.rtcp6.close();
        }
        if (ipv4) {
            port.rtp4.set_tos(port.tos);
            port.rtcp4.set_tos(port.tos);
        }
        if (ipv6) {
            port.rtp6.set_tos(port.tos);
            port.rtcp6.set_tos(port.tos);
        }
        return;
    }
    port.media4 = port.media6 = false;
    if (log_enabled(log_media, level_error)) log_line(log_media, level_error, str("Could not allocate new ports!"));
}

void open_deferred_media(call_port& port) {
    if (!port.media_deferred) return;
    port.media_deferred = false;
    allocate_rtp_ports(port);
    int rtp_port = port.rtp4.get_socket() >= 0 ? port.rtp4.get_local_port() : port.rtp6.get_local_port();
    for (m_line& line : port.local_sdp.media)
        if (line.media == m_line::m_audio) line.port = str(rtp_port, 0);
}

bool srtp_suite_accepted(const str& suite) {
    return suite == "AES_CM_128_HMAC_SHA1_80" || suite == "AES_CM_128_HMAC_SHA1_32";
}

void write_audio_lines(call_port& port) {
    str direction("sendrecv");
    for (const m_line& line : port.remote_sdp.media) {
        if (line.direction == "a=sendonly")
            direction = str("recvonly");
        else if (line.direction == "a=recvonly")
            direction = str("sendonly");
        else if (line.direction == "a=inactive")
            direction = str("inactive");
    }
    if (!port.hold_direction.empty()) direction = port.hold_direction;
    for (m_line& line : port.local_sdp.media) {
        if (line.media != m_line::m_audio) continue;
        line.formats.clear();
        line.attributes.clear();
        if (!port.local_key.empty()) {
            line.attributes.push_back(crypto_line(port));
            line.protocol = port.transport;
        }
        for (int codec : port.offer_codecs) {
            int payload = port.peer_codecs.payload_of_codec(codec);
            if (payload < 0) payload = local_payload_type(codec);
            if (payload < 0) continue;
            str name = codec_name(codec);
            line.attributes.push_back(str_format("a=rtpmap:%d %s", payload, &name));
            line.formats.push_back(str(payload, 0));
            if (codec == codec_dtmf) line.attributes.push_back(str_format("a=fmtp:%d 0-16", payload));
            if (codec == codec_g729) line.attributes.push_back(str_format("a=fmtp:%d annexb=no", payload));
        }
        if (!port.remote_ptime.empty()) {
            line.attributes.push_back(str_format("a=ptime:%s", &port.remote_ptime));
        } else {
            str size = ctrl_read_registry(setting::packet_size);
            if (ctrl_read_registry(setting::always_send_ptime) == "true" && !size.empty())
                line.attributes.push_back(str_format("a=ptime:%s", &size));
        }
        str xr;
        auto token = [&](bool on, const char* name) {
            if (!on) return;
            xr += xr.empty() ? str("a=rtcp-xr:") : str(" ");
            xr += name;
        };
        token(port.xr_loss_rle, "pkt-loss-rle");
        token(port.xr_dup_rle, "pkt-dup-rle");
        token(port.xr_rcpt_times, "pkt-rcpt-times");
        token(port.xr_rcvr_rtt, "rcvr-rtt=all");
        token(port.xr_stat_summary, "stat-summary=loss,dup,jitt");
        token(port.xr_voip_metrics, "voip-metrics");
        if (!xr.empty()) line.attributes.push_back(xr);
        // The printer leaves the direction member out: the line the peer
        // reads is the one among the attributes.
        line.direction = str("a=") + direction;
        line.attributes.push_back(line.direction);
    }
}

void refresh_crypto_line(call_port& port) {
    for (m_line& line : port.local_sdp.media) {
        if (line.media != m_line::m_audio) continue;
        for (str& a : line.attributes) {
            if (!begins_with_nocase(a, "a=crypto:")) continue;
            a = crypto_line(port);
            break;
        }
    }
}

bool offer_t38(call_port& port) {
    if (!port.t30.is_idle()) return false;
    read_bindings();
    if (!bind_t38_sockets(port.t38_4, port.t38_6, system_ipv4, system_ipv6, rtp_binding4, rtp_binding6, pick_rtp_port,
                          port.tos))
        return false;
    port.packet_ms = 20;
    pull_media_clock_back();
    write_t38_offer(port.local_sdp, t38_local_port(port.t38_4, port.t38_6));
    return true;
}

str fax_identification(const call_port& port) {
    const sip_uri& local = port_dialog(port.index).local_identity.get_uri();
    str id = t38_identification(local.get_user(), local.get_host());
    return id.empty() ? str("fax") : id;
}

bool answer_t38(call_port& port, const sdp& offer) {
    if (!port.t30.is_idle()) return false;
    read_bindings();
    if (!bind_t38_sockets(port.t38_4, port.t38_6, system_ipv4, system_ipv6, rtp_binding4, rtp_binding6, pick_rtp_port,
                          port.tos))
        return false;
    ip_port peer;
    if (!write_t38_answer(port.local_sdp, offer, t38_local_port(port.t38_4, port.t38_6), peer)) {
        port.t38_4.close();
        port.t38_6.close();
        return false;
    }
    port.t30.identification = fax_identification(port);
    port.packet_ms = 20;
    t38_set_peer(port.t30, port.t38_4, port.t38_6, peer);
    port.t30.restart();
    port_media(port.index).t38_started = true;
    pull_media_clock_back();
    return true;
}

void set_t38_remote(call_port& port, const sdp& body) {
    t38_set_peer(port.t30, port.t38_4, port.t38_6, t38_remote_of(body));
    port.t30.restart();
}

namespace {

// Whether the SDP has a crypto line of an RTP stream with a key the ports
// accept; never, for an SDP that came without keys.
bool has_usable_key(const sdp& body, bool keys) {
    bool usable = false;
    for (const m_line& line : body.media) {
        if (!keys || !is_rtp_protocol(line.protocol)) continue;
        for (const str& value : line.get_attributes(str("crypto"))) {
            str suite;
            int tag = 1;
            usable = usable || !crypto_key(value, suite, tag).empty();
        }
    }
    return usable;
}

// What an SDP carries: audio only (any audio at all where the search_audio
// setting says so) and whether it offers T.38.
struct media_kinds {
    bool audio = true;
    bool t38 = false;
};

media_kinds media_kinds_of(const sdp& body) {
    media_kinds kinds;
    bool any_audio = false;
    for (const m_line& line : body.media) {
        if (line.media == m_line::m_audio)
            any_audio = true;
        else
            kinds.audio = false;
        if (m_line_kind(line) == 1) kinds.t38 = true;
    }
    if (ctrl_read_registry(setting::search_audio) == "true") kinds.audio = any_audio;
    return kinds;
}

// The first usable a=crypto key of the line becomes the receiver's key
// (the receiver is keyed again only for a new key). False without one.
bool take_crypto_key(call_port& port, const m_line& line) {
    for (const str& value : line.get_attributes(str("crypto"))) {
        str suite;
        int tag = 1;
        str key = crypto_key(value, suite, tag);
        if (key.empty()) continue;
        port.crypto_suite = suite;
        port.transport = line.protocol;
        port.crypto_tag = tag;
        if (key != port.remote_key) {
            port.remote_key = key;
            port.srtp_in.set_keys(key.left(16), key.substr(16, 14), str(any4));
        }
        int tag_length = srtp_tag_length(suite);
        port.srtp_in.tag_length = tag_length;
        port.srtp_out.tag_length = tag_length;
        return true;
    }
    return false;
}

// The static payload types of the line that the system codes.
void take_static_payloads(call_port& port, const m_line& line) {
    for (const str& f : line.formats)
        if (f.is_integer() && f.length() <= 2 && f.to_int() <= 95 && local_codec_of_payload(f.to_int()) >= 0)
            port.peer_codecs.add(f.to_int(), local_codec_of_payload(f.to_int()));
}

// The peer's packet length; one that is no multiple of 10 ms gives the
// system's own.
void take_ptime(call_port& port, const str& value) {
    str ptime = value.trim(str::lws);
    int ms = ptime.is_integer() ? ptime.to_int() : 0;
    if (ms < 1 || ms % 10 != 0) {
        log_line(log_media, level_info, "Cannot process ptime %s", &ptime);
        port.packet_ms = ctrl_read_registry(setting::packet_size).to_int();
        port.remote_ptime.clear();
        pull_media_clock_back_for(port.index);
        return;
    }
    port.remote_ptime = ptime;
    port.packet_ms = ms;
    pull_media_clock_back_for(port.index);
    log_line(log_media, level_verbose, "Set packet length to %d", ms);
}

// The line's own address, dynamic payload types, packet length, RTCP XR
// and RTCP port (the last a=rtcp of all lines counts).
void take_media_attributes(call_port& port, const m_line& line, str& rtcp_value) {
    for (const str& a : line.attributes) {
        if (begins_with_nocase(a, "c=")) {
            port.remote_media.address = parse_ip_adr(a.substr(2).word(2, str::lws));
            continue;
        }
        str name, value;
        if (!split_attribute(a, name, value)) continue;
        if (name.equals_nocase("rtpmap")) {
            str pt = value.word(0, str::lws);
            int codec = codec_id(value.word(1, str::lws));
            if (pt.is_integer() && codec >= 0 && port.peer_codecs.payload_of_codec(codec) < 0)
                port.peer_codecs.add(pt.to_int(), codec);
        } else if (name.equals_nocase("ptime")) {
            take_ptime(port, value);
        } else if (name.equals_nocase("rtcp-xr")) {
            port.peer_xr = value.trim(str::lws);
        } else if (name.equals_nocase("rtcp")) {
            rtcp_value = value.trim(str::lws);
        }
    }
}

// The peer's codecs in the order of the line's formats.
void add_peer_preference(call_port& port, const m_line& line) {
    for (const str& f : line.formats) {
        if (!f.is_integer()) continue;
        int codec = port.peer_codecs.codec_of_payload(f.to_int());
        if (codec < 0) continue;
        bool seen = false;
        for (int c : port.peer_codecs.preference) seen = seen || c == codec;
        if (!seen) port.peer_codecs.preference.push_back(codec);
    }
}

// Keys in the audio unless the dialog says otherwise or the peer takes
// telephone events.
void set_inband_dtmf(call_port& port) {
    const call_port_dialog& d = port_dialog(port.index);
    if (d.dtmf_mode == "false")
        port.inband_dtmf = false;
    else if (d.dtmf_mode == "true")
        port.inband_dtmf = true;
    else
        port.inband_dtmf = port.peer_codecs.payload_of_codec(codec_dtmf) < 0;
}

// The answer to the port's offer: the peer's first codec that the line
// lists and the system codes becomes the send codec.
void choose_answered_codec(call_port& port, const m_line& line) {
    for (int codec : port.peer_codecs.preference) {
        int pt = port.peer_codecs.payload_of_codec(codec);
        bool listed = false;
        for (const str& f : line.formats) listed = listed || (f.is_integer() && f.to_int() == pt);
        // A codec known only by its name cannot be coded: never chosen.
        if (!listed || codec == codec_dtmf || codec == codec_cn || !codec_is_coded(codec)) continue;
        set_port_send_codec(port, codec);
        str name = codec_name(codec);
        log_line(log_media, level_detail, "Call-leg %d: Codec %s is chosen for call id %s", port.index, &name,
                 &port.call_id);
        return;
    }
}

// Where the peer's RTCP goes: the RTP port + 1 of the media address, or
// what an a=rtcp line gives (its port, and its address when it names one).
ip_port rtcp_destination_of(const call_port& port, const str& rtcp_value) {
    ip_port rtcp(port.remote_media.address, port.remote_media.port ? port.remote_media.port + 1 : 0);
    if (rtcp_value.empty()) return rtcp;
    rtcp.port = rtcp_value.word(0, str::lws).to_int();
    str family = rtcp_value.word(2, str::lws);
    if (rtcp_value.word(1, str::lws).equals_nocase("IN") &&
        (family.equals_nocase("IP4") || family.equals_nocase("IP6"))) {
        str address = parse_ip_adr(rtcp_value.word(3, str::lws));
        if (!address.empty()) rtcp.address = address;
    }
    return rtcp;
}

// The peer's media as the port's own: its SDP, address, keys, codecs,
// packet length and RTCP destination, from each RTP line in turn.
void take_remote_media(call_port& port, const sdp& body, bool keys) {
    port.remote_sdp = body;
    port.peer_codecs.clear();
    port.remote_media.address = parse_ip_adr(body.connection_address);
    str rtcp_value;
    bool have_key = false;
    for (const m_line& line : body.media) {
        if (!is_rtp_protocol(line.protocol)) continue;
        if (keys && take_crypto_key(port, line)) have_key = true;
        // A peer that gave no key this time gets plain RTP; one that must
        // use SRTP gets a refusal instead.
        if (!have_key) {
            port.remote_key.clear();
            port.local_key.clear();
        }
        port.remote_media.port = line.port.to_int();
        take_static_payloads(port, line);
        take_media_attributes(port, line, rtcp_value);
        add_peer_preference(port, line);
        set_inband_dtmf(port);
        if (port.offer_state == 2) choose_answered_codec(port, line);
    }
    if (port.remote_media.address == any4 && port.offer_state == 1)
        port.remote_sdp.set_audio_direction(str("sendonly"));
    port.rtcp_destination = rtcp_destination_of(port, rtcp_value);
}

}  // namespace

bool process_sdp(call_port& port, const sdp& body, bool keys) {
    call_port_media& m = port_media(port.index);
    // A port that must use SRTP refuses an SDP without a key it accepts
    // before anything of it is taken over.
    if (m.secure_media && !m.t38_started && !has_usable_key(body, keys)) {
        log_line(log_media, level_info, "Call port %d: SDP without a usable SRTP key refused", port.index);
        return false;
    }
    port.offer_state = port.offer_state == 3 ? 2 : 1;
    if (!port.t30.is_idle()) {
        set_t38_remote(port, body);
        return true;
    }
    if (m.t38_started) return true;  // the fax exchange takes its own SDP

    media_kinds kinds = media_kinds_of(body);
    // A port that ends the media itself (no destinations) and placed the
    // call takes the peer's switch to fax; the control side hears of it as
    // of a calling tone.
    if (kinds.t38 && port.invite_sent.is_set() && m.rtp_destinations.empty() && answer_t38(port, body)) {
        post_dialog_dtmf(port.index, 'F');
        return true;
    }
    if (!m.rtp_destinations.empty() && (!kinds.audio || m.relay_state == 2)) {
        relay_sdp(port, body);
        return true;
    }
    // A port that takes its peer's SDP as its own passes none on any more:
    // it answers this offer itself (an audio offer after a passed-on fax
    // exchange would otherwise wait for an answer that never comes).
    bool was_relaying = m.relay_state != 0;
    m.relay_state = 0;
    ip_port previous = port.remote_media;
    take_remote_media(port, body, keys);
    if (port.remote_media != previous) {
        // The peer moved its media: the port latches anew, to a source of
        // the new address, and hears only that one from then on.
        port.latched = false;
        port.nat_fallback_since = rtimestamp();
        port.rtp_source.clear();
    }
    update_media_destination(port.index);
    if (was_relaying) end_relay_of_destinations(port);
    return true;
}

void set_port_send_codec(call_port& port, int codec) {
    port.send_codec = codec;
    post_rtp_send_codec(port.index, codec_name(codec));
}
