// The pieces the files of the call ports' dialog engine share: the common
// headers and the local SDP of the messages a port sends, the session
// version, the report of a hang-up, and the User-Agent. Server side under
// srv_run_mutex.
#include "callport/call_port_engine.h"

#include <vector>

#include "bus/dialog_response_messages.h"
#include "callport/call_port_engine_parts.h"
#include "callport/call_ports.h"
#include "core/constant_strings.h"
#include "settings/branding.h"

str port_user_agent() { return user_agent_text(); }

// Items of a list header, cut at commas, trimmed; the list stops at its
// first empty item.
std::vector<str> header_items(const sip_message& message, const char* name, const char* compact) {
    std::vector<str> out;
    for (const str& value : message.get_header_list(str(name), str(compact), false, ',')) {
        for (int k = 0;; k++) {
            str item = value.field(k, ',').trim(str::lws);
            if (item.empty()) break;
            out.push_back(item);
        }
    }
    return out;
}

void add_common_headers(sip_message& message) {
    message.set_header(str("Supported"), str("k"), c_supported_list);
    message.set_header(str("Allow-Events"), str("u"), str("refer"));
    message.set_header(c_allow, str(), c_allow_list);
    message.set_header(str("Accept"), str(), str("application/sdp"));
    message.set_header(str("User-Agent"), str(), port_user_agent());
}

void attach_local_sdp(call_port& port, sip_message& message) {
    message.content_type = str("application/sdp");
    message.sdp_bodies.clear();
    message.sdp_bodies.push_back(port.local_sdp);
}

void bump_session_version(call_port& port) {
    str& v = port.local_sdp.session_version;
    long long n = v.is_integer() ? v.to_int() : 0;
    v = str(static_cast<int>(n + 1), 0);
}

void report_hangup(call_port& port, const str& reason) {
    port.hangup_reported = true;
    post_dialog_hangup({number_text(port.index), reason, build_vq_session_report(port.index)});
}
