// Bookings of conference rooms (`schedules` rows) as requests make them:
// the booking with its PINs and invitations, its deletion, the reading of a
// booking's times and the invitations. Control side, under ctrl_run_mutex.
//
// Not built yet apart from the deletion: a booking cannot be made
// (create_scheduled_conference answers 0), times read as 0 and no
// invitation is sent, until the booking's own code lands here.
#pragma once

#include <cstdint>

#include "core/str.h"

// Books the room (an account of type `conferences` in the moderator's
// domain) for the moderator: two PINs, start and end in the moderator's
// zone, `status` "pending", the invitations and, with initiate_call
// "true", the timed calls to the participants' numbers. The new row id,
// 0 when refused (with its log line).
int create_scheduled_conference(const str& moderator, const str& room, const str& date, const str& start,
                                const str& end, const str& title, const str& participants, const str& record,
                                const str& mod_enter, const str& mod_exit, const str& initiate_call);
// The booking's recording, its timed calls and its row.
void delete_scheduled_conference(int schedule);
// Seconds since 1970 of a local date ("m/d/y", empty: today) and time
// ("h:mm[:ss]", "PM" or "P" for the afternoon) in the zone; 0 when either
// cannot be read.
int64_t parse_conference_time(const str& zone, const str& date, const str& time);
// The calendar invitation of the booking to its moderator and participants.
void send_conference_invitations(int schedule);
