// Deleting registrations, accounts, aliases, domains and dial plans with
// the rows and files that hang on them. Control side, under ctrl_run_mutex;
// files are removed only when their path stays inside the root directory.
#pragma once

#include "core/str.h"

// The registration's `regidx` rows, then the registration.
void delete_registration(int registration);
// delete_registration of every row whose column equals the value.
void delete_registrations_where(const str& column, const str& value);
// The account's registrations, agent log-ins, MAC and address-book rows,
// its type row with that row's files, its messages with their files, its
// `users` row and its aliases. An account that does not exist changes nothing.
void delete_user(int account);
// One alias; the next alias becomes primary, and without one the account
// is deleted.
void delete_alias(int alias);
// delete_alias, or every alias of the account when the alias is primary
// and the domain's `delete_alias` is "true".
void delete_alias_or_user(int alias);
// The dial plan's rules, then the plan.
void delete_dial_plan(int plan);
void delete_dial_plan_entry(int entry);
// The domain's accounts, dial plans, trunks (with their rates),
// registrations, address book, button profiles, music on hold, audio
// files, web pages and names, then the domain; the caches are rebuilt.
void delete_domain(int domain);
// One name of a domain; the next becomes primary, and without one the
// domain is deleted.
void delete_domain_alias(int alias);
