// The timing of calls: waiting, ringing, talking and hold add up in the
// call object, and closing the timing writes one `cdri` summary row with
// the call's parties and durations; a call whose timing closed while it
// rang and that is answered later writes a second row with the totals.
#include <gtest/gtest.h>

#include "call_fixture.h"
#include "callcontrol/call_segments.h"

namespace {

using call_test_hooks::starting;

class call_segments : public call_test {
protected:
    int domain = 0;
    void SetUp() override {
        call_test::SetUp();
        domain = add_domain("example.com");
        // The agent groups' calls end their queue timing; the hunt groups' do not.
        call_app acd;
        acd.type = "acd";
        acd.flags = app_queue_timing;
        call_app hunt;
        hunt.type = "hunt";
        register_call_app(acd);
        register_call_app(hunt);
    }
    // The duration column, within the slack of a slow test machine.
    static void expect_about(int c, const char* column, int ms) {
        int value = number(get(cobjs, c, column));
        EXPECT_GE(value, ms) << column;
        EXPECT_LT(value, ms + 2000) << column;
    }
};

TEST_F(call_segments, one_summary_row_with_waiting_ringing_talking_and_hold) {
    int owner = add_account(domain, "700", "hunts");
    int c = make_call(domain, "hunt", "\"Ann\" <sip:100@example.com>", "<sip:700@example.com>");
    put(cobjs, c, "id", "in-1@h");
    put(cobjs, c, "iu", std::to_string(owner));
    put(cobjs, c, "ia", "42");
    put(cobjs, c, "lang", "de");
    put(cobjs, c, "tr", "hw");

    set_call_segment(c, str("dw"));
    age(c, "ss", 3000);
    set_call_segment(c, str("dr"));
    age(c, "ss", 5000);
    set_call_segment(c, str("dt"));
    expect_about(c, "dw", 3000);
    expect_about(c, "dr", 5000);
    std::string talking_start = get(cobjs, c, "ss");
    set_call_segment(c, str("dt"));
    EXPECT_EQ(get(cobjs, c, "ss"), talking_start) << "the same type keeps its start";

    // Still on hold for 2 s when the call ends.
    put(cobjs, c, "dh", "1000");
    put(cobjs, c, "hs", s(ms_timestamp().to_text()));
    age(c, "hs", 2000);
    age(c, "ss", 60000);
    EXPECT_EQ(cdri.size(), 0);
    set_call_segment(c, str());
    expect_about(c, "dt", 60000);
    expect_about(c, "dh", 3000);
    EXPECT_EQ(get(cobjs, c, "hs"), "");
    EXPECT_EQ(get(cobjs, c, "st"), "");

    ASSERT_EQ(cdri.size(), 1);
    int row = cdri.first_row();
    struct {
        const char* row_column;
        std::string value;
    } expected[] = {
        {"cid", "in-1@h"},
        {"y", "hunt"},
        {"u", std::to_string(owner)},
        {"e", "42"},
        {"f", "\"Ann\" <sip:100@example.com>"},
        {"t", "<sip:700@example.com>"},
        {"d", std::to_string(domain)},
        {"l", "de"},
        {"s", get(cobjs, c, "ss")},
        {"di", get(cobjs, c, "dw")},
        {"dr", get(cobjs, c, "dr")},
        {"dt", get(cobjs, c, "dt")},
        {"dh", get(cobjs, c, "dh")},
        {"r", "hw"},
        {"ic", ""},
    };
    for (const auto& e : expected) EXPECT_EQ(get(cdri, row, e.row_column), e.value) << e.row_column;
    EXPECT_EQ(starting("expire"), std::vector<std::string>{"expire cdri s"});
    EXPECT_TRUE(starting("acd_timing_ended").empty()) << "only agent-group calls";

    set_call_segment(c, str());
    EXPECT_EQ(cdri.size(), 1) << "closing again writes nothing";
}

TEST_F(call_segments, a_ringing_leg_that_goes_closes_the_timing_and_a_later_answer_adds_a_row) {
    int c = make_call(domain, "acd");
    int caller = make_leg("5", "c5@h", "ringback", true, c);
    int first = make_leg("6", "c6@h", "alerting", false, c);
    make_leg("7", "c7@h", "alerting", false, c);
    put(cobjs, c, "leg", std::to_string(caller));
    set_cobj_state(c, str("alerting"));
    set_call_segment(c, str("dr"));
    age(c, "ss", 4000);

    remove_leg(c, first, str("bye"), str());
    EXPECT_EQ(cdri.size(), 1) << "a call that was never connected closes its timing";
    EXPECT_EQ(starting("acd_timing_ended"), std::vector<std::string>{"acd_timing_ended " + std::to_string(c)});
    expect_about(c, "dr", 4000);

    set_cobj_state(c, str("connected"));
    set_call_segment(c, str("dt"));
    age(c, "ss", 10000);
    hangup_all_legs(c, 486, str("Busy Here"));
    remove_leg(c, caller, str("bye"), str());
    EXPECT_EQ(cdri.size(), 1) << "a connected call keeps its segment while legs remain";
    for (int leg : legs.search("ref", str(c, 0), db_table::no_limit, 0, false)) remove_leg(c, leg, str(), str());
    EXPECT_FALSE(cobjs.has_row(c));
    ASSERT_EQ(cdri.size(), 2);
    int second = cdri.last_row();
    int dr = number(get(cdri, second, "dr")), dt = number(get(cdri, second, "dt"));
    EXPECT_GE(dr, 4000) << "durations are never reset";
    EXPECT_GE(dt, 10000);
    EXPECT_EQ(starting("acd_timing_ended").size(), 2u);
}

// The summary row outlives the call by days: it must not keep the bus
// message whose views the call object's texts were alive with it, neither
// in its cells nor in the column indexes.
TEST_F(call_segments, the_summary_row_keeps_no_view_of_the_message_the_call_came_with) {
    str message(
        "<Envelope><Body><Start><From>\"Ann\" &lt;sip:100@example.com&gt;</From>"
        "<To>&lt;sip:700@example.com&gt;</To><Id>in-7@h</Id><Account>12</Account>"
        "<Agent>42</Agent></Start></Body></Envelope>");
    auto view_of = [&](const char* text) { return message.substr(message.find(str(text)), str(text).length()); };
    int c = make_call(domain, "hunt");
    struct {
        const char* call_column;
        const char* row_column;
        const char* text;
    } from_message[] = {
        {"from", "f", "\"Ann\""}, {"to", "t", "sip:700@example.com"}, {"id", "cid", "in-7@h"}, {"iu", "u", "12"},
        {"ia", "e", "42"},
    };
    for (const auto& cell : from_message)
        cobjs.set(c, str(cell.call_column), view_of(cell.text), db_table::in_memory, db_table::silently);
    ASSERT_GT(message.count_references(), 1);

    set_call_segment(c, str("dt"));
    set_call_segment(c, str());
    cobjs.delete_row(c);

    ASSERT_EQ(cdri.size(), 1);
    int row = cdri.first_row();
    for (const auto& cell : from_message) EXPECT_EQ(get(cdri, row, cell.row_column), cell.text) << cell.row_column;
    EXPECT_EQ(message.count_references(), 1) << "the row holds views of the message";
    EXPECT_EQ(cdri.find("u", str("12")), row) << "the index still finds the row";
    EXPECT_TRUE(cdri.rows[row].packed) << "the values are one text, with no slot of 16 bytes per column";
}

}  // namespace
