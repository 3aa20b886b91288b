// Night-service redirection from the phone: an "always" condition with a
// new destination put in front of an auto attendant's, hunt group's or
// agent group's night-service list, and taken off again, so that the
// configured night service comes back unchanged. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Redirects the target's calls to the destination (empty: clears the
// redirection) in the account table's flag and night columns; 1 when the
// user's `predir` list admits the target (changed or not), else 0.
int set_redirection(int domain, int user, int target, const str& table, const str& flag_column, const str& night_column,
                    const str& destination);
// set_redirection for every account of the table's type in the domain; the
// number the user may redirect.
int set_domain_redirections(int user, int domain, const str& table, const str& flag_column, const str& night_column,
                            const str& destination);
