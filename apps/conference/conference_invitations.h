// The invitations of a scheduled conference: one iCalendar mail (method
// REQUEST) per invitee, filled in from the template "email_conference.txt"
// with the room, its dial-in number and the invitee's PIN, and the
// calendar text (method PUBLISH) the moderator downloads. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Seconds since 1970 as an iCalendar UTC time, "19700101T000000Z" for 0.
str ical_utc_time(const str& seconds);
// A TEXT value escaped as iCalendar wants it: backslash, ";" and ","
// behind a backslash, line breaks as "\n".
str ical_text(const str& value);
// The content line "name:value" (the value as given), folded at 75 octets
// with CRLF and one space, never inside a UTF-8 character, ended by CRLF.
str ical_line(const str& name, const str& value);

// Mails each invitee of the schedule its invitation; every call counts
// the schedule's SEQUENCE up, so that calendars take a new sending as an
// update of the same event.
void send_conference_invitations(int schedule);
// The schedule as the moderator downloads it; empty when it has no times
// or no moderator.
str conference_calendar_text(int schedule);
