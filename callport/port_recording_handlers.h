// The server-side handlers of the recording messages. Under
// srv_run_mutex.
#pragma once

#include "core/str.h"

void on_set_recording(const str& body);

void on_set_mute_recording(const str& body);

void on_change_record_filename(const str& body);

void on_delete_file(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_recording_handlers();
