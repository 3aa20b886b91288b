// The consoles' feed of account and leg changes: which changes it posts,
// with which element, to which domain, and nothing while the consoles are
// disabled.
#include "web/actions/console_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_hooks.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/db/db_hook_recorder.h"

namespace {

class console_feed : public db_test::root_fixture {
protected:
    int domain = 0;
    int account = 0;
    std::string id;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = db_test::add_domain("a.example");
        account = db_test::add_account(domain, "10");
        id = std::to_string(account);
        presence_calls.clear();
    }
    void TearDown() override {
        ctrl_write_registry(setting::web_console_disabled, str("false"), false);
        db_test::root_fixture::TearDown();
    }
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (const str& x : presence_calls) out.push_back(s(x));
        presence_calls.clear();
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
    std::string post = "post_state_change " + id + " " + std::to_string(domain) + " extensions ";
    EXPECT_EQ(posted(), std::vector<std::string>{post + element_of("10", "true")});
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
    std::string post = "post_state_change " + id + " " + std::to_string(domain) +
                       " calls <Leg><id></id><type></type><agent></agent><owner></owner><to>10</to><from></from>"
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
    std::string post = "post_state_change " + id + " " + std::to_string(domain) + " extensions " + element_of("10", "");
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

// No console waiting for the account: its element is not even made.
TEST_F(console_feed, nothing_is_posted_while_no_console_awaits_the_account) {
    static int asked_account = 0, asked_domain = 0;
    db_hooks.state_change_awaited = [](int a, int d) {
        asked_account = a;
        asked_domain = d;
        return false;
    };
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
    EXPECT_EQ(asked_account, account);
    EXPECT_EQ(asked_domain, domain);
    db_hooks.state_change_awaited = [](int, int) { return true; };
    console_registration_changed(change);
    console_leg_changed(leg);
    EXPECT_EQ(posted().size(), 2u);
    db_hooks.state_change_awaited = nullptr;
}

}  // namespace
