// Dispatch of CSTA requests by name, compared without regard to case.
// Control side, under ctrl_run_mutex.
#include "presence/csta_dispatch.h"

#include <vector>

#include "core/log.h"
#include "core/log_helpers.h"
#include "presence/csta_frames.h"

void csta_on_input(str& buffer, str& session_id, const csta_connection_info& connection, str& output, bool& invalid) {
    std::vector<csta_request> requests;
    invalid = csta_read_requests(buffer, requests) == csta_read_status::invalid;
    for (const csta_request& r : requests) {
        str answer;
        if (r.name.equals_nocase("StartApplicationSession")) {
            csta_start_application_session(r.header, r.body, session_id, answer, connection);
        } else if (!csta_session_valid(session_id, r.name)) {
            answer = csta_error_frame(r.header, "invalidSessionID");
        } else if (r.name.equals_nocase("StopApplicationSession")) {
            csta_stop_application_session(r.header, r.body, session_id, answer);
        } else if (r.name.equals_nocase("ResetApplicationSessionTimer")) {
            csta_reset_session_timer(r.header, r.body, session_id, answer);
        } else if (r.name.equals_nocase("GetSwitchingFunctionCaps")) {
            csta_get_switching_function_caps(r.header, answer);
        } else if (r.name.equals_nocase("GetCSTAFeatures")) {
            csta_get_csta_features(r.header, answer);
        } else {
            log_line(log_webserver, level_detail, "Unsupported CSTA request %s", &r.name);
            answer = csta_error_frame(r.header, "serviceNotSupported");
        }
        output += answer;
    }
}
