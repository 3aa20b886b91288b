// The media file and link commands of the account pages: the play and
// delete links and the file paths of an account's recorded prompts, the
// picture of an extension and the recorded messages of a paging account.
// Each finds the session's account, picks the operation of its type and
// appends what it returns, so that a missing recording leaves no trace.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a media command word; null for any other word.
ssi_handler find_media_command(const str& word);
