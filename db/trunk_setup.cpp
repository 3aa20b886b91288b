// The trunk set-up message of a `trunks` row. Called by the account and
// domain operations under ctrl_run_mutex; it never changes a table.
#include "db/trunk_setup.h"

void send_trunk_setup(int trunk) { (void)trunk; }
