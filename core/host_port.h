// Splitting "host", "host:port", "[v6]" and "[v6]:port" texts. Pure text
// functions, shared by both sides (SIP, listen lists, the syslog setting).
#pragma once

#include "core/str.h"

// The text inside brackets when there are any, else the text before the
// first ":", else the whole text; blanks trimmed.
str host_port_get_host(const str& text);
// The text after the first ":" outside brackets, blanks trimmed; empty when none.
str host_port_get_port(const str& text);
