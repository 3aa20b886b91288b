// The control side of the dialog response messages. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// An empty expires cancels the timer of that name.
void post_set_dialog_timeout(const str& call_id, const str& expires, const str& name, const str& argument);

void post_clear_dialog_timeout(const str& call_id);

void on_dialog_response(const str& body);

void on_dialog_hangup(const str& body);

void on_dialog_timeout_report(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_dialog_response_handlers();
