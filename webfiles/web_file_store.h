// The web file store: the text of a file by name as a domain and a user see
// it. A name is looked up, in this order, as a customised copy of the user,
// of the domain or of the whole system (rows of webpages), as a file under
// http_dir, and as a built-in file. An empty text always means "no such
// file". Control side: callers hold ctrl_run_mutex, except for
// find_current_public_file.
#pragma once

#include "core/str.h"

// The folder of web files on disk, "html/" unless the command line named
// another; always ends with a path separator. Set once at start-up.
extern str http_dir;

// The moment the program was built, in the form of the rows' time stamps
// ("Dec, 17 2026 11:51:34 GMT"): the Last-Modified text of disk and
// built-in files.
str build_time_text();

// True when a name from outside may be read from disk: after trimming it is
// not empty, has no ":" followed by more text, does not begin with "/", "\"
// or "." and holds no "..".
bool is_safe_file_name(const str& name);

// The plain look-up: text and Last-Modified text, both empty when the name
// is found nowhere. domain and user: row numbers, 0 for none.
str get_file2(const str& name, str& last_modified, int domain, int user);
// As get_file2, with a leading UTF-8 byte-order mark removed.
str get_web_file(const str& name, str& last_modified, int domain, int user);
// The system's file (no domain, no user), Last-Modified dropped.
str get_web_file(const str& name);
// What the domain's users see when they have no copy of their own; with
// domain 0 the disk or built-in file, every row ignored.
str get_domain_web_file(const str& name, int domain);
// Removes one customised copy (never the system's when a domain is given).
void delete_file(const str& name, int domain, int user);

// The file of a sub-folder that anyone may fetch (a style sheet, an image),
// as get_web_file(name, last_modified, 0, 0) gives it. One found on disk
// or built in (no row of webpages) is also remembered, with the state of
// the disk file and of the table, for find_current_public_file.
str get_public_web_file(const str& name, str& last_modified);
// Without ctrl_run_mutex: the text and Last-Modified text that
// get_public_web_file would give now, when it gave them before and neither
// a row of webpages nor the disk file has changed since; false when that
// cannot be told without the control side.
bool find_current_public_file(const str& name, str& text, str& last_modified);
