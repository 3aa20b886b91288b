// What the call records hand to the layers above them: the phones that show
// an extension's call list hear of a new record. The server's start-up
// fills the table once, before any thread runs; an entry left empty does
// nothing. Control side, under ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/hooks.h"

struct routing_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "routing/routing_hooks.def"
#undef HOOK
};

extern routing_hook_table routing_hooks;
