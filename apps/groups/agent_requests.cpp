// Agent log-in and log-out on request; refused until agent groups keep
// their logged-in agents.
#include "apps/groups/agent_requests.h"

#include "core/log_helpers.h"

bool agent_login(int agent, int group) {
    log_line(log_app, level_event, "Agent %d cannot log into agent group %d: agent groups take no agents yet", agent,
             group);
    return false;
}

bool agent_logout(int agent, int group) {
    log_line(log_app, level_event, "Agent %d cannot log out of agent group %d: agent groups take no agents yet", agent,
             group);
    return false;
}
