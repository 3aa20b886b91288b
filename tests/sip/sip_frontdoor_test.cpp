// Tests of the front doors: which responses reach a call port and which end
// its call (also the 408 of a timed-out request), requests of a port's
// dialog, the answers to new INVITEs and to requests outside any dialog,
// the To tags and the loop check, and the processor-load refusal.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "tests/log_capture.h"
#include "server/rtp_thread.h"
#include "server/side_locks.h"
#include "sip/sip_frontdoor.h"
#include "sip/sip_ports.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"
#include "sip_test_util.h"

namespace {

const str local = parse_ip_adr(str("127.0.0.1"));

std::string header_of(const std::string& text, const std::string& name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

class FrontDoor : public logging_test {
protected:
    str key{"udp:931"};
    udp peer;
    int peer_port = 0;

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("FrontDoor", __LINE__);
        assign_setting_defaults();
        ctrl_write_registry(setting::max_udp_invite, str("0"), false);
        allocate_call_ports();
        reset_ports();
        pending_packets.clear();
        pending_packet_callids.clear();
        clear_bus_queues();
        ASSERT_TRUE(sip_udp_ports[key].bind(0, local, false));
        ASSERT_TRUE(peer.bind(0, local, false));
        peer_port = peer.get_local_port();
    }
    void TearDown() override {
        reset_ports();
        pending_packets.clear();
        pending_packet_callids.clear();
        clear_bus_queues();
        reset_media_load();
        sip_udp_ports.erase(key);
        srv_run_mutex.unlock("FrontDoor", __LINE__);
        logging_test::TearDown();
    }
    static void reset_ports() {
        call_port_map.clear();
        for (int i = 0; i < call_port_count; i++) {
            clear_call_port_dialog(i);
            call_ports[i] = call_port();
            call_ports[i].index = i;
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
    std::string peer_receives(int wait_ms = 200) {
        pollfd p{peer.get_socket(), POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return std::string();
        str data;
        ip_port from;
        peer.receive(data, from);
        return S(data);
    }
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
        {408, "Request Timeout", m_invite, false, true, true, "5 INVITE Response 408 Request Timeout: Terminate call-fd"},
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
        reset_ports();
        clear_bus_queues();
        clear_log();
        call_port& port = open_port(7, "call-fd");
        port.hangup_reason = str("busy");
        port.invite_time = rtimestamp(rtimestamp::current().value - 3000000000LL);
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
        EXPECT_EQ(call_port_map.count(str("call-fd")), 0u);
        EXPECT_TRUE(dialog_ended(7));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].find("<Call-ID>7</Call-ID><Reason>busy</Reason><Report>VQSessionReport: CallTerm"),
                  std::string::npos)
            << posted[0];
        // Only the end of a BYE stores the time from the INVITE.
        if (r.method == m_bye) {
            EXPECT_EQ(port.disposition_delay, 3);
        } else {
            EXPECT_EQ(port.disposition_delay, -1);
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
        sip_message sent(method, name_addr(str("<sip:pbx@127.0.0.1>;tag=own-tag")),
                         name_addr(str("<sip:b@127.0.0.1>")), str("call-timeout"), method);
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
    };
    const row rows[] = {
        {m_bye, 200, false, true},
        {m_bye, 200, true, false},  // a BYE without valid credentials
        {m_ack, 486, false, true},  // the ACK of a refusal
        {m_ack, 200, false, false},
        {m_info, 200, false, false},
        {m_invite, 200, false, false},  // re-INVITE
    };
    for (const row& r : rows) {
        SCOPED_TRACE(S(r.method) + (r.challenged ? " challenged" : ""));
        reset_ports();
        clear_bus_queues();
        call_port& port = open_port(5, "call-in");
        port_dialog(5).state_code = r.state_code;
        port_dialog(5).last_request_challenged = r.challenged;
        port.sent_trying = true;
        sip_message m = request(r.method, "call-in");
        m.from.set_tag(str("peer-tag"));
        m.port_index = 5;
        travel_forward(m, str());
        EXPECT_EQ(port.requests_processed, 1);
        EXPECT_EQ(S(port.last_request_method), S(r.method));
        EXPECT_FALSE(port.sent_trying);
        EXPECT_EQ(S(m.to.get_tag()), "own-tag");
        EXPECT_EQ(port.in_use, !r.ends_call);
        std::vector<std::string> posted = hangups();
        if (r.ends_call) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_NE(posted[0].find("<Call-ID>5</Call-ID><Reason>reject</Reason>"), std::string::npos);
            EXPECT_TRUE(dialog_ended(5));
        } else {
            EXPECT_TRUE(posted.empty());
        }
        EXPECT_TRUE(peer_receives(20).empty()) << "the port answers, not the front door";
    }
}

TEST_F(FrontDoor, AnswersOutsideDialogs) {
    ctrl_write_registry(setting::out_of_dialog_options, str("true"), false);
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
        m.port_index = 2;
        travel_forward(m, str());
    }
    EXPECT_EQ(call_ports[2].requests_processed, 4);
}

TEST_F(FrontDoor, ProcessorLoadRefusesNewCalls) {
    // 75 percent: 30 ms of work, 10 ms of waiting.
    rtimestamp start(1000000000LL);
    performance_statistics(start, rtimestamp(start.value + 30000000LL), rtimestamp(start.value + 40000000LL));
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
}

TEST_F(FrontDoor, ToTagsAndTheSystemsOwnInvitesComingBack) {
    // The tag of a Request-URI and Call-ID is always the same.
    sip_message options = request(m_options, "c-tag-1");
    travel_forward(options, str());
    EXPECT_EQ(S(options.to.get_tag()), "897f241268");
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
    cancel.port_index = 11;
    travel_forward(cancel, str());
    EXPECT_EQ(S(cancel.to.get_tag()), "own-tag");
    EXPECT_EQ(S(outgoing.last_request_method), "CANCEL");
}

}  // namespace
