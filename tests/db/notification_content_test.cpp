// The notification record of a web session: appending by kind, the pending
// flag, clearing, and copies of the session carrying the record.
#include <gtest/gtest.h>

#include "db/http_session.h"
#include "db/notification_content.h"
#include "tests/test_text.h"

namespace {

TEST(notification_content, collects_by_kind_until_cleared) {
    notification_content n;
    EXPECT_FALSE(n.pending) << "a new session has nothing to answer with";
    EXPECT_TRUE(n.extensions.empty() && n.calls.empty() && n.orbit.empty());

    n.append(str("calls"), str("<call id=\"1\"/>"));
    n.append(str("extensions"), str("<ext>101</ext>"));
    n.append(str("calls"), str("<call id=\"2\"/>"));
    n.append(str("orbit"), str("<orbit>7</orbit>"));
    EXPECT_TRUE(n.pending);
    EXPECT_EQ(s(n.calls), "<call id=\"1\"/><call id=\"2\"/>") << "both changes, in order";
    EXPECT_EQ(s(n.extensions), "<ext>101</ext>");
    EXPECT_EQ(s(n.orbit), "<orbit>7</orbit>");

    n.clear();
    EXPECT_FALSE(n.pending);
    EXPECT_TRUE(n.extensions.empty() && n.calls.empty() && n.orbit.empty());

    // Any other kind wakes the poll but carries no text; kinds match exactly.
    for (const char* kind : {"presence", "Calls", "", "call"}) {
        n.clear();
        n.append(str(kind), str("<x/>"));
        EXPECT_TRUE(n.pending) << kind;
        EXPECT_TRUE(n.extensions.empty() && n.calls.empty() && n.orbit.empty()) << kind;
    }
}

TEST(notification_content, copies_of_a_session_carry_their_own_record) {
    http_session a;
    a.notifications.append(str("calls"), str("<c/>"));
    http_session b(a);
    EXPECT_TRUE(b.notifications.pending);
    EXPECT_EQ(s(b.notifications.calls), "<c/>");
    b.notifications.append(str("calls"), str("<d/>"));
    EXPECT_EQ(s(a.notifications.calls), "<c/>") << "the copy is independent";
    http_session c;
    c = b;
    b.notifications.clear();
    EXPECT_TRUE(c.notifications.pending);
    EXPECT_EQ(s(c.notifications.calls), "<c/><d/>");
}

}  // namespace
