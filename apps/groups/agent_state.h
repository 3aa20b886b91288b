// The state of an agent in one agent group as CTI clients ask for it.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The agent state of the address ("user@domain") in the group (its `acds`
// row): "agentNull" when the user part matches none of the group's
// `all_agents` items, else for the account it names "dnd", "not registered"
// (the account that takes its calls has no current registration),
// "agentWorkingAfterCall" (its `avail` lies fewer than the group's
// `recover_time` seconds back, 5 when not positive), "agentBusy" (a leg
// carries it) or "agentReady"; empty when the address names no account.
str acd_agent_state(int acd_row, const str& address);
