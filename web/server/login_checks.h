// Small decisions of the dispatcher and the logins: whether a row named by
// a request argument may be remembered in the session (nobody reaches into
// another domain, or a user into another user's rows, by editing a number
// in the address), which arguments a session remembers, how a typed login
// name is completed and where a system administrator lands. Control side,
// under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_connection;
struct http_session;

// Whether the argument may be copied into the session: a system
// administrator without a domain may name any row; otherwise the row must
// exist and belong to the session's domain (a user's or a console's rows
// also to its account). Arguments that name no row must be plain words.
bool check_session_domain(const std::map<str, str>& arguments, const http_session& session, const str& name);
// Copies one argument into the session's variables; "skip" becomes "0"
// and "registered" "all" when absent, any other keeps its value.
void remember_argument(const std::map<str, str>& arguments, http_session& session, const str& name);
// The final stage's remembered arguments, each through the check above.
void remember_request_arguments(const std::map<str, str>& arguments, http_session& session);
// The account address to log in with: the name as it is when empty or
// with "@"; a telephone number of an account of some domain; else the
// name, "@" and the host.
str complete_login_name(const str& name, const str& host);
// Makes the session a system administrator's and returns its first page:
// "dom_index.htm" (with "domain" set) for an "auto" login when exactly one
// domain exists, else "reg_index.htm".
str admin_login_page(http_session& session, const str& language, const str& login_type);
// The If-Modified-Since value of the header block; empty when absent.
str if_modified_since(const str& headers);
