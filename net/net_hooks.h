// What the network layer hands up to the layers above it, and the steps
// that tests replace: a table the server's wiring fills once at start-up,
// before any thread runs. An entry left empty does nothing.
#pragma once

#include <type_traits>

#include "core/clock.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/dns.h"

struct net_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#define HOOK_DEFAULT(name, use, value, ...) std::type_identity_t<__VA_ARGS__> name = value;
#include "net/net_hooks.def"
#undef HOOK
#undef HOOK_DEFAULT
};
extern net_hook_table net_hooks;
