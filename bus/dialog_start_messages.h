// StartDialog (SIP and media form) and UpdateCID: call control starts outgoing legs
// and learns their port numbers. Built on both sides; the password is never logged.
#pragma once

#include <vector>

#include "bus/message_fields.h"
#include "core/str.h"

// What the SIP form of StartDialog carries (bus/messages.def); flags start
// false.
struct start_dialog_args {
    START_DIALOG_FIELDS(BUS_MEMBER)
};

void post_start_dialog(const start_dialog_args& args);
// media_destination: "ip:" address ":" port ":" payload type.
void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs);

// The port taken for the leg of that SIP Call-ID; a port number of -1 tells
// call control that no port was free, so it ends the leg.
void post_update_cid(const str& sip_call_id, int port);
