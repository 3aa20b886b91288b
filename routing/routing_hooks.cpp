// The table of the call records' calls into the layers above them; empty
// until the server's start-up fills it.
#include "routing/routing_hooks.h"

routing_hook_table routing_hooks;
