// NOTIFY, REFER and advice-of-charge messages: the control side makes the
// server side send a NOTIFY or REFER through a registration, or a NOTIFY or
// an INFO inside the dialog of a call port. Builders run on the control
// side, handlers on the server side; none of them is ever answered.
#pragma once

#include "core/str.h"

// ---- control-side builders ---------------------------------------------------
void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body);
void post_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                     const str& registration);
void post_send_notify_talk(const str& call_id, const str& event);
void post_send_notify_dialog(const str& call_id, const str& event, const str& content_type, const str& body,
                             const str& subscription);
void post_send_aoc(const str& call_id, const str& body);

// ---- server-side handlers ------------------------------------------------------
void soap_send_notify(const str& body);
void soap_send_refer(const str& body);
void soap_send_notify_talk(const str& body);
void soap_send_notify_dialog(const str& body);
void soap_send_aoc(const str& body);

// Server side: a request inside the port's dialog (the port's identities
// and Call-ID), with the headers and body given; false (and a log line)
// when the port has no dialog to send it in.
bool send_in_port_dialog(int port, const str& method, const str& event, const str& content_type, const str& body,
                         const str& subscription_state);

void install_notify_message_handlers();
