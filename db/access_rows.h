// The rows of the accesslist table as the access lists see them: an
// administered prefix (allow or deny), a blocked address, an account
// blocked at one address or locked everywhere. Loaded at start-up, lifted
// when a block expires; control thread or start-up only.
#pragma once

#include "core/str.h"

// Puts the row's entry into the access lists (on) or takes it out.
void apply_access_row(int row, bool on);
// The row for a person: "the IP address 127.0.0.1", "the account 40 at the
// IP address 127.0.0.1" or "the account 40 at every address", with its
// row number.
str access_row_description(int row);
// Applies every row; a block that shuts out this machine itself
// (127.0.0.1 or ::1) is logged as a warning, with how to lift it.
void load_access_rows();
