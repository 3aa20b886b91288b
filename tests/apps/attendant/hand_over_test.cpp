// A call the attendant puts through to an account that is no extension goes
// to the application that the account's type names in the catalogue, as
// call routing sends it: every type with an application; nothing for a
// type without one, and a refusal when its application is not there.
#include <gtest/gtest.h>

#include <string>

#include "apps/attendant/attendant_cobj.h"
#include "callcontrol/call_apps.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

class hand_over : public event_test {
public:
    int caller = 0;

    void SetUp() override {
        event_test::SetUp();
        caller = make_extension(domain, "40", "pw40");
    }
    // A call from the caller that the attendant puts through to the account.
    int put_through(int account) {
        int c = make_primary("attendant", "7", caller);
        put(cobjs, c, "from", "<sip:40@example.com>");
        {
            attendant_cobj view(c, 0);
            view.start(account, false);
        }
        return c;
    }
    bool started(int c, const std::string& type) {
        return has_line(app_calls(), "start " + std::to_string(c) + " " + type + " 0 ");
    }
};

TEST_F(hand_over, each_account_type_reaches_the_application_of_its_catalogue_line) {
    int n = 0;
    for (int i = 0; i < account_type_count; i++) {
        const account_type& t = account_type_catalogue[i];
        if (!*t.call_app || t.table == &extensions) continue;
        app_calls().clear();
        int account = add_account(domain, ("7" + std::to_string(i)).c_str(), t.type);
        int c = put_through(account);
        EXPECT_TRUE(started(c, t.call_app)) << t.type;
        EXPECT_EQ(get(cobjs, c, "type"), t.call_app) << t.type;
        EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(account)) << t.type;
        n++;
    }
    EXPECT_GE(n, 9) << "the nine types with calls of their own";
}

TEST_F(hand_over, no_application_no_start) {
    // A CO line's account takes no calls of its own.
    int line = add_account(domain, "80", "colines");
    int c = put_through(line);
    EXPECT_FALSE(has_line(app_calls(), "start " + std::to_string(c))) << "CO line";
    // A type whose application is not registered: the call is refused, as
    // call control refuses a type no application takes.
    remove_call_app(str("hunt"));
    int group = add_account(domain, "81", "hunts");
    clear_bus_queues();
    c = put_through(group);
    EXPECT_FALSE(has_line(app_calls(), "start " + std::to_string(c))) << "no hunt application";
    EXPECT_TRUE(has_line(commands({"StateCode"}), "StateCode=480")) << "the caller is not left ringing";
}

}  // namespace
