// Agent states for CTI queries. Control side, under ctrl_run_mutex.
#include "apps/groups/agent_state.h"

#include "core/clock.h"
#include "core/dial_patterns.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"

namespace {

bool listed(const str& list, const str& name) {
    for (int k = 0;; k++) {
        str item = list.word(k, str(" \t"));
        if (item.empty()) return false;
        if (item == name || match_dial_pattern(name, item)) return true;
    }
}

}  // namespace

str acd_agent_state(int acd_row, const str& address) {
    if (!listed(acds.get(acd_row, str("all_agents")), address.field(0, '@'))) return str("agentNull");
    int agent = find_user_by_address(address, false);
    if (agent <= 0) return str();
    if (get_extension_setting(agent, str("dnd")) == "true") return str("dnd");
    if (registrations_of_user(cfr_target(agent), str()).empty()) return str("not registered");
    int recovery = acds.get(acd_row, str("recover_time")).to_int();
    if (recovery <= 0) recovery = 5;
    str avail = get_extension_setting(agent, str("avail"));
    if (!avail.empty()) {
        rtimestamp ended(avail);
        if (ended.is_set() && rtimestamp::current().seconds_since(ended) < recovery)
            return str("agentWorkingAfterCall");
    }
    if (legs.find(str("ext"), str(agent, 0))) return str("agentBusy");
    return str("agentReady");
}
