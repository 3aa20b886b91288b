// Service flags and office hours: whether a flag is on, a clock-driven
// flag following its weekly office hours and holidays in its domain's local
// time, and the run of the keep-alive timer that writes the clock's state
// into the flags at the edges of their timetables. The same evaluation
// serves an extension's own office hours. Control side, under
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// The local date text is local_time_text's form: "2015 03 29 03:00:00 1",
// year, month, day, time and the weekday 1 (Sunday) to 7.

// The month and day of the text are an item ("month/day") of the
// blank-separated list.
bool is_holiday(const str& local_text, const str& list);
// No range ("9:00-17:00", "9-5PM") of the list holds the text's time; true
// for an empty list. A start is inclusive, an end exclusive.
bool outside_hours(const str& local_text, const str& list);
// "sun" for 1 to "sat" for 7; empty for any other number.
const char* weekday_column(int weekday);
// A holiday of the flag row, or outside the hours of its weekday column.
bool service_flag_clock_state(const str& local_text, int flag_row);

// The one answer to whether a flag is on, which every application and page
// asks: the stored `state` for a manual flag and for a clock-driven one
// between two edges of its timetable (a change by hand stands), the clock's
// "true" or "false" once an edge has passed that the keep-alive run has not
// written yet; "false" for an account that is no service flag.
str get_service_flag_state(int account);
// Writes the clock state of each clock-driven flag whose computed state
// changed since the last run, and announces it.
void update_service_flags(int64_t now_seconds);
