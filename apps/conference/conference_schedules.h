// Deleting a scheduled conference as the account deletion reaches it.
// Called under ctrl_run_mutex. Until conferences are built it removes the
// row only (and records the call); recordings and timed calls follow later.
#pragma once

#include <vector>

#include "db/tables.h"

inline std::vector<int> deleted_scheduled_conferences;

inline void delete_scheduled_conference(int schedule) {
    deleted_scheduled_conferences.push_back(schedule);
    schedules.delete_row(schedule);
}
