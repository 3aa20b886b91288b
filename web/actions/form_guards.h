// The small tests with which the form actions decide whether a form asks
// for an action and whether the session may run it, and the registration
// that an administrator adds by hand. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

struct http_session;

// The field of that name, or else the field of that name with ".x" (the
// coordinate an image submit button sends), exists and is not empty.
bool form_has_action(const std::map<str, str>& fields, const str& name);
// The field itself exists and is not empty; ".x" does not count.
bool form_has_value(const std::map<str, str>& fields, const str& name);

// A session of the system administrator (level 0).
bool may_run_admin_action(const http_session* session);
// The same test: which files may be written is the caller's question.
bool may_access_file(const http_session* session, const str& file);
// The system administrator, or a domain administrator while the setting
// trunk_dom_admin (dp_dom_admin, ac_dom_admin) is not "false". Sessions
// of other levels are refused whatever the settings say.
bool may_manage_trunks(const http_session* session);
bool may_manage_dial_plans(const http_session* session);
bool may_manage_accounts(const http_session* session);

// Whether the session's variable `domain` names an existing domain, the
// one new accounts, trunks and dial plans go to. Without one, the page is
// told to ask for a domain first (session variable no_domain "true") and
// the refusal is logged.
bool session_domain_chosen(http_session& session, const char* what);

// Adds a registration of the contact for the account in the session
// variable `id`, which must be of the session's domain (variable
// `domain`). Only "sip:" and "sips:" contacts are taken, and the
// registration expires after an hour like one a phone made. The row id;
// 0 when nothing was added (the reason is logged).
int add_web_registration(http_session& session, const str& contact, const str& event);
