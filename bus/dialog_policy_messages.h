// Dialog policy and password messages: the control side tells call ports
// how to treat their callers and registrations which password to use; also
// the element reader and the dialog checks the dialog families share.
// Passwords travel in these messages and are never logged.
#pragma once

#include <initializer_list>

#include "bus/bus.h"
#include "core/str.h"
#include "core/xml.h"

// ---- shared by the dialog message families ----------------------------------
// Control side: the SIP Call-ID of the dialog the control side means by a
// port reference: the `cid` of the leg whose `id` is the reference; empty
// when no leg has it. Sent along as SIP-ID so that a port released and
// taken by another call in the meantime is left alone.
str leg_sip_id(const str& call_id);
// Server side: true (with a log line) when the message names, by its SIP-ID,
// another dialog than the one the port serves now. A free port, an empty
// SIP-ID or a port without a Call-ID never counts as another dialog.
bool port_serves_other_dialog(int port, const str& sip_id, const char* message);
// Control side: appends the SIP-ID of the leg's dialog, when there is one.
void append_sip_id(str& body, const str& call_id);
// Server side: the port a one-port command is for; -1 for none or another
// call's port.
int command_port(const str& call_id, const str& sip_id, const char* message);

// ---- GetDialogPolicy and SetDialogPolicy --------------------------------------
// Server side: a call port of an incoming dialog asks how to treat its caller.
void post_get_dialog_policy(int port, const str& transport, const str& from, const str& to, const str& trunk);
// Control side: the answer; the other values are left out when not found.
// sip_id is the SIP-ID of the GetDialogPolicy being answered.
void post_set_dialog_policy(bool found, bool trunk, const str& call_id, const str& trusted, const str& realm,
                            const str& username, const str& password, const str& sip_id = str());
// Control side: the credentials of the trunk an accepted call came from.
void post_set_dialog_credentials(const str& call_id, const str& username, const str& password);

// ---- passwords ---------------------------------------------------------------------
// Server side: asks for the password of an account for a waiting request.
void post_request_password(const str& index, const str& user, const str& domain);
// Control side: the answer; empty values are left out.
void post_send_password(const str& index, const str& username, const str& password);
// Control side: the new password of the registration with that Call-ID.
void post_set_password(const str& call_id, const str& password);

// ---- handlers ------------------------------------------------------------------------
void soap_get_dialog_policy(const str& body);
void soap_request_password(const str& body);
void soap_set_dialog_policy(const str& body);
void soap_set_dialog_credentials(const str& body);
void soap_send_password(const str& body);
void soap_set_password(const str& body);

// Enters the handlers of this family on both sides.
void install_dialog_policy_handlers();
