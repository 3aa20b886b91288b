// Dialog response, hang-up and timer messages: how a port's INVITE is
// answered and how its dialog ends reach the leg; call control arms and
// cancels the named application timers of a port. Builders post, handlers
// hand over to call control or act on the port's current call only.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What DialogResponse, DialogHangup and DialogTimoutReport carry
// (bus/messages.def); numbers as decimal text.
struct dialog_response_args {
    DIALOG_RESPONSE_FIELDS(BUS_MEMBER)
};
struct dialog_hangup_args {
    DIALOG_HANGUP_FIELDS(BUS_MEMBER)
};
struct dialog_timeout_report_args {
    DIALOG_TIMEOUT_REPORT_FIELDS(BUS_MEMBER)
};

// What SetDialogTimeout carries (bus/messages.def).
struct set_dialog_timeout_args {
    SET_DIALOG_TIMEOUT_FIELDS(BUS_MEMBER)
};

// What ClearDialogTimeout carries (bus/messages.def); call control's
// post_clear_dialog_timeout fills it.
struct clear_dialog_timeout_args {
    CLEAR_DIALOG_TIMEOUT_FIELDS(BUS_MEMBER)
};

void post_dialog_response(const dialog_response_args& args);
// Control side: SetDialogTimeout as given (post_set_dialog_timeout fills it).
void post_set_dialog_timeout_values(const set_dialog_timeout_args& args);
void post_dialog_hangup(const dialog_hangup_args& args);
// Spelled DialogTimoutReport on the bus.
void post_dialog_timeout_report(const dialog_timeout_report_args& args);
