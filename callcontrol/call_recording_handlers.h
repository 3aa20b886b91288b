// The control side of the recording messages. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// file: a path below the root, a SIP or SIPS URI to record to, or empty to
// stop the recording under id; play: prompts for every party, may be empty.
void post_set_recording(const str& call_id, const str& id, const str& file, bool compress, bool append,
                        const str& play);

void post_set_mute_recording(const str& call_id, bool mute);

void post_change_record_filename(const str& call_id, const str& id, const str& file);

void on_file_written(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_recording_handlers();
