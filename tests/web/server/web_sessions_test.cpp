// Tests of the web sessions: the lifetime rule, storing (language, token,
// timer, binding), replacing under one id, expiry with the console count,
// the language choice and the user name of log lines.
#include "core/timer.h"
#include "db/account_identity.h"
#include "web_fixture.h"

using namespace web_test;

namespace {

class web_sessions_test : public web_fixture {
protected:
    // Runs the expiry callbacks that are due that many seconds from now.
    void run_timers_after(int seconds) {
        rtimestamp later = rtimestamp::current();
        later += rtimestamp::from_seconds(seconds);
        while (http_thread_queue.next_due(later)) {
        }
    }
};

TEST_F(web_sessions_test, lifetime_rule) {
    struct lifetime_case {
        const char* setting;
        int seconds;
    };
    const lifetime_case cases[] = {{"", 3600}, {"0", 3600}, {"-5", 3600}, {"abc", 3600},
                                   {"1", 1},   {"15x", 15}, {" 20", 20},  {"7200", 7200}};
    for (const lifetime_case& t : cases) {
        SCOPED_TRACE(t.setting);
        ctrl_write_setting(setting::session_timeout, str(t.setting));
        EXPECT_EQ(session_lifetime_seconds(), t.seconds);
        http_session session;
        store_http_session(*connection, session, str("lifetime000000000000"));
        int left = sessions[str("lifetime000000000000")].expiry.seconds_left();
        EXPECT_GE(left, t.seconds - 1);
        EXPECT_LE(left, t.seconds);
    }
}

TEST_F(web_sessions_test, new_ids_are_20_characters_of_the_alphabet) {
    str a = new_session_id(), b = new_session_id();
    EXPECT_EQ(a.length(), 20);
    EXPECT_NE(a, b);
    for (int i = 0; i < a.length(); i++)
        EXPECT_NE(std::string("0123456789abcdefghijklmnopqrstuvwxyz").find(static_cast<char>(a.at(i))),
                  std::string::npos);
}

TEST_F(web_sessions_test, storing_chooses_the_language_gives_a_token_and_binds_the_connection) {
    ctrl_write_setting(setting::languages_web, str("en de fr"));
    http_session session;
    session.set(str("lang"), "de");
    EXPECT_EQ(bound_session(*connection), nullptr);
    store_http_session(*connection, session, str("store000000000000000"));
    http_session* stored = bound_session(*connection);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored, &sessions[str("store000000000000000")]);
    EXPECT_EQ(s(stored->get(str("langsel"))), "de");
    str token = stored->get(str("token"));
    EXPECT_EQ(token.length(), 20);
    EXPECT_TRUE(stored->expiry.is_active());
    EXPECT_FALSE(session.expiry.is_active());

    // A stored again session keeps its token; a language not offered gives
    // the first one, an empty list none.
    http_session again = *stored;
    again.set(str("lang"), "nl");
    store_http_session(*connection, again, str("store000000000000000"));
    EXPECT_EQ(sessions[str("store000000000000000")].get(str("token")), token);
    EXPECT_EQ(s(sessions[str("store000000000000000")].get(str("langsel"))), "en");
    ctrl_write_setting(setting::languages_web, str(""));
    store_http_session(*connection, again, str("store000000000000000"));
    EXPECT_EQ(s(sessions[str("store000000000000000")].get(str("langsel"))), "");
}

TEST_F(web_sessions_test, replacing_a_session_under_its_id_ends_the_old_timer) {
    ctrl_write_setting(setting::session_timeout, str("1"));
    http_session first;
    first.set(str("name"), "first");
    store_http_session(*connection, first, str("replace0000000000000"));
    ctrl_write_setting(setting::session_timeout, str("100"));
    http_session second;
    second.set(str("name"), "second");
    store_http_session(*connection, second, str("replace0000000000000"));
    ASSERT_EQ(sessions.size(), 1u);
    run_timers_after(5);
    ASSERT_EQ(sessions.count("replace0000000000000"), 1u);
    EXPECT_EQ(s(sessions[str("replace0000000000000")].get(str("name"))), "second");
    run_timers_after(101);
    EXPECT_EQ(sessions.count("replace0000000000000"), 0u);
    EXPECT_EQ(bound_session(*connection), nullptr);
}

TEST_F(web_sessions_test, rearming_moves_the_expiry_of_the_bound_session_only) {
    ctrl_write_setting(setting::session_timeout, str("1"));
    http_session session;
    store_http_session(*connection, session, str("rearm000000000000000"));
    ctrl_write_setting(setting::session_timeout, str("50"));
    rearm_session_timer(*connection, str("rearm000000000000000"));
    run_timers_after(5);
    EXPECT_EQ(http_session_count(), 1);
    connection->session_id.clear();
    rearm_session_timer(*connection, str("rearm000000000000000"));
    EXPECT_LE(sessions[str("rearm000000000000000")].expiry.seconds_left(), 50);
}

TEST_F(web_sessions_test, expiry_removes_the_session_and_lowers_the_console_count_for_pac_only) {
    log_capture capture;
    ctrl_write_setting(setting::session_timeout, str("1"));
    int before = console_login_count();
    const char* types[] = {"pac", "admin", nullptr};
    for (const char* type : types) {
        SCOPED_TRACE(type ? type : "none");
        http_session session;
        if (type) session.set(str("type"), str(type));
        count_login(str(type ? type : ""));
        store_http_session(*connection, session, str("expire00000000000000"));
        EXPECT_EQ(console_login_count(), before + (type && std::string(type) == "pac" ? 1 : 0));
        run_timers_after(2);
        EXPECT_EQ(http_session_count(), 0);
        EXPECT_EQ(console_login_count(), before);
    }
    EXPECT_TRUE(capture.has("Remove http session expire00000000000000"));
    remove_http_session(str("nosuchsession0000000"));
    EXPECT_EQ(console_login_count(), before);
}

TEST_F(web_sessions_test, web_language_choice) {
    struct language_case {
        const char* list;
        const char* wanted;
        const char* chosen;
    };
    const language_case cases[] = {{"en de fr", "de", "de"}, {"en de fr", "nl", "en"}, {"en de fr", "", "en"},
                                   {"en  de", "de", "de"},   {"", "de", ""},           {"en de fr", "d", "en"}};
    for (const language_case& t : cases)
        EXPECT_EQ(s(choose_web_language(str(t.list), str(t.wanted))), t.chosen) << t.list << "/" << t.wanted;
}

// A browser's Accept-Language: the weights rank the entries, equal ones
// keep the header's order, a region is the language, 0 refuses, and only
// the dictionary's languages count.
TEST_F(web_sessions_test, browser_language_choice) {
    struct browser_case {
        const char* header;
        const char* chosen;
    };
    const browser_case cases[] = {{"de-DE,de;q=0.9,en;q=0.8", "de"},
                                  {"en-US,en;q=0.9,de;q=0.8", "en"},
                                  {"fr-FR, fr;q=0.9, de;q=0.7, en;q=0.5", "de"},
                                  {"en;q=0.5, DE;q=0.8", "de"},
                                  {"de, en", "de"},
                                  {"de;q=0, en;q=0.1", "en"},
                                  {"de;q=0", ""},
                                  {"nl, fr", ""},
                                  {"*", ""},
                                  {"de;q=abc, en;q=0.2", "en"},
                                  {"de;q=1.5", ""},
                                  {"", ""},
                                  {" , ;, de-AT ", "de"}};
    for (const browser_case& t : cases)
        EXPECT_EQ(s(browser_web_language(str("en de"), str(t.header))), t.chosen) << t.header;
    EXPECT_EQ(s(browser_web_language(str(""), str("de"))), "");
}

TEST_F(web_sessions_test, user_name_of_log_lines) {
    int domain = add_domain("example.com");
    int account = add_account(domain, "41");
    http_session session;
    EXPECT_EQ(s(session_user_name(session)), "unknown");
    session.account = str("41@example.com");
    EXPECT_EQ(s(session_user_name(session)), "41@example.com");
    session.account = str(account, 0);
    EXPECT_EQ(s(session_user_name(session)), "41@example.com");
    session.account = str("41");
    session.set(str("domain"), str(domain, 0));
    EXPECT_EQ(s(session_user_name(session)), "41@example.com");
    session.level = 7;
    EXPECT_EQ(s(session_level_name(session)), "unknown");
}

}  // namespace
