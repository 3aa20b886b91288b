// Account creation and renaming, and the per-domain caches: each domain's
// aliases in name order for the account lists of the web pages. Control
// side, under ctrl_run_mutex; the cache lives in memory only and is rebuilt
// at start-up.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct http_session;

// Domain row id to its `user_alias` rows in ascending order of `name`, one
// per distinct name (the higher row id where two share one).
extern std::map<int, std::vector<int>> account_order;

// Rebuilds the domain's entry (creating it when missing).
void refresh_account_order(int domain);
// Empties the cache, then refreshes every domain in ascending row id.
void rebuild_domain_caches();
// Erases the domain's entry; the number erased (0 or 1).
int forget_account_order(int domain);

// Creates an account of the type (the session's "id" empty or 0), or gives
// the account "id" of the session's "domain" new names, after checking the
// type, the domain's limits and every name. Results go to the session's
// variables; the `users` row id, or 0 when refused (nothing written then).
// The caller creates the type row and stores its id in `users`.`id`.
int create_user(http_session& session, const std::vector<str>& names, const str& type);
