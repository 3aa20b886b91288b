// The messages a call port keeps for its answers and its own requests: a
// reset for the next call clears each one written, and leaves nothing of
// the call before in any of them.
#include <gtest/gtest.h>

#include "callport/call_port.h"
#include "core/str.h"
#include "sip/sip_message.h"

namespace {

sip_message request(const char* method, int cseq) {
    str text = str(method) +
               str(" sip:200@example.test SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1\r\n"
                   "From: <sip:100@example.test>;tag=far\r\n"
                   "To: <sip:200@example.test>\r\n"
                   "Call-ID: kept-call\r\n"
                   "CSeq: ") +
               str(cseq, 0) + str(" ") + str(method) + str("\r\nContent-Length: 0\r\n\r\n");
    return sip_message(text);
}

// A message as a port's reset leaves it: as one made new.
void expect_empty(const sip_message& m, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_TRUE(m.raw.empty());
    EXPECT_TRUE(m.method.empty());
    EXPECT_TRUE(m.call_id.empty());
    EXPECT_EQ(m.cseq, 0u);
    EXPECT_TRUE(m.via.empty());
    EXPECT_TRUE(m.from.text().empty());
}

struct slot_case {
    const char* name;
    sip_message call_port::*slot;
};

const slot_case slots[] = {
    {"held_invite", &call_port::held_invite},   {"last_request", &call_port::last_request},
    {"held_update", &call_port::held_update},   {"open_invite", &call_port::open_invite},
    {"open_request", &call_port::open_request},
};

TEST(KeptMessages, AResetClearsEachMessageWrittenAndLeavesTheOthersEmpty) {
    for (const slot_case& c : slots) {
        SCOPED_TRACE(c.name);
        call_port port;
        port.keep_message(port.*c.slot, request("INVITE", 7));
        EXPECT_EQ((port.*c.slot).cseq, 7u);
        EXPECT_TRUE((port.*c.slot).call_id == "kept-call");
        port.reset_engine();
        for (const slot_case& other : slots) expect_empty(port.*other.slot, other.name);
        // Kept again after the reset, for the next call: the next reset
        // clears it too, and a reset with nothing kept changes nothing.
        port.keep_message(port.*c.slot, request("BYE", 9));
        EXPECT_TRUE((port.*c.slot).method == "BYE");
        port.reset_engine();
        port.reset_engine();
        for (const slot_case& other : slots) expect_empty(port.*other.slot, other.name);
    }
}

TEST(KeptMessages, AllFiveKeptAreAllCleared) {
    call_port port;
    for (const slot_case& c : slots) port.keep_message(port.*c.slot, request("UPDATE", 3));
    // One written twice stays one to clear.
    port.keep_message(port.held_invite, request("INVITE", 4));
    EXPECT_EQ(port.held_invite.cseq, 4u);
    port.reset_engine();
    for (const slot_case& c : slots) expect_empty(port.*c.slot, c.name);
}

}  // namespace
