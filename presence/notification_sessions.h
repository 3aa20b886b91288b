// The long polls of web clients and attendant consoles: a request waits
// on its web connection thread until a change it watches arrives or its
// limit passes. Three lists of waiters, each under a mutex of its own:
// sessions waiting for changes of the accounts they watch (the changes
// collect in the session's notification content), clients waiting for an
// instant message to one account, and clients waiting for any call change
// (a change token). Lock order: ctrl_run_mutex, then one waiter mutex; the
// waits hold neither while they block, and a waiter leaves its list, under
// its mutex, before its semaphore is gone.
#pragma once

#include "core/mutex.h"
#include "core/str.h"

extern mutex state_waiters_mutex;
extern mutex im_waiters_mutex;
extern mutex call_waiters_mutex;
// The socket of the connection whose requests this thread answers (-1 for
// none), set by its connection thread: a wait ends, and its answer goes
// out at once, as soon as that socket's peer has closed it, so that a
// browser that left the page does not keep its connection open on this
// side until the wait's limit.
extern thread_local int long_poll_peer;

// The caller holds ctrl_run_mutex once; it is released while the request
// waits and held again on return. Every answer comes one random delay
// after the wake-up (500 to 999 ms for state waits, 1000 to 1499 ms for
// the others), so changes arriving meanwhile join it.

// The partial answer of the session's content; empty at once when the
// session does not exist.
str wait_for_state_change(int limit_ms, int domain, const str& user, const str& session_id);
// The message text; empty when none came.
str wait_for_im(int limit_ms, int account);
// The current change token ("0" at start, then "1", "2" ...).
str wait_for_call_state_change(int limit_ms, const str& token);

// Under ctrl_run_mutex. The content goes to every waiting session of the
// domain that watches the account (kind "extensions", "calls" or "orbit").
void post_state_change(int account, int domain, const str& content, const str& kind);
// Under ctrl_run_mutex: whether post_state_change would hand content for the
// account to any session now: one waiting, or one that has polled within
// 180 s and whose next poll is not here yet. While the caller holds the lock no session
// starts waiting, so content it would make for nobody need not be made.
bool state_change_awaited(int account, int domain);
// With state_waiters_mutex held: appends the content to the session unless
// it has not polled for 180 s.
void set_notification_content(const str& session_id, const str& content, const str& kind);
void clear_notification_content(const str& session_id);
// A message for an account nobody waits for is dropped; a later one
// replaces one not yet fetched.
void signal_im_agent(int account, const str& message);
void signal_call_state_change();

// Forgets which sessions have polled for state changes (for the tests,
// whose sessions come and go under the same names).
void forget_state_watchers();
// The waiters now in each list (for the tests and the status pages).
int count_state_waiters();
int count_im_waiters();
int count_call_waiters();
// All three: the connection threads that wait in a long poll.
int long_poll_waiters();
