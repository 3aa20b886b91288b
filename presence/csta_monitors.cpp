// CSTA monitors and device requests. Control side, under ctrl_run_mutex.
#include "presence/csta_monitors.h"

#include "callcontrol/call_joins.h"
#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "presence/csta_frames.h"
#include "presence/csta_sessions.h"
#include "registrar/subscription_rights.h"

std::map<int, str> csta_device_map;
std::map<int, str> csta_session_map;

namespace {

const char schema_instance[] = "http://www.w3.org/2001/XMLSchema-instance";

str session_answer_start(const char* name) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + str(name) + str(" xmlns=\"") +
           str(csta_session_namespace) + str("\" xmlns:xsi=\"") + str(schema_instance) + str("\"");
}

// A monitor id that no monitor holds: two monitors never share one, so an
// event or a MonitorStop always reaches the monitor it names. 0 is never
// given (events skip it).
int new_monitor_id() {
    for (;;) {
        int id = get_random();
        if (id != 0 && !csta_device_map.count(id) && !csta_session_map.count(id)) return id;
    }
}

}  // namespace

int csta_session_user(const str& session_id) {
    auto it = csta_sessions.find(session_id);
    return it == csta_sessions.end() ? 0 : it->second.user;
}

bool csta_may_watch(const str& session_id, int account) {
    int watcher = csta_session_user(session_id);
    return watcher > 0 && dialog_subscribe_allowed(account, watcher);
}

bool csta_may_control(const str& session_id, int account) {
    int actor = csta_session_user(session_id);
    if (actor <= 0 || account <= 0) return false;
    if (actor == account) return true;
    return user_domain(actor) == user_domain(account) &&
           account_in_list(account, get_extension_setting(actor, "csta_control"), false);
}

void csta_monitor_start(const str& header, const str& body, const str& session_id, str& answer) {
    str device = csta_child_text(csta_child_body(body, "monitorObject"), "deviceObject");
    str id = csta_invoke_id(header);
    int account = find_user_by_address(device, false);
    if (account <= 0) {
        log_line(log_webserver, level_detail, "CSTA: Monitor Start Request failed for device obj=%s, need user@domain",
                 &device);
        answer = csta_frame(id, csta_error_code("invalidMonitorObject"));
        return;
    }
    if (!csta_may_watch(session_id, account)) {
        str watcher = user_address(csta_session_user(session_id));
        log_line(log_app, level_detail,
                 "CSTA: MonitorStart request failed because %s does not have permission to monitor %s", &watcher,
                 &device);
        answer = csta_frame(id, csta_error_code("privilegeViolation"));
        return;
    }
    int monitor = new_monitor_id();
    csta_device_map[monitor] = device;
    log_line(log_webserver, level_trace, "Adding device %s with xref id %d", &device, monitor);
    csta_session_map[monitor] = session_id;
    answer = csta_frame(id, session_answer_start("MonitorStartResponse") +
                                str_format(">"
                                           "<monitorCrossRefID>%d</monitorCrossRefID><actualMonitorMediaClass>"
                                           "<voice>true</voice><im>true</im></actualMonitorMediaClass>",
                                           monitor) +
                                str("</MonitorStartResponse>"));
}

void csta_monitor_stop(const str& header, const str& body, const str& session_id, str& answer) {
    int monitor = csta_child_text(body, "monitorCrossRefID").trim(str(" \t\r\n")).to_int();
    str id = csta_invoke_id(header);
    auto device = csta_device_map.find(monitor);
    auto session = csta_session_map.find(monitor);
    // A session stops only its own monitors and those whose session ended.
    if (device == csta_device_map.end() || (session != csta_session_map.end() && session->second != session_id)) {
        answer = csta_frame(id, csta_error_code("invalidMonitorCrossRefID"));
        return;
    }
    csta_device_map.erase(device);
    if (session != csta_session_map.end()) csta_session_map.erase(session);
    answer = csta_frame(id, session_answer_start("MonitorStopResponse") + str(" />"));
}

void csta_get_logical_device_information(const str& header, const str& body, const str& session_id, str& answer) {
    int account = find_user_by_address(csta_child_text(body, "device"), false);
    str id = csta_invoke_id(header);
    if (account <= 0) {
        answer = csta_frame(id, csta_error_code("invalidDeviceID"));
        return;
    }
    // A device's lines and state are for those who may monitor it.
    if (!csta_may_watch(session_id, account)) {
        answer = csta_frame(id, csta_error_code("privilegeViolation"));
        return;
    }
    answer = csta_frame(id, csta_logical_device_info(account));
}

void csta_snapshot_device(const str& header, str& answer) {
    answer = csta_frame(csta_invoke_id(header),
                        str("<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapshotDeviceResponse xmlns=\"") +
                            str(csta_namespace) +
                            str("\"><crossRefIDorSnapshotData><snapshotData /></crossRefIDorSnapshotData>"
                                "</SnapshotDeviceResponse>"));
}

std::map<int, str> csta_monitors_of_device(const str& device) {
    std::map<int, str> found;
    for (const auto& [monitor, text] : csta_device_map)
        if (text.equals_nocase(device)) found[monitor] = text;
    return found;
}

str csta_session_of_monitor(int monitor) {
    auto it = csta_session_map.find(monitor);
    return it == csta_session_map.end() ? str() : it->second;
}

void csta_session_monitors_end(const str& session_id) {
    bool erased = false;
    for (auto it = csta_session_map.begin(); it != csta_session_map.end();) {
        if (it->second == session_id) {
            csta_device_map.erase(it->first);
            it = csta_session_map.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    if (erased)
        log_line(log_webserver, level_trace, "CSTA: Deleted session map entry for %s", &session_id);
    else
        log_line(log_webserver, level_trace, "CSTA: Could not find session map entry for %s", &session_id);
}

str csta_session_list() {
    std::map<str, str> rows;
    for (const auto& [monitor, session] : csta_session_map) {
        auto device = csta_device_map.find(monitor);
        str shown = html_escape(device == csta_device_map.end() ? str() : device->second);
        str shown_session = html_escape(session);
        rows[str(monitor, 0)] = str_format("<td>%s</td><td>%d</td><td>%s</td>", &shown_session, monitor, &shown);
    }
    str out;
    for (const auto& [key, row_cells] : rows) out += str("<tr><td></td>") + row_cells + str("</tr>\r\n");
    return out;
}

bool csta_appearance_addressable(const std::set<int>& rows) {
    str prefix(c_velk);
    for (int row : rows)
        if (registrations.get(row, "user_agent").left(prefix.length()) == prefix) return true;
    return false;
}

str csta_device_ids(const std::set<int>& rows, int account) {
    str address = user_address(account);
    str out;
    for (int row : rows) {
        str instance = registrations.get(row, "instance");
        if (instance.empty()) {
            out += str_format("<deviceID>%m</deviceID>", &address);
        } else {
            str bare = instance.length() > 11 ? instance.substr(10, instance.length() - 11) : str();
            out += str_format("<deviceID>%m;instance=%m</deviceID>", &address, &bare);
        }
    }
    return out;
}

str csta_logical_device_info(int account) {
    std::set<int> rows = registrations_of_user(account, str());
    str physical = rows.empty() ? str("false") : str("true");
    str addressable = csta_appearance_addressable(rows) ? str("true") : str("false");
    str ids = rows.empty() ? str() : csta_device_ids(rows, account);
    return str("<?xml version=\"1.0\" encoding=\"utf-8\"?><GetLogicalDeviceInformationResponse xmlns=\"") +
           str(csta_namespace) + str("\">") +
           str_format(
               "  <deviceCategory>station</deviceCategory><hasPhysicalElement>%s</hasPhysicalElement>"
               "<logDevServList><callControlServList><acceptCall /><alternateCall /><answerCall /><callBack />"
               "<clearConnection /><consultationCall /><holdCall /><makeCall /><reconnectCall /><retrieveCall />"
               "</callControlServList><callAssociatedServList></callAssociatedServList><logicalServList>"
               "<getDoNotDisturb /><getForwarding /><setDoNotDisturb /><setForwarding /></logicalServList>"
               "</logDevServList><logDevEvtsList><callControlEvtsList><connectionCleared /><delivered />"
               "<established /><held /><offered /><originated /><serviceInitiated /></callControlEvtsList>"
               "<callAssociatedEvtsList></callAssociatedEvtsList><logicalEvtsList><doNotDisturb /><forwarding />"
               "</logicalEvtsList></logDevEvtsList><deviceMaintEvtsList><backInService /><outOfService />"
               "</deviceMaintEvtsList><otherPhysicalDeviceList>%s</otherPhysicalDeviceList>"
               "<appearanceAddressable>%s</appearanceAddressable><appearanceType>selectedStandard"
               "</appearanceType>",
               &physical, &ids, &addressable) +
           str("</GetLogicalDeviceInformationResponse>");
}
