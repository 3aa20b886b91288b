// Deleting registrations, accounts and aliases with the rows and files that
// hang on them. Control side, under ctrl_run_mutex. Button profiles and
// scheduled conferences of a deleted account are not yet removed here.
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
