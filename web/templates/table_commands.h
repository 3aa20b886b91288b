// The table and file commands: the certificate list, the account list as
// CSV text, a room's scheduled conferences, the provisioning parameters by
// phone vendor, the music-on-hold and audio-file lists and a file as
// base64 text. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a table or file command word; null for any other word.
ssi_handler find_table_command(const str& word);
