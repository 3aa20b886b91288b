// MIME multipart splitting shared by the e-mail code and the SIP message
// parser. A pure function of its arguments; it keeps no state and returns
// views of the body.
#pragma once

#include <vector>

#include "core/str.h"

// Splits a multipart body at "--" followed by the boundary. Each part runs
// from just after a delimiter (and a CR LF directly after it) up to the next
// delimiter, keeping the CR LF before that delimiter; text before the first
// delimiter is a part of its own; a delimiter followed by "--" ends the
// split; text after the last delimiter that nothing closes is dropped.
std::vector<str> split_multipart(const str& body, const str& boundary);
