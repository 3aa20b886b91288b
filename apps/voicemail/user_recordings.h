// An extension's own recordings as the web pages handle them: the personal
// greetings 1 to 5, the spoken name and the ring-back file, read for the
// "playback.wav" download, stored from uploads, deleted, and the links and
// file names the pages show. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The bytes of the account's recording of that name ("personal" n, "name",
// "ringback"); empty for any other name or a missing file.
str read_user_recording(int account, const str& name);
// Stores an upload under the name, or with the name "greeting" chooses the
// greeting in use; false when nothing was stored or changed.
bool store_user_recording(int account, const str& name, const str& data);
// Removes the account's recording or picture of that name.
void delete_user_recording(int account, const str& name);

// The texts of the page commands that show an account's recordings; each
// is given the account, the command's name word and the page's file name.
str recording_links_html(int account, const str& name, const str& filename);
str existing_recording_file(int account, const str& name, const str& filename);
str existing_picture_file(int account, const str& name, const str& filename);
str picture_delete_link_html(int account, const str& name, const str& filename);
