// The list of files that live only as long as their owner (`wipers`).
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Whether a relative path stays below the root directory (no leading "/",
// no ".." part, no part that is a symbolic link). Rows can come from a restored archive or a configuration
// document, so a file named by a row is removed only when this holds.
bool path_inside_root(const str& path);

// Lists the file under the context (an existing row of that name takes
// the new context).
void add_wiper(const str& context, const str& file);
// Removes the files of the context (failures logged) and their rows.
void wipe_context(const str& context);
// Removes the file of every row whose context is not "record" (failures
// logged), then every row; the numbering starts again at 1.
void wipe_files_at_start();
inline void wipe_pending_files() { wipe_files_at_start(); }
