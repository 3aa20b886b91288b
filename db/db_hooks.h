// What the database itself asks of the subsystems above it: the mailbox's
// notices when an account is reset or a device row is re-provisioned, the
// re-linking of a domain's phone buttons and the removal of a scheduled
// conference when accounts are renumbered or deleted, the built-in web
// files and translations, the codec map after a change of
// codec_preference, and the restart after a restore. Only the database
// calls through this table (the layers above it reach each other through
// their own tables or directly); the server's start-up fills it once,
// before any thread runs, and an entry left empty does nothing (a look-up
// finds nothing). A change of a setting goes to the listeners of
// account_setting_listeners (db/extension_settings.h) instead, and a
// written `wakeup` or `agent_login` to those of
// extension_command_listeners. Control side, under ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/hooks.h"
#include "core/str.h"

struct db_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "db/db_hooks.def"
#undef HOOK
};

extern db_hook_table db_hooks;
