// The midnight thread: loads the history tables after start, then wakes at
// every quarter hour for the automatic reboot and the daily jobs of each
// domain and account. Takes ctrl_run_mutex only around its work; never
// sleeps holding it except during the reboot itself.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/str.h"

extern int time_window_minutes;

// Seams for tests: the wall clock (ms since 1970) and the thread's sleep.
extern uint64_t (*midnight_clock)();
extern void (*midnight_sleep)(int seconds);

// The e-mails of the daily jobs, filled by the wiring with the e-mail
// client's senders; a job whose sender is not set sends nothing and makes
// no pause.
struct midnight_mail_senders {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "server/midnight_mail.def"
#undef HOOK
};
extern midnight_mail_senders midnight_mail;

void run_midnight_events();
// The reboot test of one wake-up: true when a reboot was attempted.
bool midnight_reboot_check();
// The daily jobs due in the wake-up interval (previous_ms, now_ms].
void domain_midnight_events(uint64_t previous_ms, uint64_t now_ms);

// Local times come from the time-zone table: the zone named (a domain's or
// an extension's), the system zone (setting timezone) for an empty name.
// The local time falls from 23:56 to 00:10.
bool is_near_midnight(uint64_t ms, const str& zone);
// The local hour equals hh and mm <= minute < mm + time_window_minutes.
bool in_time_window(const str& hhmm, uint64_t ms, const str& zone);
// The latest local hh:mm at or before now lies after previous: the job of
// that time is due at this wake-up (each time is met exactly once a day
// however the wake-ups fall).
bool time_due(const str& hhmm, uint64_t previous_ms, uint64_t now_ms, const str& zone);
void sleep_seconds(int seconds);
