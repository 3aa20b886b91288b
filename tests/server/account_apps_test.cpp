// The account types and the call applications as the server wires them:
// every type whose catalogue line names an application finds it
// registered, so that a call routed or put through to such an account is
// taken; a type that names none finds none.
#include <gtest/gtest.h>

#include <string>

#include "callcontrol/call_apps.h"
#include "db/account_types.h"
#include "server/wiring.h"

namespace {

TEST(account_apps, every_type_with_calls_finds_its_registered_application) {
    install_hooks();
    int with_calls = 0;
    for (int i = 0; i < account_type_count; i++) {
        const account_type& t = account_type_catalogue[i];
        const call_app* app = find_call_app_for_account(str(t.type));
        if (!*t.call_app) {
            EXPECT_EQ(app, nullptr) << t.type;
            continue;
        }
        with_calls++;
        EXPECT_NE(find_call_app(str(t.call_app)), nullptr) << t.type << ": no application " << t.call_app;
        ASSERT_NE(app, nullptr) << t.type;
        EXPECT_STREQ(app->type, t.call_app) << t.type;
        EXPECT_NE(app->start, nullptr) << t.call_app;
    }
    EXPECT_EQ(with_calls, 9) << "nine of the applications stand for an account type";
    // Extensions are rung by the attendant's plain call, which is there.
    EXPECT_NE(find_call_app(str("attendant")), nullptr);
}

}  // namespace
