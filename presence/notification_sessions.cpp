// The waiter lists of the long polls. Each list and what its waiters carry
// are read and changed only under the list's mutex; the web sessions only
// under ctrl_run_mutex, which a waiting request takes again before it
// builds its answer.
#include "presence/notification_sessions.h"

#include <ctime>
#include <list>

#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "net/bytes.h"
#include "presence/presence_hooks.h"
#include "settings/settings_registry.h"

mutex state_waiters_mutex;
mutex im_waiters_mutex;
mutex call_waiters_mutex;

namespace {

struct state_waiter {
    semaphore* wake;
    int domain;
    str session_id;
};

struct im_waiter {
    semaphore* wake;
    int account;
    str message;
};

std::list<state_waiter> state_waiters;  // newest first
std::list<im_waiter> im_waiters;        // newest first
std::list<semaphore*> call_waiters;     // newest first
str call_state_token("0");
unsigned call_state_counter = 1;

// A client stops collecting content 180 s after its last answer.
constexpr int64_t stale_poll_ns = 180LL * 1000000000LL;

void sleep_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int random_delay(int base) { return base + static_cast<int>(random_below(500)); }

http_session* session_of(const str& id) {
    return presence_hooks.find_session ? presence_hooks.find_session(id) : nullptr;
}

// Releases ctrl_run_mutex for the wait, checking that no level of it stays.
void release_control(const char* caller) {
    ctrl_run_mutex.unlock(caller, __LINE__);
    ctrl_run_mutex.must_not_own(caller, __LINE__);
}

}  // namespace

str wait_for_state_change(int limit_ms, int domain, const str& user, const str& session_id) {
    ctrl_run_mutex.must_own("wait_for_state_change", __LINE__);
    http_session* session = session_of(session_id);
    if (!session) {
        log_line(log_webclient, level_event, "Warning: Monitoring without a session");
        return str();
    }
    int delay = random_delay(500);
    semaphore wake;
    std::list<state_waiter>::iterator entry;
    bool waiting;
    {
        mutex_hold hold(state_waiters_mutex, "wait_for_state_change", __LINE__);
        waiting = !session->notifications.pending;
        if (waiting) entry = state_waiters.insert(state_waiters.begin(), state_waiter{&wake, domain, session_id});
    }
    release_control("wait_for_state_change");
    if (waiting) wake.wait(limit_ms);
    sleep_ms(delay);
    ctrl_run_mutex.lock("wait_for_state_change", __LINE__);
    mutex_hold hold(state_waiters_mutex, "wait_for_state_change", __LINE__);
    if (waiting) state_waiters.erase(entry);
    if (!session_of(session_id) || !presence_hooks.ajax_partial_call_update) return str();
    return presence_hooks.ajax_partial_call_update(user, str(domain, 0), session_id);
}

void post_state_change(int account, int domain, const str& content, const str& kind) {
    if (ctrl_read_registry(setting::web_console_disabled) == "true") return;
    ctrl_run_mutex.must_own("post_state_change", __LINE__);
    mutex_hold hold(state_waiters_mutex, "post_state_change", __LINE__);
    for (state_waiter& w : state_waiters) {
        http_session* session = session_of(w.session_id);
        if (!session || w.domain != domain || !session->watched_accounts.count(account)) continue;
        set_notification_content(w.session_id, content, kind);
        w.wake->signal();
    }
}

bool state_change_awaited(int account, int domain) {
    ctrl_run_mutex.must_own("state_change_awaited", __LINE__);
    mutex_hold hold(state_waiters_mutex, "state_change_awaited", __LINE__);
    for (state_waiter& w : state_waiters) {
        http_session* session = session_of(w.session_id);
        if (session && w.domain == domain && session->watched_accounts.count(account)) return true;
    }
    return false;
}

void set_notification_content(const str& session_id, const str& content, const str& kind) {
    state_waiters_mutex.must_own("set_notification_content", __LINE__);
    http_session* session = session_of(session_id);
    if (!session) return;
    rtimestamp now = rtimestamp::current();
    if (static_cast<int64_t>(now - session->poll_time) >= stale_poll_ns) return;
    session->notifications.append(kind, content);
}

void clear_notification_content(const str& session_id) {
    ctrl_run_mutex.must_own("clear_notification_content", __LINE__);
    mutex_hold hold(state_waiters_mutex, "clear_notification_content", __LINE__);
    http_session* session = session_of(session_id);
    if (session) session->notifications.clear();
}

str wait_for_im(int limit_ms, int account) {
    ctrl_run_mutex.must_own("wait_for_im", __LINE__);
    release_control("wait_for_im");
    int delay = random_delay(1000);
    semaphore wake;
    std::list<im_waiter>::iterator entry;
    {
        mutex_hold hold(im_waiters_mutex, "wait_for_im", __LINE__);
        entry = im_waiters.insert(im_waiters.begin(), im_waiter{&wake, account, str()});
    }
    wake.wait(limit_ms);
    sleep_ms(delay);
    str message;
    {
        mutex_hold hold(im_waiters_mutex, "wait_for_im", __LINE__);
        message = entry->message;
        im_waiters.erase(entry);
    }
    ctrl_run_mutex.lock("wait_for_im", __LINE__);
    return message;
}

void signal_im_agent(int account, const str& message) {
    mutex_hold hold(im_waiters_mutex, "signal_im_agent", __LINE__);
    for (im_waiter& w : im_waiters) {
        if (w.account != account) continue;
        w.message = message;
        w.wake->signal();
    }
}

str wait_for_call_state_change(int limit_ms, const str& token) {
    ctrl_run_mutex.must_own("wait_for_call_state_change", __LINE__);
    release_control("wait_for_call_state_change");
    int delay = random_delay(1000);
    semaphore wake;
    std::list<semaphore*>::iterator entry;
    bool waiting;
    {
        mutex_hold hold(call_waiters_mutex, "wait_for_call_state_change", __LINE__);
        waiting = token == call_state_token;
        if (waiting) entry = call_waiters.insert(call_waiters.begin(), &wake);
    }
    if (waiting) wake.wait(limit_ms);
    sleep_ms(delay);
    str result;
    {
        mutex_hold hold(call_waiters_mutex, "wait_for_call_state_change", __LINE__);
        result = call_state_token;
        if (waiting) call_waiters.erase(entry);
    }
    ctrl_run_mutex.lock("wait_for_call_state_change", __LINE__);
    return result;
}

void signal_call_state_change() {
    mutex_hold hold(call_waiters_mutex, "signal_call_state_change", __LINE__);
    for (semaphore* w : call_waiters) w->signal();
    call_state_token = str(call_state_counter++, 0);
}

int count_state_waiters() {
    mutex_hold hold(state_waiters_mutex, "count_state_waiters", __LINE__);
    return static_cast<int>(state_waiters.size());
}

int count_im_waiters() {
    mutex_hold hold(im_waiters_mutex, "count_im_waiters", __LINE__);
    return static_cast<int>(im_waiters.size());
}

int count_call_waiters() {
    mutex_hold hold(call_waiters_mutex, "count_call_waiters", __LINE__);
    return static_cast<int>(call_waiters.size());
}

int long_poll_waiters() { return count_state_waiters() + count_im_waiters() + count_call_waiters(); }
