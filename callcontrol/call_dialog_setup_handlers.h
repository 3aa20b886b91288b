// The control side of the dialog set-up messages. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Updates the leg row first (answer time, leg state); leg_row 0 when the
// caller has no leg yet. The prompt list is resolved for call_id.
void post_set_dialog_state(int leg_row, const str& call_id, const str& prompts, bool loop, bool alert, bool cache,
                           const str& conference, int code, const str& reason, const str& picture, bool moderator);

void post_set_codecs(const str& call_id, const str& codecs, bool lock, const str& dtmf_mode);

void post_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only);

void on_get_dialog_state(const str& body);

void on_rtp_send_codec(const str& body);

void on_dialog_end(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_dialog_setup_handlers();
