// What the call records hand to the layers above them: the phones that show
// an extension's call list hear of a new record. The server's start-up
// fills the table once, before any thread runs; an entry left empty does
// nothing. Control side, under ctrl_run_mutex.
#pragma once

#include "core/hooks.h"

struct routing_hook_table {
    // The account's call list to its extended-summary subscribers.
    void (*send_call_list_event)(int account) = nullptr;
};

extern routing_hook_table routing_hooks;
