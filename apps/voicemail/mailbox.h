// The entry of a call into an account's mailbox, and the diversion a call
// carries when an account sends it on. Control side, under ctrl_run_mutex.
#pragma once

#include "apps/common/app_hooks.h"
#include "callcontrol/call_apps.h"
#include "core/str.h"

// The call object (type "mailbox", its account the mailbox) enters the
// mailbox: the owner (by the flag, or the account's own device) gets at
// the messages with the PIN, anybody else leaves a message.
void mailbox_start(int call_object, bool owner);
// The mailbox as the wiring registers it: the starter's extension is
// nonzero when the owner calls in, 0 for a caller who leaves a message.
extern const call_app mailbox_app;

// The call object's Diversion value for a redirection by the account with
// the reason ("unconditional", "user-busy", "no-answer", ...).
void set_call_diversion(int call_object, int account, const str& reason);

// The call object's call (already handed over by its application) enters
// the owner's mailbox as the entry says; message: the row to open.
void mailbox_take_call(int call_object, int owner, mailbox_entry entry, const str& message);

// The destination a caller of the account's mailbox reaches with "0": the
// extension's `mailbox_escape`, else the domain's; empty when there is none.
str get_mailbox_escape(int domain, int account);
