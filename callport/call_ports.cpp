// The call-port look-ups and the hand-over points used by the SIP stack:
// the dialog look-up by Call-ID and tags, allocation, release and the
// quality report. Server side under srv_run_mutex; never blocks.
#include "callport/call_ports.h"

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "sip/sip_message.h"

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

int allocate_call_port(const str&, const str&) { return -1; }

void erase_call_port(int port) {
    if (!is_call_port(port) || !call_ports) return;
    for (auto it = call_port_map.begin(); it != call_port_map.end();) {
        if (it->second == port)
            it = call_port_map.erase(it);
        else
            ++it;
    }
    call_ports[port].in_use = false;
    // Nothing of the old call may reach the next one on this port: its
    // policy, held requests and timers go with it.
    clear_call_port_dialog(port);
    clear_call_port_media(port);
}

str build_vq_session_report(int port) {
    if (!is_call_port(port) || !call_ports) return str();
    const call_port& p = call_ports[port];
    return str_format("VQSessionReport: CallTerm\r\nCallID: %s\r\n", &p.call_id);
}

void call_port::process_request(sip_message& request) {
    requests_processed++;
    last_request_method = request.method;
}

void call_port::match_response(const sip_message& response) {
    responses_matched++;
    last_response_status = response.status;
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
