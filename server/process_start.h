// The command line and the start of the process: the process-wide values
// the options set, the usage and version texts, detaching into the
// background with the pid file, the random seed, the signals ignored and
// the probe of the IP versions in use. Runs on the one thread that exists at start.
#pragma once

#include <atomic>

#include "core/str.h"
#include "webfiles/web_file_store.h"

extern str program_name;

// The exit status of a server that could not open one of its listening
// ports at start (run_server); the command line and the fork end with 0, 1
// or 2.
constexpr int unopened_port_status = 3;

extern bool daemon_mode;
extern bool flash_operation;

// What the command line asked for beyond the process-wide values.
struct command_line {
    int http_port = 0;  // 0: not given
    int https_port = 0;
    int ldap_port = 0;
    int log_level = -1;  // -1: not given
    str pid_file;
    str root_directory;
    bool ipv4 = true;
    bool ipv6 = true;
};

// Parses the words after the program name. On "--version" or a word that
// is no option it writes the version or the error and usage to standard
// error, on "--help" the usage to standard output, and returns the exit
// status (0 or 1); otherwise -1.
int parse_command_line(int argc, char** argv, command_line& options);

// "usage: ", the program's name (program_name without its folder,
// "tarvelo" when there is none) and one line per option, each ending in
// CR LF.
str usage_text();
// Writes the usage text to standard error.
void usage();

// Steps from "Starting up" to logging up: call ports, system log, random
// seed, detaching (the parent writes the pid file and ends here), clocks,
// signals and the IPv6 probe. Returns -1 to go on, or the status with which
// the process must end.
int start_process(const command_line& options);

// Raises the soft limit of open files, as far as the hard limit allows, to
// what every call port and the services need at once; logs when it stays
// below that. Start-up runs it once the log configuration is in effect.
void raise_descriptor_limit();
