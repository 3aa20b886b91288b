// The control side of the dialog policy and password messages. Under
// ctrl_run_mutex; passwords are never logged.
#pragma once

#include "callcontrol/call_events.h"
#include "core/str.h"

struct bus_values;

// Control side: the SIP Call-ID of the dialog the control side means by a
// port reference: the `cid` of the leg whose `id` is the reference; empty
// when no leg has it. Sent along as SIP-ID so that a port released and
// taken by another call in the meantime is left alone.
str leg_sip_id(const str& call_id);

// Control side: appends the SIP-ID of the leg's dialog, when there is one,
// to a message's text or to its values.
void append_sip_id(str& body, const str& call_id);
void add_sip_id(bus_values& values, const str& call_id);

// Control side: the credentials of the trunk an accepted call came from.
void post_set_dialog_credentials(const str& call_id, const str& username, const str& password);

void on_get_dialog_policy(const str& body);
// The question of a GetDialogPolicy, from its text or its values.
dialog_policy_args dialog_policy_question(const str& body);
dialog_policy_args dialog_policy_question(const bus_values& values);

void on_request_password(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_dialog_policy_handlers();
