// The web consoles' feed of what changes on an account: the listeners the
// wiring adds to the lists of the layers below. Control side, under
// ctrl_run_mutex; nothing is posted while web_console_disabled is "true".
#pragma once

#include "callcontrol/leg_changes.h"
#include "core/str.h"
#include "registrar/registration_changes.h"

// A listener of account_setting_listeners: a change of dnd or of the call
// forwarding is posted as the account's `extension` element to the
// consoles of its domain.
void console_setting_changed(int account, const str& setting, const str& old_value, const str& value);

// The account's message-waiting state changed: its `extension` element
// goes to the consoles.
void console_mailbox_changed(int account);

// A listener of leg_listeners: the state of a leg of an extension, changed
// or ending, is posted as its `Leg` element to the consoles of the
// extension's domain.
void console_leg_changed(const leg_change& change);

// A listener of registration_listeners: a device registration of the
// account added or gone is posted as the "REGISTER" value of its
// `extension` element.
void console_registration_changed(const registration_change& change);
