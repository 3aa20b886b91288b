// The system information and statistics commands of the status pages:
// version and build, date and uptime with the memory use, sessions and
// threads, calls, records and mails, free disk space, the interfaces'
// hardware addresses, the call ports and the scale of the day graphs.
// Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/str.h"
#include "db/time_zones.h"
#include "web/templates/template_commands.h"

// What the status commands ask of the server process; the wiring fills it.
struct system_info_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "web/templates/system_info_hooks.def"
#undef HOOK
};
extern system_info_hook_table system_info_hooks;

// The handler of a system information command word; null for any other.
ssi_handler find_system_command(const str& word);

// "33%" for 333 of 1000 blocks available, rounded down; empty for a file
// system that reports no blocks.
str free_space_text(uint64_t available, uint64_t total);
// The local time as the pages show it in the language (12-hour clock when
// asked), then " (uptime: %d days %s:%s:%s)" of the seconds since
// start-up; the two words as given (a page's language).
str uptime_text(const local_time& now, long long up_seconds, const str& uptime_word = str("uptime"),
                const str& days_word = str("days"), const str& language = str(), bool twelve_hour = false);
