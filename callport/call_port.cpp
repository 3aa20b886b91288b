// The array of call ports and what the RTP thread calls on them. Until the
// dialog engine exists no port is in use, so the media entries only keep
// their contracts. Runs under srv_run_mutex.
#include "callport/call_port.h"

#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_sdp.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"

call_port* call_ports = nullptr;
call_port_index call_port_map;
std::list<udp> multicast_ports4;
std::list<udp> multicast_ports6;

int call_port_map_size() { return static_cast<int>(call_port_map.size()); }

void allocate_call_ports() {
    if (call_ports) return;
    call_ports = new call_port[call_port_count];
    for (int i = 0; i < call_port_count; i++) call_ports[i].index = i;
}

namespace {

// One paging socket on any port of the address (the any-address of its
// family when the address is 4 or 16 zero bytes or empty).
void open_multicast_socket(std::list<udp>& sockets, const str& address) {
    sockets.emplace_back();
    udp& socket = sockets.back();
    str shown = address.empty() ? str("0.0.0.0") : ip_adr_to_text(address, true);
    if (socket.bind(0, address, true))
        log_line(log_media, level_info, "Multicast paging socket on %s port %d", &shown, socket.get_local_port());
    else
        log_line(log_media, level_warning, "Could not open a multicast paging socket on %s", &shown);
}

}  // namespace

void open_multicast_sockets() {
    // Once: a second call would only add sockets to the lists.
    if (!multicast_ports4.empty() || !multicast_ports6.empty()) return;
    str addresses = ctrl_read_registry(setting::mcast_addresses).trim(str::lws);
    if (addresses.empty()) {
        if (system_ipv4) open_multicast_socket(multicast_ports4, str());
        if (system_ipv6) open_multicast_socket(multicast_ports6, str('\0', 16));
        return;
    }
    // A page leaves on every listed interface, IPv6 or IPv4 by the address.
    for (int k = 0;; k++) {
        str word = addresses.word(k, str::lws);
        if (word.empty()) break;
        str address = parse_ip_adr(word);
        open_multicast_socket(address.length() == 16 ? multicast_ports6 : multicast_ports4, address);
    }
}

namespace {

bool setting_is_true(int id) { return ctrl_read_registry(id) == "true"; }

}  // namespace

void call_port::init_for_call(const str& sip_call_id, bool open_media) {
    call_id = sip_call_id;
    reset_engine();
    hangup_reason.clear();
    media4 = media6 = true;
    reset_media_engine();
    invite_timeout = ctrl_read_registry(setting::max_ring_duration).to_int() + 32;
    always_use_proxy = false;
    clear_call_port_trace(index);
    tos = ctrl_read_registry(setting::tos_rtp);
    symmetric_rtp = ctrl_read_registry(setting::symmetrical_rtp).equals_nocase("true");
    codec_preference = local_codec_maping.preference;
    offer_codecs = codec_preference;
    offer_state = 0;
    inband_dtmf = false;
    send_codec = -1;
    crypto_tag = 1;
    packet_ms = ctrl_read_registry(setting::packet_size).to_int();
    if (packet_ms < 10 || packet_ms % 10 != 0) packet_ms = 20;
    rtp_sequence = static_cast<int>(random_below(32768)) + 16384;
    srtcp_index = 0;
    rtp_timestamp = static_cast<int>(random_below(0x7fffffff / 80)) * 80;
    xr_loss_rle = setting_is_true(setting::rtcp_loss_rle);
    xr_dup_rle = setting_is_true(setting::rtcp_dup_rle);
    xr_rcpt_times = setting_is_true(setting::rtcp_rcpt_times);
    xr_rcvr_rtt = setting_is_true(setting::rtcp_rcvr_rtt);
    xr_stat_summary = setting_is_true(setting::rtcp_stat_summary);
    xr_voip_metrics = setting_is_true(setting::rtcp_voip_metrics);
    peer_xr.clear();
    media_started = false;
    set_default_contact(*this);

    // A fresh pair for every call: what a previous call of this port held
    // is closed first.
    media_deferred = !open_media;
    if (open_media) {
        allocate_rtp_ports(*this);
    } else {
        close_media_sockets(*this);
        media4 = media6 = false;
    }

    transport = m_line::m_rtp_avp;
    local_sdp.reset();
    remote_sdp.reset();
    local_sdp.origin_address = str("{x-pre-adrs}");
    local_sdp.connection_address = str("{x-pre-adrs}");
    m_line audio;
    audio.media = m_line::m_audio;
    audio.protocol = transport;
    int rtp_port = rtp4.get_socket() >= 0 ? rtp4.get_local_port() : rtp6.get_local_port();
    audio.port = str(rtp_port, 0);
    local_key = random_bytes(30);
    crypto_suite = str("AES_CM_128_HMAC_SHA1_32");
    ssrc = random_bytes(4);
    // The offer carries the key; the sending context (libcrypto's cipher
    // and MAC state, some kilobytes) is keyed from it only when packets go
    // out under SRTP, not for the many calls whose answer keeps plain RTP.
    srtp_out.clear();
    srtp_out.tag_length = srtp_tag_length(crypto_suite);
    audio.direction = str("a=sendrecv");
    local_sdp.media.push_back(audio);
    start_time = rtimestamp::current();
    encoder.reset();
    decoder.reset();
    int seconds = ctrl_read_registry(setting::timeout_connected).to_int();
    set_rtp_timeout(index, seconds < 10 ? 10 : seconds);
    detectors.prepare_for_call();
    duration_text = str("Maximum call duration");
    int longest = ctrl_read_registry(setting::max_call_duration).to_int();
    if (longest > 0)
        duration_timer.callback(sip_thread_queue, rtimestamp::from_seconds(longest),
                                callback_argument(call_port_max_duration, str(index, 0), call_id, str()));
    else
        duration_timer.clear();
}

void call_port::reset_engine() {
    request_transport = 0;
    request_peer.clear();
    sip_peer.clear();
    auth_flow.clear();
    request_proven = false;
    issued_nonces.clear();
    peer_100rel = peer_update = peer_telephone_event = false;
    state_held.clear();
    has_held_invite = has_last_request = has_open_invite = has_open_request = has_held_update = false;
    std::array<sip_message*, 5> kept = kept_slots();
    for (int i = 0; i < 5; i++)
        if (kept_messages & (1u << i)) *kept[static_cast<size_t>(i)] = sip_message();
    kept_messages = 0;
    invite_pending = invite_handled = own_reinvite = false;
    invite_provisional = cancel_deferred = false;
    hangup_begun = hangup_reported = false;
    last_answer_code = 0;
    last_answer_cseq = 0;
    on_hold = false;
    hold_direction.clear();
    deferred_offer = deferred::none;
    challenge = stored_challenge();
    next_nonce.clear();
    bye_reason.clear();
    service_access_result.clear();
    post_dial_delay = -1;
    access_failures = -1;
    access_failure_counted = false;
    disposition_delay = -1;
    request_time = rtimestamp();
    termination.clear();
    invite_sent = rtimestamp();
    ring_timer.clear();
    cleanup_timer.clear();
    sent_trying = false;
}

void call_port::keep_message(sip_message& slot, const sip_message& message) {
    std::array<sip_message*, 5> kept = kept_slots();
    for (int i = 0; i < 5; i++)
        if (kept[static_cast<size_t>(i)] == &slot) kept_messages |= static_cast<uint8_t>(1u << i);
    slot = message;
}

void call_port::clear() {
    if (!is_call_port(index)) return;
    reset_engine();
    close_media_sockets(*this);
    for (auto& relay : relays) relay.second.socket.close();
    relays.clear();
    t38_4.close();
    t38_6.close();
    t30.reset();
    media4 = media6 = false;
    media_deferred = false;
    clear_call_port_trace(index);
    dialog_routes.clear();
    outbound_proxy.clear();
    always_use_proxy = false;
    socket_key.clear();
    own_contact.clear();
    trunk_external_address.clear();
    analog_trunk = trunk_dtmf = false;
    start_time = rtimestamp();
    local_sdp.reset();
    remote_sdp.reset();
    offer_codecs.clear();
    peer_codecs.clear();
    codec_preference.clear();
    remote_media.clear();
    crypto_suite.clear();
    remote_key.clear();
    local_key.clear();
    transport.clear();
    srtp_in.clear();
    srtp_out.clear();
    remote_ptime.clear();
    ssrc.clear();
    peer_xr.clear();
    rtp_destination.clear();
    rtcp_destination.clear();
    rtp_source.clear();
    send_codec = -1;
    offer_state = 0;
    media_started = false;
    encoder.reset();
    decoder.reset();
    media_timer.clear();
    duration_timer.clear();
    duration_text.clear();
    last_media = rtimestamp();
    reset_media_engine();
}

void call_port::reset_media_engine() {
    for (str& f : heard_frames) f.clear();
    heard_read = heard_write = 0;
    lost_frames = silent_frames = frame_octets = packet_clock = hold_ticks = 0;
    marker_sent = media_received = relay_offsets_valid = on_clock = false;
    sequence_offset = timestamp_offset = 0;
    last_send_time = rtimestamp();
    rtp_sent = bytes_sent = rtp_received = bytes_received = 0;
    last_rtp = rtimestamp();
    last_sequence = 0;
    have_sequence = false;
    remote_ssrc.clear();
    srtp_auth_failures = 0;
    rtp_dropped = 0;
    latched = false;
    nat_fallback_since = rtimestamp();
    reorder.clear();
    dtmf_event = 0;
    dtmf_event_time = dtmf_event_duration = 0;
    dtmf_event_key.clear();
    dtmf_event_started = false;
    dtmf_tones_out.reset();
    dtmf_tones_in.reset();
    dtmf_tones_in_samples = 0;
    dtmf_tones_in_open = false;
    dtmf_payload = -1;
    dtmf_in_timestamp = 0;
    dtmf_in_seen = false;
    detectors.set_needs(false, false, false);
    hangup_tone_heard = false;
    dtmf_conv_digit = -1;
    dtmf_conv_duration = dtmf_conv_timestamp = 0;
    rtcp_source.clear();
    cname.clear();
    last_sr_ntp.clear();
    last_sr_time = 0;
    remote_jitter = 0;
    last_report_in.clear();
    last_report_out.clear();
    receive_stats.reset();
    rtcp_timer.clear();
    rtcp_timer_active = false;
    base_sequence = highest_sequence = 0;
    report_received = 0;
    expected_prior = 0;
    received_prior = 0;
}

void preempt_call_on_cpu_load(int port, int load, int limit, int calls) {
    if (!is_call_port(port) || !call_ports) {
        log_line(log_media, level_warning, "Resouce Exhaustion: Call %d not found", port);
        return;
    }
    call_port& p = call_ports[port];
    if (!p.is_free()) {
        log_line(log_media, level_event, "%s on %s", &p.duration_text, &p.call_id);
        p.bye_reason = str("Preemption;cause=3;text=\"Resouce Exhaustion\"");
        hangup_port(p, hangup_reason_resource);
    }
    log_line(log_media, level_error, "Media CPU usage %d, threshold %d: Dropping call %d, last_numcalls %d", load,
             limit, port, calls);
    p.media_started = false;
}
