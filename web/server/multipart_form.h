// Uploads posted as "multipart/form-data": the body is cut into its parts
// and every part becomes one argument (field name to content), handed to
// the form actions exactly as an ordinary form post hands its arguments.
#pragma once

#include <map>

#include "core/str.h"

class http_connection;
struct http_request;

// Cuts the body into the argument map; false when the closing delimiter
// is missing (a truncated upload or a wrong boundary), and then the map
// is left as it was. Ordinary fields lose their leading and trailing
// blanks and tabs; a file (a part with a "filename") keeps its bytes.
bool parse_multipart_body(const str& body, const str& boundary, std::map<str, str>& arguments);

// The dispatcher's route for a multipart POST of a logged-in session whose
// token matched: the parts replace the request's arguments and the form
// action runs. A body without its closing delimiter is answered "400 Bad
// Request". false: no form action answered (the page is served).
bool parse_multipart_request(http_connection& connection, http_request& request);
