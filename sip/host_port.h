// The SIP stack's host and port splitting, shared with the runtime core.
#pragma once

#include "core/host_port.h"
