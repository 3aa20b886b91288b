// The cooling of sources and accounts after failed passwords. Control
// side: the maps are read and written under ctrl_run_mutex, which the
// pauses release.
#include "net/credential_guard.h"

#include <unistd.h>

#include <map>

#include "core/clock.h"
#include "core/side_locks.h"
#include "net/access_list.h"

int credential_failure_pause_ms = 5000;

namespace {

// Until when a source address (its bytes) or an account is cooling down
// after a failed attempt. Under ctrl_run_mutex.
std::map<str, rtimestamp> cooling_sources;
std::map<str, rtimestamp> cooling_accounts;

rtimestamp cooling_end(std::map<str, rtimestamp>& cooling, const str& key);
void forget_cooled(std::map<str, rtimestamp>& cooling, const rtimestamp& now);

}  // namespace

void pause_unlocked_ms(int ms) {
    if (ms <= 0) return;
    ctrl_run_mutex.must_own("slowdown", __LINE__);
    ctrl_run_mutex.unlock("slowdown", __LINE__);
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    ctrl_run_mutex.lock("slowdown", __LINE__);
}

void wait_until_cool(const str& source, const str& account) {
    for (;;) {
        rtimestamp until = cooling_end(cooling_sources, source);
        rtimestamp other = cooling_end(cooling_accounts, account);
        if (until < other) until = other;
        rtimestamp now = rtimestamp::current();
        if (!now.is_set() || !(now < until)) return;
        int ms = static_cast<int>((until - now + 999999) / 1000000);
        pause_unlocked_ms(ms > 0 ? ms : 1);
    }
}

void fail_attempt(const str& source, const str& account, const str& reason, bool pause_now) {
    rtimestamp now = rtimestamp::current();
    forget_cooled(cooling_sources, now);
    forget_cooled(cooling_accounts, now);
    rtimestamp until = now;
    until += rtimestamp::from_ms(credential_failure_pause_ms);
    cooling_sources[str_own_copy(source)] = until;
    cooling_accounts[str_own_copy(account)] = until;
    // Counted per account and source into the access lists' blocking; only
    // a successful check clears it, not a page served.
    authentication_result(now, source, false, false, reason, str(), str(), account);
    if (pause_now) pause_unlocked_ms(credential_failure_pause_ms);
}

namespace {

rtimestamp cooling_end(std::map<str, rtimestamp>& cooling, const str& key) {
    auto it = cooling.find(key);
    return it == cooling.end() ? rtimestamp() : it->second;
}

void forget_cooled(std::map<str, rtimestamp>& cooling, const rtimestamp& now) {
    for (auto it = cooling.begin(); it != cooling.end();) it = it->second < now ? cooling.erase(it) : std::next(it);
}

}  // namespace
