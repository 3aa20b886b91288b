// What the database asks of the agent groups: logging an agent in or out of
// every queue and the availability tracking of do-not-disturb. Called under
// ctrl_run_mutex. Until the groups are built the calls are only recorded.
#pragma once

#include <vector>

#include "core/str.h"
#include "core/str_format.h"

inline std::vector<str> agent_group_calls;

inline void agent_login_all(int account) { agent_group_calls.push_back(str_format("agent_login_all %d", account)); }
inline void agent_logout_all(int account) {
    agent_group_calls.push_back(str_format("agent_logout_all %d", account));
}
inline void track_availability_all_acds(int account, const str& reason, const str& action) {
    agent_group_calls.push_back(str_format("track_availability_all_acds %d %s %s", account, &reason, &action));
}
