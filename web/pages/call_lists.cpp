// The call and message lists, not built yet. Control side, under
// ctrl_run_mutex.
#include "web/pages/call_lists.h"

str html_mailbox(int, const str&) { return str(); }

str html_mailbox_legend(int, const str&) { return str(); }

str html_pac_mailbox(int, const str&) { return str(); }

str ext_call_log(int, const str&, bool) { return str(); }

str pac_html_missed(int, const str&, bool) { return str(); }

str html_call_history(bool, int, int, bool, int, const str&, const str&, bool) { return str(); }
