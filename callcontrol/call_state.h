// Call control as the start-up and restart reach it: freeing the CO line a
// leg held and the board's call LED. The CO lines come with call control;
// until then no leg holds one. Control side: callers hold ctrl_run_mutex.
#pragma once

#include "core/board.h"
#include "core/str.h"
#include "db/tables.h"

// Frees the CO line held by the leg; nothing when no line refers to it.
inline void detach_co_line_from_leg(int leg) { (void)leg; }

// The green LED shows whether calls exist: "default-on" with rows in cobjs,
// "none" without; written only on a change and only where the file exists.
inline void update_call_led() {
    static str last;
    str value(cobjs.size() > 0 ? "default-on" : "none");
    if (value == last) return;
    if (set_board_led(board_led::green, value)) last = value;
}
