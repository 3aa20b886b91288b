// The active calls list, not built yet. Control side, under
// ctrl_run_mutex.
#include "web/pages/call_lists.h"

str html_active_calls(bool, const str&, int) { return str(); }
