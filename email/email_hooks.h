// What the mail code asks of the layers above it (the attendant's call
// logic, voicemail, agent groups, the web pages and the server's
// statistics). The wiring fills the table; an entry left empty gives the
// neutral answer noted with it. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// The operating figures of the performance report that only the server,
// the media engine, call control and the web server know.
struct performance_figures {
    long long uptime_seconds = 0;
    int calls_ended_connected = 0;
    int calls_ended_unconnected = 0;
    str audio_stat;  // "WAV cache: %d"
    int pac_sessions = 0;
    int http_sessions = 0;  // all web sessions, the attendant consoles' included
    int sip_threads = 0;
    int http_threads = 0;
};

struct email_hook_table {
    // Seconds before the mailbox takes an unanswered call (100000 without a
    // mailbox) and before forward on no answer; empty: 20.
    int (*mb_timeout)(int account) = nullptr;
    int (*cfn_timeout)(int account) = nullptr;
    // Empty: no mailbox.
    bool (*mailbox_enabled)(int account) = nullptr;
    // The counts of new and saved voice messages; empty: 0 and 0.
    void (*mailbox_counts)(int account, int& new_count, int& saved_count) = nullptr;
    // The agent group's statistics of the day into the map; empty: nothing.
    void (*acd_statistics_report)(int account, std::map<str, str>& variables, bool previous_day,
                                  bool call_rows) = nullptr;
    // The largest samples of the day graphs; empty: 0.
    int (*max_of_key_graph)(const str& key) = nullptr;
    int (*max_of_registration_graph)() = nullptr;
    // Empty: every figure 0.
    void (*performance)(performance_figures& figures) = nullptr;
    // The SMTP server accepted a mail that was to delete this voice message
    // (row and the file it named when the mail was queued); called by the
    // mail thread holding ctrl_run_mutex. Empty: the message stays.
    void (*delete_mailed_message)(int message, const str& file) = nullptr;
};
extern email_hook_table email_hooks;
