// What the mail code asks of the layers above it (the attendant's call
// logic, voicemail, agent groups, the web pages and the server's
// statistics). The wiring fills the table; an entry left empty gives the
// neutral answer noted with it. Control side, under ctrl_run_mutex.
#pragma once

#include <map>
#include <type_traits>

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
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "email/email_hooks.def"
#undef HOOK
};
extern email_hook_table email_hooks;
