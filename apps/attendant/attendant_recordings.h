// The recorded prompts of auto-attendant accounts and IVR nodes as the web
// pages show, play and delete them, and the file names of the attendant's
// recordings. Paths are relative to the root directory. A web field names a
// recording: "wavfile" the welcome (or the node's announcement), "wf" with a
// number a conditional welcome; any other name none. A recording exists
// when its file is not empty. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

str attendant_welcome_recording_name(int account);
str attendant_conditional_recording_name(int account, const str& n);
// The path of the field's recording, empty when the field names none.
str attendant_recording_path(int account, const str& field);

// The path when the recording exists, else empty.
str attendant_recording_file(int account, const str& field);
// The links that play and delete an existing recording, else empty.
str attendant_recording_links(int account, const str& field, const str& page);
// The file's content; empty without a recording or when it cannot be read.
str attendant_read_recording(int account, const str& field);
// Removes the file, drops it from the media side's cache and clears the
// field of the attendant row.
void attendant_delete_recording(int account, const str& field);

// The same for the announcement of an IVR node; only "wavfile" names it.
str ivr_recording_name(int account);
str ivr_recording_file(int account, const str& field);
str ivr_recording_links(int account, const str& field, const str& page);
str ivr_read_recording(int account, const str& field);
void ivr_delete_recording(int account, const str& field);
