// The table of the database's calls into the subsystems above it; empty
// until the server's start-up fills it.
#include "db/db_hooks.h"

db_hook_table db_hooks;
