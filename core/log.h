// Logging by category and level. Call sites ask log_enabled first and build
// their message only when it passes; log_add_message then appends the entry
// to the in-memory list (shown by the web interface) and to the writer's
// queue. The calling thread never touches a file or the network.
#pragma once

#include <atomic>
#include <list>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"

// The 17 categories, each with its threshold.
enum log_category : int {
    log_general = 0,
    log_sip = 1,
    log_media = 2,
    log_app = 3,
    log_email = 4,
    log_webserver = 5,
    log_register = 6,
    log_snmp = 7,
    log_trunk = 8,
    log_soap = 9,
    log_tftp = 10,
    log_webclient = 11,
    log_pstn = 12,
    log_tls = 13,
    log_ldap = 14,
    log_sip_trace = 15,
    log_config = 16,
};
constexpr int log_category_count = 17;

// The levels of a message, most important first: a category passes the
// messages at or below its threshold. "true" as a threshold is
// level_event.
enum log_level : int {
    level_always = 0,   // start-up, shut-down and failures every log shows
    level_error = 1,    // a request or operation that failed
    level_warning = 2,  // something wrong that the system worked around
    level_notice = 3,   // unusual but harmless
    level_info = 4,     // state worth knowing in a normal log
    level_event = 5,    // the ordinary events of calls, registrations, mails
    level_detail = 6,   // the steps within an event
    level_verbose = 7,  // the steps within the steps
    level_trace = 8,    // traces of messages and decisions
    level_packet = 9,   // whole packets and bodies
};

struct log_entry {
    int level;
    ms_timestamp time;
    str message;
    str extra;  // written on a line of its own below the message; may be empty
};

// Nothing passes until the process start sets it.
extern std::atomic<bool> log_up;

extern mutex log_mutex;                        // guards the lists below
extern std::list<log_entry> log_entries;       // the latest entries, oldest first
extern std::list<log_entry> log_writer_queue;  // emptied by the log writer
extern semaphore log_writer_semaphore;         // signalled when an entry goes into an empty queue
// True while a pass of the writer has taken entries and is to look at the
// queue again before it sleeps: an entry queued meanwhile needs no signal.
extern bool log_writer_busy;

bool log_enabled(int category, int level);
void log_add_message(int category, int level, const str& message, const str& extra);
// Threshold from a setting value: a number, "true" (any case) for 5, else 0.
void set_log_level(int category, const str& value);
void set_all_log_levels(int level);
int get_log_level(int category);
// A negative limit keeps every entry.
void set_log_entries_limit(int n);
// Caller holds log_mutex.
int log_entries_size();
