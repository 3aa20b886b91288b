// Building MIME multipart messages: a fresh boundary and the pieces a
// message is appended from (boundary lines, header lines, part bodies, the
// closing boundary). Pure text operations; any thread.
#pragma once

#include "core/str.h"

// "b-" and 26 random characters of 0-9 and a-z.
str mime_make_boundary();
// Two hyphens, the boundary, CRLF.
void mime_add_boundary(str& text, const str& boundary);
// The name, ": ", the value, CRLF.
void mime_add_header(str& text, const str& name, const str& value);
// "Content-Type: " the type, an empty line, the body, CRLF. With dot_stuff a
// line of the body that begins with "." gets a second one, as SMTP's DATA
// would otherwise take a lone "." line for the end of the mail.
void mime_add_part_body(str& text, const str& type, const str& body, bool dot_stuff);
// Two hyphens, the boundary, two hyphens, CRLF.
void mime_add_final_boundary(str& text, const str& boundary);
