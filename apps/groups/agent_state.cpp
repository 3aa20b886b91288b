// Agent states for the CTI queries and the console feeds. Control side,
// under ctrl_run_mutex.
#include "apps/groups/agent_state.h"

#include "apps/common/account_checks.h"
#include "core/clock.h"
#include "core/dial_patterns.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"

namespace {

// Whether an item of the group's `all_agents` names the agent's user part,
// literally or as a dial pattern.
bool acd_lists_agent(int acd_row, const str& agent) {
    str list = acds.get(acd_row, "all_agents"), name = agent.field(0, '@');
    for (int k = 0;; k++) {
        str item = list.word(k, str(" \t\r\n"));
        if (item.empty()) return false;
        if (item == name || match_dial_pattern(name, item)) return true;
    }
}

str acd_agent_state_of_user(int user, int recovery) {
    if (user_in_dnd(user, 0)) return str("dnd");
    // The agent's calls ring the phones of the account it forwards to.
    if (registrations_of_user(cfr_target(user), str()).empty()) return str("not registered");
    str avail = get_extension_setting(user, "avail");
    if (!avail.empty()) {
        rtimestamp ended(avail);
        if (ended.is_set() && rtimestamp::current().seconds_since(ended) < recovery)
            return str("agentWorkingAfterCall");
    }
    if (legs.find("ext", str(user, 0))) return str("agentBusy");
    return str("agentReady");
}

// Both look-ups end here: membership is judged before the account, so an
// unlisted name is "agentNull" whether or not an account bears it.
str acd_agent_state_of(int acd_row, const str& agent, int user) {
    if (!acd_lists_agent(acd_row, agent)) return str("agentNull");
    if (user <= 0) return str();
    int recovery = acds.get_int(acd_row, "recover_time");
    if (recovery <= 0) recovery = 5;
    return acd_agent_state_of_user(user, recovery);
}

}  // namespace

str acd_agent_state(int acd_row, const str& address) {
    return acd_agent_state_of(acd_row, address, find_user_by_address(address, false));
}

str acd_agent_state_in_domain(int acd_row, const str& name, int domain) {
    return acd_agent_state_of(acd_row, name, find_user(domain, name, false, false));
}
