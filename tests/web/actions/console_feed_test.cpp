// The consoles' feed of account and leg changes: which changes it posts,
// with which element, to the console of the account's domain waiting in a
// long poll (on a thread of its own, as a web connection thread waits), and
// nothing while the consoles are disabled.
#include "web/actions/console_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/side_locks.h"
#include "db/http_session.h"
#include "presence/notification_sessions.h"
#include "presence/presence_hooks.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

std::map<str, http_session> console_sessions;

class console_feed : public db_test::root_fixture {
protected:
    int domain = 0;
    int account = 0;
    std::thread console;

    // The console's session "s1" watches the account and waits for its
    // changes; the test holds ctrl_run_mutex again once it waits, as the
    // feed's callers do, so that the waiter stays listed (and collects what
    // is posted) until the test ends.
    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = db_test::add_domain("a.example");
        account = db_test::add_account(domain, "10");
        console_sessions.clear();
        presence_hooks = presence_hook_table();
        presence_hooks.find_session = [](const str& session_id) -> http_session* {
            auto it = console_sessions.find(session_id);
            return it == console_sessions.end() ? nullptr : &it->second;
        };
        http_session& session = console_sessions[str("s1")];
        session.watched_accounts = {account};
        session.poll_time = rtimestamp::current();
        int watched_domain = domain;
        ctrl_run_mutex.unlock("console_feed_test", __LINE__);
        console = std::thread([watched_domain] {
            ctrl_run_mutex.lock("console_feed_test", __LINE__);
            wait_for_state_change(120000, watched_domain, str("10"), str("s1"));
            ctrl_run_mutex.unlock("console_feed_test", __LINE__);
        });
        for (int k = 0; k < 2500 && count_state_waiters() < 1; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ctrl_run_mutex.lock("console_feed_test", __LINE__);
        ASSERT_EQ(count_state_waiters(), 1);
    }
    void TearDown() override {
        ctrl_write_registry(setting::web_console_disabled, str("false"), false);
        // Wakes the waiter (if nothing did) and lets it end.
        post_state_change(account, domain, str(), str("extensions"));
        ctrl_run_mutex.unlock("console_feed_test", __LINE__);
        if (console.joinable()) console.join();
        ctrl_run_mutex.lock("console_feed_test", __LINE__);
        presence_hooks = presence_hook_table();
        console_sessions.clear();
        db_test::root_fixture::TearDown();
    }
    // "<kind> <element>" of every element posted to the session since the
    // last call, in order for each kind.
    std::vector<std::string> posted() {
        notification_content& content = console_sessions[str("s1")].notifications;
        std::vector<std::string> out;
        auto split = [&out](const str& text, const std::string& kind, const std::string& end) {
            std::string rest = s(text);
            for (size_t at = rest.find(end); at != std::string::npos; at = rest.find(end)) {
                out.push_back(kind + " " + rest.substr(0, at + end.size()));
                rest = rest.substr(at + end.size());
            }
        };
        split(content.extensions, "extensions", "</extension>");
        split(content.calls, "calls", "</Leg>");
        content.clear();
        return out;
    }
};

// The account's whole `extension` element, as the consoles show it.
std::string element_of(const std::string& name, const std::string& dnd) {
    return "<extension><account>" + name + "</account><firstName></firstName><lastName></lastName><doNotDisturb>" +
           dnd + "</doNotDisturb><voicemail></voicemail><credit></credit><registered>false</registered></extension>";
}

TEST_F(console_feed, dnd_and_forwarding_are_posted_as_the_extension_element) {
    for (const char* column : {"mb_pin", "first_name", "REGISTER"})
        console_setting_changed(account, str(column), str(), str("1"));
    EXPECT_TRUE(posted().empty()) << "the consoles do not show these columns";
    console_setting_changed(account, str("dnd"), str("true"), str("true"));
    EXPECT_TRUE(posted().empty()) << "nothing changed";
    db_test::put(extensions, users.get(account, "id").to_int(), "dnd", "true");
    console_setting_changed(account, str("dnd"), str("false"), str("true"));
    EXPECT_EQ(posted(), std::vector<std::string>{"extensions " + element_of("10", "true")});
    console_setting_changed(account, str("cfb"), str(), str("44"));
    console_setting_changed(account, str("vm_indicator"), str(), str("1/0 (0/0)"));
    EXPECT_EQ(posted().size(), 2u) << "forwarding and the message count reach the consoles too";
    ctrl_write_registry(setting::web_console_disabled, str("true"), false);
    console_setting_changed(account, str("dnd"), str("true"), str("false"));
    console_mailbox_changed(account);
    EXPECT_TRUE(posted().empty());
}

// A leg of an extension, changed or ending, is posted with the leg's
// element (the leg and call are no rows here: the account, called, is the
// to party and the rest is empty); a removed leg or one without an
// extension is not.
TEST_F(console_feed, legs_of_an_extension_are_posted_until_they_end) {
    leg_change change;
    change.leg = 5;
    change.call_object = 3;
    change.state = str("alerting");
    console_leg_changed(change);
    EXPECT_TRUE(posted().empty()) << "no extension";
    change.extension = account;
    std::string post =
        "calls <Leg><id></id><type></type><agent></agent><owner></owner><to>10</to><from></from>"
        "<state>alerting</state><start></start><trunk></trunk><display>yes</display></Leg>";
    for (leg_moment moment : {leg_moment::changed, leg_moment::ending, leg_moment::removed}) {
        change.moment = moment;
        console_leg_changed(change);
    }
    EXPECT_EQ(posted(), (std::vector<std::string>{post, post}));
    ctrl_write_registry(setting::web_console_disabled, str("true"), false);
    change.moment = leg_moment::changed;
    console_leg_changed(change);
    EXPECT_TRUE(posted().empty());
}

// A device registration added or gone is posted as REGISTER; a
// subscription is not.
TEST_F(console_feed, device_registrations_are_posted_as_register) {
    std::string post = "extensions " + element_of("10", "");
    registration_change change;
    change.account = account;
    change.registration = 4;
    change.package = str("dialog");
    console_registration_changed(change);
    EXPECT_TRUE(posted().empty());
    change.package = str();
    console_registration_changed(change);
    change.moment = registration_moment::removed;
    change.registration = 0;
    console_registration_changed(change);
    EXPECT_EQ(posted(), (std::vector<std::string>{post, post}));
    ctrl_write_registry(setting::web_console_disabled, str("true"), false);
    console_registration_changed(change);
    EXPECT_TRUE(posted().empty());
}

// No console waiting for the account (its session watches others): nothing
// is posted.
TEST_F(console_feed, nothing_is_posted_while_no_console_awaits_the_account) {
    console_sessions[str("s1")].watched_accounts = {account + 1};
    registration_change change;
    change.account = account;
    change.registration = 4;
    console_registration_changed(change);
    leg_change leg;
    leg.leg = 5;
    leg.call_object = 3;
    leg.extension = account;
    leg.state = str("alerting");
    console_leg_changed(leg);
    EXPECT_TRUE(posted().empty());
    console_sessions[str("s1")].watched_accounts = {account};
    console_registration_changed(change);
    console_leg_changed(leg);
    EXPECT_EQ(posted().size(), 2u);
}

}  // namespace
