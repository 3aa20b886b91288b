// The call log and queue commands of the user pages, the personal
// attendant console and the agent group pages: voice messages in the
// console style, missed and other calls, the calls in an agent group's
// queue, its recorded calls and statistics, and the call history. Control
// side, under ctrl_run_mutex.
#pragma once

#include "web/templates/template_commands.h"

ssi_handler find_queue_command(const str& word);
