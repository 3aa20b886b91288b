// NOTIFY, REFER and advice-of-charge messages: the control side makes the
// server side send a NOTIFY or REFER through a registration, or a NOTIFY or
// an INFO inside the dialog of a call port. Builders run on the control
// side, handlers on the server side; none of them is ever answered.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What SendNotify, SendRefer, SendNotifyTalk, SendNotifyDialog and SendAOC
// carry (bus/messages.def).
struct send_notify_args {
    SEND_NOTIFY_FIELDS(BUS_MEMBER)
};
struct send_refer_args {
    SEND_REFER_FIELDS(BUS_MEMBER)
};
struct send_notify_talk_args {
    SEND_NOTIFY_TALK_FIELDS(BUS_MEMBER)
};
struct send_notify_dialog_args {
    SEND_NOTIFY_DIALOG_FIELDS(BUS_MEMBER)
};
struct send_aoc_args {
    SEND_AOC_FIELDS(BUS_MEMBER)
};

void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body);
void post_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                     const str& registration);
void post_send_notify_talk(const str& call_id, const str& event);
void post_send_notify_dialog(const str& call_id, const str& event, const str& content_type, const str& body,
                             const str& subscription);
void post_send_aoc(const str& call_id, const str& body);
