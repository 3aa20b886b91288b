// The long-poll waiters: their delays and limits, and the wake-ups by
// account changes, instant messages and call changes, with the waiting
// request on a thread of its own as a web connection thread is.
#include "presence/notification_sessions.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/side_locks.h"
#include "db/http_session.h"
#include "presence/presence_hooks.h"
#include "settings/settings_registry.h"
#include "tests/test_text.h"

namespace {

std::map<str, http_session> test_sessions;

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Waits (holding no lock) until the list holds the waiters.
void wait_for_waiters(int (*count)(), int n) {
    for (int k = 0; k < 500 && count() < n; k++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class waiters_test : public testing::Test {
protected:
    void SetUp() override {
        single_thread_mode = false;
        ctrl_init_registry();
        test_sessions.clear();
        forget_state_watchers();
        presence_hooks = presence_hook_table();
        presence_hooks.find_session = [](const str& id) -> http_session* {
            auto it = test_sessions.find(id);
            return it == test_sessions.end() ? nullptr : &it->second;
        };
        presence_hooks.ajax_partial_call_update = [](const str&, const str&, const str& id) {
            http_session& session = test_sessions[id];
            return session.notifications.extensions + session.notifications.calls;
        };
        http_session& session = test_sessions[str("s1")];
        session.watched_accounts = {40};
        session.poll_time = rtimestamp::current();
    }
    void TearDown() override { presence_hooks = presence_hook_table(); }

    // Runs the wait on a thread of its own, holding ctrl_run_mutex there as
    // a connection thread does; returns its answer and the time it took.
    template <typename Wait>
    static std::thread start(Wait wait, str& answer, int64_t& ms) {
        return std::thread([wait, &answer, &ms] {
            auto t0 = std::chrono::steady_clock::now();
            ctrl_run_mutex.lock("waiters_test", __LINE__);
            answer = wait();
            ctrl_run_mutex.unlock("waiters_test", __LINE__);
            ms = elapsed_ms(t0);
        });
    }
    static void under_control(void (*f)()) {
        ctrl_run_mutex.lock("waiters_test", __LINE__);
        f();
        ctrl_run_mutex.unlock("waiters_test", __LINE__);
    }
};

TEST_F(waiters_test, nothing_is_awaited_without_a_waiting_session) {
    static bool awaited = true;
    under_control([] { awaited = state_change_awaited(40, 1); });
    EXPECT_FALSE(awaited);
}

TEST_F(waiters_test, a_state_wait_ends_after_its_limit_and_the_delay) {
    str answer;
    int64_t ms = 0;
    std::thread t = start([] { return wait_for_state_change(100, 1, str("40"), str("s1")); }, answer, ms);
    t.join();
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 100 + 1000 + 500);
    EXPECT_EQ(s(answer), "");
    EXPECT_EQ(count_state_waiters(), 0);
}

TEST_F(waiters_test, a_change_of_a_watched_account_wakes_the_wait) {
    str answer;
    int64_t ms = 0;
    std::thread t = start([] { return wait_for_state_change(120000, 1, str("40"), str("s1")); }, answer, ms);
    wait_for_waiters(count_state_waiters, 1);
    // Another domain and an account the session does not watch wake nobody.
    under_control([] {
        post_state_change(40, 2, str("<other-domain/>"), str("extensions"));
        post_state_change(41, 1, str("<unwatched/>"), str("extensions"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count_state_waiters(), 1);
    // Only the waiting session's domain and watched account are awaited.
    static bool awaited[3];
    under_control([] {
        awaited[0] = state_change_awaited(40, 1);
        awaited[1] = state_change_awaited(40, 2);
        awaited[2] = state_change_awaited(41, 1);
    });
    EXPECT_TRUE(awaited[0]);
    EXPECT_FALSE(awaited[1]);
    EXPECT_FALSE(awaited[2]);
    under_control([] {
        post_state_change(40, 1, str("<a/>"), str("extensions"));
        post_state_change(40, 1, str("<b/>"), str("calls"));
    });
    t.join();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(s(answer), "<a/><b/>");
    EXPECT_EQ(count_state_waiters(), 0);
}

TEST_F(waiters_test, pending_content_and_missing_sessions_answer_without_waiting) {
    test_sessions[str("s1")].notifications.append(str("extensions"), str("<x/>"));
    str answer, missing("unset");
    int64_t ms = 0, missing_ms = 0;
    std::thread t = start([] { return wait_for_state_change(120000, 1, str("40"), str("s1")); }, answer, ms);
    t.join();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(s(answer), "<x/>");
    std::thread u = start([] { return wait_for_state_change(120000, 1, str("40"), str("none")); }, missing, missing_ms);
    u.join();
    EXPECT_EQ(s(missing), "");
    EXPECT_LT(missing_ms, 400);
}

TEST_F(waiters_test, a_change_between_two_polls_is_answered_by_the_next_poll) {
    str answer;
    int64_t ms = 0;
    std::thread first = start([] { return wait_for_state_change(100, 1, str("40"), str("s1")); }, answer, ms);
    first.join();
    EXPECT_EQ(s(answer), "");
    // The first poll's answer is on its way and no poll waits: the change
    // is kept for the next one.
    static bool awaited = false;
    under_control([] {
        awaited = state_change_awaited(40, 1);
        post_state_change(40, 1, str("<a/>"), str("extensions"));
    });
    EXPECT_TRUE(awaited);
    std::thread next = start([] { return wait_for_state_change(3000, 1, str("40"), str("s1")); }, answer, ms);
    next.join();
    EXPECT_EQ(s(answer), "<a/>");
    EXPECT_LT(ms, 2500);
}

TEST_F(waiters_test, a_session_silent_for_180_seconds_collects_nothing) {
    test_sessions[str("s1")].poll_time = rtimestamp::current();
    test_sessions[str("s1")].poll_time += rtimestamp::from_seconds(-181);
    str answer;
    int64_t ms = 0;
    std::thread t = start([] { return wait_for_state_change(120000, 1, str("40"), str("s1")); }, answer, ms);
    wait_for_waiters(count_state_waiters, 1);
    under_control([] { post_state_change(40, 1, str("<a/>"), str("extensions")); });
    t.join();
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(s(answer), "");
}

TEST_F(waiters_test, disabled_consoles_post_nothing) {
    ctrl_write_registry(setting::web_console_disabled, str("true"), false);
    str answer;
    int64_t ms = 0;
    std::thread t = start([] { return wait_for_state_change(100, 1, str("40"), str("s1")); }, answer, ms);
    wait_for_waiters(count_state_waiters, 1);
    under_control([] { post_state_change(40, 1, str("<a/>"), str("extensions")); });
    t.join();
    ctrl_write_registry(setting::web_console_disabled, str("false"), false);
    EXPECT_EQ(s(answer), "");
}

TEST_F(waiters_test, instant_messages_reach_only_a_waiting_client_and_the_last_wins) {
    under_control([] { signal_im_agent(40, str("lost")); });
    str answer;
    int64_t ms = 0;
    std::thread t = start([] { return wait_for_im(120000, 40); }, answer, ms);
    wait_for_waiters(count_im_waiters, 1);
    under_control([] {
        signal_im_agent(41, str("not for 40"));
        signal_im_agent(40, str("first"));
        signal_im_agent(40, str("second"));
    });
    t.join();
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(s(answer), "second");
    EXPECT_EQ(count_im_waiters(), 0);
}

TEST_F(waiters_test, call_waits_follow_the_token) {
    str token;
    int64_t ms = 0;
    // Behind: the current token after the delay.
    std::thread t = start([] { return wait_for_call_state_change(120000, str("stale")); }, token, ms);
    t.join();
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 5000);
    str current = token;
    std::thread u = start([current] { return wait_for_call_state_change(120000, current); }, token, ms);
    wait_for_waiters(count_call_waiters, 1);
    under_control([] { signal_call_state_change(); });
    u.join();
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(token.to_int(), current.to_int() + 1);
    EXPECT_EQ(count_call_waiters(), 0);
}

// A browser that leaves the page closes the connection its long poll
// waits on: each kind of wait ends at once, without its delay, so that
// the connection thread sees the close and ends the connection.
str current_call_token;

TEST_F(waiters_test, a_wait_ends_at_once_when_its_peer_closes) {
    // A call wait waits only while its token is the current one.
    int64_t ms = 0;
    start([] { return wait_for_call_state_change(0, str("stale")); }, current_call_token, ms).join();
    struct wait_case {
        const char* name;
        str (*wait)();
        int (*count)();
    };
    const wait_case cases[] = {
        {"state", [] { return wait_for_state_change(120000, 1, str("40"), str("s1")); }, count_state_waiters},
        {"im", [] { return wait_for_im(120000, 40); }, count_im_waiters},
        {"call", [] { return wait_for_call_state_change(120000, current_call_token); }, count_call_waiters},
    };
    for (const wait_case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::chrono::steady_clock::time_point ended;
        std::thread t([&] {
            long_poll_peer = pair[0];
            ctrl_run_mutex.lock("waiters_test", __LINE__);
            c.wait();
            ctrl_run_mutex.unlock("waiters_test", __LINE__);
            ended = std::chrono::steady_clock::now();
            long_poll_peer = -1;
        });
        wait_for_waiters(c.count, 1);
        EXPECT_EQ(c.count(), 1) << c.name;
        auto closed = std::chrono::steady_clock::now();
        close(pair[1]);
        t.join();
        // Without the close: 120 s; the delays alone: 500 ms and more.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closed).count(), 450) << c.name;
        EXPECT_EQ(c.count(), 0) << c.name;
        close(pair[0]);
    }
}

}  // namespace
