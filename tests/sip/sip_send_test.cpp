// Tests of sending over loopback UDP: routing through cached NAPTR, SRV and
// A records, the retransmission schedule, answer matching and the
// transaction timeout, and the record order and NAPTR field readers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "net/dns.h"
#include "net/net_hooks.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_routing.h"
#include "sip/sip_send.h"
#include "sip_send_fixture.h"
#include "sip_test_util.h"
#include "tests/log_capture.h"

namespace {

TEST_F(SipSend, LiteralAddressGoesOutOverUdpWithOneNewVia) {
    send_packet(bye("sip:b@127.0.0.1:" + std::to_string(peer_port)));
    std::string text = peer_receives();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("BYE sip:b@127.0.0.1:", 0), 0u) << text;
    EXPECT_NE(text.find("Via: SIP/2.0/UDP 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find(";branch=z9hG4bK-"), std::string::npos);
    EXPECT_NE(text.find(";rport"), std::string::npos);
    pending_packet& entry = pending_packets[only_packet()];
    EXPECT_EQ(entry.transport, 1);
    EXPECT_EQ(entry.destination.port, peer_port);
    EXPECT_TRUE(entry.retransmit_timer.is_active());
    EXPECT_TRUE(entry.transaction_timer.is_active());
}

TEST_F(SipSend, RoutesThroughNaptrSrvAndA) {
    std::string port = std::to_string(peer_port);
    // Order 10 beats 20 even though its preference is higher; within order
    // 10 the preference 5 record (udp) is tried first.
    dns_services.add_cache(str("example.test"),
                           T("20 1 s SIP+D2U - _sip._udp.wrong.test\n"
                             "10 50 s SIP+D2T - _sip._tcp.example.test\n"
                             "10 5 s SIP+D2U - _sip._udp.example.test"),
                           300, dns_type_naptr);
    dns_services.add_cache(str("_sip._udp.example.test"), T("0 0 host.example.test " + port), 300, dns_type_srv);
    dns_services.add_cache(str("host.example.test"), str("127.0.0.1"), 300, dns_type_a);
    send_packet(bye("sip:b@example.test"));
    std::string text = peer_receives();
    ASSERT_FALSE(text.empty());
    pending_packet& entry = pending_packets[only_packet()];
    EXPECT_EQ(entry.transport, 1);
    ASSERT_FALSE(entry.targets.empty());
    EXPECT_EQ(S(entry.targets.front()), "srv tcp _sip._tcp.example.test");  // the alternative left behind
}

TEST_F(SipSend, UncachedNameWaitsForTheResolver) {
    auto saved = net_hooks.dns_send;
    net_hooks.dns_send = [](const str&, const str&) {};
    send_packet(bye("sip:b@nowhere.test"));
    net_hooks.dns_send = saved;
    pending_packet& entry = pending_packets[only_packet()];
    ASSERT_FALSE(entry.targets.empty());
    EXPECT_EQ(S(entry.targets.front()), "naptr nowhere.test");
    EXPECT_EQ(entry.destination.port, 0);
}

TEST_F(SipSend, RetransmissionScheduleAndAnswers) {
    EXPECT_EQ(next_interval(1, false), 2);
    EXPECT_EQ(next_interval(4, false), 8);
    EXPECT_EQ(next_interval(8, false), 8);
    EXPECT_EQ(next_interval(8, true), 16);
    EXPECT_EQ(next_interval(32, true), 64);

    send_packet(bye("sip:b@127.0.0.1:" + std::to_string(peer_port)));
    std::string first = peer_receives();
    ASSERT_FALSE(first.empty());
    int number = only_packet();
    for (int expected : {2, 4, 8, 8}) {
        resend_packet(number);
        EXPECT_EQ(pending_packets[number].interval, expected);
        EXPECT_EQ(peer_receives(), first);  // the same text again
    }
    // A provisional answer stops the repetition and is consumed here.
    sip_message sent = pending_packets[number].packet;
    sip_message trying(100, str("Trying"), sent);
    EXPECT_TRUE(message_repetition(trying, str("udp")));
    EXPECT_FALSE(pending_packets[number].retransmit_timer.is_active());
    // The final answer goes on to the front door and marks the packet.
    sip_message ok(200, str("OK"), sent);
    EXPECT_FALSE(message_repetition(ok, str("udp")));
    EXPECT_TRUE(pending_packets[number].final_seen);
    // Its timeout then only erases it.
    pending_packet_timeout(number);
    EXPECT_TRUE(pending_packets.empty());
}

TEST_F(SipSend, NewerResponseReplacesThePendingOne) {
    sip_message invite(m_invite, name_addr(str("<sip:a@h>;tag=f1")), name_addr(str("<sip:b@h>")), str("c-resp"),
                       m_invite);
    invite.cseq = 3;
    invite.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-x"));
    send_packet(sip_message(180, str("Ringing"), invite));
    EXPECT_FALSE(peer_receives().empty());
    ASSERT_EQ(pending_packets.size(), 1u);
    EXPECT_FALSE(pending_packets.begin()->second.retransmit);
    EXPECT_TRUE(pending_packets.begin()->second.transaction_timer.is_active()) << "a pending answer ends by its timer";
    send_packet(sip_message(200, str("OK"), invite));
    EXPECT_NE(peer_receives().find("SIP/2.0 200 OK"), std::string::npos);
    ASSERT_EQ(pending_packets.size(), 1u);
    EXPECT_EQ(pending_packets.begin()->second.packet.status, 200);
    EXPECT_TRUE(pending_packets.begin()->second.retransmit);
    EXPECT_TRUE(pending_packets.begin()->second.transaction_timer.is_active());
    EXPECT_EQ(pending_packet_callids.count("c-resp"), 1u);
}

// A repeated INVITE is absorbed by its transaction and gets the last answer
// again: a provisional one, and a final one that its timer still repeats
// (waiting for the ACK). Another CSeq is a new transaction and goes on.
TEST_F(SipSend, RepeatedInviteGetsTheLastAnswerOfItsTransaction) {
    sip_message invite(m_invite, name_addr(str("<sip:a@h>;tag=f2")), name_addr(str("<sip:b@h>;tag=t2")), str("c-again"),
                       m_invite);
    invite.cseq = 2;
    invite.is_request = true;
    invite.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-again"));
    sip_message again = invite;
    sip_message next = invite;
    next.cseq = 3;
    // Same CSeq and From tag, another transaction: not this one's to answer.
    sip_message other = invite;
    other.via.clear();
    other.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-another"));

    send_packet(sip_message(100, str("Trying"), invite));
    ASSERT_NE(peer_receives().find("SIP/2.0 100 Trying"), std::string::npos);
    EXPECT_TRUE(message_repetition(again, str("udp")));
    EXPECT_NE(peer_receives().find("SIP/2.0 100 Trying"), std::string::npos) << "the provisional answer again";
    EXPECT_FALSE(message_repetition(next, str("udp")));
    EXPECT_FALSE(message_repetition(other, str("udp")));

    send_packet(sip_message(486, str("Busy Here"), invite));
    ASSERT_NE(peer_receives().find("SIP/2.0 486 Busy Here"), std::string::npos);
    ASSERT_EQ(pending_packets.size(), 1u);
    EXPECT_TRUE(pending_packets.begin()->second.retransmit_timer.is_active());
    EXPECT_TRUE(message_repetition(again, str("udp")));
    EXPECT_NE(peer_receives().find("SIP/2.0 486 Busy Here"), std::string::npos) << "the final answer at once";
    EXPECT_TRUE(pending_packets.begin()->second.retransmit_timer.is_active()) << "and still until the ACK";
}

// The ACK of an INVITE's refusal leaves its transaction for T4 (5 s), not
// for the rest of its 32 s; an acknowledged 200 keeps its time.
TEST_F(SipSend, AnAcknowledgedRefusalStaysForTheAcksRepetitionsOnly) {
    struct row {
        int status;
        const char* reason;
        bool shortened;
    } rows[] = {{404, "Not Found", true}, {407, "Proxy Authentication Required", true}, {200, "OK", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        transactions_clear();
        std::string call_id = "c-ack-" + std::to_string(r.status);
        sip_message invite(m_invite, name_addr(str("<sip:a@h>;tag=fa")), name_addr(str("<sip:b@h>;tag=ta")),
                           str(call_id.c_str()), m_invite);
        invite.cseq = 1;
        invite.is_request = true;
        invite.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-ack"));
        send_packet(sip_message(r.status, str(r.reason), invite));
        ASSERT_FALSE(peer_receives().empty());
        int number = only_packet();
        rtimestamp now = rtimestamp::current();
        EXPECT_GT(pending_packets[number].transaction_timer.due().ms_since(now), 30000);
        sip_message ack = invite;
        ack.method = m_ack;
        ack.cseq_method = m_ack;
        EXPECT_FALSE(message_repetition(ack, str("udp"))) << "the ACK still goes on";
        // The ACK's timer starts between the two readings of the clock.
        rtimestamp after = rtimestamp::current();
        pending_packet& entry = pending_packets[number];
        EXPECT_TRUE(entry.final_seen);
        EXPECT_FALSE(entry.retransmit_timer.is_active());
        ASSERT_TRUE(entry.transaction_timer.is_active());
        int left = entry.transaction_timer.due().ms_since(now);
        if (r.shortened) {
            EXPECT_LE(entry.transaction_timer.due().ms_since(after), 5000);
            EXPECT_GE(left, 5000);
        } else {
            EXPECT_GT(left, 30000);
        }
    }
}

// An INVITE answer whose transaction ends without its ACK is handed to the
// call port of its dialog; an acknowledged one and one of no port are not.
TEST_F(SipSend, AnUnacknowledgedInviteAnswerIsReportedToItsPort) {
    log_capture capture;
    static std::vector<std::pair<int, std::string>> reported;
    reported.clear();
    sip_hooks.invite_answer_unacknowledged = [](int port, const str& call_id) {
        reported.push_back({port, S(call_id)});
    };
    struct case_ {
        const char* call_id;
        int port;
        bool acknowledged;
        bool reported;
    } cases[] = {{"c-noack", 7, false, true}, {"c-ack", 8, true, false}, {"c-noport", -1, false, false}};
    for (const case_& c : cases) {
        sip_message invite(m_invite, name_addr(str("<sip:a@h>;tag=u1")), name_addr(str("<sip:b@h>")), str(c.call_id),
                           m_invite);
        invite.cseq = 4;
        invite.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-u"));
        sip_message answer(200, str("OK"), invite);
        answer.port_index = c.port;
        send_packet(answer);
        peer_receives();
        int number = only_packet();
        if (c.acknowledged) {
            sip_message ack(m_ack, name_addr(str("<sip:a@h>;tag=u1")), name_addr(str("<sip:b@h>")), str(c.call_id),
                            m_ack);
            ack.cseq = 4;
            ack.is_request = true;
            message_repetition(ack, str("udp"));
        }
        pending_packet_timeout(number);
        EXPECT_TRUE(pending_packets.empty()) << c.call_id;
        EXPECT_EQ(log_capture::has(std::string("Did not receive ACK, disconnecting call ") + c.call_id), c.reported)
            << c.call_id;
    }
    EXPECT_EQ(reported, (std::vector<std::pair<int, std::string>>{{7, "c-noack"}}));
    sip_hooks.invite_answer_unacknowledged = nullptr;
}

// A final answer outside an INVITE is kept as the bytes that went out:
// the retransmitted request gets exactly those again (over UDP), other
// requests do not match, and the answer goes when its transaction ends.
TEST_F(SipSend, KeptAnswerRepeatsItsBytesForARetransmission) {
    sip_message request(m_register, name_addr(str("<sip:a@h>;tag=k1")), name_addr(str("<sip:a@h>")), str("c-kept"),
                        m_register);
    request.cseq = 7;
    request.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-k7"));
    request.transaction_timeout = 1;
    sip_message answer(200, str("OK"), request);
    answer.transaction_timeout = 1;
    send_packet(answer);
    std::string first = peer_receives();
    ASSERT_NE(first.find("SIP/2.0 200 OK\r\n"), std::string::npos);
    EXPECT_TRUE(pending_packets.empty());
    ASSERT_EQ(kept_answers.size(), 1u);
    const kept_answer& kept = kept_answers.begin()->second;
    EXPECT_EQ(S(kept.wire), first) << "the bytes that went out";
    EXPECT_EQ(kept.wire.buffer_size(),
              kept.wire.length() + kept.socket_key.length() + kept.destination.address.length())
        << "one block of its own; the Call-ID, tag and method are found in the answer";
    EXPECT_EQ(kept.call_id.block, kept.wire.block);
    EXPECT_NE(S(pending_packet_list()).find(" 0 200 OK<br>"), std::string::npos);

    // A request of another transaction (another branch) that shares CSeq
    // and From tag is no repetition; one without a branch of RFC 3261 is
    // matched without it.
    struct case_ {
        const char* tag;
        uint32_t cseq;
        const str& method;
        const char* branch;  // of the top Via; null: no Via
        bool answered;
    } cases[] = {{"k1", 7, m_register, nullptr, true},          {"k1", 7, m_register, "z9hG4bK-k7", true},
                 {"k1", 7, m_register, "z9hG4bK-other", false}, {"k1", 7, m_register, "old-style", true},
                 {"k1", 8, m_register, nullptr, false},         {"k2", 7, m_register, nullptr, false},
                 {"k1", 7, m_options, nullptr, false},          {"k1", 7, m_ack, nullptr, false}};
    for (const case_& c : cases) {
        sip_message again(c.method, name_addr(str_format("<sip:a@h>;tag=%S", c.tag)), name_addr(str("<sip:a@h>")),
                          str("c-kept"), c.method);
        again.cseq = c.cseq;
        again.is_request = true;
        if (c.branch) again.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=" + c.branch));
        EXPECT_EQ(message_repetition(again, str("udp")), c.answered)
            << c.tag << " " << c.cseq << " " << S(c.method) << " " << (c.branch ? c.branch : "");
        if (c.answered) {
            EXPECT_EQ(peer_receives(), first) << "the same bytes again";
        }
    }
    EXPECT_TRUE(peer_receives(50).empty());

    // The transaction ends after its time (1 s here) and takes the answer along.
    sip_thread_queue.next();  // early: the answer stays
    EXPECT_EQ(kept_answers.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    sip_thread_queue.next();
    EXPECT_TRUE(kept_answers.empty());
    EXPECT_EQ(pending_packet_callids.count("c-kept"), 0u);
}

// The answer to the next request of a REGISTER ends the keeping of the
// earlier one; INVITE transactions and other dialogs keep theirs.
TEST_F(SipSend, NextNonInviteAnswerEndsTheKeepingOfTheEarlier) {
    auto request = [this](const char* call_id, const char* tag, const str& method, uint32_t cseq) {
        sip_message m(method, name_addr(str_format("<sip:a@h>;tag=%S", tag)), name_addr(str("<sip:a@h>")), str(call_id),
                      method);
        m.cseq = cseq;
        m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-" + std::to_string(cseq)));
        return m;
    };
    auto kept = [](const char* call_id) {
        std::vector<int> cseqs;
        for (const auto& [number, entry] : pending_packets)
            if (entry.packet.call_id == call_id) cseqs.push_back(static_cast<int>(entry.packet.cseq));
        for (const auto& [number, entry] : kept_answers)
            if (entry.call_id == call_id) cseqs.push_back(static_cast<int>(entry.cseq));
        return cseqs;
    };
    send_packet(sip_message(401, str("Unauthorized"), request("c-reg", "r", m_register, 1)));
    send_packet(sip_message(401, str("Unauthorized"), request("c-other", "r", m_register, 1)));
    send_packet(sip_message(200, str("OK"), request("c-reg", "r", m_register, 2)));
    EXPECT_EQ(kept("c-reg"), std::vector<int>{2});
    EXPECT_EQ(kept_answers.size(), 2u) << "final non-INVITE answers are kept as their bytes";
    EXPECT_EQ(kept("c-other"), std::vector<int>{1});
    // Another From tag is another client.
    send_packet(sip_message(200, str("OK"), request("c-other", "s", m_register, 5)));
    EXPECT_EQ(kept("c-other").size(), 2u);
    // An INVITE's answers stay for their own ACKs.
    send_packet(sip_message(200, str("OK"), request("c-inv", "i", m_invite, 1)));
    send_packet(sip_message(200, str("OK"), request("c-inv", "i", m_invite, 2)));
    EXPECT_EQ(kept("c-inv").size(), 2u);
    while (!peer_receives(50).empty()) {
    }
}

// A response whose top Via names a literal IPv4 address over UDP goes out
// without target lines; it must reach the same place, in the same bytes and
// with the same routing state, as through the lines. Logging at level 9
// shows the routing steps, so it takes the lines.
TEST_F(SipSend, LiteralViaAnswerGoesWhereItsTargetLinesLead) {
    std::string port = std::to_string(peer_port);
    struct row {
        std::string via;
        bool literal;
    } rows[] = {
        {"SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-1", true},
        {"SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK-2;received=127.0.0.1;rport=" + port, true},
        {" sip/2.0/udp\t 127.0.0.1 ;;RPORT = " + port + " ;branch=z9hG4bK-3", true},
        {"SIP/2.0/UDP 10.1.2.3;received=\"127.0.0.1\";rport==\"" + port + "\";received=10.9.9.9;rport=1", true},
        {"SIP/2.0/UDP 127.0.0.1:" + port + ";maddr=;received;branch=z9hG4bK-5", true},
        {"SIP/2.0/UDP 10.1.2.3;received=127.000.0.01;rport=" + port, true},
        {"SIP/2.0/UDP 127.0.0.1:" + port + ";maddr=127.0.0.1", false},
        {"SIP/2.0/UDP [::1]:" + port, false},
        {"SIP/2.0/UDP localhost:" + port, false},
        {"SIP/2.0/UDP 127.0.0.1:" + port + ";received=::1", false},
        {"SIP/2.0/UDP 127.0.0.256:" + port, false},
        {"SIP/2.0/UDP 127.0.0.1:" + port + ";=x", false},
        {"SIP/2.0/UDP;received=127.0.0.1", false},
        {"SIP/2.0/TCP 127.0.0.1:" + port, false},
    };
    for (const row& r : rows) {
        sip_message invite(m_invite, name_addr(str("<sip:a@h>;tag=d1")), name_addr(str("<sip:b@h>")), str("c-direct"),
                           m_invite);
        invite.cseq = 4;
        invite.add_via(T(r.via));
        sip_message ok(200, str("OK"), invite);
        ip_port destination;
        int steps = 0;
        ASSERT_EQ(response_literal_udp_target(ok, destination, steps), r.literal) << r.via;
        if (!r.literal) continue;
        EXPECT_EQ(destination, ip_port(local, peer_port)) << r.via;

        struct outcome {
            std::string wire;
            int transport, route_budget;
            size_t targets;
            ip_port destination;
            std::string socket_key;
            bool retransmitted;
        };
        auto send = [&](bool steps_logged) {
            std::optional<log_capture> capture;
            if (steps_logged) capture.emplace();
            transactions_clear();
            send_packet(ok);
            const pending_packet& e = pending_packets[only_packet()];
            if (steps_logged) {
                EXPECT_GE(log_capture::count("Resolve "), 1) << r.via;
            }
            return outcome{peer_receives(),
                           e.transport,
                           e.route_budget,
                           e.targets.size(),
                           e.destination,
                           S(e.socket_key),
                           e.retransmit_timer.is_active()};
        };
        outcome lines = send(true), direct = send(false);
        EXPECT_FALSE(direct.wire.empty()) << r.via;
        EXPECT_EQ(direct.wire, lines.wire) << r.via;
        EXPECT_EQ(direct.transport, lines.transport) << r.via;
        EXPECT_EQ(direct.destination, lines.destination) << r.via;
        EXPECT_EQ(direct.route_budget, lines.route_budget) << r.via;
        EXPECT_EQ(direct.targets, lines.targets) << r.via;
        EXPECT_EQ(direct.socket_key, lines.socket_key) << r.via;
        EXPECT_TRUE(direct.retransmitted && lines.retransmitted) << r.via;
    }
}

TEST_F(SipSend, MissingHeadersStopTheRequest) {
    sip_message m = bye("sip:b@127.0.0.1");
    m.call_id.clear();
    send_packet(m);
    EXPECT_TRUE(pending_packets.empty());
}

TEST_F(SipSend, ChallengeAcceptAndRefuse) {
    sip_message reg(m_register, name_addr(str("<sip:alice@pbx>;tag=r1")), name_addr(str("<sip:alice@pbx>")),
                    str("call-reg"), m_register);
    reg.request_uri.assign(str("sip:pbx"));
    reg.cseq = 1;
    reg.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-1"));
    reg.peer = ip_port(parse_ip_adr(str("192.0.2.60")), 5060);
    auto failures = [&reg] {
        mutex_hold hold(bw_mutex, "test", __LINE__);
        // Counted for the source and the account the request claims.
        auto it = authentication_failures.find({reg.peer.address, str("alice@pbx")});
        return it == authentication_failures.end() ? 0 : it->second.count;
    };
    nonces issued;
    EXPECT_TRUE(challenge_request(reg, issued, str("pbx"), str("alice"), str("secret")));
    EXPECT_EQ(failures(), 0) << "a first challenge is no failed login";
    std::string challenge = peer_receives();
    ASSERT_EQ(challenge.rfind("SIP/2.0 401 Authentication Required", 0), 0u) << challenge;
    std::string www = header_of(challenge, "WWW-Authenticate");
    ASSERT_FALSE(www.empty()) << challenge;
    EXPECT_EQ(issued.size(), 1u);

    sip_message wrong = reg;
    ASSERT_TRUE(answer_challenge(wrong, {T(www)}, {}, str("alice"), str("guess"), nullptr));
    EXPECT_TRUE(challenge_request(wrong, issued, str("pbx"), str("alice"), str("secret")));
    std::string refused = peer_receives();
    EXPECT_EQ(header_of(refused, "Warning"), "399 pbx Password does not match") << refused;
    EXPECT_TRUE(header_of(refused, "WWW-Authenticate").empty());
    EXPECT_EQ(failures(), 1);
    // Its retransmission is the same attempt; the next request is another.
    EXPECT_TRUE(challenge_request(wrong, issued, str("pbx"), str("alice"), str("secret")));
    peer_receives();
    EXPECT_EQ(failures(), 1);
    wrong.cseq = 2;
    EXPECT_TRUE(challenge_request(wrong, issued, str("pbx"), str("alice"), str("secret")));
    peer_receives();
    EXPECT_EQ(failures(), 2);

    sip_message right = reg;
    ASSERT_TRUE(answer_challenge(right, {T(www)}, {}, str("alice"), str("secret"), nullptr));
    EXPECT_FALSE(challenge_request(right, issued, str("pbx"), str("alice"), str("secret")));
    EXPECT_TRUE(issued.empty());
    EXPECT_EQ(failures(), 0) << "a proven password clears the source's record";
    // The right password with a used-up nonce: a new challenge, no failure.
    right.cseq = 3;
    EXPECT_TRUE(challenge_request(right, issued, str("pbx"), str("alice"), str("secret")));
    EXPECT_FALSE(header_of(peer_receives(), "WWW-Authenticate").empty());
    EXPECT_EQ(failures(), 0);
    // A wrong password to a nonce never given (anyone can make one up, from
    // any source address): challenged anew, counted against nobody.
    sip_message made_up = reg;
    made_up.cseq = 4;
    ASSERT_TRUE(answer_challenge(made_up, {T("Digest realm=\"pbx\",nonce=\"0123456789abcdef\"")}, {}, str("alice"),
                                 str("guess"), nullptr));
    EXPECT_TRUE(challenge_request(made_up, issued, str("pbx"), str("alice"), str("secret")));
    EXPECT_FALSE(header_of(peer_receives(), "WWW-Authenticate").empty());
    EXPECT_EQ(failures(), 0);
    // No password is set: dropped unanswered unless empty passwords are allowed.
    EXPECT_TRUE(challenge_request(reg, issued, str("pbx"), str("alice"), str()));
    EXPECT_TRUE(peer_receives(50).empty());
}

TEST_F(SipSend, ChallengedRequestIsSentAgainOnceWithCredentials) {
    sip_message reg = bye("sip:pbx@127.0.0.1:" + std::to_string(peer_port));
    reg.method = m_register;
    reg.cseq_method = m_register;
    reg.auth_user = str("alice");
    reg.auth_password = str("secret");
    send_packet(reg);
    ASSERT_FALSE(peer_receives().empty());
    int number = only_packet();
    sip_message sent = pending_packets[number].packet;
    sip_message challenge(401, str("Unauthorized"), sent);
    challenge.add_header(str("WWW-Authenticate"), str("Digest realm=\"pbx\",nonce=\"n1\""));

    // From an address the request did not go to: passed on, nothing sent.
    challenge.peer = ip_port(local, peer_port + 1);
    EXPECT_FALSE(message_repetition(challenge, str("udp")));
    EXPECT_TRUE(peer_receives(50).empty());

    challenge.peer = ip_port(local, peer_port);
    EXPECT_TRUE(message_repetition(challenge, str("udp")));
    std::string again = peer_receives();
    EXPECT_NE(header_of(again, "Authorization").find("username=\"alice\""), std::string::npos) << again;
    EXPECT_EQ(again.find("secret"), std::string::npos);
    // The 401 to the repeated request goes on to its owner.
    ASSERT_EQ(pending_packets.size(), 2u);
    int repeated = pending_packets.begin()->first;
    sip_message second(401, str("Unauthorized"), pending_packets[repeated].packet);
    second.add_header(str("WWW-Authenticate"), str("Digest realm=\"pbx\",nonce=\"n2\""));
    second.peer = ip_port(local, peer_port);
    EXPECT_FALSE(message_repetition(second, str("udp")));
}

// A qop challenge answered for a call port's request is handed to that
// port, so that its dialog's later requests go out pre-authorised.
TEST_F(SipSend, QopChallengeOfAPortsRequestIsKeptByThePort) {
    static int stored_port;
    static std::string stored_nonce, stored_header;
    stored_port = -1;
    auto saved = sip_hooks.port_store_challenge;
    sip_hooks.port_store_challenge = [](int port, const str&, const stored_challenge& c) {
        stored_port = port;
        stored_nonce = S(c.nonce);
        stored_header = S(c.header);
    };
    sip_message invite = bye("sip:pbx@127.0.0.1:" + std::to_string(peer_port));
    invite.method = m_invite;
    invite.cseq_method = m_invite;
    invite.auth_user = str("alice");
    invite.auth_password = str("secret");
    invite.port_index = 17;
    send_packet(invite);
    ASSERT_FALSE(peer_receives().empty());
    sip_message challenge(407, str("Proxy Authentication Required"), pending_packets[only_packet()].packet);
    challenge.add_header(str("Proxy-Authenticate"), str("Digest realm=\"pbx\",nonce=\"q1\",qop=\"auth\""));
    challenge.peer = ip_port(local, peer_port);
    EXPECT_TRUE(message_repetition(challenge, str("udp")));
    sip_hooks.port_store_challenge = saved;
    EXPECT_EQ(stored_port, 17);
    EXPECT_EQ(stored_nonce, "q1");
    EXPECT_EQ(stored_header, "Proxy-Authorization");
    while (!peer_receives(50).empty()) {
    }
}

TEST(SipRouting, RecordOrderAndFieldReaders) {
    std::vector<str> sorted = sort_dns_records(str("20 0 a\n10 70 b\n10 5 c\n"), false);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(S(sorted[0]), "10 5 c");
    EXPECT_EQ(S(sorted[1]), "10 70 b");
    EXPECT_EQ(S(sorted[2]), "20 0 a");
    for (int i = 0; i < 20; i++) {
        std::vector<str> srv = sort_dns_records(str("20 0 x\n10 65535 y\n10 0 z"), true);
        EXPECT_EQ(S(srv[0]), "10 0 z");  // weight 0: the smallest key of its priority
        EXPECT_EQ(S(srv[2]), "20 0 x");
    }
    EXPECT_TRUE(naptr_has_sip_service(str("SIP+D2U")));
    EXPECT_TRUE(naptr_has_sip_service(str("E2U+sip")));
    EXPECT_FALSE(naptr_has_sip_service(str("E2U+mailto")));
    naptr_flags f = parse_naptr_flags(str("uS"));
    EXPECT_TRUE(f.u && f.s && !f.a && !f.p);
    EXPECT_TRUE(is_ipv4_text(str("192.0.2.1")));
    EXPECT_FALSE(is_ipv4_text(str("192.0.2")));
    EXPECT_TRUE(is_ipv6_text(str("2001:db8::1")));
    EXPECT_FALSE(is_ipv6_text(str("example.com")));
}

}  // namespace
