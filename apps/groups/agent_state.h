// The state of an agent in one agent group as the CTI clients and the
// console feeds show it. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The agent state in the group (its `acds` row): "agentNull" when the
// agent's user part (the text before any "@") matches none of the group's
// `all_agents` items, else for the account it names "dnd", "not registered"
// (the account that takes its calls, its `cfr` target, has no current
// registration), "agentWorkingAfterCall" (its `avail` lies fewer than the
// group's `recover_time` seconds back, 5 when not positive), "agentBusy" (a
// leg carries it) or "agentReady"; empty when a listed agent names no
// account.
// The address is "user@domain", found without falling back to other domains.
str acd_agent_state(int acd_row, const str& address);
// The same for an alias name of the domain (enabled accounts only).
str acd_agent_state_in_domain(int acd_row, const str& name, int domain);
