// The operations behind the maintenance buttons: rebooting or powering off
// the machine, stopping, restarting and upgrading the server and restarting
// the host's services through the host's scripts, dropping a file from the
// WAV cache and freeing a call port. Control side, under ctrl_run_mutex.
//
// Neither the ten seconds before a reboot nor a script run hold the
// control side: the reboot waits on a thread of its own, and a script run
// releases ctrl_run_mutex while it waits for the script (a restart script
// may stop this very process, which needs the lock to end).
#pragma once

#include <vector>

#include "core/str.h"

struct http_session;

// The fixed command lines; host_script_root goes before each path (empty
// on a real host; TARVELO_HOST_SCRIPT_ROOT in the environment at first use
// sets it, so that tests run stand-ins instead of the host's scripts).
extern str host_script_root;
inline const char* const pbx_service_script = "/etc/init.d/Tarvelo";
inline const char* const pbx_upgrade_script = "/usr/local/Tarvelo/util/upgrade.sh";
inline const char* const system_services_script = "/usr/local/Tarvelo/util/restart_services.sh";

// Flushes the file systems, logs the announcement and reboots (powers off)
// the machine 10 seconds later from a thread of its own; "Reboot failed"
// is logged when the host refuses. Returns at once.
void reboot_system();
void shutdown_system();

// What a script run came to, for the administrator's page: the dictionary
// item of the action ("Stopping PBX") and of what became of it, each with
// its English text, and the values of the latter's {1}, {2}, ... ({0} is
// the action's text).
struct script_outcome {
    bool ok = false;
    const char* action_item = "";
    const char* action_english = "";
    const char* item = "";
    const char* english = "";
    std::vector<str> values;
};
// Logs the action's line and runs the fixed script (with its one fixed
// argument, when given), waiting for it without holding ctrl_run_mutex,
// which the caller holds. A missing script or a failed run is logged and
// reported as a failure.
script_outcome stop_pbx();
script_outcome restart_pbx();
script_outcome upgrade_pbx();
script_outcome restart_system_services();

// "Clearing %s from the wav cache", then, for a name, the media side drops
// the file from its read cache (the file stays).
void clear_wav_cache_file(const str& file);
// "Web interface triggered clearing of call port %d", then, for a port of
// 0 or more, the server side frees that call port.
void clear_call_port(int port);

// Ends the call of the call object as its application ends calls: an
// agent group's or hunt group's own hang-up handling (so the queue call is
// recorded as ended), else every leg with 486 "Busy Here".
void drop_call_object(int call_object);

struct form_context;
