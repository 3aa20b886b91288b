// The dial plan, button and trunk commands of the domain pages: the lists
// of dial plans, button profiles and trunks, the editor rows of a dial
// plan and of a button profile, the text exports of a dial plan, a trunk
// and a button profile, and the name of the profile an account uses.
// Control side, under ctrl_run_mutex.
#pragma once

#include "web/templates/template_commands.h"

ssi_handler find_dial_plan_command(const str& word);
