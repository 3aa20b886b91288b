// The call-port table as the SIP stack sees it: the dialog look-up by
// Call-ID and tags, and the media bind addresses. Server side only, under
// srv_run_mutex. Only what the SIP receive path and printer read exists so
// far; the call ports themselves complete it.
#pragma once

#include "core/str.h"
#include "sip/sip_auth.h"
#include "sip/sip_printer.h"

// The first port of that Call-ID whose local tag equals local_tag or whose
// remote tag equals remote_tag (an empty tag matches nothing); -1 when none.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag);
// Keeps a qop challenge that a request of the port's dialog was answered
// with, when the port still carries that Call-ID; the port's later requests
// carry credentials from it.
void store_port_challenge(int port, const str& call_id, const stored_challenge& challenge);

// Reserves a free port for a dialog of that Call-ID and own tag, taking the
// ports in turn (a port just released is the last to be reused): entered
// in call_port_map, its dialog's CSeq state started. -1 when all 512 are in
// use. The caller prepares it with init_for_call.
int allocate_call_port(const str& call_id, const str& tag);
// Releases the port: it leaves call_port_map, its sockets are closed and
// everything of its call is dropped; it is free again.
void erase_call_port(int port);
// The texts of the status table in the page's language; they are escaped
// for the table.
struct call_port_table_texts {
    str in_use{"Number of Call Ports in use"};
    str active{"Active"};
    str disconnected{"Disconnected"};
};
// The rows of the web status table of the ports in use; each row's clear
// button posts clear_callport with the port to the page. Takes
// srv_run_mutex (the caller may hold ctrl_run_mutex).
str write_call_port_table(const str& page, const call_port_table_texts& texts = call_port_table_texts());
// The port's voice-quality report ("VQSessionReport: CallTerm" and its
// lines, CR LF ended); empty for a number outside 0 to 511.
str build_vq_session_report(int port);
// The values of the report's x-SIPmetrics line (empty for an incoming
// dialog) and x-SIPterm line.
str sip_metrics_text(int port);
str sip_term_text(int port);

// A CallID of a control-side message as a call-port number 0..511, or -1:
// the port entered first under that Call-ID, else the number it is.
int lookup_index(const str& call_id);
