// Changing one setting of an extension while the system runs. Control
// side, under ctrl_run_mutex; the account must be an extension.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// Stores the column of the account's `extensions` row, written through,
// when the prepared value differs from the stored one; `avail` and
// `active_calls`, which only describe the running calls, are stored in
// memory and reach the file with the row's next written change. `mac` is reduced to
// upper-case hex digits per address and mirrored in `macs` (refused, and
// logged, when another domain holds an address); `cell_dis` is mirrored in
// `cells` in the stored number form. `wakeup` is stored as "h:mm" and
// replaces the pending wake-up call; `agent_login` is a command (log in
// with "true", else out) and stores nothing; both reach the listeners of
// extension_command_listeners first. A stored change then reaches
// the account's phones (password, names) and every listener of
// account_setting_listeners. False only when a `mac` write was refused
// because another domain holds an address.
bool set_extension_value(int account, const str& column, const str& value);

// Who hears that an account's setting changed: the account, the column,
// the value it had and the one stored (both as the row holds them). Each
// listener picks the columns it cares about; they are called in the order
// the wiring added them, after the row holds the new value.
using account_setting_listener_list = listener_list<int, const str&, const str&, const str&>;
extern account_setting_listener_list account_setting_listeners;

// Who carries out the two settings that are orders as well: `wakeup` (the
// pending wake-up call goes and one for the new time comes) and
// `agent_login` (the agent logs into or out of all his groups). They get
// the account, the column, the value the row holds and the value to store
// ("h:mm" for `wakeup`; the text given for `agent_login`, which is not
// stored), whether or not it differs, before the row is written. Each
// listener picks the column it carries out.
using extension_command_listener_list = listener_list<int, const str&, const str&, const str&>;
extern extension_command_listener_list extension_command_listeners;
