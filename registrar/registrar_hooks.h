// What the registrar asks of the layers above it once a subscription,
// a registration or a message of a phone is accepted: the first
// notification of the new subscription, the buttons pushed to the phone,
// the phone's button and TAPI messages, and the agent login a phone's
// feature event asks for. The server's wiring fills every entry at
// start-up; an empty entry does nothing. Control side, under
// ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/str.h"

struct registrar_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "registrar/registrar_hooks.def"
#undef HOOK
};

extern registrar_hook_table registrar_hooks;
