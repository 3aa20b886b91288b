// The one table of call control's hooks into the layers above it.
#include "callcontrol/call_hooks.h"

call_hook_table call_hooks;
