// The log writer thread: takes the entries that logging queues and writes
// each to the log file of its day, echoes it to standard error in the
// foreground and hands it to the syslog client. Files and sockets are
// served by this thread alone.
#pragma once

#include <ctime>

#include "core/log.h"

// Guards the writer's file state and the syslog client. It may be held
// when log_mutex is taken, never the other way round.
extern mutex log_output_mutex;

// The file-name template; a "$" stands for the entry's date (one file a day).
void set_log_file_name(const str& name_template);
void set_log_to_stderr(bool on);
void set_syslog_server(const str& setting);
// Days a dated log file is kept; 0 keeps every file. Kept up to date by the
// settings code, so the writer never waits for the settings lock.
void set_log_keep_days(int days);
// Closes the current file and empties the in-memory list (administrator).
void clear_log();
// "[5] 20240305140709: message", and "\n" with the extra text when there is one.
str format_log_line(const log_entry& entry, const tm& local);
// Writes every queued entry; returns when the queue is empty.
void write_queued_log_entries();
// The writer thread's body; never returns.
void run_logging_loop();
