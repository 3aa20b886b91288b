// What the pages show of the conference rooms: the select box of a domain's scheduled
// rooms and the table of a moderator's scheduled conferences. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

// A select box (name as id and name) of the scheduled conference rooms of
// the account's domain, in row order, valued by the room's name and
// labelled "conference name (room name)"; a single "-" choice with the
// label when there is none. Texts are escaped.
str conference_room_select(int account, const str& name, const str& none_label);

// The rows of the moderator's scheduled conferences (the account id as
// text), their links to the session's page.
str scheduled_conferences_table(http_session& session, const str& moderator);
