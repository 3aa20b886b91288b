// The midnight thread. Until the daily jobs are built it loads the large
// history tables 10 seconds after start, as the system needs them, and then
// only sleeps. Never returns.
#pragma once

#include <unistd.h>

#include "db/tables.h"

inline void run_midnight_events() {
    sleep(10);
    load_cdr_tables();
    for (;;) sleep(900);
}
