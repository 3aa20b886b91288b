// The selection list commands: the drop-down lists of languages,
// music-on-hold sources, ring-back audio files, service flags and
// greetings, the account tables and a table's columns, and the rows of the
// access list. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a selection list command word; null for any other word.
ssi_handler find_selection_command(const str& word);
