// The server side of the dialog set-up messages. Under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "sip/sip_message.h"

// GetDialogState for the INVITE a port holds: the called URI, privacy and
// the request to be answered at once are read from it; the caller's
// P-Preferred-Identity and auto-answer request go along only when the port
// honours the caller's claims. registration_id is the Call-ID of the
// registration the INVITE came from, or empty.
void post_incoming_dialog_state(int port, const sip_message& invite, int codec, const str& registration_id);

void on_set_dialog_state(const str& body);

void on_set_codecs(const str& body);

void on_set_dialog_cid(const str& body);

void on_delete_call_port(const str& body);

// Server side: releases the port with all its dialog keeps and reports
// DialogEND.
void release_call_port(int port);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_setup_handlers();
