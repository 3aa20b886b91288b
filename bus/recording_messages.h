// Recording and file messages: the control side starts, renames, mutes and
// stops the recordings of call ports and has files deleted on the server
// side; the audio file thread reports a finished file back. Handlers never
// answer and never wait for the file system.
#pragma once

#include "core/str.h"

// cache true: the sender has removed the file itself, only the cached copy goes.
void post_delete_file(const str& name, bool cache);

void post_file_written(const str& file);
