// Dialog hold, transfer, key and playback messages: what the peer or the
// phone does within a call and the end of a play list reach the leg, and
// call control makes a joined port offer its media again. Builders post,
// handlers hand over to call control or act on the port; none answers.
#pragma once

#include "core/str.h"

// ---- server side -----------------------------------------------------------------
void post_dialog_hold(int port, const str& state);
void post_dialog_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent);
void post_dialog_dtmf(int port, char key);
void post_dialog_eof(int port, const str& file);
void post_dialog_rec(int port, const str& state);
void post_cmc(int port, const str& code);

// ---- control side ---------------------------------------------------------------
void post_send_reinvite(const str& call_id);

// ---- handlers ---------------------------------------------------------------------
void soap_dialog_hold(const str& body);
void soap_dialog_refer(const str& body);
void soap_dialog_dtmf(const str& body);
void soap_dialog_eof(const str& body);
void soap_dialog_rec(const str& body);
void soap_cmc(const str& body);
void soap_send_reinvite(const str& body);

// Enters the handlers of this family on both sides.
void install_dialog_event_handlers();
