// The call-port look-ups and the hand-over points used by the SIP stack:
// the dialog look-up by Call-ID and tags, allocation, release and the
// quality report. Server side under srv_run_mutex; never blocks.
#include "callport/call_ports.h"

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_sdp.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/codecs.h"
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

namespace {

int allocation_cursor = 0;  // the next number to try; guarded by srv_run_mutex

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
        log_line(log_general, 8, "Allocating for call port %d, SIP call id %s ", n, &call_id);
        return n;
    }
    return -1;
}

void erase_call_port(int port) {
    srv_run_mutex.must_own("erase_call_port", __LINE__);
    if (!is_call_port(port) || !call_ports) return;
    call_port& p = call_ports[port];
    str call_id = p.call_id, tag = p.local_tag;
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == port) {
            call_port_map.erase(it);
            break;
        }
    // A stale entry under another Call-ID must not keep naming the port.
    for (auto it = call_port_map.begin(); it != call_port_map.end();) {
        if (it->second == port)
            it = call_port_map.erase(it);
        else
            ++it;
    }
    if (p.in_use && log_enabled(log_general, 8))
        log_line(log_general, 8, "Clearing call port %d, SIP call id %s", port, &call_id);
    p.in_use = false;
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

str write_call_port_table(const str& page) {
    mutex_hold hold(srv_run_mutex, "write_call_port_table", __LINE__);
    str out = str_format("<tr><td class=\"cText\">Number of Call Ports in use</td><td class=\"cText\">%d</td></tr>",
                         call_port_map_size());
    out += "<tr><td colspan=\"2\"><table class=\"cText\">";
    for (int n = 0; call_ports && n < call_port_count; n++) {
        const call_port& p = call_ports[n];
        if (p.is_free()) continue;
        const call_port_dialog& d = port_dialog(n);
        str codec = html_escape(p.send_codec >= 0 ? codec_name(p.send_codec) : str());
        str reason = html_escape(p.hangup_reason), call_id = html_escape(p.call_id), path = html_escape(page);
        str state(p.hangup_reason.empty() ? "Active" : "Disconnected");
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

str build_vq_session_report(int port) {
    if (!is_call_port(port) || !call_ports) return str();
    const call_port& p = call_ports[port];
    return str_format("VQSessionReport: CallTerm\r\nCallID: %s\r\n", &p.call_id);
}

void call_port::process_request(sip_message& request) {
    requests_processed++;
    last_request_method = request.method;
    engine_process_request(*this, request);
}

void call_port::match_response(const sip_message& response) {
    responses_matched++;
    last_response_status = response.status;
    engine_match_response(*this, response);
}

void call_port::note_disposition_delay() {
    disposition_delay = invite_time.is_set() ? rtimestamp::current().seconds_since(invite_time) : 0;
}

int lookup_index(const str& call_id) {
    srv_run_mutex.must_own("lookup_index", __LINE__);
    int index = -1;
    if (call_id.is_integer()) index = call_id.to_int();
    // The port entered first under that Call-ID.
    auto it = call_port_map.lower_bound(call_id);
    if (it != call_port_map.end() && !(it->first == call_id)) it = call_port_map.end();
    if (it != call_port_map.end()) index = it->second;
    if (index < 0 || index > 511) {
        log_line(log_sip, 3, "lookup_index error: Call port index is %d", index);
        return -1;
    }
    return index;
}
