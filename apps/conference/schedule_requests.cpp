// Bookings made by request: the texts of a request become a booking.
#include "apps/conference/schedule_requests.h"

#include "apps/conference/scheduled_conferences.h"

int create_scheduled_conference(const str& moderator, const str& room, const str& date, const str& start,
                                const str& end, const str& title, const str& participants, const str& record,
                                const str& mod_enter, const str& mod_exit, const str& initiate_call) {
    conference_booking b;
    b.moderator = moderator;
    b.room = room;
    b.date = date;
    b.start_time = start;
    b.end_time = end;
    b.name = title;
    b.emails = participants;
    b.record = record;
    b.mod_enter = mod_enter;
    b.mod_exit = mod_exit;
    b.initiate_call = initiate_call;
    return create_scheduled_conference(b);
}
