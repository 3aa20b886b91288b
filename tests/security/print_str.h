// Lets GoogleTest print `str` values as text and hex in failure messages.
#pragma once

#include <ostream>

#include "core/str.h"
#include "net/bytes.h"

inline void PrintTo(const str& s, std::ostream* os) {
    *os << '"' << std::string(s.data(), s.length()) << "\" (" << bytes_to_hex(s, false).c_str() << ")";
}
