// Recording and file messages: the control side starts, renames, mutes and
// stops the recordings of call ports and has files deleted on the server
// side; the audio file thread reports a finished file back. Handlers never
// answer and never wait for the file system.
#pragma once

#include "core/str.h"

// ---- control side ---------------------------------------------------------------
// file: a path below the root, a SIP or SIPS URI to record to, or empty to
// stop the recording under id; play: prompts for every party, may be empty.
void post_set_recording(const str& call_id, const str& id, const str& file, bool compress, bool append,
                        const str& play);
void post_set_mute_recording(const str& call_id, bool mute);
void post_change_record_filename(const str& call_id, const str& id, const str& file);
// cache true: the sender has removed the file itself, only the cached copy goes.
void post_delete_file(const str& name, bool cache);

// ---- audio file thread ------------------------------------------------------------
void post_file_written(const str& file);

// ---- handlers ---------------------------------------------------------------------
void soap_set_recording(const str& body);
void soap_set_mute_recording(const str& body);
void soap_change_record_filename(const str& body);
void soap_delete_file(const str& body);
void soap_file_written(const str& body);

void install_recording_handlers();
