// The per-domain caches: each domain's aliases in name order for the
// account lists of the web pages. Control side, under ctrl_run_mutex; it
// lives in memory only and is rebuilt at start-up.
#pragma once

#include <map>
#include <vector>

// Domain row id to its `user_alias` rows in ascending order of `name`, one
// per distinct name (the higher row id where two share one).
extern std::map<int, std::vector<int>> account_order;

// Rebuilds the domain's entry (creating it when missing).
void refresh_account_order(int domain);
// Empties the cache, then refreshes every domain in ascending row id.
void rebuild_domain_caches();
// Erases the domain's entry; the number erased (0 or 1).
int forget_account_order(int domain);
