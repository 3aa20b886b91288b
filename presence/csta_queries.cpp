// CSTA device list, agent and presence queries. Control side, under
// ctrl_run_mutex.
#include "presence/csta_queries.h"

#include <map>

#include "apps/common/account_checks.h"
#include "apps/common/extension_tests.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/agent_state.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "presence/csta_sessions.h"
#include "routing/dial_plan_eval.h"

int csta_device_segment_bytes = 60000;

namespace {

const char edition5[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
const char edition6[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";

const char* truth(bool value) { return value ? "true" : "false"; }

str number(int n) { return str(n, 0); }

// The device of the request when the session may watch it; 0 with the
// error answer written otherwise.
int watched_device(const str& header, const str& body, const str& session_id, str& answer) {
    int account = find_user_by_address(csta_child_text(body, "device"), false);
    const char* error = account <= 0                           ? "invalidDeviceID"
                        : !csta_may_watch(session_id, account) ? "privilegeViolation"
                                                               : nullptr;
    if (!error) return account;
    answer = csta_frame(csta_invoke_id(header), csta_error_code(error));
    return 0;
}

str segment(const str& cross_reference, bool last, const str& devices) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SwitchingFunctionDevices xmlns=\"") + str(csta_namespace) +
           str_format("\"><serviceCrossRefID>%m</serviceCrossRefID><lastSegment>%S</lastSegment><deviceList>",
                      &cross_reference, truth(last)) +
           devices + str("</deviceList></SwitchingFunctionDevices>");
}

}  // namespace

str csta_devices_response(const str& cross_reference) {
    return str("<?xml version=\"1.0\" encoding=\"utf-8\"?><GetSwitchingFunctionDevicesResponse xmlns=\"") +
           str(csta_namespace) + str_format("\"><serviceCrossRefID>%m</serviceCrossRefID>", &cross_reference) +
           str("</GetSwitchingFunctionDevicesResponse>");
}

std::vector<str> csta_switching_function_devices(const str& cross_reference, int domain) {
    std::map<str, bool> names;  // str orders bytes as unsigned values
    for (int account : users.search("domain", number(domain), "type", str("extensions"), db_table::no_limit, 0, false))
        names[user_name(account)] = true;
    str domain_text = domain_name(domain);
    std::vector<str> segments;
    str devices;
    for (const auto& entry : names) {
        str item = str_format("<device><deviceID>%m@%m</deviceID></device>", &entry.first, &domain_text);
        if (!devices.empty() && devices.length() + item.length() > csta_device_segment_bytes) {
            segments.push_back(segment(cross_reference, false, devices));
            devices.clear();
        }
        devices += item;
    }
    segments.push_back(segment(cross_reference, true, devices));
    return segments;
}

void csta_get_switching_function_devices(const str& header, const str& session_id, str& answer, str& cross_reference) {
    (void)session_id;
    cross_reference = random_string(20);
    answer = csta_frame(csta_invoke_id(header), csta_devices_response(cross_reference));
}

str csta_send_device_list(const str& cross_reference, const str& session_id) {
    auto session = csta_sessions.find(session_id);
    int domain = session == csta_sessions.end() ? 0 : session->second.domain;
    str out;
    for (const str& document : csta_switching_function_devices(cross_reference, domain))
        out += csta_frame(str(csta_event_invoke_id), document);
    return out;
}

str csta_agent_info_item(const str& group, const str& state) {
    return str_format("<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>", &group,
                      &state);
}

str csta_agent_state_entry(const str& agent, bool logged_on, const str& items) {
    return str_format("<agentStateEntry><agentID>%m</agentID><loggedOnState>%S</loggedOnState><agentInfo>", &agent,
                      truth(logged_on)) +
           items + str("</agentInfo></agentStateEntry>");
}

str csta_agent_state_response(const str& entries) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetAgentStateResponse xmlns=\"") + str(edition5) +
           str("\"><agentStateList>") + entries + str("</agentStateList></GetAgentStateResponse>");
}

str csta_presence_state_response(bool available, bool busy, bool dnd, bool offline) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetPresenceStateResponse xmlns=\"") + str(edition6) +
           str_format(
               "\"><presenceState><available>%S</available><busy>%S</busy><dnd>%S</dnd><offline>%S</offline>"
               "</presenceState>",
               truth(available), truth(busy), truth(dnd), truth(offline)) +
           str("</GetPresenceStateResponse>");
}

void csta_get_agent_state(const str& header, const str& body, const str& session_id, str& answer) {
    str device = csta_child_text(body, "device");
    str group_text = csta_child_text(body, "acdGroup");
    int account = watched_device(header, body, session_id, answer);
    if (!account) return;
    str items;
    bool logged_on = false;
    if (group_text.empty()) {
        logged_on = find_acd_of_agent(account) != 0;
        for (int group :
             users.search("domain", number(user_domain(account)), "type", str("acds"), db_table::no_limit, 0, false))
            items += csta_agent_info_item(user_address(group), acd_agent_state(users.get_int(group, "id"), device));
    } else {
        int group = find_user_by_address(group_text, false);
        // An account that is no agent group has no agents to ask about.
        if (group <= 0 || !is_acd(group)) {
            answer = csta_frame(csta_invoke_id(header), csta_error_code("invalidAgentGroup"));
            return;
        }
        logged_on = is_acd_agent(account, group);
        items = csta_agent_info_item(group_text, acd_agent_state(users.get_int(group, "id"), device));
    }
    answer =
        csta_frame(csta_invoke_id(header), csta_agent_state_response(csta_agent_state_entry(device, logged_on, items)));
}

void csta_get_presence_state(const str& header, const str& body, const str& session_id, str& answer) {
    int account = watched_device(header, body, session_id, answer);
    if (!account) return;
    bool dnd = user_in_dnd(account, 0);
    bool busy = is_extension(account) && extension_has_legs(account);
    bool offline = registrations_of_user(account, str()).empty();
    answer =
        csta_frame(csta_invoke_id(header), csta_presence_state_response(!busy && !offline && !dnd, busy, dnd, offline));
}
