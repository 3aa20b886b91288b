// Turns a requested file name into the answer: pages and scripts filled as
// templates, other files sent with caching headers (304 on a matching
// If-Modified-Since), missing files as 404. Control side.
#pragma once

#include "core/str.h"

class http_connection;

// domain and user count only when the connection has no session.
void serve_web_file(http_connection& connection, const str& name, const str& if_modified_since, int domain, int user);
str content_type_of_file(const str& name);

// How a file is answered, decided on its name: page, script and CSV
// templates are filled by the template language; static files go out as
// they are, with caching headers.
enum web_file_kind : int {
    file_page_template = 0,
    file_script_template = 1,
    file_csv_template = 2,
    file_static = 3,
};
// The kind of the named file and the content type of its answer.
web_file_kind web_file_kind_of(const str& name, str& content_type);
