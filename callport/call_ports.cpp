// The call-port look-ups and the hand-over points used by the SIP stack:
// the dialog look-up by Call-ID and tags, allocation, release and the
// quality report. Server side under srv_run_mutex; never blocks.
#include "callport/call_ports.h"

#include <ctime>
#include <set>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_sdp.h"

#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "media/rtcp_stats.h"
#include "net/ip_routing.h"
#include "settings/settings_registry.h"
#include "sip/sip_message.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"

int find_port(const str& call_id, const str& local_tag, const str& remote_tag) {
    if (!call_ports) return -1;
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        int n = it->second;
        if (!is_call_port(n)) continue;
        const call_port& port = call_ports[n];
        if ((!local_tag.empty() && port.local_tag == local_tag) ||
            (!remote_tag.empty() && port.remote_tag == remote_tag))
            return n;
    }
    return -1;
}

void store_port_challenge(int port, const str& call_id, const stored_challenge& challenge) {
    srv_run_mutex.must_own("store_port_challenge", __LINE__);
    // The port may have been released and handed to another call since
    // its request went out.
    if (!is_call_port(port) || !call_ports || !call_ports[port].in_use || call_ports[port].call_id != call_id) return;
    call_ports[port].challenge = challenge;
    call_ports[port].next_nonce.clear();
}

namespace {

int allocation_cursor = 0;  // the next number to try; guarded by srv_run_mutex

// What joins the port to others ends with it: whoever monitors it hangs up
// (a listener has nothing left to hear), and every partner forgets it as
// a destination and decides again whether it can pass media straight
// through. Partners that feed the port without being fed by it are found
// through the port's leg slots.
void release_media_relations(int port) {
    call_port& p = call_ports[port];
    std::set<int> listening = p.listeners;
    for (int l : listening) {
        if (!is_call_port(l) || l == port) continue;
        call_port& listener = call_ports[l];
        if (log_enabled(log_media, level_event))
            log_line(log_media, level_event, "Monitored call on %s ended", &listener.call_id);
        remove_listener(port, l);
        if (!listener.is_free()) hangup_port(listener, hangup_reason_bye);
    }
    p.listeners.clear();
    call_port_media& m = port_media(port);
    std::set<int> partners = m.rtp_destinations;
    for (const leg_slot& s : m.slots)
        if (s.kind == leg_slot::kind_destination && is_call_port(s.port)) partners.insert(s.port);
    for (const leg_slot& s : m.slots)
        if (s.kind == leg_slot::kind_listener && is_call_port(s.port)) remove_listener(s.port, port);
    for (int d : partners) {
        if (!is_call_port(d) || d == port) continue;
        remove_rtp_destination(port, d);
        remove_rtp_destination(d, port);
        update_passthrough(d);
    }
}

}  // namespace

int allocate_call_port(const str& call_id, const str& tag) {
    srv_run_mutex.must_own("allocate_call_port", __LINE__);
    if (!call_ports) return -1;
    for (int probe = 0; probe < call_port_count; probe++) {
        int n = allocation_cursor;
        allocation_cursor = (allocation_cursor + 1) % call_port_count;
        call_port& p = call_ports[n];
        if (p.in_use) continue;
        // Nothing of an earlier call may reach this one.
        clear_call_port_dialog(n);
        clear_call_port_media(n);
        p.in_use = true;
        p.index = n;
        p.call_id = call_id;
        p.local_tag = tag;
        p.remote_tag = str();
        p.incoming = false;
        p.media_started = false;
        call_port_map.insert({call_id, n});
        dialog_cseq_start(call_id, tag);
        log_line(log_general, level_trace, "Allocating for call port %d, SIP call id %s ", n, &call_id);
        return n;
    }
    return -1;
}

void erase_call_port(int port) {
    srv_run_mutex.must_own("erase_call_port", __LINE__);
    if (!is_call_port(port) || !call_ports) return;
    call_port& p = call_ports[port];
    str call_id = p.call_id, tag = p.local_tag;
    release_media_relations(port);
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == port) {
            call_port_map.erase(it);
            break;
        }
    // A stale entry under another Call-ID must not keep naming the port.
    for (auto it = call_port_map.begin(); call_port_map.entries_of(port) > 0 && it != call_port_map.end();) {
        if (it->second == port)
            it = call_port_map.erase(it);
        else
            ++it;
    }
    // Packets from another source than the call's peer, or of a stream the
    // port did not take, may show a stranger probing the port or a peer
    // whose address changed: the administrator sees how many there were.
    if (p.in_use && p.rtp_dropped > 0)
        log_line(log_media, level_info,
                 "Call port %d: dropped %d RTP packets from other sources or streams, SIP call id %s", port,
                 (int)p.rtp_dropped, &call_id);
    if (p.in_use && log_enabled(log_general, level_trace))
        log_line(log_general, level_trace, "Clearing call port %d, SIP call id %s", port, &call_id);
    p.in_use = false;
    // The last member to leave takes the mixer and its timer with it.
    set_conference(port, 0);
    // Nothing of the old call may reach the next one on this port: its
    // policy, held requests, timers and sockets go with it.
    clear_call_port_dialog(port);
    clear_call_port_media(port);
    p.clear();
    p.call_id.clear();
    p.local_tag.clear();
    p.remote_tag.clear();
    p.connect_time = rtimestamp();
    if (!call_id.empty()) dialog_cseq_erase(call_id, tag);
}

str write_call_port_table(const str& page, const call_port_table_texts& texts) {
    mutex_hold hold(srv_run_mutex, "write_call_port_table", __LINE__);
    str in_use = html_escape(texts.in_use), active = html_escape(texts.active);
    str disconnected = html_escape(texts.disconnected);
    str out =
        str_format("<tr><td class=\"cText\">%s</td><td class=\"cText\">%d</td></tr>", &in_use, call_port_map_size());
    out += "<tr><td colspan=\"2\"><table class=\"cText\">";
    for (int n = 0; call_ports && n < call_port_count; n++) {
        const call_port& p = call_ports[n];
        if (p.is_free()) continue;
        const call_port_dialog& d = port_dialog(n);
        str codec = html_escape(p.send_codec >= 0 ? codec_name(p.send_codec) : str());
        str reason = html_escape(p.hangup_reason), call_id = html_escape(p.call_id), path = html_escape(page);
        const str& state = p.hangup_reason.empty() ? active : disconnected;
        // Freeing a port is an administrator's action: a form that posts,
        // never a link that a crawler or a prefetch could follow.
        out += str_format(
            "<tr><td class=\"cText\">%d</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td>"
            "<td><form method=\"post\" action=\"%s\" onsubmit=\"return confirm_clear();\">"
            "<input type=\"hidden\" name=\"clear_callport\" value=\"true\">"
            "<input type=\"hidden\" name=\"port\" value=\"%d\">"
            "<input type=\"image\" src=\"img/delete.gif\"></form></td></tr>",
            n, &state, &reason, d.state_code, &codec, &call_id, &path, n);
    }
    out += "</table></td></tr>";
    return out;
}

namespace {

// Written digit by digit, without a format pass: every port's hang-up
// report carries two.
str utc_text(uint64_t unix_seconds) {
    time_t t = (time_t)unix_seconds;
    struct tm tm_utc;
    gmtime_r(&t, &tm_utc);
    char text[40];
    int n = decimal_digits(text, static_cast<unsigned>(tm_utc.tm_year + 1900), 4);
    const int fields[] = {tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (int k = 0; k < 5; k++) {
        text[n++] = separators[k];
        n += decimal_digits(text + n, static_cast<unsigned>(fields[k]), 2);
    }
    text[n++] = 'Z';
    return str(text, n);
}

// Two lower-case digits a byte, as the report's SSRC fields show them.
str hex_of(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    // An SSRC's four bytes, written in one go; a longer text piece by piece.
    char text[16];
    if (bytes.length() <= 8) {
        int n = 0;
        for (int k = 0; k < bytes.length(); k++) {
            unsigned char b = bytes.udata()[k];
            text[n++] = digits[b >> 4];
            text[n++] = digits[b & 15];
        }
        return str(text, n);
    }
    str out;
    for (int k = 0; k < bytes.length(); k++) {
        unsigned char b = bytes.udata()[k];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

str sip_metrics_text(int port) {
    if (!is_call_port(port) || !call_ports) return str();
    const call_port& p = call_ports[port];
    if (p.incoming) return str();
    str out;
    auto item = [&out](const str& text) {
        if (!out.empty()) out += ' ';
        out += text;
    };
    if (!p.service_access_result.empty()) item(str("SVA=") + p.service_access_result);
    if (p.post_dial_delay >= 0) item(str_format("SRD=%d", p.post_dial_delay));
    if (p.access_failures >= 0) item(str_format("SFC=%d", p.access_failures));
    return out;
}

str sip_term_text(int port) {
    if (!is_call_port(port) || !call_ports) return str();
    const call_port& p = call_ports[port];
    const char* cause = p.hangup_reason == hangup_reason_oneway         ? "AM"
                        : p.hangup_reason == hangup_reason_nomedia      ? "NM"
                        : p.hangup_reason == hangup_reason_callduration ? "CO"
                                                                        : "OK";
    str out = str("SDC=") + str(cause);
    if (p.disposition_delay >= 0) out += str_format(" SDD=%d", p.disposition_delay);
    if (!p.termination.empty()) out += str(" SDR=") + p.termination;
    return out;
}

str build_vq_session_report(int port) {
    if (!is_call_port(port) || !call_ports) return str();
    call_port& p = call_ports[port];
    const call_port_dialog& d = port_dialog(port);
    // Written piece by piece into one string: a format pass and a string of
    // its own for each line at every hang-up cost more than the report.
    str out("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    auto number = [&out](int value) { out += str(value, 0); };
    if (p.connect_time.is_set()) {
        uint64_t stop = ms_timestamp().value / 1000;
        int64_t lasted = (rtimestamp::current().ms_since(p.connect_time) + 500) / 1000;
        out += "Timestamps:START=";
        out += utc_text(stop - (uint64_t)(lasted < 0 ? 0 : lasted));
        out += " STOP=";
        out += utc_text(stop);
        out += "\r\n";
    }
    out += "CallID:";
    out += p.call_id;
    out += "\r\nFromID:";
    out += d.remote_identity.text();
    out += "\r\nToID:";
    out += d.local_identity.text();
    out += "\r\n";
    int payload_type = p.send_codec < 0 ? -1 : p.peer_codecs.payload_of_codec(p.send_codec);
    if (payload_type >= 0) {
        out += "SessionDesc:PT=";
        number(payload_type);
        out += " PD=";
        out += codec_name(p.send_codec).field(0, '/').to_lower();
        out += " SR=8000 FD=";
        number(p.packet_ms);
        out += " FO=";
        number(p.frame_octets);
        out += " FPP=1 PPS=";
        number(p.packet_ms < 1 ? 0 : 1000 / p.packet_ms);
        out += " PLC=3\r\n";
    }
    out += "LocalAddr:IP=";
    if (!p.rtp_source.address.empty()) out += ip_adr_to_text(get_ip_adr(p.rtp_source), false);
    out += " PORT=";
    number(p.rtp4.get_socket() >= 0 ? p.rtp4.get_local_port() : p.rtp6.get_local_port());
    out += " SSRC=0x";
    out += hex_of(p.ssrc);
    out += "\r\nRemoteAddr:IP=";
    if (!p.rtp_source.address.empty()) out += ip_adr_to_text(p.rtp_source.address, false);
    out += " PORT=";
    number((int)p.rtp_source.port);
    out += " SSRC=0x";
    out += hex_of(p.remote_ssrc);
    out += "\r\nx-UserAgent:";
    out += ctrl_read_registry(setting::app_user_agent);
    out += "/4.5.1.1107 Amber Quillon\r\n";
    if (!p.incoming) {
        out += "x-SIPmetrics:";
        out += sip_metrics_text(port);
        out += "\r\n";
    }
    out += "x-SIPterm:";
    out += sip_term_text(port);
    out += "\r\n";
    out += vq_metric_lines(p.last_report_out, p.receive_stats.jitter_ms());
    str remote = vq_metric_lines(p.last_report_in, (int)p.remote_jitter);
    if (!remote.empty()) {
        out += "RemoteMetrics:\r\n";
        out += remote;
        if (!d.peer_user_agent.empty()) {
            out += "x-UserAgent:";
            out += d.peer_user_agent;
            out += "\r\n";
        }
    }
    return out;
}

void call_port::process_request(sip_message& request) {
    requests_processed++;
    last_request_method = request.method;
    if (!request.peer.is_empty()) sip_peer = request.peer;
    engine_process_request(*this, request);
}

void call_port::match_response(const sip_message& response) {
    responses_matched++;
    last_response_status = response.status;
    if (!response.peer.is_empty()) sip_peer = response.peer;
    engine_match_response(*this, response);
}

void call_port::note_disposition_delay() {
    if (!request_time.is_set()) return;
    int64_t ns = rtimestamp::current().value - request_time.value;
    disposition_delay = ns < 0 ? 0 : (int)((ns + 500000) / 1000000);
}

int lookup_index(const str& call_id) {
    srv_run_mutex.must_own("lookup_index", __LINE__);
    int index = -1;
    if (call_id.is_integer()) index = call_id.to_int();
    // The port entered first under that Call-ID.
    auto it = call_port_map.find(call_id);
    if (it != call_port_map.end()) index = it->second;
    if (!is_call_port(index)) {
        log_line(log_sip, level_notice, "lookup_index error: Call port index is %d", index);
        return -1;
    }
    return index;
}
