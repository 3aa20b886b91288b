// Scheduled conferences as the keep-alive timer reaches them. Until the
// conferences are built there is no status to update. Control side, under
// ctrl_run_mutex.
#pragma once

// Sets each scheduled conference's status to "underway" or "expired".
inline void update_scheduled_conference_status() {}
