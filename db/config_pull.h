// Applying configuration documents (<Config> with SetSetting, DeleteTable and
// SetEntry) and configuration archives. Called by the default restore now and
// by the configuration pull from a server later; caller holds ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Applies every top-level Config element of content when status is 2xx;
// logs the status otherwise. url, headers and cookies describe the request
// and are not needed to apply the document. trusted: the document comes from
// this machine or over HTTPS. A document fetched over plain HTTP could have
// been changed on the way, so it may not change passwords, PINs, certificates,
// access lists or where the log goes; those parts are skipped and logged.
void on_config_available(const str& url, const str& headers, const str& cookies, int status, const str& content,
                         const str& content_type, bool trusted);

// Removes every file below the relative directory path (not the directories,
// nor anything below a directory whose name begins with "."); an absolute path
// or a ".." part removes nothing, and symbolic links are removed, not followed.
void delete_directory_files(const str& path);

// Restores a configuration archive (classic tar form).
void restore_config_archive(const str& content);
