// Dialog response, hang-up and timer messages: how a port's INVITE is
// answered and how its dialog ends reach the leg; call control arms and
// cancels the named application timers of a port. Builders post, handlers
// hand over to call control or act on the port's current call only.
#pragma once

#include "core/str.h"

// ---- server side -----------------------------------------------------------------
void post_dialog_response(int port, int code, const str& explanation, unsigned cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp);
void post_dialog_hangup(int port, const str& reason, const str& report);
// Spelled DialogTimoutReport on the bus.
void post_dialog_timeout_report(int port, const str& name, const str& argument);

// ---- control side ---------------------------------------------------------------
// An empty expires cancels the timer of that name.
void post_set_dialog_timeout(const str& call_id, const str& expires, const str& name, const str& argument);
void post_clear_dialog_timeout(const str& call_id);

// ---- handlers ---------------------------------------------------------------------
void soap_dialog_response(const str& body);
void soap_dialog_hangup(const str& body);
void soap_dialog_timeout_report(const str& body);
void soap_set_dialog_timeout(const str& body);
void soap_clear_dialog_timeout(const str& body);

// Enters the handlers of this family on both sides.
void install_dialog_response_handlers();
