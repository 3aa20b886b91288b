// What the mailbox asks of the parts of voicemail that follow it: the
// voicemail and mailbox-full mails, the calls to the owner's cell phones,
// the lamps, and what the event bodies show of the neighbours. The
// server's wiring fills them in; an empty entry does nothing. Control
// side, under ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/hooks.h"
#include "core/str.h"

struct voicemail_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "apps/voicemail/voicemail_hooks.def"
#undef HOOK
};

extern voicemail_hook_table voicemail_hooks;
