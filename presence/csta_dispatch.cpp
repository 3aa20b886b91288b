// Dispatch of CSTA requests by name, compared without regard to case.
// Control side, under ctrl_run_mutex.
#include "presence/csta_dispatch.h"

#include <vector>

#include "core/log.h"
#include "core/log_helpers.h"
#include "presence/csta_calls.h"
#include "presence/csta_features.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "presence/csta_queries.h"

namespace {

using handler = void (*)(const str& header, const str& body, const str& session_id, str& answer);

struct route {
    const char* name;
    handler run;
};

void switching_function_caps(const str& header, const str&, const str&, str& answer) {
    csta_get_switching_function_caps(header, answer);
}
void csta_features(const str& header, const str&, const str&, str& answer) { csta_get_csta_features(header, answer); }
void logical_device_information(const str& header, const str& body, const str& session_id, str& answer) {
    csta_get_logical_device_information(header, body, session_id, answer);
}
void snapshot_device(const str& header, const str&, const str&, str& answer) { csta_snapshot_device(header, answer); }
void not_supported(const str& header, const str&, const str&, str& answer) {
    csta_service_not_supported(header, answer);
}

// In the order of comparison; GetSwitchingFunctionDevices, which sends a
// second message, is served before the table.
const route routes[] = {
    {"StopApplicationSession", csta_stop_application_session},
    {"ResetApplicationSessionTimer", csta_reset_session_timer},
    {"GetSwitchingFunctionCaps", switching_function_caps},
    {"GetLogicalDeviceInformation", logical_device_information},
    {"GetCSTAFeatures", csta_features},
    {"SnapshotDevice", snapshot_device},
    {"MonitorStart", csta_monitor_start},
    {"MonitorStop", csta_monitor_stop},
    {"AlternateCall", csta_alternate_call},
    {"AnswerCall", csta_answer_call},
    {"ClearConnection", csta_clear_connection},
    {"ConsultationCall", csta_consultation_call},
    {"DeflectCall", csta_deflect_call},
    {"GenerateDigits", not_supported},
    {"HoldCall", csta_hold_call},
    {"MakeCall", csta_make_call},
    {"ReconnectCall", csta_reconnect_call},
    {"RetrieveCall", csta_retrieve_call},
    {"SingleStepTransferCall", csta_single_step_transfer_call},
    {"TransferCall", csta_transfer_call},
    {"GetMessageWaitingIndicator", csta_get_mwi},
    {"SetMessageWaitingIndicator", csta_set_mwi},
    {"GetDoNotDisturb", csta_get_dnd},
    {"SetDoNotDisturb", csta_set_dnd},
    {"GetForwarding", csta_get_forwarding},
    {"SetForwarding", csta_set_forwarding},
    {"DirectedPickupCall", not_supported},
    {"GetAgentState", csta_get_agent_state},
    {"GetPresenceState", csta_get_presence_state},
};

}  // namespace

void csta_on_input(str& buffer, str& session_id, const csta_connection_info& connection, str& output, bool& invalid) {
    std::vector<csta_request> requests;
    invalid = csta_read_requests(buffer, requests) == csta_read_status::invalid;
    for (const csta_request& r : requests) {
        str answer;
        if (r.name.equals_nocase("StartApplicationSession")) {
            csta_start_application_session(r.header, r.body, session_id, answer, connection);
        } else if (!csta_session_valid(session_id, r.name)) {
            answer = csta_error_frame(r.header, "invalidSessionID");
        } else if (r.name.equals_nocase("GetSwitchingFunctionDevices")) {
            str cross_reference;
            csta_get_switching_function_devices(r.header, session_id, answer, cross_reference);
            if (!answer.empty()) answer += csta_send_device_list(cross_reference, session_id);
        } else {
            const route* found = nullptr;
            for (const route& entry : routes)
                if (r.name.equals_nocase(entry.name)) {
                    found = &entry;
                    break;
                }
            if (found) {
                found->run(r.header, r.body, session_id, answer);
            } else {
                log_line(log_webserver, level_detail, "Unsupported CSTA request %s", &r.name);
                csta_service_not_supported(r.header, answer);
            }
        }
        output += answer;
    }
}
