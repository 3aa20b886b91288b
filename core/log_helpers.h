// One-line logging helpers for the server process's own code: ask
// log_enabled first, then add the message without an extra text. Any
// thread may call them. The formatting form builds its text only when the
// message is kept; a text already built is passed as it is.
#pragma once

#include "core/log.h"
#include "core/str.h"
#include "core/str_format.h"

inline void log_line(int category, int level, const str& message) {
    if (log_enabled(category, level)) log_add_message(category, level, message, str());
}

// log_line(category, level, "format %d", args...): str_format's rules, and
// nothing formatted when the level drops the message.
template <typename First, typename... Rest>
inline void log_line(int category, int level, const char* format, First first, Rest... rest) {
    if (log_enabled(category, level)) log_add_message(category, level, str_format(format, first, rest...), str());
}
