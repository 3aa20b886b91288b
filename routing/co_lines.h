// CO lines: the lines of a trunk shown as accounts of their own (a `colines`
// row with a `users` row of type "colines"), their list text for the
// administration, the choice of a line for a trunk call and the expiry of a
// user's seizure. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

// Excluded line types (c_input, c_output of the constant strings): an
// outgoing call never takes an "i" line, an incoming call never an "o" line.

// The trunk's lines as "name[:type]" entries joined by blanks, in row
// order, and the first non-empty dialog permission among their accounts.
void list_trunk_co_lines(int trunk, str& list, str& permission);
// Makes the trunk's lines equal to the list text: lines the list names get
// its type and the permission, lines it does not name are deleted with
// their accounts, new names become new lines (accounts created through the
// session's domain and rights; the first refusal ends the creation).
void set_trunk_co_lines(int trunk, const str& list, const str& permission, http_session& session);

// Chooses a line of the trunk without taking it: a valid seizure of the
// account, else the first free candidate whose marking matches the request
// URI (or the To URI when the line's `ih` is "to"), else the first free
// candidate. True with the line, or with 0 when the trunk has no lines;
// false when it has lines and none is free, after the allocation mail when
// the trunk asks for it. The mail goes out at most once per trunk in
// co_line_mail_period seconds, whichever step found the lines busy: a
// stream of refused calls, or one call seen by both the dial plan and the
// call set-up, gives one mail.
bool seize_co_line(int trunk, const str& excluded_type, int& line, int account, const str& request_uri, const str& to);
inline constexpr int co_line_mail_period = 600;
// Forgets when each trunk's allocation mail went out, as a restart does (for
// tests, whose trunks of the same numbers are new ones).
void forget_co_line_mails();
// True when the line's seizure by a user is older than seize_timeout and
// was released now.
bool expire_co_line(int line);
// Runs expire_co_line on every line that a user has seized.
void expire_co_lines();
// True when the line belongs to the trunk and no leg uses it.
bool co_line_free_on_trunk(int trunk, int line);
// The line's account, 0 when it has none.
int co_line_account(int line);
// The seize_co_line entry of call control for incoming calls: the line, 0
// when the trunk has none, -1 when it has some and none is free.
int seize_incoming_co_line(int trunk, const str& request_uri, const str& to);
