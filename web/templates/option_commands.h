// The option list commands: the drop-down boxes of time zones, button
// profiles, dial-plan templates, ring tones, the prompts of a language,
// the domains and the scheduled conference rooms. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of an option list command word; null for any other word.
ssi_handler find_option_command(const str& word);
