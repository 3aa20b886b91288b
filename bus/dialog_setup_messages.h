// Dialog set-up messages: a new incoming call reaches call control, call
// control gives a dialog its state, codecs and shown identity, ports report
// their send codec and their release. Builders post, handlers act on call
// ports or legs; a message for a port that serves another call by now is
// left alone.
#pragma once

#include "core/str.h"

class sip_message;

// ---- server side -----------------------------------------------------------------
// GetDialogState with the values as given; empty optional values and a
// false privacy flag are left out, alert_info is written only when "true".
void post_get_dialog_state(int port, const str& sip_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity, const str& id,
                           bool privacy, const str& transport, const str& alert_info);
// GetDialogState for the INVITE a port holds: the called URI, privacy and
// the request to be answered at once are read from it; the caller's
// P-Preferred-Identity and auto-answer request go along only when the port
// honours the caller's claims. registration_id is the Call-ID of the
// registration the INVITE came from, or empty.
void post_incoming_dialog_state(int port, const sip_message& invite, int codec, const str& registration_id);
// Whether the INVITE asks to be answered at once (Alert-Info, Call-Info,
// Answer-Mode), and whether its Privacy header asks to hide the identity.
bool invite_asks_auto_answer(const sip_message& invite);
bool invite_hides_identity(const sip_message& invite);
void post_rtp_send_codec(int port, const str& codec);
void post_dialog_end(int port);

// ---- control side ---------------------------------------------------------------
// Updates the leg row first (answer time, leg state); leg_row 0 when the
// caller has no leg yet. The prompt list is resolved for call_id.
void post_set_dialog_state(int leg_row, const str& call_id, const str& prompts, bool loop, bool alert, bool cache,
                           const str& conference, int code, const str& reason, const str& picture, bool moderator);
void post_set_codecs(const str& call_id, const str& codecs, bool lock, const str& dtmf_mode);
void post_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only);
void post_delete_call_port(int port);

// ---- handlers ---------------------------------------------------------------------
void soap_get_dialog_state(const str& body);
void soap_rtp_send_codec(const str& body);
void soap_dialog_end(const str& body);
void soap_set_dialog_state(const str& body);
void soap_set_codecs(const str& body);
void soap_set_dialog_cid(const str& body);
void soap_delete_call_port(const str& body);

// Server side: releases the port with all its dialog keeps and reports
// DialogEND.
void release_call_port(int port);

// Enters the handlers of this family on both sides.
void install_dialog_setup_handlers();
