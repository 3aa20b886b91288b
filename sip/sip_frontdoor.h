// The request and response front doors: where the receive path hands every
// received request and response that it does not answer itself. Server
// side, under srv_run_mutex. Only the entry points exist so far.
#pragma once

#include "core/str.h"
#include "sip/sip_message.h"

void travel_forward(sip_message& request, const str& text);
void travel_backward(sip_message& response);
