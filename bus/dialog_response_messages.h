// Dialog response, hang-up and timer messages: how a port's INVITE is
// answered and how its dialog ends reach the leg; call control arms and
// cancels the named application timers of a port. Builders post, handlers
// hand over to call control or act on the port's current call only.
#pragma once

#include "core/str.h"

void post_dialog_response(int port, int code, const str& explanation, unsigned cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp);
void post_dialog_hangup(int port, const str& reason, const str& report);
// Spelled DialogTimoutReport on the bus.
void post_dialog_timeout_report(int port, const str& name, const str& argument);
