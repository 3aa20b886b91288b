// Hold and resume: the hold time of the call, the states of both legs,
// music on hold to the other party of a connected call and the join on
// resume; trunk legs and calls their application does not call connected.
#include <gtest/gtest.h>

#include "event_fixture.h"

namespace {

class call_hold : public event_test {
protected:
    static void hold(const char* port, const char* state) { call_on_hold(hold_request{str(port), str(state)}); }
};

TEST_F(call_hold, hold_plays_music_to_the_other_party_and_resume_joins_again) {
    put(domains, domain, "moh", "");
    int c = make_primary("attendant", "7");
    int caller = primary_of(c);
    int callee = add_called(c, "8", "connected");
    put(legs, caller, "state", "connected");
    clear_bus_queues();
    hold("8", "inactive");
    EXPECT_EQ(get(legs, callee, "state"), "holding");
    EXPECT_EQ(get(legs, caller, "state"), "onhold");
    EXPECT_FALSE(get(cobjs, c, "hs").empty());
    EXPECT_EQ(
        commands({"CallID", "MOHDestination", "MOHDelta", "StateCode"}),
        (std::vector<std::string>{"SetMohFile CallID=7 MOHDestination=65536 MOHDelta=4",
                                  "SetDialogState CallID=8 StateCode=200", "SetDialogState CallID=7 StateCode=200"}));
    EXPECT_NE(to_server()[0].find("moh.wav"), std::string::npos) << "the domain's music";

    age(c, "hs", 1500);
    clear_bus_queues();
    hold("8", "sendrecv");
    EXPECT_EQ(get(legs, callee, "state"), "connected");
    EXPECT_EQ(get(legs, caller, "state"), "connected");
    EXPECT_TRUE(get(cobjs, c, "hs").empty());
    int held = number(get(cobjs, c, "dh"));
    EXPECT_GE(held, 1500);
    EXPECT_LT(held, 60000);
    EXPECT_EQ(commands({"CallID", "MOHDelta", "StateCode"}),
              (std::vector<std::string>{"SetMohFile CallID=8 MOHDelta=-512", "SetMohFile CallID=7 MOHDelta=-512",
                                        "SetDialogState CallID=8 StateCode=200",
                                        "SetDialogState CallID=7 StateCode=200", "ConnectCalls CallID=8 CallID=7"}));

    // A resume without a hold keeps the hold time.
    hold("8", "sendrecv");
    EXPECT_EQ(number(get(cobjs, c, "dh")), held);
}

TEST_F(call_hold, group_music_trunks_and_calls_that_are_not_connected) {
    int acd = make_primary("acd", "7");
    add_called(acd, "8", "connected");
    event_test_hooks::group_music = "file:queue.wav";
    clear_bus_queues();
    hold("8", "recvonly");
    EXPECT_NE(to_server()[0].find("queue.wav"), std::string::npos) << "the group's own music";

    int t = make_primary("attendant", "17");
    int trunk_leg = add_called(t, "18", "connected");
    put(legs, trunk_leg, "trunk", "3");
    clear_bus_queues();
    clear_log();
    hold("18", "inactive");
    EXPECT_TRUE(was_logged("6 Call hold from trunk"));
    EXPECT_EQ(get(legs, trunk_leg, "state"), "connected");
    EXPECT_TRUE(to_server().empty());

    int page = make_primary("hoot", "27");
    int member = add_called(page, "28", "connected");
    clear_bus_queues();
    hold("28", "sendonly");
    EXPECT_EQ(get(legs, member, "state"), "holding");
    EXPECT_FALSE(get(cobjs, page, "hs").empty());
    EXPECT_TRUE(to_server().empty()) << "paging is never connected";

    clear_log();
    hold("99", "inactive");
    EXPECT_TRUE(was_logged("1 Hold: Call 99 not found"));
}

}  // namespace
