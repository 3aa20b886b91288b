// Scheduled conferences: the bookings of a scheduled room (`schedules`
// rows) with their PINs, invitations and calls at the start, the
// moderator's table of them, and their status as the keep-alive timer
// reaches them. Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// What a moderator books: the texts as the web form or the SOAP request
// gives them. moderator: the account id as decimal text; room: the alias
// name of a room of the moderator's domain; date and times as typed (see
// parse_conference_time); emails: invitees separated by ";" (addresses,
// account names of the domain or numbers); record and initiate_call
// "true" or not; the policies are stored unchanged.
struct conference_booking {
    str moderator;
    str room;
    str date;
    str start_time;
    str end_time;
    str name;
    str emails;
    str record;
    str mod_enter;
    str mod_exit;
    str initiate_call;
};

// Creates the schedule, mails its invitations and, with initiate_call,
// lists a "conf_join" timed call at its start for each invitee that is a
// number. The `schedules` row, or 0 when the moderator, the room or the
// times are not right (logged, nothing created).
int create_scheduled_conference(const conference_booking& booking);
// The schedule's "conf_join" timed calls made anew from its row (after a
// change of its times or invitees): one at its start for each invitee that
// is a number, when initiate_call is "true".
void replace_invitation_calls(int schedule);

// The UTC seconds of the local date ("month/day/year", the year optional,
// a two-digit year in 2000..2099, today when empty) and time
// ("hour:minute:second", minute and second optional, "AM"/"PM" suffixes)
// in the zone; 0 when invalid.
int64_t parse_conference_time(const str& zone, const str& date, const str& time, int64_t now);
int64_t parse_conference_time(const str& zone, const str& date, const str& time);

// A PIN of the given number of digits from the secure random source that
// no other schedule of the room uses and that differs from avoid (the
// schedule's other PIN); after 20 draws the last one is taken.
str generate_conference_pin(int length, int room_account, const str& avoid);

// The moderator's schedules as HTML table rows, in start order, each with
// its hidden details row; links point at the page, the start is shown in
// the page's language (format_date_time).
str scheduled_conferences_table(const str& page, int moderator, const str& page_language = str());

// Removes the schedule with its recording and its invitation calls still
// to come.
void delete_scheduled_conference(int schedule);

// Sets each scheduled conference's status to "underway" while its time
// runs and to "expired" after its end, and removes a schedule without
// recording once its end is conf_expiry seconds past. now: seconds since
// 1970.
void update_scheduled_conference_status(int64_t now);
void update_scheduled_conference_status();

// What goes with a schedule that is about to be deleted: its recording
// and its invitation calls still to come.
void clear_scheduled_conference(int schedule);
