// The request front door: answers what reaches the server side outside any
// dialog (OPTIONS, BYE, CANCEL, PUBLISH, NOTIFY, ...) and admits or refuses
// new INVITEs. Called by the receive entry under srv_run_mutex; it never
// logs message bodies or credentials.
#include "sip/sip_frontdoor.h"

#include <cstdint>

#include "core/clock.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "net/bytes.h"
#include "server/side_locks.h"
#include "sip/sip_send.h"

namespace {

void door_log(int level, const str& message) {
    if (log_enabled(log_sip, level)) log_add_message(log_sip, level, message, str());
}

void answer(const sip_message& request, int status, const char* reason) {
    sip_message response(status, str(reason), request);
    send_packet(response);
}

// Refusals of new calls for load: the caller may come back later.
void answer_overload(const sip_message& request) {
    sip_message response(503, str("Service Unavailable"), request);
    response.add_header(str("Retry-After"), str("5"));
    send_packet(response);
}

// The admission times of new INVITEs within the last second.
rtimestamp invite_times[256];
int invite_oldest = 0, invite_next = 0;

}  // namespace

bool invite_rate_exceeded() {
    int limit = ctrl_read_registry(setting::max_udp_invite).to_int();
    if (limit <= 0) return false;
    rtimestamp now = rtimestamp::current();
    while (invite_oldest != invite_next && (now - invite_times[invite_oldest]) > int64_t(999) * 1000000)
        invite_oldest = (invite_oldest + 1) & 255;
    int count = invite_next - invite_oldest;
    if (count < 0) count += 256;
    if (count > 253 || count > limit) return true;
    invite_times[invite_next] = now;
    invite_next = (invite_next + 1) & 255;
    return false;
}

bool content_type_is(const str& content_type, const char* type) {
    return content_type.field(0, ';').trim(str(" \t")).equals_nocase(type);
}

void travel_forward(sip_message& request, const str&) {
    srv_run_mutex.must_own("travel_forward", __LINE__);
    if (request.via.empty()) return;
    if (request.to.get_tag().empty() && (request.method == m_register || request.method == m_subscribe ||
                                         request.method == m_publish || request.method == m_options))
        request.to.set_tag(random_string(10));
    if (request.port_index >= 0 && request.port_index <= 511) return;  // the call ports take these
    if (request.method == m_invite) {
        if (invite_rate_exceeded()) {
            door_log(3, str("DoS protection: Not accepting more calls"));
            answer_overload(request);
            return;
        }
        if (!request.to.get_tag().empty()) {
            answer(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
        door_log(3, str("No call ports: Not accepting more calls"));
        answer_overload(request);
        return;
    }
    if (request.method == m_register || request.method == m_subscribe) return;  // for the registrar
    if (request.method == m_notify) {
        answer(request, 404, "Not Available");
    } else if (request.method == m_message) {
        if (!request.authenticated && content_type_is(request.content_type, "x-pbx-config"))
            answer(request, 403, "Authentication Required");
    } else if (request.method == m_options) {
        if (ctrl_read_registry(setting::out_of_dialog_options).equals_nocase("true")) {
            sip_message response(200, str("Ok"), request);
            response.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
            send_packet(response);
        }
    } else if (request.method == m_ack) {
    } else if (request.method == m_bye || request.method == m_cancel) {
        answer(request, 481, "Call/Transaction Does Not Exist");
    } else {
        answer(request, 501, "Not Supported");
    }
}

void travel_backward(sip_message&) {}
