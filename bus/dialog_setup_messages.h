// Dialog set-up messages: a new incoming call reaches call control, call
// control gives a dialog its state, codecs and shown identity, ports report
// their send codec and their release. Builders post, handlers act on call
// ports or legs; a message for a port that serves another call by now is
// left alone.
#pragma once

#include "core/str.h"

class sip_message;

// GetDialogState with the values as given; empty optional values and a
// false privacy flag are left out, alert_info is written only when "true".
void post_get_dialog_state(int port, const str& sip_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity, const str& id,
                           bool privacy, const str& transport, const str& alert_info);
// Whether the INVITE asks to be answered at once (Alert-Info, Call-Info,
// Answer-Mode), and whether its Privacy header asks to hide the identity.
bool invite_asks_auto_answer(const sip_message& invite);
bool invite_hides_identity(const sip_message& invite);
void post_rtp_send_codec(int port, const str& codec);
void post_dialog_end(int port);

void post_delete_call_port(int port);
