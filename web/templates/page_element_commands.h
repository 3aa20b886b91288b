// The page element commands of the templates: a translated submit button,
// the account's photo, links back to the page with Basic authentication,
// a width from a setting, the account's recording and outbound-call rows,
// the permission test that refuses a page, the deletion of the alias the
// session names, the recording state of the account's call, and `wait`,
// which pushes the page as one part of a multipart/x-mixed-replace stream
// and has the connection build it again. Control side, under
// ctrl_run_mutex; only `wait` releases it, while it waits.
#pragma once

#include <set>

#include "core/mutex.h"
#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a page element command word; null for any other word.
ssi_handler find_page_element_command(const str& word);

// The seconds a `wait` waits: the argument, or 30 when it is below 1 or
// not a number.
int wait_seconds(const str& argument);
// Whether a session of the level may see a page of the area.
bool permission_passes(int level, const str& area);
// Registers the semaphore under the accounts of watched_now and takes it
// off those of watched_before that are no longer watched (an account whose
// set becomes empty leaves the map); watched_before becomes watched_now,
// which is emptied.
void update_account_watchers(semaphore* wakeup, std::set<int>& watched_now, std::set<int>& watched_before);
// The address text of a Host header as a page may show it: a host name or
// address with an optional port; empty for anything else.
str displayable_host(const str& host);
struct http_session;

// The session's requested path (the variable filename) without its query.
str requested_path(const http_session& session);
// A request path as a link may carry it: every byte outside the characters
// of a URL percent-encoded, so that it cannot leave an attribute.
str link_safe_path(const str& path);
