// Tests of the front doors: which responses reach a call port and which end
// its call (also the 408 of a timed-out request), requests of a port's
// dialog, the answers to new INVITEs and to requests outside any dialog,
// the To tags and the loop check, the processor-load refusal, the socket
// and outbound proxy a new call's port sends by, and what
// registrations and trunks change: the TLS flow of a registration, requests
// on a registration's Call-ID, OPTIONS from registered devices, the trunk
// challenge of a MESSAGE and the registration a MESSAGE names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "callport/media_load.h"
#include "callport/sip_frontdoor.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "registrar/reg_in.h"
#include "registrar/trunk.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"
#include "tests/bus/bus_texts.h"
#include "tests/callport/port_wire_fixture.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

namespace {

const str local = parse_ip_adr(str("127.0.0.1"));

class FrontDoor : public port_wire_test {
protected:
    FrontDoor() : port_wire_test("udp:931") {}

    void SetUp() override {
        port_wire_test::SetUp();
        clear_registrar();
    }
    void TearDown() override {
        reset_media_load();
        clear_registrar();
        port_wire_test::TearDown();
    }
    static void clear_registrar() {
        reg_ins.clear();
        ipadr2regs.clear();
        sip_connections.clear();
        srvtrunks.clear();
        trunk::index_hash.clear();
    }
    // A registration record made from the source over the transport.
    static reg_in& add_registration(const std::string& call_id, int transport, const ip_port& source,
                                    const str& socket_key, const char* from) {
        reg_in& r = reg_ins[T(call_id)];
        r.call_id = T(call_id);
        r.transport = transport;
        r.source = source;
        r.socket_key = socket_key;
        r.from = str(from);
        r.confirmed = true;
        r.unchallenged_left = 5;
        ipadr2regs.add(transport_address_key(transport, source), T(call_id));
        return r;
    }
    static reg_in& record(const std::string& call_id) { return reg_ins[T(call_id)]; }
    // Every port is taken by a call of its own, so none is left for a new one.
    static void take_every_port() {
        for (int i = 0; i < call_port_count; i++) {
            call_ports[i].in_use = true;
            call_ports[i].call_id = T("busy-" + std::to_string(i));
        }
    }
    // A port in use for an outgoing call: its tag stands in the From.
    call_port& open_port(int n, const std::string& call_id) {
        call_port& p = call_ports[n];
        p.in_use = true;
        p.call_id = T(call_id);
        p.local_tag = str("own-tag");
        p.remote_tag = str("peer-tag");
        call_port_map.insert({p.call_id, n});
        return p;
    }
    std::string peer_receives(int wait_ms = 200) { return udp_receive(peer, wait_ms); }
    sip_message request(const str& method, const std::string& call_id) {
        sip_message m(method, name_addr(str("<sip:a@127.0.0.1>;tag=p1")), name_addr(str("<sip:pbx@127.0.0.1>")),
                      T(call_id), method);
        m.request_uri.assign(str("sip:pbx@127.0.0.1"));
        m.cseq = 1;
        m.peer = ip_port(local, peer_port);
        m.transport = 1;
        m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-fd"));
        return m;
    }
    sip_message response(int status, const char* reason, const str& cseq_method, int port,
                         const std::string& call_id = "call-fd") {
        sip_message m(m_invite, name_addr(str("<sip:pbx@127.0.0.1>;tag=own-tag")),
                      name_addr(str("<sip:b@127.0.0.1>;tag=peer-tag")), T(call_id), cseq_method);
        m.add_via(str("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-out"));
        m.port_index = port;
        sip_message r(status, str(reason), m);
        return r;
    }
    // DialogEND for the port follows its DialogHangup.
    static bool dialog_ended(int port) {
        std::string end = "<sns:DialogEND><Call-ID>" + std::to_string(port) + "</Call-ID></sns:DialogEND>";
        std::vector<str> texts = ctrl_queue_texts();
        for (size_t i = 0; i < texts.size(); i++)
            if (S(texts[i]).find(end) != std::string::npos)
                return i > 0 && S(texts[i - 1]).find("<sns:DialogHangup>") != std::string::npos;
        return false;
    }
    static std::vector<std::string> hangups() {
        std::vector<std::string> out;
        for (const str& text : ctrl_queue_texts()) {
            std::string t = S(text);
            size_t at = t.find("<sns:DialogHangup>");
            if (at != std::string::npos) out.push_back(t.substr(at, t.find("</sns:DialogHangup>") - at));
        }
        return out;
    }
};

TEST_F(FrontDoor, ResponsesReachThePortAndFinalOnesEndTheCall) {
    struct row {
        int status;
        const char* reason;
        str method;
        bool connected;
        bool reaches_port;
        bool ends_call;
        const char* log;  // the log line of the end, when it ends
    };
    const row rows[] = {
        {100, "Trying", m_invite, false, false, false, ""},
        {180, "Ringing", m_invite, false, true, false, ""},
        {200, "Ok", m_invite, false, true, false, ""},
        {486, "Busy Here", m_invite, false, true, true, "5 INVITE Response 486 Busy Here: Terminate call-fd"},
        {408, "Request Timeout", m_invite, false, true, true,
         "5 INVITE Response 408 Request Timeout: Terminate call-fd"},
        {491, "Request Pending", m_invite, true, true, false, ""},
        {200, "Ok", m_bye, true, true, true, "5 BYE Response: Terminate call-fd"},
        {481, "Call/Transaction Does Not Exist", m_bye, true, true, true, "5 BYE Response: Terminate call-fd"},
        {180, "Ringing", m_bye, true, true, false, ""},
        {100, "Trying", m_bye, true, false, false, ""},
        // A REGISTER answer that no trunk's registration owns goes on like others.
        {401, "Unauthorized", m_register, true, true, false, ""},
        {603, "Decline", m_info, false, true, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + S(r.method));
        reset_call_ports();
        clear_bus_queues();
        clear_log();
        call_port& port = open_port(7, "call-fd");
        port.hangup_reason = str("busy");
        port.invite_time = rtimestamp(rtimestamp::current().value - 3000000000LL);
        rtimestamp asked = rtimestamp::current();
        port.request_time = rtimestamp(asked.value - 40000000LL);  // a BYE 40 ms ago
        if (r.connected) port.connect_time = rtimestamp::current();
        sip_message m = response(r.status, r.reason, r.method, 7);
        travel_backward(m);
        EXPECT_EQ(port.responses_matched, r.reaches_port ? 1 : 0);
        if (r.reaches_port) {
            EXPECT_EQ(port.last_response_status, r.status);
        }
        EXPECT_EQ(port.in_use, !r.ends_call);
        std::vector<std::string> posted = hangups();
        if (!r.ends_call) {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(count_logged("Terminate"), 0) << log_text();
            continue;
        }
        EXPECT_TRUE(was_logged(r.log)) << log_text();
        EXPECT_EQ(call_port_map.count("call-fd"), 0u);
        EXPECT_TRUE(dialog_ended(7));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].find("<Call-ID>7</Call-ID><Reason>busy</Reason><Report>VQSessionReport: CallTerm"),
                  std::string::npos)
            << posted[0];
        // Only the end of a BYE reports the time the BYE took.
        size_t sdd = posted[0].find(" SDD=");
        if (r.method == m_bye) {
            ASSERT_NE(sdd, std::string::npos) << posted[0];
            // 40 ms and what the answer's handling took since, rounded.
            int since_ms = rtimestamp::current().ms_since(asked);
            int reported = std::stoi(posted[0].substr(sdd + 5));
            EXPECT_GE(reported, 40) << posted[0];
            EXPECT_LE(reported, 40 + since_ms + 1) << posted[0];
        } else {
            EXPECT_EQ(sdd, std::string::npos) << posted[0];
        }
    }
}

TEST_F(FrontDoor, ResponsesThatFitNoPortAreDroppedQuietly) {
    call_port& port = open_port(3, "call-fd");
    std::vector<sip_message> drops;
    drops.push_back(response(486, "Busy Here", m_invite, -1));
    drops.push_back(response(486, "Busy Here", m_invite, 512));
    drops.push_back(response(486, "Busy Here", m_invite, 4));  // a port not in use
    // A port released and given to another call since the request went out.
    drops.push_back(response(486, "Busy Here", m_invite, 3, "an-older-call"));
    sip_message no_via = response(486, "Busy Here", m_invite, 3);
    no_via.via.clear();
    drops.push_back(no_via);
    for (sip_message& m : drops) travel_backward(m);
    EXPECT_EQ(port.responses_matched, 0);
    EXPECT_TRUE(port.in_use);
    EXPECT_EQ(call_ports[4].responses_matched, 0);
    EXPECT_TRUE(hangups().empty());
    EXPECT_EQ(count_logged("Terminate"), 0) << log_text();
}

TEST_F(FrontDoor, TimedOutRequestsEndTheirPortThroughTheMadeUp408) {
    call_port& port = open_port(9, "call-timeout");
    port.hangup_reason = str("timeout");
    auto add_pending = [&](const str& method) {
        sip_message sent(method, name_addr(str("<sip:pbx@127.0.0.1>;tag=own-tag")), name_addr(str("<sip:b@127.0.0.1>")),
                         str("call-timeout"), method);
        sent.add_via(str("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-t"));
        sent.port_index = 9;
        auto [number, entry] = pending_packet_new(sent.call_id);
        entry->packet = sent;
        return number;
    };
    // A connected call is not ended by a timed-out re-INVITE ...
    port.connect_time = rtimestamp::current();
    pending_packet_timeout(add_pending(m_invite));
    EXPECT_EQ(port.last_response_status, 408);
    EXPECT_TRUE(port.in_use);
    // ... but by a timed-out BYE.
    pending_packet_timeout(add_pending(m_bye));
    EXPECT_FALSE(port.in_use);
    std::vector<std::string> posted = hangups();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("<Reason>timeout</Reason>"), std::string::npos) << posted[0];
    EXPECT_TRUE(pending_packets.empty());
}

TEST_F(FrontDoor, RequestsOfAPortGoToItAndByeEndsTheCall) {
    struct row {
        str method;
        int state_code;  // the status the port answers its INVITE with
        bool challenged;
        bool ends_call;
        const char* reason;  // of the DialogHangup posted
        const char* answer;  // the first line the peer gets; empty none
    };
    const row rows[] = {
        {m_bye, 200, false, true, "bye", "SIP/2.0 200 Ok"},
        // A BYE without valid credentials is challenged and ends nothing.
        {m_bye, 200, true, false, "", "SIP/2.0 401 "},
        {m_ack, 486, false, true, "reject", ""},  // the ACK of a refusal
        {m_ack, 200, false, false, "", ""},
        {m_info, 200, false, false, "", "SIP/2.0 200 Ok"},
        {m_invite, 200, false, false, "", "SIP/2.0 200 "},  // a re-INVITE
    };
    for (const row& r : rows) {
        SCOPED_TRACE(S(r.method) + (r.challenged ? " challenged" : ""));
        reset_call_ports();
        clear_bus_queues();
        call_port& port = open_port(5, "call-in");
        call_port_dialog& d = port_dialog(5);
        d.state_code = r.state_code;
        d.state_given = true;
        d.policy_received = true;
        port.incoming = true;
        port.invite_handled = true;
        port.codec_preference = {codec_ulaw, codec_dtmf};
        if (r.challenged) {
            d.username = str("a");
            d.password = str("secret");
            d.realm = str("127.0.0.1");
            d.challenge_bye = true;
            d.challenge_other = true;
        }
        port.sent_trying = true;
        sip_message m = request(r.method, "call-in");
        m.from.set_tag(str("peer-tag"));
        m.to.set_tag(str("own-tag"));
        m.port_index = 5;
        travel_forward(m, str());
        EXPECT_EQ(port.requests_processed, 1);
        EXPECT_EQ(S(port.last_request_method), S(r.method));
        EXPECT_EQ(S(m.to.get_tag()), "own-tag");
        EXPECT_EQ(port.in_use, !r.ends_call);
        std::vector<std::string> posted = hangups();
        if (r.ends_call) {
            ASSERT_EQ(posted.size(), 1u) << "one DialogHangup, not one from the port and one from the front door";
            EXPECT_NE(posted[0].find(std::string("<Call-ID>5</Call-ID><Reason>") + r.reason + "</Reason>"),
                      std::string::npos)
                << posted[0];
            EXPECT_TRUE(dialog_ended(5));
        } else {
            EXPECT_TRUE(posted.empty());
        }
        std::string got = peer_receives(r.answer[0] ? 500 : 20);
        if (r.answer[0])
            EXPECT_EQ(got.rfind(r.answer, 0), 0u) << got;
        else
            EXPECT_TRUE(got.empty()) << got;
    }
}

// Each request that reaches a port may get its own 100 Trying: the INVITE
// that answers a challenge, even on the CSeq of the one challenged, is a
// new transaction and would otherwise wait without a provisional answer.
TEST_F(FrontDoor, EveryRequestOfAPortMayGetItsOwnTrying) {
    call_port& port = open_port(7, "call-trying");
    port.incoming = true;
    port_dialog(7).policy_asked = true;  // the policy of the first INVITE is still awaited
    port.sent_trying = true;             // ... which got its 100 Trying
    sip_message m = request(m_invite, "call-trying");
    m.from.set_tag(str("peer-tag"));
    m.add_contact(str("<sip:a@127.0.0.1>"));
    m.via.clear();
    m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-with-credentials"));
    m.add_header(str("Authorization"), str("Digest username=\"a\", realm=\"127.0.0.1\", nonce=\"n\", "
                                           "uri=\"sip:pbx@127.0.0.1\", response=\"0\""));
    travel_forward(m, str());
    EXPECT_EQ(m.port_index, 7);
    std::string got = peer_receives(500);
    EXPECT_EQ(got.rfind("SIP/2.0 100 Trying\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("branch=z9hG4bK-with-credentials"), std::string::npos) << got;
    EXPECT_TRUE(port.sent_trying);
}

TEST_F(FrontDoor, RequestsForNoneOfThePortsDialogsAreAnswered481) {
    // The Call-ID of a call with tags of nobody's dialog of it: 481, and
    // the port neither sees the request nor ends its call.
    struct row {
        str method;
        const char* from_tag;
        const char* to_tag;  // empty: none
    };
    const row rows[] = {
        {m_bye, "intruder", "own-tag"},     {m_bye, "peer-tag", "intruder"},  {m_bye, "peer-tag", ""},
        {m_invite, "intruder", "own-tag"},  {m_info, "peer-tag", "intruder"}, {m_refer, "intruder", "own-tag"},
        {m_notify, "peer-tag", "intruder"}, {m_ack, "intruder", "own-tag"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(S(r.method) + " from " + r.from_tag + " to " + r.to_tag);
        reset_call_ports();
        clear_bus_queues();
        call_port& port = open_port(5, "call-in");
        call_port_dialog& d = port_dialog(5);
        d.state_code = 200;
        d.state_given = true;
        d.policy_received = true;
        port.incoming = true;
        port.invite_handled = true;
        sip_message m = request(r.method, "call-in");
        m.from.set_tag(str(r.from_tag));
        m.to.set_tag(str(r.to_tag));
        m.add_contact(str("<sip:a@127.0.0.1>"));
        // The receive entry finds the port by either tag.
        m.port_index = find_port(m.call_id, m.to.get_tag(), m.from.get_tag());
        ASSERT_EQ(m.port_index, 5);
        travel_forward(m, str());
        EXPECT_EQ(port.requests_processed, 0);
        EXPECT_TRUE(port.in_use);
        EXPECT_TRUE(hangups().empty());
        std::string got = peer_receives(r.method == m_ack ? 20 : 500);
        if (r.method == m_ack)
            EXPECT_TRUE(got.empty()) << got;
        else
            EXPECT_EQ(got.rfind("SIP/2.0 481 Call/Transaction Does Not Exist\r\n", 0), 0u) << got;
    }
    // The early dialogs of a placed call are known by their responses' tags
    // before any is answered; an unknown tag is not.
    reset_call_ports();
    call_port& placed = open_port(6, "call-out");
    placed.remote_tag = str();
    placed.dialog_routes[str("fork-b")].hops = {name_addr(str("<sip:b@127.0.0.1>"))};
    port_dialog(6).state_given = true;
    for (const char* from_tag : {"fork-b", "fork-c", ""}) {
        sip_message m = request(m_notify, "call-out");
        m.from.set_tag(str(from_tag));
        m.to.set_tag(str("own-tag"));
        m.port_index = find_port(m.call_id, m.to.get_tag(), m.from.get_tag());
        travel_forward(m, str());
        std::string got = peer_receives(500);
        EXPECT_EQ(got.rfind(std::string(from_tag) == "fork-b" ? "SIP/2.0 200 " : "SIP/2.0 481 ", 0), 0u)
            << from_tag << ": " << got;
    }
}

TEST_F(FrontDoor, AnswersOutsideDialogs) {
    ctrl_write_registry(setting::out_of_dialog_options, str("true"), false);
    take_every_port();
    struct row {
        str method;
        std::string content_type;
        bool with_contact;
        bool with_to_tag;
        const char* start;
    };
    const row rows[] = {
        {m_invite, "", false, false, "SIP/2.0 400 Bad Request"},
        {m_invite, "", true, true, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {m_invite, "", true, false, "SIP/2.0 503 Service Unavailable"},  // no port takes a call
        {m_publish, "", false, false, "SIP/2.0 501 Not Supported"},
        {m_refer, "", false, false, "SIP/2.0 501 Not Supported"},
        {str("FOO"), "", false, false, "SIP/2.0 501 Not Supported"},
        {m_bye, "", false, false, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {m_cancel, "", false, false, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {m_notify, "", false, false, "SIP/2.0 404 Not Available"},
        {m_message, "x-pbx-config", false, false, "SIP/2.0 403 Authentication Required"},
        {m_message, "text/plain", false, false, "SIP/2.0 200 Ok"},
        {m_options, "", false, false, "SIP/2.0 200 Ok"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(S(r.method) + " " + r.content_type);
        sip_message m = request(r.method, "c-out-" + S(r.method));
        if (r.with_contact) m.add_contact(str("<sip:a@127.0.0.1>"));
        if (r.with_to_tag) m.to.set_tag(str("given"));
        if (!r.content_type.empty()) {
            m.content_type = T(r.content_type);
            m.other_bodies.push_back(str("hello"));
        }
        travel_forward(m, str());
        std::string got = peer_receives();
        EXPECT_EQ(got.substr(0, std::string(r.start).size()), r.start) << got;
        if (r.method == m_options) {
            EXPECT_EQ(header_of(got, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
        }
    }
    EXPECT_TRUE(was_logged("3 No call ports: Not accepting more calls")) << log_text();
    // Only the plain MESSAGE went to the control side.
    std::vector<str> posted = ctrl_queue_texts();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(S(posted[0]).find("<sns:Message><From>&lt;sip:a@127.0.0.1&gt;;tag=p1</From>"), std::string::npos)
        << S(posted[0]);
    EXPECT_NE(S(posted[0]).find("<Type>text/plain</Type><Body>hello</Body>"), std::string::npos) << S(posted[0]);

    // ACK and, by default, OPTIONS outside a dialog get no answer.
    ctrl_write_registry(setting::out_of_dialog_options, str("false"), false);
    for (const str& method : {m_ack, m_options}) {
        sip_message m = request(method, "c-quiet");
        travel_forward(m, str());
        EXPECT_TRUE(peer_receives(30).empty()) << S(method);
    }
}

TEST_F(FrontDoor, NewInvitesBeyondTheRateAreRefused) {
    ctrl_write_registry(setting::max_udp_invite, str("2"), false);
    take_every_port();
    std::vector<std::string> answers;
    for (int i = 0; i < 5; i++) {
        sip_message m = request(m_invite, "c-rate-" + std::to_string(i));
        m.add_contact(str("<sip:a@127.0.0.1>"));
        travel_forward(m, str());
        answers.push_back(peer_receives());
    }
    // Three admissions within the second (each refused for want of ports),
    // then the rate refuses.
    EXPECT_EQ(count_logged("No call ports"), 3) << log_text();
    EXPECT_EQ(count_logged("DoS protection: Not accepting more calls"), 2) << log_text();
    for (const std::string& a : answers) EXPECT_EQ(a.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << a;
    // In-dialog INVITEs are never counted.
    open_port(2, "c-rate-dialog");
    for (int i = 0; i < 4; i++) {
        sip_message m = request(m_invite, "c-rate-dialog");
        m.from.set_tag(str("peer-tag"));
        m.to.set_tag(str("own-tag"));
        m.port_index = 2;
        travel_forward(m, str());
    }
    EXPECT_EQ(call_ports[2].requests_processed, 4);
}

TEST_F(FrontDoor, ProcessorLoadRefusesNewCalls) {
    // 75 percent: 30 ms of work, 10 ms of waiting.
    rtimestamp start(1000000000LL);
    performance_statistics(start, rtimestamp(start.value + 40000000LL), 30000000LL);
    ASSERT_EQ(media_load().load, 75);
    for (const char* limit : {"100", "0", "", "75"}) {
        ctrl_write_registry(setting::performance_limit, str(limit), false);
        EXPECT_FALSE(cpu_limit_exceeded()) << limit;
    }
    EXPECT_TRUE(ctrl_queue_texts().empty());
    ctrl_write_registry(setting::performance_limit, str("50"), false);
    sip_message m = request(m_invite, "c-cpu");
    m.add_contact(str("<sip:a@127.0.0.1>"));
    travel_forward(m, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_TRUE(was_logged("2 CPU usage 75 exceeded limit 50, rejecting incoming call")) << log_text();
    EXPECT_TRUE(was_logged("3 CPU limit: Not accepting more calls")) << log_text();
    std::vector<str> posted = ctrl_queue_texts();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(S(posted[0]).find("<sns:AdminEmail><Type>email_cpu_limit</Type><Subject>CPU Limit</Subject><Body>CPU "
                                "meter shows 75, which is over the threshold of 50. Therefore, a new call has been "
                                "rejected</Body></sns:AdminEmail>"),
              std::string::npos)
        << S(posted[0]);
    // An emergency call is let through all the same.
    sip_message emergency = request(m_invite, "c-cpu-911");
    emergency.request_uri.assign(str("sip:911@127.0.0.1"));
    emergency.add_contact(str("<sip:a@127.0.0.1>"));
    clear_log();
    travel_forward(emergency, str());
    EXPECT_EQ(count_logged("CPU"), 0) << log_text();
    EXPECT_GE(emergency.port_index, 0) << "the call got its port";
}

TEST_F(FrontDoor, ToTagsAndTheSystemsOwnInvitesComingBack) {
    take_every_port();
    // The tag of a Request-URI and Call-ID is always the same.
    sip_message options = request(m_options, "c-tag-1");
    travel_forward(options, str());
    str tag = options.to.get_tag();
    EXPECT_EQ(tag.length(), 10);
    EXPECT_EQ(tag.trim(str("0123456789abcdef")).length(), 0) << S(tag) << " is hex digits";
    sip_message same = request(m_options, "c-tag-1"), other = request(m_options, "c-tag-2");
    travel_forward(same, str());
    travel_forward(other, str());
    EXPECT_EQ(S(same.to.get_tag()), S(tag));
    EXPECT_NE(S(other.to.get_tag()), S(tag)) << "another Call-ID, another tag";
    sip_message info = request(m_info, "c-tag-1");
    travel_forward(info, str());
    EXPECT_TRUE(info.to.get_tag().empty()) << "other methods keep an empty To tag";
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 501 Not Supported\r\n", 0), 0u);

    // An INVITE whose From tag is an outgoing call's own tag is a loop.
    call_port& outgoing = open_port(11, "c-loop");
    auto invite = [&](const char* from_tag) {
        sip_message m = request(m_invite, "c-loop");
        m.from.set_tag(str(from_tag));
        m.add_contact(str("<sip:a@127.0.0.1>"));
        return m;
    };
    sip_message loop = invite("own-tag");
    travel_forward(loop, str());
    std::string got = peer_receives();
    EXPECT_EQ(got.rfind("SIP/2.0 482 Loop Detected\r\n", 0), 0u) << got;
    EXPECT_NE(header_of(got, "To").find(";tag="), std::string::npos) << got;
    EXPECT_EQ(count_logged("Loop"), 0) << "the loop answer is not logged";
    // Without loop detection it is a new call, here refused for want of ports.
    ctrl_write_registry(setting::loop_detection, str("false"), false);
    sip_message again = invite("own-tag");
    travel_forward(again, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 503 Service Unavailable", 0), 0u);

    // A challenged INVITE sent again goes to the port of its dialog.
    sip_message repeated = invite("peer-tag");
    travel_forward(repeated, str());
    EXPECT_TRUE(was_logged("8 Tagging request with existing tag")) << log_text();
    EXPECT_EQ(S(repeated.to.get_tag()), "own-tag");
    EXPECT_EQ(outgoing.requests_processed, 1);

    // A CANCEL without To tag takes its port's tag.
    sip_message cancel = request(m_cancel, "c-loop");
    cancel.from.set_tag(str("peer-tag"));
    cancel.port_index = 11;
    travel_forward(cancel, str());
    EXPECT_EQ(S(cancel.to.get_tag()), "own-tag");
    EXPECT_EQ(S(outgoing.last_request_method), "CANCEL");
}

// A new call's port keeps the socket the INVITE came in on and sends its own
// requests where the caller's come from when its Contact may not reach it:
// over a stream connection that carries the caller's registration, or over
// UDP from another address than its Via names.
TEST_F(FrontDoor, NewCallsLeaveByTheWayTheCallerCame) {
    const ip_port caller(local, 5072);
    const str flow = caller.to_text();
    struct row {
        const char* name;
        int transport;
        const char* socket_key;
        const char* received;
        bool registered;  // the connection carries a registration
        const char* proxy;
        const char* logged;
    };
    const row rows[] = {
        {"UDP whose Via names the sender", 1, "udp:931", "", false, "", ""},
        {"UDP from another address than the Via", 1, "udp:931", "127.0.0.1", false, "sip:127.0.0.1:5072;transport=udp",
         "8 Using outbound proxy sip:127.0.0.1:5072;transport=udp because UDP packet source did not match the via "
         "header"},
        {"TCP on the connection of a registration", 2, "127.0.0.1:5072", "127.0.0.1", true,
         "sip:127.0.0.1:5072;transport=tcp",
         "9 Using outbound proxy sip:127.0.0.1:5072;transport=tcp because of flow-label"},
        {"TLS on the connection of a registration", 3, "127.0.0.1:5072", "", true, "sip:127.0.0.1:5072;transport=tls",
         "9 Using outbound proxy sip:127.0.0.1:5072;transport=tls because of flow-label"},
        {"TCP on a connection without registration", 2, "127.0.0.1:5072", "127.0.0.1", false, "", ""},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_registrar();
        clear_log();
        if (r.transport != 1) {
            sip_connection& c = sip_connections[flow];
            c.conn_key = flow;
            c.tls_on = r.transport == 3;
            // A key whose registration is gone is passed over.
            c.registration_keys.push_back(str("reg-gone"));
            if (r.registered) {
                add_registration("reg-flow", r.transport, caller, flow, "<sip:701@pbx.example>");
                c.registration_keys.push_back(str("reg-flow"));
            }
        }
        sip_message m = request(m_invite, "c-flow-" + std::to_string(n++));
        m.add_contact(str("<sip:a@127.0.0.77:9>"));
        m.transport = r.transport;
        m.peer = caller;
        m.socket_key = str(r.socket_key);
        m.received = str(r.received);
        travel_forward(m, str());
        ASSERT_TRUE(is_call_port(m.port_index));
        const call_port& port = call_ports[m.port_index];
        EXPECT_EQ(S(port.socket_key), r.socket_key);
        EXPECT_EQ(S(port.outbound_proxy), r.proxy);
        EXPECT_EQ(port.always_use_proxy, r.proxy[0] != 0);
        EXPECT_EQ(count_logged("Using outbound proxy"), r.logged[0] ? 1 : 0) << log_text();
        if (r.logged[0]) {
            EXPECT_TRUE(was_logged(r.logged)) << log_text();
        }
    }
}

TEST_F(FrontDoor, TlsFlowOfARegistrationAuthenticatesItsDevice) {
    const ip_port device(local, 5071);
    const str flow = device.to_text();
    struct row {
        const char* name;
        void (*change)(sip_message&, const str& flow);
        bool authenticated;
    };
    const row rows[] = {
        {"the registration's own flow", [](sip_message&, const str&) {}, true},
        {"the preferred identity stands for the From",
         [](sip_message& m, const str&) {
             m.from = name_addr(str("<sip:anyone@pbx.example>;tag=p1"));
             m.add_header(str("P-Preferred-Identity"), str("<sip:701@pbx.example>"));
         },
         true},
        {"an empty preferred identity leaves the From",
         [](sip_message& m, const str&) { m.add_header(str("P-Preferred-Identity"), str(" ")); }, true},
        {"a preferred identity of another user",
         [](sip_message& m, const str&) { m.add_header(str("P-Preferred-Identity"), str("<sip:702@pbx.example>")); },
         false},
        {"another user's From",
         [](sip_message& m, const str&) { m.from = name_addr(str("<sip:702@pbx.example>;tag=p1")); }, false},
        {"a tunnel frame claiming TLS from the device",
         [](sip_message& m, const str& f) { m.socket_key = str("t:") + f; }, false},
        {"UDP from the device's address and port",
         [](sip_message& m, const str&) {
             m.transport = 1;
             m.socket_key = str("udp:931");
         },
         false},
        {"TCP on the same connection key", [](sip_message& m, const str&) { m.transport = 2; }, false},
        {"a connection that carries no TLS", [](sip_message&, const str& f) { sip_connections[f].tls_on = false; },
         false},
        {"no live connection", [](sip_message&, const str& f) { sip_connections.erase(f); }, false},
        {"a registration not yet confirmed", [](sip_message&, const str&) { record("reg-tls").confirmed = false; },
         false},
        {"a registration that lets nothing through unchallenged",
         [](sip_message&, const str&) { record("reg-tls").unchallenged_left = 0; }, false},
        {"a registration made over another connection",
         [](sip_message&, const str&) { record("reg-tls").socket_key = str("127.0.0.1:5099"); }, false},
        {"a registration made over UDP", [](sip_message&, const str&) { record("reg-tls").transport = 1; }, false},
        {"an index entry whose record is gone", [](sip_message&, const str&) { reg_ins.erase(str("reg-tls")); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_registrar();
        clear_log();
        sip_connection& c = sip_connections[flow];
        c.conn_key = flow;
        c.tls_on = true;
        add_registration("reg-tls", 3, device, flow, "<sip:701@pbx.example>;tag=r1");
        // An ACK outside any dialog: nothing is answered, only the mark counts.
        sip_message m = request(m_ack, "c-tls");
        m.from = name_addr(str("<sip:701@pbx.example>;tag=p1"));
        m.transport = 3;
        m.peer = device;
        m.socket_key = flow;
        r.change(m, flow);
        travel_forward(m, str());
        EXPECT_EQ(m.authenticated, r.authenticated);
        EXPECT_EQ(count_logged("Packet authenticated by transport layer"), r.authenticated ? 1 : 0) << log_text();
        if (r.authenticated) {
            EXPECT_TRUE(was_logged("8 Packet authenticated by transport layer"));
        }
    }

    // A second registration under the same flow key that fits: the search
    // goes on past the one that does not.
    clear_registrar();
    sip_connections[flow].tls_on = true;
    add_registration("reg-other", 3, device, flow, "<sip:702@pbx.example>");
    add_registration("reg-tls", 3, device, flow, "<sip:701@pbx.example>");
    sip_message m = request(m_ack, "c-tls-2");
    m.from = name_addr(str("<sip:701@pbx.example>;tag=p1"));
    m.transport = 3;
    m.peer = device;
    m.socket_key = flow;
    travel_forward(m, str());
    EXPECT_TRUE(m.authenticated);
    EXPECT_EQ(record("reg-tls").unchallenged_left, 5) << "the mark spends nothing of the registration";
}

TEST_F(FrontDoor, RequestsOnARegistrationsCallIdGoToTheRegistration) {
    const ip_port device(local, peer_port);
    struct row {
        const char* name;
        const char* event;  // of the registration
        str method;
        const char* content_type;
        const char* answer;
        bool tapi_posted;
    };
    const row rows[] = {
        {"TAPI of a TAPI subscription", "x-tapi", m_notify, "application/x-tapi", "SIP/2.0 200 Ok", true},
        {"another body of a TAPI subscription", "x-tapi", m_notify, "text/plain", "SIP/2.0 500 Not Implemented", false},
        {"TAPI on a plain registration", "", m_notify, "application/x-tapi", "SIP/2.0 500 Not Implemented", false},
        // Not the 200 of an instant message, nor the 404 of a stray NOTIFY.
        {"a MESSAGE on the Call-ID", "", m_message, "text/plain", "SIP/2.0 500 Not Implemented", false},
        {"an OPTIONS on the Call-ID", "", m_options, "", "SIP/2.0 500 Not Implemented", false},
        {"an INFO on the Call-ID", "x-tapi", m_info, "", "SIP/2.0 500 Not Implemented", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_registrar();
        clear_bus_queues();
        rare(add_registration("reg-sub", 1, device, key, "<sip:a@127.0.0.1>;tag=r1")).event = str(r.event);
        sip_message m = request(r.method, "reg-sub");
        m.to.set_tag(str("r-local"));
        if (*r.content_type) {
            m.content_type = str(r.content_type);
            m.other_bodies.push_back(str("Action: Drop\r\n"));
        }
        travel_forward(m, str());
        std::string got = peer_receives();
        EXPECT_EQ(got.substr(0, std::string(r.answer).size()), r.answer) << got;
        std::vector<std::string> tapi = posted_with("<sns:TAPI>");
        if (r.tapi_posted) {
            ASSERT_EQ(tapi.size(), 1u);
            EXPECT_NE(tapi[0].find("<Call-ID>reg-sub</Call-ID><State>Action: Drop\r\n</State>"), std::string::npos)
                << tapi[0];
        } else {
            EXPECT_TRUE(tapi.empty());
        }
        EXPECT_TRUE(posted_with("<sns:Message>").empty());
    }
}

TEST_F(FrontDoor, RegisteredDevicesGetOptionsAndTheirMessagesNameTheRegistration) {
    ctrl_write_registry(setting::out_of_dialog_options, str("false"), false);
    const ip_port device(local, peer_port);
    add_registration("reg-701", 1, device, key, "<sip:a@127.0.0.1>;tag=r1");

    // OPTIONS from the registered transport address is answered whatever
    // the setting says.
    sip_message options = request(m_options, "c-opt-1");
    travel_forward(options, str());
    std::string got = peer_receives();
    EXPECT_EQ(got.rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << got;
    EXPECT_EQ(header_of(got, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    // The same address from another port, or over another transport, is
    // another device; an index entry without its record is no registration.
    // (Any answer would reach the peer: it follows the Via.)
    sip_message other_port = request(m_options, "c-opt-2");
    other_port.peer = ip_port(local, peer_port + 1);
    travel_forward(other_port, str());
    EXPECT_TRUE(peer_receives(30).empty());
    sip_message stale = request(m_options, "c-opt-3");
    stale.peer = ip_port(local, 5999);
    ipadr2regs.add(transport_address_key(1, stale.peer), str("reg-gone"));
    travel_forward(stale, str());
    EXPECT_TRUE(peer_receives(30).empty());

    // A MESSAGE from the device names its registration; from elsewhere none.
    sip_message message = request(m_message, "c-im-1");
    message.content_type = str("text/plain");
    message.other_bodies.push_back(str("hi"));
    travel_forward(message, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    sip_message elsewhere = message;
    elsewhere.call_id = str("c-im-2");
    elsewhere.peer = ip_port(local, peer_port + 1);
    travel_forward(elsewhere, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    std::vector<std::string> posted = posted_with("<sns:Message>");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NE(posted[0].find("<Subject></Subject><Id>reg-701</Id></sns:Message>"), std::string::npos) << posted[0];
    EXPECT_NE(posted[1].find("<Subject></Subject><Id></Id></sns:Message>"), std::string::npos) << posted[1];
}

TEST_F(FrontDoor, MessagesFromATrunkAreChallengedWithItsCredentials) {
    trunk& carrier = srvtrunks[str("5")];
    carrier.name = str("5");
    carrier.username = str("carrier");
    carrier.password = str("s3cret");
    trunk::index_hash[str("ln5")] = str("5");
    auto message = [&](const std::string& call_id) {
        sip_message m = request(m_message, call_id);
        m.request_uri.assign(str("sip:pbx@PBX.Example.com;line=ln5"));
        m.content_type = str("text/plain");
        m.other_bodies.push_back(str("from the carrier"));
        return m;
    };

    sip_message first = message("c-trunk-1");
    travel_forward(first, str());
    std::string got = peer_receives();
    ASSERT_EQ(got.rfind("SIP/2.0 401 Authentication Required\r\n", 0), 0u) << got;
    std::string challenge = header_of(got, "WWW-Authenticate");
    EXPECT_EQ(challenge.rfind("Digest realm=\"pbx.example.com\",nonce=\"", 0), 0u) << challenge;
    EXPECT_TRUE(posted_with("<sns:Message>").empty()) << "a challenged MESSAGE goes no further";
    ASSERT_EQ(carrier.issued_nonces.size(), 1u);

    // Answered with the trunk's credentials it is taken.
    str nonce = *carrier.issued_nonces.begin();
    sip_message second = message("c-trunk-1");
    str uri = second.request_uri.text();
    str response = digest_response(nonce, str("carrier"), str("pbx.example.com"), str("s3cret"), m_message, uri, str(),
                                   str(), str());
    second.add_header(str("Authorization"), str("Digest username=\"carrier\",realm=\"pbx.example.com\",nonce=\"") +
                                                nonce + str("\",uri=\"") + uri + str("\",response=\"") + response +
                                                str("\""));
    travel_forward(second, str());
    got = peer_receives();
    EXPECT_EQ(got.rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << got;
    ASSERT_EQ(posted_with("<sns:Message>").size(), 1u);
    EXPECT_TRUE(carrier.issued_nonces.empty()) << "the nonce is spent";

    // A request already authenticated is not challenged again; a trunk
    // without a password could never answer, so its messages go on.
    clear_bus_queues();
    sip_message vouched = message("c-trunk-2");
    vouched.authenticated = true;
    travel_forward(vouched, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    carrier.password = str();
    sip_message open = message("c-trunk-3");
    travel_forward(open, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    EXPECT_EQ(posted_with("<sns:Message>").size(), 2u);
    EXPECT_TRUE(carrier.issued_nonces.empty());
}

}  // namespace
