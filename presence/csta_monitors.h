// CSTA devices and monitors: the monitors that CTI sessions start on the
// accounts they may watch, the two maps that tie each monitor to its
// device and to its session, and the device requests (MonitorStart,
// MonitorStop, GetLogicalDeviceInformation, SnapshotDevice). Control side,
// under ctrl_run_mutex.
#pragma once

#include <map>
#include <set>

#include "core/str.h"

// Monitor id -> the device text as the client gave it in MonitorStart.
extern std::map<int, str> csta_device_map;
// Monitor id -> the id of the session that started it.
extern std::map<int, str> csta_session_map;

void csta_monitor_start(const str& header, const str& body, const str& session_id, str& answer);
void csta_monitor_stop(const str& header, const str& body, const str& session_id, str& answer);
void csta_get_logical_device_information(const str& header, const str& body, const str& session_id, str& answer);
void csta_snapshot_device(const str& header, str& answer);

// The monitors whose device text equals the device without regard to case,
// by ascending id.
std::map<int, str> csta_monitors_of_device(const str& device);
// The session of the monitor; empty when it has none.
str csta_session_of_monitor(int monitor);
// A session has ended: its monitors go with it, from both maps.
void csta_session_monitors_end(const str& session_id);
// The rows "<tr><td></td><td>session</td><td>monitor</td><td>device</td></tr>"
// of the administrator's status page, in the text order of the monitor ids.
str csta_session_list();

// The GetLogicalDeviceInformationResponse document of the account.
str csta_logical_device_info(int account);
// The deviceID elements of the account's registrations.
str csta_device_ids(const std::set<int>& registrations, int account);
// Whether one of the registrations comes from a phone whose user agent
// offers addressable appearances.
bool csta_appearance_addressable(const std::set<int>& registrations);

// The account that the session acts for; 0 when the session is gone.
int csta_session_user(const str& session_id);
// Whether the session's account may watch the account (the test of
// MonitorStart and of every request that names a device).
bool csta_may_watch(const str& session_id, int account);
// Whether the session may act on the account's calls and settings: its own
// account, or one of its domain that the administrator granted it in its
// extension setting `csta_control` (a permission list; empty: none).
bool csta_may_control(const str& session_id, int account);
