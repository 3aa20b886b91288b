// The list commands of the administration and domain pages: domains,
// accounts, trunks, address books and dial plans, and the loaders of one
// trunk, rate table, address book entry or dial plan into the session for
// an edit form. Control side, under ctrl_run_mutex.
#pragma once

#include "web/templates/template_commands.h"

// The handler of the command word, or none.
ssi_handler find_list_command(const str& word);
