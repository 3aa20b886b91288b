// Bookings of conference rooms (`schedules` rows) as requests make them:
// the booking with its PINs and invitations, its deletion, the reading of a
// booking's times and the invitations. Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// Books the room (an account of type `conferences` in the moderator's
// domain) for the moderator: two PINs, start and end in the moderator's
// zone, `status` "pending", the invitations and, with initiate_call
// "true", the timed calls to the participants' numbers. The new row id,
// 0 when refused (with its log line). The texts as conference_booking
// (scheduled_conferences.h) names them.
int create_scheduled_conference(const str& moderator, const str& room, const str& date, const str& start,
                                const str& end, const str& title, const str& participants, const str& record,
                                const str& mod_enter, const str& mod_exit, const str& initiate_call);
// The booking's recording, its timed calls and its row.
void delete_scheduled_conference(int schedule);
// Seconds since 1970 of a local date ("m/d/y", empty: today) and time
// ("h:mm[:ss]", "AM"/"PM" or "A"/"P") in the zone; 0 when either cannot be
// read.
int64_t parse_conference_time(const str& zone, const str& date, const str& time);
// The calendar invitation of the booking to its moderator and participants;
// each sending counts the booking's SEQUENCE up.
void send_conference_invitations(int schedule);
