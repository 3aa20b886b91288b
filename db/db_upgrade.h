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
// Set by the start-up: the values upgrade_database fills into loaded rows
// (each extension's and alias's) are written to the row files later, by
// write_deferred_rows, and the settings file's version follows them
// (finish_deferred_upgrade), so that a root killed before then is upgraded
// again at its next start.
extern bool upgrade_writes_deferred;
// Once every deferred row is written and flushed: stores the version the
// upgrade reached. Under ctrl_run_mutex.
void finish_deferred_upgrade();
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
