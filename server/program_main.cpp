// The process entry: the command line, the process start, then the start-up
// sequence, which ends in the main loop and never returns. Exits with the
// statuses of the process start (0, 1 and 2), or with no_sip_port_status
// from the main loop.
#include "server/program_main.h"

#include "server/crash_report.h"
#include "server/process_start.h"
#include "server/startup.h"

int program_main(int argc, char** argv) {
    install_crash_report();
    command_line options;
    int status = parse_command_line(argc, argv, options);
    if (status >= 0) return status;
    status = start_process(options);
    if (status >= 0) return status;
    return run_startup_sequence(options);
}
