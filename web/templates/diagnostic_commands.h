// The last commands of the chain: the diagnostics of the system
// administrator's status pages (DNS servers and cache, SIP counters, the
// own-address cache, MAC addresses, customised web files, CSTA monitors,
// one column of a table, all registrations) and a few small needs of other
// pages (the domain's name, scheduled conferences, do-not-disturb, weak
// password marks, passing a command on unchanged). Control side, under
// ctrl_run_mutex.
#pragma once

#include "web/templates/template_commands.h"

ssi_handler find_diagnostic_command(const str& word);
