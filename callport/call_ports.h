// The call-port table as the SIP stack sees it: the dialog look-up by
// Call-ID and tags, and the media bind addresses. Server side only, under
// srv_run_mutex. Only what the SIP receive path and printer read exists so
// far; the call ports themselves complete it.
#pragma once

#include "core/str.h"
#include "sip/sip_printer.h"

// The first port of that Call-ID whose local tag equals local_tag or whose
// remote tag equals remote_tag (an empty tag matches nothing); -1 when none.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag);

// A free port for a new incoming call of that Call-ID and own tag, or -1
// when none can take it. No port runs a dialog, so none is handed out:
// every new call is refused for want of ports.
int allocate_call_port(const str& call_id, const str& tag);
// Releases the port: it leaves call_port_map and is free again.
void erase_call_port(int port);
// The port's voice-quality report ("VQSessionReport: CallTerm" and its
// lines, CR LF ended); empty for a number outside 0 to 511.
str build_vq_session_report(int port);

// A CallID of a control-side message as a call-port number 0..511, or -1:
// the port entered first under that Call-ID, else the number it is.
int lookup_index(const str& call_id);
