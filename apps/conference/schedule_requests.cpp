// Bookings made by request. Only the deletion is built so far; the rest
// refuses, so that a request learns that no booking was made.
#include "apps/conference/schedule_requests.h"

#include "apps/conference/scheduled_conferences.h"
#include "core/log_helpers.h"
#include "db/tables.h"

int create_scheduled_conference(const str&, const str& room, const str&, const str&, const str&, const str&, const str&,
                                const str&, const str&, const str&, const str&) {
    log_line(log_app, level_event, "Setup conference: Bookings of room %s cannot be made yet", &room);
    return 0;
}

void delete_scheduled_conference(int schedule) {
    if (!schedules.has_row(schedule)) return;
    clear_scheduled_conference(schedule);
    schedules.delete_row(schedule);
}

int64_t parse_conference_time(const str&, const str&, const str&) { return 0; }

void send_conference_invitations(int) {}
