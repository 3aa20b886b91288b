// What a flood of new INVITEs without credentials costs the front door: a
// caller whose policy asked for a digest is challenged at once by the URI
// it claims, whatever From tag or display name each INVITE brings, until
// a policy that no longer asks for one; and a refusal for load keeps
// nothing, its repetition getting the same answer again.
#include <gtest/gtest.h>

#include <string>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/sip_frontdoor.h"
#include "core/log.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"
#include "tests/bus/bus_texts.h"
#include "tests/callport/port_wire_fixture.h"
#include "tests/sip/sip_test_util.h"

namespace {

const str flood_loopback = parse_ip_adr(str("127.0.0.1"));

class flood_bounds : public port_wire_test {
protected:
    flood_bounds() : port_wire_test("udp:933") {}

    void SetUp() override {
        port_wire_test::SetUp();
        // Packets logged, every answer would go as a kept one.
        set_log_level(log_sip, str(level_packet - 1, 0));
    }

    // A new INVITE without credentials from the peer socket.
    sip_message invite(const std::string& call_id, const std::string& from) {
        sip_message m(m_invite, name_addr(T(from)), name_addr(str("<sip:702@127.0.0.1>")), T(call_id), m_invite);
        m.request_uri.assign(str("sip:702@127.0.0.1"));
        m.cseq = 1;
        m.peer = ip_port(flood_loopback, peer_port);
        m.transport = 1;
        m.socket_key = key;
        m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-" + call_id));
        m.add_contact(str("<sip:701@127.0.0.1>"));
        return m;
    }
    // The policy for the port's caller: a digest with the password, or
    // (empty) none asked.
    static void answer_policy(int port, const char* password) {
        std::string body = "<sns:SetDialogPolicy><CallID>" + std::to_string(port) +
                           "</CallID><Found>true</Found><Trusted></Trusted><Realm>flood.test</Realm><Username>701"
                           "</Username><Password>" +
                           password + "</Password><Trunk>false</Trunk></sns:SetDialogPolicy>";
        install_port_policy_handlers();
        dispatch_srv_message(wrap_soap_envelope(T(body)));
    }
    static int ports_in_use() {
        int n = 0;
        for (int i = 0; i < call_port_count; i++) n += call_ports[i].in_use;
        return n;
    }
    std::string first_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
    static std::string to_of(const std::string& answer) {
        size_t at = answer.find("\r\nTo: ");
        return at == std::string::npos ? std::string() : answer.substr(at + 6, answer.find("\r\n", at + 6) - at - 6);
    }
};

TEST_F(flood_bounds, a_challenged_caller_is_challenged_at_once_by_its_uri_until_its_policy_changes) {
    sip_message first = invite("fb-1", "<sip:701@flood.test>;tag=t1");
    travel_forward(first, str());
    ASSERT_GE(first.port_index, 0) << "the first INVITE asks the policy";
    answer_policy(first.port_index, "secret701");
    std::string got = udp_receive(peer, 200);
    if (got.rfind("SIP/2.0 100", 0) == 0) got = udp_receive(peer, 200);
    ASSERT_EQ(first_line(got), "SIP/2.0 401 Authentication Required") << got << log_text();
    int before = ports_in_use();

    // Every INVITE of a flood has a tag of its own, some a display name.
    for (const char* from :
         {"<sip:701@flood.test>;tag=t2", "\"Seven\" <sip:701@flood.test>;tag=t3", "sip:701@flood.test;tag=t4"}) {
        std::string id = std::string("fb-") + from;
        sip_message m = invite(id, from);
        travel_forward(m, str());
        std::string answer = udp_receive(peer, 200);
        EXPECT_EQ(first_line(answer), "SIP/2.0 401 Authentication Required") << from << ": " << answer;
        EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"flood.test\""), std::string::npos) << answer;
        EXPECT_LT(m.port_index, 0) << from;
    }
    EXPECT_EQ(ports_in_use(), before) << "no port taken";
    // Another caller is asked about.
    sip_message other = invite("fb-other", "<sip:703@flood.test>;tag=o1");
    travel_forward(other, str());
    EXPECT_GE(other.port_index, 0);

    // An INVITE with credentials is asked about too; a policy that no
    // longer asks for a digest lets the caller's next INVITEs take a port
    // and be asked about again.
    sip_message with = invite("fb-with", "<sip:701@flood.test>;tag=t5");
    with.add_header(str("Authorization"), str("Digest username=\"701\", realm=\"flood.test\", nonce=\"x\", "
                                              "uri=\"sip:702@127.0.0.1\", response=\"0\""));
    travel_forward(with, str());
    ASSERT_GE(with.port_index, 0);
    answer_policy(with.port_index, "");
    sip_message later = invite("fb-later", "<sip:701@flood.test>;tag=t6");
    travel_forward(later, str());
    EXPECT_GE(later.port_index, 0) << "asked about again";
}

TEST_F(flood_bounds, a_refusal_for_load_keeps_nothing_and_is_made_again_for_a_repetition) {
    for (int i = 0; i < call_port_count; i++) {
        call_ports[i].in_use = true;
        call_ports[i].call_id = T("busy-" + std::to_string(i));
    }
    ASSERT_TRUE(pending_packets.empty());
    std::string answers[2];
    for (std::string& answer : answers) {
        sip_message m = invite("fb-full", "<sip:709@flood.test>;tag=full");
        travel_forward(m, str());
        answer = udp_receive(peer, 200);
        EXPECT_EQ(first_line(answer), "SIP/2.0 503 Service Unavailable") << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(pending_packets.empty()) << "nothing kept to repeat until an ACK";
        EXPECT_TRUE(kept_answers.empty());
    }
    EXPECT_NE(to_of(answers[0]).find(";tag="), std::string::npos) << answers[0];
    EXPECT_EQ(to_of(answers[0]), to_of(answers[1])) << "the same answer for the repetition";
    EXPECT_EQ(udp_receive(peer, 600), "") << "and it is not sent again";
}

}  // namespace
