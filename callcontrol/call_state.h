// Call control as the start-up and restart reach it: freeing the CO line a
// leg held and the board's call LED. Control side: callers hold
// ctrl_run_mutex.
#pragma once

// Frees the CO line held by the leg; nothing when no line refers to it.
void detach_co_line_from_leg(int leg);

// The green LED shows whether calls exist: "default-on" with rows in cobjs,
// "none" without; written only on a change and only where the trigger file
// exists (a board without it never fails a call).
void update_call_led();
