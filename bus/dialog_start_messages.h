// StartDialog (SIP and media form) and UpdateCID: call control starts outgoing legs
// and learns their port numbers. Built on both sides; the password is never logged.
#pragma once

#include <vector>

#include "bus/message_fields.h"
#include "core/str.h"

// What StartDialog carries in either form (bus/messages.def); flags start
// false.
struct start_dialog_args {
    START_DIALOG_FIELDS(BUS_MEMBER)
};

// The SIP form: every field of the list but the media form's own.
void post_start_dialog(const start_dialog_args& args);
// The media form: the call, its media destination ("ip:" address ":" port
// ":" payload type), To and the codecs; the SIP form's own fields stay out.
void post_start_media_dialog(const start_dialog_args& args);

// The port taken for the leg of that SIP Call-ID; a port number of -1 tells
// call control that no port was free, so it ends the leg.
// What UpdateCID carries (bus/messages.def).
struct update_cid_args {
    UPDATE_CID_FIELDS(BUS_MEMBER)
};
void post_update_cid(const str& sip_call_id, int port);
