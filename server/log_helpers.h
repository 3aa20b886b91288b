// One-line logging helpers for the server process's own code: ask
// log_enabled first, then add the message without an extra text. Any
// thread may call them; they never build the text when it would be dropped.
#pragma once

#include "core/log.h"
#include "core/str.h"

inline void log_line(int category, int level, const str& message) {
    if (log_enabled(category, level)) log_add_message(category, level, message, str());
}
