// The process entry: the command line, the process start, then the start-up
// sequence, which ends in the main loop and never returns. Exits with the
// statuses of the process start (0, 1 and 2), or with unopened_port_status
// from the main loop.
#include "server/program_main.h"

#include <malloc.h>

#include "server/crash_report.h"
#include "server/process_start.h"
#include "server/sip_thread.h"
#include "server/startup.h"

int program_main(int argc, char** argv) {
    // One arena of the C allocator for every thread, set before any thread
    // starts. With an arena per thread, the registrations, their rows and
    // their kept answers live in the arena of whichever thread handled them
    // (the SIP thread or the control thread, as the load comes), and each
    // arena keeps the room of the most it ever held: under a steady load
    // the resident memory kept growing while what was in use did not, and
    // each web connection thread's arena held some 55 KiB of its own. The
    // small allocations of each thread still come from its own cache
    // without a lock.
    mallopt(M_ARENA_MAX, 1);
    sip_thread_has_own_arena = false;
    install_crash_report();
    command_line options;
    int status = parse_command_line(argc, argv, options);
    if (status >= 0) return status;
    status = start_process(options);
    if (status >= 0) return status;
    return run_startup_sequence(options);
}
