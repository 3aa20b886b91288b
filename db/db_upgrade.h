// The tidying of the database after every load of the tables (at start-up
// and after a restore): values of later versions filled in, old forms
// converted, rows that point nowhere removed, the previous run's state
// dropped and the stored access list put into effect; and the generators of
// random passwords and PINs. Control side; the table operations need
// ctrl_run_mutex (held by the caller on a restart).
#pragma once

#include "core/str.h"

class db_table;

// Runs first: defaults, conversions and the sanity checks of every table.
void upgrade_database();
// Runs right after: registrations re-timed from their wall-clock expiry (or
// removed), regidx emptied, availability and trunk states cleared, access
// list entries added to the SIP and web lists.
void reset_volatile_state();
// Deletes the rows of an account table that no `users` row of that type
// claims.
void sanity_check_accounts(db_table& table, const str& type);

// 16 bytes of the password alphabet (digits, letters, "!", the byte 0xA7,
// "$%&/()=+#*_-"), and 10 decimal digits, from the kernel's secure source.
str random_password();
str random_pin();
