// The web file store: customised files, the html folder and the built-in
// files, looked up by name for a domain and a user. While the store holds
// no file every look-up finds nothing; it never writes a file.
#pragma once

#include "core/str.h"

// The file's text with a leading UTF-8 byte-order mark removed, or empty when
// there is no such file. domain and user 0: the global files. last_modified
// receives the file's modification time as HTTP text.
str get_web_file(const str& name, str& last_modified, int domain, int user);
