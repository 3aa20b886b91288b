// The control-side handlers of the dialog event messages. Under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// ---- handlers ---------------------------------------------------------------------
void on_dialog_hold(const str& body);

void on_dialog_refer(const str& body);

void on_dialog_dtmf(const str& body);

void on_dialog_eof(const str& body);

void on_dialog_rec(const str& body);

void on_cmc(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_dialog_event_handlers();
