// Which accounts a bulk change names: "*" for all of a type, a range of
// numbers ("100-105") or one account name. Control side, under
// ctrl_run_mutex.
#pragma once

#include <set>

#include "core/str.h"

// A range longer than this is refused (logged): every number is looked up
// while the control lock is held.
inline constexpr int max_selection_range = 10000;

// Adds to the set the accounts of the domain and type (a `users` type such
// as "extensions") that the first word of the selection names; disabled
// accounts are not found by name or range.
void select_accounts_by_spec(std::set<int>& selected, const str& selection, int domain, const str& type);
// The accounts named first to last (decimal names) of the type.
void select_accounts_in_range(std::set<int>& selected, int domain, int first, int last, const str& type);
