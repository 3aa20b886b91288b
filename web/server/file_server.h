// Turns a requested file name into the answer: pages and scripts filled as
// templates, other files sent with caching headers (304 on a matching
// If-Modified-Since), missing files as 404. Control side.
#pragma once

#include "core/str.h"

class http_connection;

// domain and user count only when the connection has no session.
void serve_web_file(http_connection& connection, const str& name, const str& if_modified_since, int domain, int user);
str content_type_of_file(const str& name);
