// Table references: "table:column[:variable]", the way pages and select
// boxes name the cell they show: the row whose number a session variable
// holds, or the session account's own record. A row number in a session
// variable may have come from a request, so it is read only when the row
// is the session's to see. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

// The referenced cell as the table stores it; empty when the reference
// cannot be resolved or names a row or column the session may not read.
str read_table_reference(const http_session& session, const str& reference);

// Whether the session may read the row of the named table: the system
// administrator every row; a domain administrator the rows of the session's
// domain (by the row's own domain, its account's or its parent row's); a
// user or console only the rows of its own account (its record, or rows
// whose `user` or `u` is the account) in its domain. Tables the level may
// not reach, and rows whose owner the table does not tell, are refused
// below the administrator.
bool session_may_read_row(const http_session& session, const str& table, int row);
