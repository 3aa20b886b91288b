// One-line logging helpers for the server process's own code: ask
// log_enabled first, then add the message without an extra text. Any
// thread may call them. The formatting form builds its text only when the
// message is kept; a text already built is passed as it is.
#pragma once

#include <type_traits>

#include "core/log.h"
#include "core/str.h"
#include "core/str_format.h"

inline void log_line(int category, int level, const str& message) {
    if (log_enabled(category, level)) log_add_message(category, level, message, str());
}

// What str_format can take through its "...": numbers, enums and pointers.
// A str object there compiles with g++ only by a convention of its own, and
// prints garbage or crashes elsewhere; %s takes its address.
template <typename T>
constexpr bool format_argument =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> || std::is_null_pointer_v<T>;

// log_line(category, level, "format %d", args...): str_format's rules, and
// nothing formatted when the level drops the message.
template <typename First, typename... Rest>
inline void log_line(int category, int level, const char* format, First first, Rest... rest) {
    static_assert(format_argument<First> && (format_argument<Rest> && ...),
                  "log_line formats numbers and pointers only: pass &text for %s");
    if (log_enabled(category, level)) log_add_message(category, level, str_format(format, first, rest...), str());
}
