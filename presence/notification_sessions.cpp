// The waiter lists of the long polls. Each list and what its waiters carry
// are read and changed only under the list's mutex; the web sessions only
// under ctrl_run_mutex, which a waiting request takes again before it
// builds its answer.
#include "presence/notification_sessions.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <list>
#include <map>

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
thread_local int long_poll_peer = -1;

namespace {

// What wakes one waiting request: an eventfd, so that the wait can watch
// the request's socket beside it.
struct wake_event {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wake_event() = default;
    wake_event(const wake_event&) = delete;
    wake_event& operator=(const wake_event&) = delete;
    ~wake_event() {
        if (fd >= 0) close(fd);
    }
    void signal() {
        uint64_t one = 1;
        if (fd >= 0 && write(fd, &one, sizeof one) < 0) one = 0;
    }
};

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits up to ms for the event (none: for the time alone) while watching
// the socket of the request this thread answers; true as soon as its peer
// has closed it, so that a browser that left the page finds its connection
// closed at once rather than at the end of the poll.
bool wait_or_peer_closed(const wake_event* event, int ms) {
    pollfd watched[2];
    int count = 0;
    int peer = -1;
    if (event && event->fd >= 0) watched[count++] = pollfd{event->fd, POLLIN, 0};
    if (long_poll_peer >= 0) {
        peer = count;
        watched[count++] = pollfd{long_poll_peer, POLLRDHUP, 0};
    }
    int64_t end = monotonic_ms() + ms;
    for (;;) {
        int64_t left = std::max<int64_t>(end - monotonic_ms(), 0);
        int ready = ::poll(watched, count, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (peer >= 0 && (watched[peer].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return true;
        return false;
    }
}

struct state_waiter {
    wake_event* wake;
    int domain;
    str session_id;
};

struct im_waiter {
    wake_event* wake;
    int account;
    str message;
};

std::list<state_waiter> state_waiters;  // newest first
// Every session that has polled for state changes, with its domain: a
// change that comes while its last answer is on the way and its next
// poll not yet here is kept for that poll, not lost until the poll's
// limit runs out.
std::map<str, int> state_watchers;
std::list<im_waiter> im_waiters;      // newest first
std::list<wake_event*> call_waiters;  // newest first
str call_state_token("0");
unsigned call_state_counter = 1;

// A client stops collecting content 180 s after its last answer.
constexpr int64_t stale_poll_ns = 180LL * 1000000000LL;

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
    wake_event wake;
    std::list<state_waiter>::iterator entry;
    bool waiting;
    {
        mutex_hold hold(state_waiters_mutex, "wait_for_state_change", __LINE__);
        state_watchers[session_id] = domain;
        waiting = !session->notifications.pending;
        if (waiting) entry = state_waiters.insert(state_waiters.begin(), state_waiter{&wake, domain, session_id});
    }
    release_control("wait_for_state_change");
    bool gone = waiting && wait_or_peer_closed(&wake, limit_ms);
    if (!gone) wait_or_peer_closed(nullptr, delay);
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
    for (auto i = state_watchers.begin(); i != state_watchers.end();) {
        http_session* session = session_of(i->first);
        if (!session) {
            i = state_watchers.erase(i);
            continue;
        }
        if (i->second == domain && session->watched_accounts.count(account))
            set_notification_content(i->first, content, kind);
        ++i;
    }
    for (state_waiter& w : state_waiters) {
        http_session* session = session_of(w.session_id);
        if (!session || w.domain != domain || !session->watched_accounts.count(account)) continue;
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
    // A session between two polls collects what its next poll answers.
    rtimestamp now = rtimestamp::current();
    for (const auto& [session_id, watched_domain] : state_watchers) {
        http_session* session = session_of(session_id);
        if (session && watched_domain == domain && session->watched_accounts.count(account) &&
            static_cast<int64_t>(now - session->poll_time) < stale_poll_ns)
            return true;
    }
    return false;
}

void forget_state_watchers() {
    mutex_hold hold(state_waiters_mutex, "forget_state_watchers", __LINE__);
    state_watchers.clear();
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
    wake_event wake;
    std::list<im_waiter>::iterator entry;
    {
        mutex_hold hold(im_waiters_mutex, "wait_for_im", __LINE__);
        entry = im_waiters.insert(im_waiters.begin(), im_waiter{&wake, account, str()});
    }
    if (!wait_or_peer_closed(&wake, limit_ms)) wait_or_peer_closed(nullptr, delay);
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
    wake_event wake;
    std::list<wake_event*>::iterator entry;
    bool waiting;
    {
        mutex_hold hold(call_waiters_mutex, "wait_for_call_state_change", __LINE__);
        waiting = token == call_state_token;
        if (waiting) entry = call_waiters.insert(call_waiters.begin(), &wake);
    }
    bool gone = waiting && wait_or_peer_closed(&wake, limit_ms);
    if (!gone) wait_or_peer_closed(nullptr, delay);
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
    for (wake_event* w : call_waiters) w->signal();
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
