// Scheduled conferences as the keep-alive timer reaches them. Control
// side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

// Sets each scheduled conference's status to "underway" while its time
// runs and to "expired" after its end, and removes a schedule without
// recording once its end is conf_expiry seconds past. now: seconds since
// 1970.
void update_scheduled_conference_status(int64_t now);
void update_scheduled_conference_status();

// What goes with a schedule that is about to be deleted: its recording
// and its invitation calls still to come.
void clear_scheduled_conference(int schedule);
