// The form actions of the maintenance and registration pages built so
// far: the memory dumps, the clearing of the log and a registration added
// by hand. Control side, under ctrl_run_mutex, run by the dispatcher.
#pragma once

struct form_context;

// dump: the string pool summary in "dump/info.txt" and every buffer in
// use in its own file under "dump/".
void run_dump(form_context& context);
// quickdump: the summary alone in "dump/quickinfo_<n>.txt".
void run_quickdump(form_context& context);
// clearlog: closes the log file and forgets the recent entries.
void run_clearlog(form_context& context);
// addreg: the form field `contact` as a registration of the account shown.
void run_addreg(form_context& context);
