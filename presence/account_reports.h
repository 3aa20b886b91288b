// Presence, buttons and CTI as the changes of an account reach them so far:
// the listeners of account_setting_listeners and registration_listeners
// that the wiring adds. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "registrar/registration_changes.h"

// The buttons of the account's phones that show its dnd and forwardings
// (cfa, cfb, cfn, cfn_timeout) are refreshed when one of those changes, the
// buttons that show its mailbox when its vm_indicator changes, and its
// presence watchers hear a change of dnd.
void buttons_setting_changed(int account, const str& setting, const str& old_value, const str& value);

// The CSTA monitors of the account learn the new value of its dnd or of a
// forwarding (cfa, cfb, cfn, cfn_timeout).
void csta_setting_changed(int account, const str& setting, const str& old_value, const str& value);

// The CSTA monitors of the account learn that a device registered
// ("REGISTER" true) or that one went ("REGISTER" false); subscriptions are
// not told.
void csta_registration_changed(const registration_change& change);
