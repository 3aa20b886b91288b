// Records of calls ended through call control: legs made and removed by
// the call lifecycle, with the call hooks handing each removed leg to the
// record writer as the server wires them. Every ended call leaves its
// trunk and extension records and its summary row.
#include <gtest/gtest.h>

#include "callcontrol/call_hooks.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_segments.h"
#include "cdr_fixture.h"

namespace {

using db_test::put;

class call_end_records : public cdr_test {
protected:
    void SetUp() override {
        cdr_test::SetUp();
        call_hooks = call_hook_table();
        call_hooks.write_cdr = write_cdr;
        call_hooks.expire_cdr_rows = expire_cdr_rows;
    }
    void TearDown() override {
        call_hooks = call_hook_table();
        cdr_test::TearDown();
    }

    int start_call(const char* from, const char* to) {
        int c = make_call(from, to);
        set_cobj_state(c, str("idle"));
        set_call_segment(c, str("dr"));  // ringing
        return c;
    }
    // A leg as call control creates it, at an extension when one is given.
    int leg(int c, bool inbound, int extension, int trunk_row, const char* call_id) {
        int l = create_leg(inbound, str("7"), str(call_id), str("<sip:a@office>"), str("<sip:b@office>"), c, trunk_row,
                           false);
        if (extension) put(legs, l, "ext", std::to_string(extension));
        if (trunk_row) put(legs, l, "trunk", std::to_string(trunk_row));
        return l;
    }
    // What the answer writes: the connect time, and the connected call.
    static void answer(int c, int l) {
        put(legs, l, "connect", s(ms_timestamp().to_text()));
        set_leg_state(l, str("connected"));
        set_cobj_state(c, str("connected"));
        set_call_segment(c, str("dt"));  // talking
    }
};

TEST_F(call_end_records, a_call_between_two_phones) {
    int c = start_call("<sip:41@office>", "<sip:42@office>");
    int caller = leg(c, true, alice, 0, "call-a");
    int callee = leg(c, false, bob, 0, "call-b");
    answer(c, caller);
    answer(c, callee);
    remove_leg(c, callee, str("bye"), str("LocalMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.0\r\n"));
    remove_leg(c, caller, str("bye"), str());
    EXPECT_FALSE(cobjs.has_row(c)) << "the call ended with its last leg";
    EXPECT_EQ(cdrt.size(), 0);
    EXPECT_EQ(
        rows(cdre, {"u", "o", "ct", "f", "t"}),
        (std::vector<std::string>{"u=" + std::to_string(bob) + " o=O ct=r f=<sip:41@office> t=<sip:42@office>",
                                  "u=" + std::to_string(alice) + " o=I ct=d f=<sip:41@office> t=<sip:42@office>"}));
    EXPECT_EQ(cell(cdre, cdre.first_row(), "vq"), "LocalMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.0\r\n");
    EXPECT_EQ(cdri.size(), 1);
    EXPECT_EQ(cell(cdri, cdri.first_row(), "cid"), "cobj" + std::to_string(c));
}

TEST_F(call_end_records, a_carrier_call_answered_at_an_extension) {
    int c = start_call("<sip:+4930111@carrier>", "<sip:41@office>");
    int incoming = leg(c, true, 0, trunk, "carrier-1");
    put(legs, incoming, "cr", "+4930111");
    int ringing = leg(c, false, alice, 0, "phone-1");
    int other_phone = leg(c, false, alice, 0, "phone-2");
    answer(c, incoming);
    answer(c, ringing);
    remove_leg(c, other_phone, str("cancel"), str());  // rang elsewhere, never answered
    remove_leg(c, ringing, str("bye"), str());
    remove_leg(c, incoming, str("bye"), str());
    EXPECT_EQ(rows(cdrt, {"i", "o", "r", "mos"}),
              (std::vector<std::string>{"i=" + std::to_string(trunk) + " o=I r=+4930111 mos=NR"}));
    EXPECT_FALSE(cell(cdrt, cdrt.first_row(), "c").empty());
    EXPECT_EQ(rows(cdre, {"u", "ct"}), (std::vector<std::string>{"u=" + std::to_string(alice) + " ct=r"}));
    EXPECT_EQ(cdri.size(), 1);
}

TEST_F(call_end_records, an_unanswered_carrier_call_is_missed_once) {
    int c = start_call("<sip:+4930111@carrier>", "<sip:42@office>");
    int incoming = leg(c, true, 0, trunk, "carrier-2");
    int phones[] = {leg(c, false, bob, 0, "p1"), leg(c, false, bob, 0, "p2"), leg(c, false, bob, 0, "p3")};
    put(cobjs, c, "tr", "missed");  // the attendant's end reason
    for (int p : phones) remove_leg(c, p, str("cancel"), str());
    remove_leg(c, incoming, str("cancel"), str());
    EXPECT_EQ(rows(cdre, {"u", "ct", "c"}), (std::vector<std::string>{"u=" + std::to_string(bob) + " ct=m c="}));
    EXPECT_EQ(rows(cdrt, {"i", "c"}), (std::vector<std::string>{"i=" + std::to_string(trunk) + " c="}));
    EXPECT_EQ(cdri.size(), 1);
    EXPECT_EQ(cell(cdri, cdri.first_row(), "r"), "missed");
}

}  // namespace
