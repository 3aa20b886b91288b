// What call control hands to the layers above it while it creates, changes
// and ends calls and legs: the call records and prepaid credit, agent
// groups and paging, voicemail, the web consoles and the party texts of
// the web pages, and the day graphs of the server. The
// server's start-up fills the table once, before any thread runs; an entry
// left empty does nothing, and one that answers gives its empty answer (no
// text, false). Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <type_traits>

#include "callcontrol/call_events.h"
#include "core/hooks.h"
#include "core/str.h"

class db_table;

struct call_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "callcontrol/call_hooks.def"
#undef HOOK
};

extern call_hook_table call_hooks;

// The answer of a filled entry, else the empty answer of its type.
template <typename R, typename... Params, typename... Args>
R ask_hook(R (*entry)(Params...), Args&&... args) {
    if (entry) return entry(static_cast<Args&&>(args)...);
    return R();
}
