// Agents logging in to and out of an agent group on request (the SOAP API,
// as the agent's star code or button would). Control side, under
// ctrl_run_mutex. The agent group's own rules (jump list, one group only,
// minimum staffing) decide.
#pragma once

#include "apps/groups/acd_cobj.h"
