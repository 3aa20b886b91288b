// Where the SIP stack hands work to the layers above it: received requests
// and responses, the call port that owns a dialog and its trace, the trunks
// a packet travels for, and the threads of new stream connections. The
// server's start-up fills the table once, before any thread runs; an entry
// left empty does nothing (a look-up finds nothing, a thread cannot start).
// Every entry is called on the server side under srv_run_mutex.
#pragma once

#include <type_traits>

#include "core/hooks.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_auth.h"
#include "sip/sip_message.h"

struct sip_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "sip/sip_hooks.def"
#undef HOOK
};

extern sip_hook_table sip_hooks;
