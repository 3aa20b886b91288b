// Prompt lists to file paths: "$a", "$t" and "$m" names become the audio,
// tone and music folders of the call's languages before a list leaves the
// control side. Control side only, under ctrl_run_mutex; reads tables and
// settings, never the file system.
#pragma once

#include "core/str.h"

// The list with its names in order, single blanks between them. port is the
// call-port number of the leg the audio is for (its `id`), or empty.
str resolve_prompt_files(const str& port, const str& list);

// Logs the resolved list the control side is about to play (media, level
// 8); an empty list is not logged.
void log_play(const str& files, bool cache);
