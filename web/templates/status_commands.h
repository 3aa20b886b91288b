// The commands of the status pages and of the domain and user pages: the
// recent log, the cached audio files, counts of accounts and
// registrations, the account's registrations, the active calls, the call
// objects and the account's voice mail. Control side, under
// ctrl_run_mutex.
#pragma once

#include "web/templates/template_commands.h"

ssi_handler find_status_command(const str& word);

// The rows of the audio cache's files ("a.wav, b.wav"), each with a link
// to the page that removes the file from the cache, in name order.
str audio_cache_rows(const str& names, const str& page);
