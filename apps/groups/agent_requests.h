// Agents logging in to and out of an agent group on request (the SOAP API,
// as the agent's star code or button would). Control side, under
// ctrl_run_mutex.
//
// Agent groups take no agents yet: both refuse, with a log line, until the
// group's rules (jump list, one group only, minimum staffing) are built.
#pragma once

// true when the agent is now logged in (out) of the group.
bool agent_login(int agent, int group);
bool agent_logout(int agent, int group);
