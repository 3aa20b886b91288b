// NOTIFY, REFER and advice-of-charge messages: the control side makes the
// server side send a NOTIFY or REFER through a registration, or a NOTIFY or
// an INFO inside the dialog of a call port. Builders run on the control
// side, handlers on the server side; none of them is ever answered.
#pragma once

#include "core/str.h"

void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body);
void post_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                     const str& registration);
void post_send_notify_talk(const str& call_id, const str& event);
void post_send_notify_dialog(const str& call_id, const str& event, const str& content_type, const str& body,
                             const str& subscription);
void post_send_aoc(const str& call_id, const str& body);
