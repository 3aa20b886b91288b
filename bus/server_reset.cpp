// The server-side reset. Everything is dropped under srv_run_mutex in one
// go, except the stream connections: each belongs to its connection thread,
// which may be waiting on it, so it is shut down here and removed by that
// thread when it wakes. Called by dispatch_srv_message only.
#include "bus/server_reset.h"

#include "bus/bus.h"

void post_reset() { post_server_message(str("<sns:Reset></sns:Reset>")); }
