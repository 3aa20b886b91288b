// The value commands of the templates: session variables, request
// arguments, settings and table cells put into a page (escaped for it),
// "checked" and "selected" for stored values, and the commands that store
// values in the session. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a value command word; null for any other word.
ssi_handler find_value_command(const str& word);
