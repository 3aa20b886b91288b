// The server with a booking that nothing in it makes on demand yet (the
// web form of scheduled conferences does not exist): two seconds after the
// start, extension 701 of demo.test books room 750 from 10 to 30 seconds
// later (its start after the keep-alive timer's first run, 10 s after the
// start, so that the calls fall on its quarter-minute runs), in its own time zone, inviting the addresses and numbers
// of the environment variable TARVELO_PROBE_INVITEES, with calls at the start.
#include <cstdlib>

#include "apps/conference/scheduled_conferences.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "server/program_main.h"
#include "server/wiring.h"

namespace {

timeout probe_timer;

str local_clock(int64_t t, const str& zone) {
    local_time l = get_localtime3(t, zone);
    return str_format("%d:%d:%d", l.hour, l.minute, l.second);
}

void book_conference() {
    // Domain 1 is demo.test.
    int moderator = find_user(1, str("701"), false, false);
    str zone = user_timezone(moderator);
    int64_t now = static_cast<int64_t>(ms_timestamp().value / 1000);
    local_time day = get_localtime3(now + 10, zone);
    const char* invitees = std::getenv("TARVELO_PROBE_INVITEES");
    conference_booking b;
    b.moderator = str(moderator, 0);
    b.room = str("750");
    b.date = str_format("%d/%d/%d", day.month, day.day, day.year);
    b.start_time = local_clock(now + 10, zone);
    b.end_time = local_clock(now + 30, zone);
    b.name = str("Budget, 2027");
    b.emails = str(invitees ? invitees : "");
    b.record = str("false");
    b.mod_enter = str("no_mod");
    b.mod_exit = str("no_change");
    b.initiate_call = str("true");
    int row = create_scheduled_conference(b);
    log_line(log_app, level_event, "Probe: booked schedule %d for %d", row, moderator);
}

void schedule_booking() {
    probe_timer.callback(http_thread_queue, rtimestamp::from_seconds(2), callback_argument(book_conference));
}

}  // namespace

int main(int argc, char** argv) {
    after_install_hooks = schedule_booking;
    return program_main(argc, argv);
}
