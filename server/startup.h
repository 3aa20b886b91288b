// The start-up sequence after the process start, the global settings load
// it shares with the in-process restart, the default domain, the address
// book's dialling numbers and the restart after a configuration restore.
// The sequence runs on the only thread; the restart on the control side.
#pragma once

#include "core/clock.h"
#include "core/str.h"
#include "server/process_start.h"

// The steady-clock time just before the main loop starts; zero until then.
extern rtimestamp start_time;

// From the AES tables to run_server, in order; never returns.
int run_startup_sequence(const command_line& options);
// Settings, tables, log configuration, the previous run's calls dropped,
// database tidying and the domain caches.
void load_global_settings();
// Writes the rows the start-up's upgrade left in memory, in a thread of its
// own, and then stores the version the upgrade reached; a SIGINT or SIGTERM
// meanwhile ends the process once they are on disk. Called once the worker
// threads run, without ctrl_run_mutex.
void start_upgrade_writer();
// A default configuration when there is no domain.
void ensure_default_domain();
// Recomputes the dialling form of every address-book number.
void renormalize_address_book();
// The in-process restart after a full configuration restore; caller holds
// ctrl_run_mutex. Threads, timers and the process keep running.
void restart_system();
