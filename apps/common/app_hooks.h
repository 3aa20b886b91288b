// What one call application asks of another, so that the applications sit
// side by side instead of on top of each other, and the little they ask of
// the layers above them (the consoles' state posts): each entry is filled
// by the server's wiring with the part that provides it, and stays empty
// (the request does nothing) where none does. Control side, under
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/str.h"

// How the owner's own mailbox takes a call he placed with a star code.
enum class mailbox_entry {
    leave_message,    // he leaves a message for himself
    record_greeting,  // he records his greeting
    open_message,     // one message (its `messages` row) is opened for him
    record_name,      // he records his name
    record_message,   // he records a message to send on
};

struct app_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "apps/common/app_hooks.def"
#undef HOOK
};

extern app_hook_table app_hooks;
