// Dialog policy and password messages: the control side tells call ports
// how to treat their callers and registrations which password to use; also
// the element reader and the dialog checks the dialog families share.
// Passwords travel in these messages and are never logged.
#pragma once

#include <initializer_list>

#include "bus/message_fields.h"
#include "core/str.h"
#include "core/xml.h"

// What GetDialogPolicy carries (bus/messages.def).
struct get_dialog_policy_args {
    GET_DIALOG_POLICY_FIELDS(BUS_MEMBER)
};
// Server side: a port's question, as given.
void post_get_dialog_policy_values(const get_dialog_policy_args& args);

// What SetDialogPolicy carries (bus/messages.def).
struct set_dialog_policy_args {
    SET_DIALOG_POLICY_FIELDS(BUS_MEMBER)
};

// Control side: the answer; only CallID, Found and SIP-ID go across when
// found is not set. sip_id is the SIP-ID of the GetDialogPolicy answered.
void post_set_dialog_policy(const set_dialog_policy_args& args);

// What SetDialogCredentials carries (bus/messages.def); call control's
// post_set_dialog_credentials fills it.
struct set_dialog_credentials_args {
    SET_DIALOG_CREDENTIALS_FIELDS(BUS_MEMBER)
};

// What RequestPassword, SendPassword and SetPassword carry (bus/messages.def).
struct request_password_args {
    REQUEST_PASSWORD_FIELDS(BUS_MEMBER)
};
struct send_password_args {
    SEND_PASSWORD_FIELDS(BUS_MEMBER)
};
struct set_password_args {
    SET_PASSWORD_FIELDS(BUS_MEMBER)
};

// Server side: asks for the password of an account for a waiting request.
void post_request_password(const str& index, const str& user, const str& domain);
// Control side: the answer; empty values are left out.
void post_send_password(const str& index, const str& username, const str& password);
// Control side: the new password of the registration with that Call-ID.
void post_set_password(const str& call_id, const str& password);
