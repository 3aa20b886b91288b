// The route sets, own Contact and trunk binding of a call port's dialogs.
// An outgoing INVITE may be answered by several forked branches, so the
// port keeps one route set per remote tag. Server side under srv_run_mutex.
#pragma once

#include "callport/call_port.h"
#include "core/str.h"
#include "sip/sip_message.h"

// A received request of the dialog, or a response to the port's INVITE:
// the route set of its remote tag is filled (or, for a later INVITE of the
// peer, its target refreshed).
void update_dialog_route(call_port& port, const sip_message& message);
// Logs the port's route sets when log_sip_routing is "true".
void log_route_set(const call_port& port, const str& tag);
// Forgets the remembered log_sip_routing, as a restart does, so that its
// next use reads the setting again (for tests that set it).
void forget_routing_log_setting();
// The entry for a request towards the remote tag: its own, else the one of
// the empty tag; null when neither exists.
const route_entry* route_for_tag(const call_port& port, const str& tag);

// The own Contact: the Contact of the dialog's socket, else one made of
// placeholders that the SIP stack fills when it sends.
void set_default_contact(call_port& port);
// The port's Contact with the user as the message's only Contact (none on
// a CANCEL).
void set_contact(call_port& port, sip_message& message, const str& user);
// The Contact of a response to the request.
void set_response_contact(call_port& port, sip_message& response, const sip_message& request);
