// The full configuration backup as one classic tar archive and its restore.
// Called by the web download and form action (system administrator) and by
// the default-configuration restore; caller holds ctrl_run_mutex. A restore
// checks the whole archive before it removes anything and never writes or
// removes outside the root directory or through a symbolic link.
#pragma once

#include "core/str.h"

extern const char* const tar_content_type;  // "application/x-tar"

// The archive of "pbx.xml", the table directories and the recordings; empty
// when it would not fit under max_tar, with the reason in error (also logged).
str make_config_backup(str* error = nullptr);
// Replaces the configuration by the archive; true when it was applied. With
// restart the control side restarts on the restored files.
bool restore_config(const str& archive, bool restart = true);
// Removes the configuration files (.xml, .wav, index.txt) below directory,
// keeping the prompt folders, the mail spool and the definition files.
void clean_config_dir(const str& directory);
// Removes everything below directory; a symbolic link is removed, not followed.
void remove_tree(const str& directory);
