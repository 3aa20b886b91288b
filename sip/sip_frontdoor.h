// The request and response front doors: where the receive path hands every
// received request and response that it does not answer itself. Server
// side, under srv_run_mutex. Requests outside a dialog are answered here;
// dialogs, registrations and responses wait for their owners' code.
#pragma once

#include "core/str.h"
#include "sip/sip_message.h"

void travel_forward(sip_message& request, const str& text);
void travel_backward(sip_message& response);
// Counts a new INVITE against max_udp_invite per second; true = refuse.
bool invite_rate_exceeded();
// The Content-Type's type (parameters dropped) equals the type, any case.
bool content_type_is(const str& content_type, const char* type);
