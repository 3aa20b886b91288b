// What presence asks of the layers above it and of the applications not
// built beside it: the shown form of a party (the web pages), a service
// flag's state, an agent group's call directory, and the web sessions of
// the long polls. The wiring fills the table once at start-up; an empty
// entry gives an empty answer. Control side, under ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/str.h"

struct http_session;

struct presence_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "presence/presence_hooks.def"
#undef HOOK
};

extern presence_hook_table presence_hooks;
