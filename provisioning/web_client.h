// The HTTP client as the server process reaches it: its thread and the GET
// request. Until the client is built a request is logged and dropped, and
// its callback is never called. Any control-side thread may call.
#pragma once

#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/str_format.h"

// The completion of a request: status and body of the answer.
using http_get_callback = void (*)(const str& url, const str& headers, const str& cookies, int status,
                                   const str& content, const str& content_type, bool trusted);

inline semaphore web_client_semaphore;

// Queues a GET of the address for the web client thread.
inline void http_get_url(const str& name, const str& address, http_get_callback callback) {
    (void)name;
    (void)callback;
    if (log_enabled(log_webclient, 4))
        log_add_message(log_webclient, 4, str_format("HTTP client: Cannot fetch %s in this build", &address), str());
}

// The client thread: waits for queued requests, at most 60 seconds at a time.
inline void run_web_client() {
    for (;;) web_client_semaphore.wait(60000);
}
