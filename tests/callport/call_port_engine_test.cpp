// Tests of the dialog engine of a call port where the sipp scenarios cannot
// look: the final answer of a ringing call that the media side ends, what
// counts as a successful authentication, a CANCEL after the answer, the
// flow a caller authenticated on, the answer to the port's own re-INVITE,
// repeated INVITE answers, the RAck of a PRACK, the codec negotiation, what
// the release of a port ends for the ports joined to it, the mail about
// one-sided media at a BYE, and the SRTP stream after refused re-INVITEs,
// a hold and a resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_trace.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/port_dialog_setup_handlers.h"
#include "callport/rtp_receive.h"
#include "callport/sip_frontdoor.h"
#include "core/constant_strings.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "provisioning/definitions.h"
#include "registrar/trunk.h"
#include "registrar/trunk_identification.h"
#include "registrar/trunks.h"
#include "security/srtp.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"
#include "tests/callport/port_wire_fixture.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

namespace {

const str engine_local = parse_ip_adr(str("127.0.0.1"));

class Engine : public port_wire_test {
protected:
    Engine() : port_wire_test("udp:932") {}
    std::string peer_uri() const { return "<sip:b@127.0.0.1:" + std::to_string(peer_port) + ">"; }
    sip_message request(const str& method, uint32_t cseq, int from_port = 0) {
        sip_message m(method, name_addr(str("<sip:a@127.0.0.1>;tag=peer-tag")),
                      name_addr(str("<sip:pbx@127.0.0.1>;tag=own-tag")), str("call-e"), method);
        m.request_uri.assign(str("sip:pbx@127.0.0.1"));
        m.cseq = cseq;
        m.peer = ip_port(engine_local, from_port ? from_port : peer_port);
        m.transport = 1;
        m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-e" + std::to_string(cseq) +
                    S(method)));
        m.add_contact(T(peer_uri()));
        m.port_index = 5;
        return m;
    }
    // An incoming port whose caller's INVITE is held and whose state is known.
    call_port& incoming_port(int state_code) {
        call_port& p = call_ports[5];
        p.in_use = true;
        p.call_id = str("call-e");
        p.local_tag = str("own-tag");
        p.remote_tag = str("peer-tag");
        p.incoming = true;
        p.codec_preference = {codec_ulaw, codec_alaw, codec_dtmf};
        call_port_map.insert({p.call_id, 5});
        dialog_cseq_start(p.call_id, p.local_tag);
        call_port_dialog& d = port_dialog(5);
        d.policy_received = true;
        d.state_given = true;
        d.state_code = state_code;
        d.state_reason = str(state_code == 200 ? "Ok" : "Ringing");
        p.held_invite = request(m_invite, 1);
        p.has_held_invite = true;
        p.invite_handled = true;
        d.local_identity = p.held_invite.to;
        d.remote_identity = p.held_invite.from;
        p.dialog_routes[str("peer-tag")].hops = {name_addr(T(peer_uri()))};
        p.dialog_routes[str("peer-tag")].established = true;
        return p;
    }
    // An outgoing port towards the peer socket.
    // The outgoing port's call answered, with an audio line of its own to
    // offer again.
    call_port& answered_port_with_audio() {
        call_port& p = outgoing_port();
        send_invite(p);
        engine_match_response(p, answer_to(p, 200, "Ok", 1, m_invite));
        peer_gets();
        port_dialog(6).state_code = 200;
        p.offer_state = 2;  // the 200 answered the offer of the INVITE
        m_line audio;
        audio.media = m_line::m_audio;
        audio.port = str("4000");
        audio.protocol = m_line::m_rtp_avp;
        p.local_sdp.media.push_back(audio);
        return p;
    }
    call_port& outgoing_port() {
        call_port& p = call_ports[6];
        p.in_use = true;
        p.call_id = str("call-o");
        p.local_tag = str("own-tag");
        p.codec_preference = {codec_ulaw, codec_dtmf};
        call_port_map.insert({p.call_id, 6});
        dialog_cseq_start(p.call_id, p.local_tag);
        call_port_dialog& d = port_dialog(6);
        d.state_given = true;
        d.local_identity = name_addr(str("<sip:pbx@127.0.0.1>;tag=own-tag"));
        d.remote_identity = name_addr(str("<sip:b@127.0.0.1>"));
        p.dialog_routes[str()].hops = {name_addr(T(peer_uri()))};
        return p;
    }
    // What the peer socket receives within the wait, one text per datagram.
    std::vector<std::string> peer_gets(int wait_ms = 300) {
        std::vector<std::string> out;
        for (;;) {
            std::string text = udp_receive(peer, out.empty() ? wait_ms : 100);
            if (text.empty()) return out;
            out.push_back(text);
        }
    }
    static std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }
    static std::vector<std::string> first_lines(const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const std::string& t : texts) out.push_back(first_line(t));
        return out;
    }
    static int posted(const char* element) {
        int n = 0;
        for (const str& text : ctrl_queue_texts())
            if (S(text).find(std::string("<sns:") + element + ">") != std::string::npos) n++;
        return n;
    }
    // A response of the peer to what the port sent last of that method.
    sip_message answer_to(const call_port& p, int status, const char* reason, uint32_t cseq, const str& method) {
        sip_message sent = method == m_invite ? p.open_invite : p.open_request;
        sip_message r(status, str(reason), sent);
        r.cseq = cseq;
        r.cseq_method = method;
        r.to.set_tag(str("far-tag"));
        r.add_contact(T(peer_uri()));
        r.port_index = p.index;
        return r;
    }
};

TEST_F(Engine, ARingingCallEndedByTheMediaSideGetsAFinalAnswer) {
    struct row {
        int code;
        const char* reason;
        const char* answer;
    };
    const row rows[] = {
        {180, "nomedia", "SIP/2.0 480 Temporarily Unavailable"},  // media time-out
        {180, "resource", "SIP/2.0 500 Server Internal Error"},   // processor guard
        {183, "bye", "SIP/2.0 500 Server Internal Error"},        // reset
        {486, "bye", "SIP/2.0 486 Ringing"},                      // the control side's own code
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.reason);
        reset_call_ports();
        call_port& p = incoming_port(r.code);
        hangup_port(p, str(r.reason));
        std::vector<std::string> got = first_lines(peer_gets());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], r.answer);
    }
    // A second hang-up arms the forced clean-up, a third only logs.
    call_port& p = call_ports[5];
    hangup_port(p, str("bye"));
    EXPECT_TRUE(p.cleanup_timer.is_active());
    EXPECT_TRUE(was_logged("5 The call port 5 - 30 seconds callback set for force cleanup"));
    hangup_port(p, str("bye"));
    EXPECT_TRUE(was_logged("5 The call port 5 was already in the forced_cleanup state"));
    EXPECT_TRUE(peer_gets(50).empty());
}

TEST_F(Engine, OnlyAProvenCallerCountsAsAuthenticated) {
    rtimestamp now = rtimestamp::current();
    auto fail_once = [&] { authentication_result(now, engine_local, false, true, str("sip"), str(), str("x")); };
    call_port& p = incoming_port(180);
    fail_once();
    ASSERT_EQ(authentication_failures_size(), 1);
    // Requests and bodiless answers of a dialog prove nothing.
    sip_message info = request(m_info, 2);
    travel_forward(info, str());
    send_invite_response(p, 180, str("Ringing"), false);
    send_invite_response(p, 486, str("Busy Here"), false);
    EXPECT_EQ(authentication_failures_size(), 1) << "an attacker's failure count stays";
    peer_gets();

    // The account's trusted addresses do.
    reset_call_ports();
    call_port& q = incoming_port(180);
    q.invite_handled = false;
    port_dialog(5).trusted = str("127.0.0.0/8");
    port_dialog(5).username = str("a");
    port_dialog(5).password = str("secret");
    port_dialog(5).state_given = false;
    sip_message invite = request(m_invite, 2);
    travel_forward(invite, str());
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_TRUE(port_dialog(5).caller_authenticated);
}

TEST_F(Engine, AnAccountBoundToItsAddressesRefusesOtherSources) {
    call_port& q = incoming_port(180);
    q.invite_handled = false;
    peer_gets();
    port_dialog(5).trusted = str("10.0.0.0/8");
    port_dialog(5).username = str("a");
    port_dialog(5).password = str("secret");
    port_dialog(5).state_given = false;
    sip_message invite = request(m_invite, 2);
    travel_forward(invite, str());
    EXPECT_EQ(first_lines(peer_gets()), std::vector<std::string>{"SIP/2.0 403 Forbidden"}) << "refused, not challenged";
    EXPECT_FALSE(port_dialog(5).caller_authenticated);
    EXPECT_EQ(port_dialog(5).state_code, 403);
}

TEST_F(Engine, ACancelWhileTheStateIsPendingEndsTheWaitingInvite) {
    call_port& p = incoming_port(0);
    p.has_held_invite = false;
    p.invite_handled = false;
    call_port_dialog& d = port_dialog(5);
    d.state_given = false;
    d.state_requested = true;
    d.state_code = 0;
    sip_message invite = request(m_invite, 2);
    invite.to.set_tag(str());
    travel_forward(invite, str());
    peer_gets();
    ASSERT_EQ(p.state_held.size(), 1u);
    sip_message cancel = request(m_cancel, 2);
    cancel.via = invite.via;
    cancel.to.set_tag(str());
    travel_forward(cancel, str());
    EXPECT_EQ(first_lines(peer_gets()), (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 487 Request Terminated"}));
    EXPECT_TRUE(p.state_held.empty());
    EXPECT_TRUE(p.hangup_begun);
    EXPECT_EQ(posted("DialogHangup"), 1);
}

TEST_F(Engine, ACancelAfterTheAnswerLeavesTheCallUp) {
    call_port& p = incoming_port(200);
    p.connect_time = rtimestamp::current();
    sip_message cancel = request(m_cancel, 1);
    cancel.via = p.held_invite.via;
    travel_forward(cancel, str());
    EXPECT_EQ(first_lines(peer_gets()), std::vector<std::string>{"SIP/2.0 200 Ok"});
    EXPECT_TRUE(p.in_use);
    EXPECT_FALSE(p.hangup_begun);
    EXPECT_EQ(posted("DialogHangup"), 0);

    // Before the answer it ends the call: 200, then 487 for the INVITE.
    reset_call_ports();
    clear_bus_queues();
    call_port& q = incoming_port(180);
    // A CANCEL of another transaction (its branch is not the INVITE's)
    // cancels nothing.
    sip_message stranger = request(m_cancel, 1);
    travel_forward(stranger, str());
    EXPECT_EQ(first_lines(peer_gets()), std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"});
    EXPECT_EQ(port_dialog(5).state_code, 180);
    EXPECT_FALSE(q.hangup_begun);
    sip_message early = request(m_cancel, 1);
    early.via = q.held_invite.via;
    travel_forward(early, str());
    EXPECT_EQ(first_lines(peer_gets()), (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 487 Request Terminated"}));
    EXPECT_EQ(port_dialog(5).state_code, 487);
    EXPECT_TRUE(q.hangup_begun);
    EXPECT_EQ(posted("DialogHangup"), 1);
}

TEST_F(Engine, CallControlRequestsOnlyOnTheAuthenticatedFlow) {
    const int stranger = peer_port + 1;  // another source address and port
    struct row {
        str method;
        int from_port;
        const char* answer;
        const char* posted_element;  // posted for the control side; empty none
    };
    const row rows[] = {
        {m_refer, 0, "SIP/2.0 202 Accepted", "DialogRefer"}, {m_refer, stranger, "SIP/2.0 403 Forbidden", ""},
        {m_info, 0, "SIP/2.0 200 Ok", "DialogRec"},          {m_info, stranger, "SIP/2.0 200 Ok", ""},
        {m_invite, stranger, "SIP/2.0 403 Forbidden", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(S(r.method) + (r.from_port ? " from a stranger" : ""));
        reset_call_ports();
        clear_bus_queues();
        call_port& p = incoming_port(200);
        p.connect_time = rtimestamp::current();
        call_port_dialog& d = port_dialog(5);
        d.username = str("a");
        d.caller_authenticated = true;
        p.auth_flow = transport_address_key(1, ip_port(engine_local, peer_port));
        sip_message m = request(r.method, 3, r.from_port);
        if (r.method == m_info) m.add_header(str("Record"), str("on"));
        if (r.method == m_refer) m.add_header(str("Refer-To"), str("<sip:c@127.0.0.1>"));
        travel_forward(m, str());
        std::vector<std::string> got = peer_gets();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(first_line(got[0]), r.answer);
        if (r.method == m_info) {
            EXPECT_EQ(got[0].find("\r\nRecord: on\r\n") != std::string::npos, r.from_port == 0) << got[0];
        }
        if (*r.posted_element) {
            EXPECT_EQ(posted(r.posted_element), 1);
        }
        EXPECT_EQ(posted("DialogRefer") + posted("DialogRec") + posted("DialogHold"), *r.posted_element ? 1 : 0);
    }
}

TEST_F(Engine, TheAnswerToTheOwnReinviteIsNotANewAnswer) {
    call_port& p = outgoing_port();
    send_invite(p);
    ASSERT_EQ(first_lines(peer_gets()).at(0).rfind("INVITE sip:b@127.0.0.1:", 0), 0u);
    engine_match_response(p, answer_to(p, 200, "Ok", 1, m_invite));
    EXPECT_EQ(posted("DialogResponse"), 1);
    EXPECT_TRUE(p.connect_time.is_set());
    EXPECT_EQ(first_lines(peer_gets()).at(0).rfind("ACK ", 0), 0u);
    clear_bus_queues();

    // Alone, the port has nobody to offer again for.
    port_dialog(6).state_code = 200;
    engine_send_reinvite(p);
    EXPECT_TRUE(was_logged("5 Re-INVITE is not possible because there is no other side"));
    EXPECT_TRUE(peer_gets(50).empty());

    // Joined to a phone that has just answered its own caller (port 7), the
    // port is the side that is offered again: a re-INVITE (its peer allows
    // no UPDATE), whose 200 is acknowledged and not reported.
    p.offer_state = 2;  // the 200 answered the offer of the INVITE
    call_port& joined = call_ports[7];
    joined.in_use = true;
    joined.offer_state = 5;
    port_dialog(7).state_code = 200;
    add_rtp_destination(6, 7);
    add_rtp_destination(7, 6);
    p.invite_sent = rtimestamp();
    engine_send_reinvite(joined);
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(p.invite_sent.is_set()) << "the port has sent an INVITE of its own";
    EXPECT_EQ(first_line(sent[0]).rfind("INVITE ", 0), 0u);
    EXPECT_NE(sent[0].find("\r\nTo: <sip:b@127.0.0.1>;tag=far-tag\r\n"), std::string::npos) << sent[0];
    engine_match_response(p, answer_to(p, 200, "Ok", 2, m_invite));
    EXPECT_EQ(posted("DialogResponse"), 0) << "no second answer for the control side";
    EXPECT_EQ(first_lines(peer_gets()).at(0).rfind("ACK ", 0), 0u);

    // A peer that allows UPDATE gets one instead; on a trunk, the other
    // side (here the phone of port 7, which has no route and sends nothing)
    // would be chosen.
    p.peer_update = true;
    p.invite_sent = rtimestamp();
    engine_send_reinvite(p);
    EXPECT_EQ(first_lines(peer_gets()).at(0).rfind("UPDATE ", 0), 0u);
    EXPECT_FALSE(p.invite_sent.is_set()) << "an UPDATE is no INVITE";
    port_dialog(6).trunk = str("3");
    engine_send_reinvite(p);
    EXPECT_TRUE(peer_gets(50).empty()) << "the trunk side is not offered again";
}

TEST_F(Engine, TheSystemsHoldOffersSendonlyAndTheResumeSendrecv) {
    call_port& p = answered_port_with_audio();

    engine_send_hold(p, true);
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(first_line(sent[0]).rfind("INVITE ", 0), 0u);
    EXPECT_NE(sent[0].find("a=sendonly"), std::string::npos) << sent[0];
    EXPECT_TRUE(p.on_hold) << "comfort noise only while held";
    engine_match_response(p, answer_to(p, 200, "Ok", 2, m_invite));
    peer_gets();
    p.offer_state = 2;

    engine_send_hold(p, false);
    sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("a=sendrecv"), std::string::npos) << sent[0];
    EXPECT_FALSE(p.on_hold);
    EXPECT_TRUE(p.hold_direction.empty()) << "the peer's answers decide again";
}

// One offer at a time to a peer without UPDATE: a resume asked for while
// the hold's re-INVITE is out goes once that one ends, here refused (the
// session stays as it was).
TEST_F(Engine, AResumeWhileTheHoldIsOutGoesOnceItEnds) {
    call_port& p = answered_port_with_audio();

    engine_send_hold(p, true);
    ASSERT_EQ(peer_gets().size(), 1u);
    engine_send_hold(p, false);
    EXPECT_TRUE(peer_gets(50).empty()) << "nothing while the hold's offer is out";
    EXPECT_TRUE(was_logged("5 Call port 6: the resume waits for the answer to the offer sent"));
    engine_match_response(p, answer_to(p, 491, "Request Pending", 2, m_invite));
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(first_line(sent[0]).rfind("ACK ", 0), 0u);
    EXPECT_EQ(first_line(sent[1]).rfind("INVITE ", 0), 0u);
    EXPECT_NE(sent[1].find("a=sendrecv"), std::string::npos) << sent[1];
    EXPECT_FALSE(p.on_hold);
}

TEST_F(Engine, AHangupBeforeAnyProvisionalResponseCancelsOnlyOnceThePeerHasAnswered) {
    call_port& p = outgoing_port();
    send_invite(p);
    ASSERT_EQ(first_lines(peer_gets()).at(0).rfind("INVITE ", 0), 0u);
    hangup_port(p, str("bye"));
    EXPECT_TRUE(peer_gets(100).empty()) << "no CANCEL may overtake an INVITE the peer has not answered";
    // 100 Trying is not passed on to the engine but reaches the port.
    sip_message trying = answer_to(p, 100, "Trying", 1, m_invite);
    trying.add_via(T("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-o1"));
    travel_backward(trying);
    std::vector<std::string> sent = first_lines(peer_gets());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("CANCEL ", 0), 0u);
    // A later provisional response sends no second CANCEL.
    engine_match_response(p, answer_to(p, 180, "Ringing", 1, m_invite));
    EXPECT_TRUE(peer_gets(100).empty());

    // When the INVITE ends before any provisional response, nothing is
    // left to cancel: a late provisional of it sends nothing.
    reset_call_ports();
    call_port& q = outgoing_port();
    send_invite(q);
    peer_gets();
    hangup_port(q, str("bye"));
    engine_match_response(q, answer_to(q, 486, "Busy Here", 1, m_invite));
    peer_gets();  // the ACK
    engine_match_response(q, answer_to(q, 180, "Ringing", 1, m_invite));
    for (const std::string& line : first_lines(peer_gets(100))) EXPECT_NE(line.rfind("CANCEL ", 0), 0u) << line;
}

// A trunk call cancelled before it rang counts as a failed attempt of the
// trunk, once even when the CANCEL waits for the peer's first answer; the
// next call that rings takes the count into its report and resets it.
TEST_F(Engine, TrunkFailuresAreCountedUntilACallRings) {
    srvtrunks.clear();
    srvtrunks[str("7")].service_access_fail_count = 2;
    call_port& p = outgoing_port();
    port_dialog(6).trunk = str("7");
    send_invite(p);
    peer_gets();
    send_cancel(p);
    EXPECT_EQ(get_service_access_fail_count(str("7")), 3);
    sip_message trying = answer_to(p, 100, "Trying", 1, m_invite);
    trying.add_via(T("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-o1"));
    travel_backward(trying);
    ASSERT_EQ(first_lines(peer_gets()).size(), 1u) << "the CANCEL held back";
    EXPECT_EQ(get_service_access_fail_count(str("7")), 3) << "counted once";

    reset_call_ports();
    call_port& q = outgoing_port();
    port_dialog(6).trunk = str("7");
    q.service_access_result = str("NR");
    send_invite(q);
    peer_gets();
    engine_match_response(q, answer_to(q, 180, "Ringing", 1, m_invite));
    EXPECT_EQ(q.access_failures, 3);
    EXPECT_EQ(get_service_access_fail_count(str("7")), 0);
    EXPECT_NE(S(sip_metrics_text(6)).find(" SFC=3"), std::string::npos) << S(sip_metrics_text(6));
    send_cancel(q);
    EXPECT_EQ(get_service_access_fail_count(str("7")), 0) << "a call that rang is no failure";
    srvtrunks.clear();
}

// A qop challenge answered for the dialog makes its later requests carry
// credentials at once, the nonce count rising; a nextnonce in an answer's
// Authentication-Info replaces the nonce and starts the count again. A
// challenge for another call of the same port number is not kept.
TEST_F(Engine, StoredChallengeAuthorisesTheDialogsLaterRequests) {
    call_port& p = outgoing_port();
    stored_challenge c{str("auth"), 1,          str("carrier"), str("n1"),
                       str("u7"),   str("pw7"), str(),          str("Proxy-Authorization")};
    store_port_challenge(6, str("call-other"), c);
    EXPECT_TRUE(p.challenge.header.empty());
    store_port_challenge(6, str("call-o"), c);
    send_invite(p);
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    std::string credentials = header_of(sent[0], "Proxy-Authorization");
    EXPECT_NE(credentials.find("nonce=\"n1\""), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("nc=00000002"), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("uri=\"sip:b@127.0.0.1:"), std::string::npos) << credentials;

    sip_message ok = answer_to(p, 200, "OK", 1, m_invite);
    ok.add_header(str("Authentication-Info"), str("qop=auth, rspauth=\"x\", nextnonce=\"n2\""));
    engine_match_response(p, ok);
    sent = peer_gets();
    ASSERT_EQ(first_lines(sent).at(0).rfind("ACK ", 0), 0u);
    credentials = header_of(sent[0], "Proxy-Authorization");
    EXPECT_NE(credentials.find("nonce=\"n2\""), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("nc=00000001"), std::string::npos) << credentials;
    send_bye(p, str("far-tag"));
    sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(header_of(sent[0], "Proxy-Authorization").find("nc=00000002"), std::string::npos) << sent[0];
}

TEST_F(Engine, RepeatedInviteAnswersAndTheRackOfAPrack) {
    call_port& p = incoming_port(180);
    send_invite_response(p, 180, str("Ringing"), false);
    send_invite_response(p, 180, str("Ringing"), false);
    send_invite_response(p, 200, str("Ok"), false);
    send_invite_response(p, 200, str("Ok"), false);
    EXPECT_EQ(first_lines(peer_gets()),
              (std::vector<std::string>{"SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing", "SIP/2.0 200 Ok"}));

    // A caller that supports 100rel gets a reliable provisional.
    p.peer_100rel = true;
    p.held_invite.cseq = 2;
    send_invite_response(p, 183, str("Session Progress"), false);
    std::vector<std::string> got = peer_gets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(header_of(got[0], "Require"), "100rel");
    EXPECT_EQ(header_of(got[0], "RSeq"), "1");

    // A reliable 183 to our INVITE of CSeq 10 is answered with RAck "1 10 INVITE".
    call_port& o = outgoing_port();
    send_invite(o);
    peer_gets();
    sip_message reliable = answer_to(o, 183, "Session Progress", 10, m_invite);
    reliable.add_header(str("Require"), str("100rel"));
    reliable.add_header(str("RSeq"), str("1"));
    engine_match_response(o, reliable);
    got = peer_gets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]).rfind("PRACK ", 0), 0u);
    EXPECT_EQ(header_of(got[0], "RAck"), "1 10 INVITE");
}

TEST_F(Engine, CodecNegotiation) {
    call_port& p = incoming_port(180);
    call_port& other = call_ports[7];
    struct row {
        const char* name;
        std::vector<int> preference;
        int offer_state;
        std::vector<int> peer_offer;    // payload types the own peer offered
        std::vector<int> other_codecs;  // what the connected port's peer uses; empty: no connected port
        std::vector<int> expected;
    };
    const row rows[] = {
        {"no offer, no connected port",
         {codec_ulaw, codec_alaw, codec_ulaw, codec_dtmf},
         0,
         {},
         {},
         {codec_ulaw, codec_alaw, codec_dtmf}},
        {"the peer's offer limits",
         {codec_ulaw, codec_alaw, codec_dtmf},
         1,
         {codec_alaw, codec_dtmf},
         {},
         {codec_alaw, codec_dtmf}},
        {"the connected port's codec first",
         {codec_ulaw, codec_alaw, codec_dtmf},
         1,
         {codec_ulaw, codec_alaw, codec_dtmf},
         {codec_alaw},
         {codec_alaw, codec_ulaw, codec_dtmf}},
        {"telephone-event alone is nothing", {codec_ulaw, codec_dtmf}, 1, {codec_dtmf}, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        p.codec_preference = r.preference;
        p.offer_state = r.offer_state;
        p.peer_codecs.clear();
        for (int c : r.peer_offer) p.peer_codecs.add(c, c);
        other.peer_codecs.clear();
        for (int c : r.other_codecs) other.peer_codecs.add(c, c);
        port_media(5).peer_port = r.other_codecs.empty() ? -1 : 7;
        update_codecs(p);
        EXPECT_EQ(p.offer_codecs, r.expected);
    }
    // The control side's list: names and payload numbers, telephone-event last.
    set_port_codecs(p, str("8 ulaw 8 nonsense"));
    EXPECT_EQ(p.codec_preference, (std::vector<int>{codec_alaw, codec_ulaw, codec_alaw, codec_dtmf}));
    set_port_codecs(p, str());
    EXPECT_EQ(p.codec_preference, local_codec_maping.preference);

    // Nothing in common with the caller: 415 through the hang-up.
    port_media(5).peer_port = -1;
    p.codec_preference = {codec_ulaw, codec_dtmf};
    p.peer_codecs.clear();
    p.peer_codecs.add(9, codec_g722);
    p.offer_state = 1;
    p.offer_codecs.clear();
    port_dialog(5).state_code = 0;
    set_state_code(5, 180, str("Ringing"));
    EXPECT_EQ(first_lines(peer_gets()), std::vector<std::string>{"SIP/2.0 415 Unsupported Media Type"});
    EXPECT_EQ(port_dialog(5).state_code, 415);
}

TEST_F(Engine, TheAnswerNarrowsThePeersCodecsToWhatItNames) {
    call_port& p = incoming_port(200);
    struct row {
        const char* name;
        const char* answer;  // the audio line of the port's own answer
        int send_codec;
        std::vector<int> payloads;  // of the peer's codecs afterwards, in the order of the codecs below
        int codec_of_3;             // GSM when the answer names it, though the peer did not
    };
    // The peer offered PCMU, PCMA, G.722 and telephone-event on 96.
    const std::vector<int> codecs = {codec_ulaw, codec_alaw, codec_g722, codec_dtmf};
    const row rows[] = {
        {"PCMA and keys",
         "m=audio 4000 RTP/AVP 8 96\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:96 telephone-event/8000\r\n",
         codec_alaw,
         {-1, 8, -1, 96},
         -1},
        {"G.722 alone", "m=audio 4000 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n", codec_g722, {-1, -1, 9, -1}, -1},
        {"a first format the peer never named", "m=audio 4000 RTP/AVP 3 0\r\n", -1, {0, -1, -1, -1}, codec_gsm},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        p.peer_codecs.clear();
        p.peer_codecs.add(0, codec_ulaw);
        p.peer_codecs.add(8, codec_alaw);
        p.peer_codecs.add(9, codec_g722);
        p.peer_codecs.add(96, codec_dtmf);
        p.send_codec = codec_ulaw;
        p.local_sdp = sdp(str("v=0\r\nc=IN IP4 127.0.0.1\r\n") + str(r.answer));
        choose_send_codec(p);
        EXPECT_EQ(p.send_codec, r.send_codec);
        std::vector<int> payloads;
        for (int c : codecs) payloads.push_back(p.peer_codecs.payload_of_codec(c));
        EXPECT_EQ(payloads, r.payloads);
        EXPECT_EQ(p.peer_codecs.codec_of_payload(3), r.codec_of_3);
    }
}

TEST_F(Engine, AFaxReinviteOfAJoinedCallIsPassedOnAndAnswered) {
    // Port 5 holds the caller's call, port 6 the far end's; both are
    // answered and joined, and both peers are the test's peer socket.
    call_port& near = incoming_port(200);
    near.has_held_invite = false;  // the first INVITE is answered and acknowledged
    call_port& far = outgoing_port();
    port_dialog(6).state_code = 200;
    port_dialog(6).remote_identity.set_tag(str("far-tag"));
    far.dialog_routes[str("far-tag")].hops = {name_addr(T(peer_uri()))};
    far.offer_state = 2;
    near.offer_state = 5;
    add_rtp_destination(5, 6);
    add_rtp_destination(6, 5);
    auto with_body = [](sip_message m, const char* text) {
        m.content_type = str("application/sdp");
        m.sdp_bodies.push_back(sdp(str(text)));
        return m;
    };
    auto image_port = [](const std::string& text) {
        size_t at = text.find("\r\nm=image ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
    };
    const char* offer =
        "v=0\r\no=- 1 2 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"
        "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n";
    sip_message reinvite = with_body(request(m_invite, 2), offer);
    engine_process_request(near, reinvite);
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(first_lines(sent),
              (std::vector<std::string>{"INVITE sip:b@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0",
                                        "SIP/2.0 100 Trying"}));
    // The far end is offered the caller's T.38 line on a relay port of the
    // server, in its own session.
    const std::string& passed = sent[0];
    ASSERT_EQ(far.relays.size(), 1u);
    EXPECT_EQ(image_port(passed), far.relays.begin()->second.socket.get_local_port());
    EXPECT_NE(passed.find("\r\nc=IN IP4 127.0.0.1\r\n"), std::string::npos) << passed;
    EXPECT_NE(passed.find("\r\na=T38MaxBitRate:14400\r\n"), std::string::npos) << passed;
    EXPECT_NE(passed.find("\r\no=- " + s(far.local_sdp.session_id) + " " + s(far.local_sdp.session_version) + " "),
              std::string::npos)
        << passed;
    EXPECT_EQ(port_media(5).relay_state, 2);
    EXPECT_EQ(port_media(6).relay_state, 2);
    EXPECT_EQ(s(near.relays.begin()->second.destination.to_text()), "192.0.2.7:6000");

    // The far end's answer goes back as the answer to the caller's re-INVITE.
    const char* answer =
        "v=0\r\no=- 7 8 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
        "m=image 7000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:9600\r\n";
    engine_match_response(far, with_body(answer_to(far, 200, "Ok", 2, m_invite), answer));
    sent = peer_gets();
    ASSERT_EQ(
        first_lines(sent),
        (std::vector<std::string>{"SIP/2.0 200 Ok", "ACK sip:b@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0"}));
    EXPECT_NE(sent[0].find("\r\nCSeq: 2 INVITE\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\r\na=T38MaxBitRate:9600\r\n"), std::string::npos) << sent[0];
    int answered_port = image_port(sent[0]);
    bool on_a_relay_of_the_caller = false;
    for (auto& relay : near.relays)
        on_a_relay_of_the_caller = on_a_relay_of_the_caller || relay.second.socket.get_local_port() == answered_port;
    EXPECT_TRUE(on_a_relay_of_the_caller) << sent[0];
    EXPECT_EQ(port_media(5).relay_state, 3);
    EXPECT_EQ(near.offer_state, 5);
    EXPECT_EQ(posted("DialogResponse"), 0) << "the passed-on answer is no news for the control side";

    // Back to audio: the port answers that offer itself, and the far end is
    // offered the far port's own audio again so that it leaves T.38 too.
    sip_message audio = with_body(request(m_invite, 3),
                                  "v=0\r\no=- 1 3 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 "
                                  "192.0.2.7\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n");
    engine_process_request(near, audio);
    sent = peer_gets();
    ASSERT_EQ(first_lines(sent),
              (std::vector<std::string>{"INVITE sip:b@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0",
                                        "SIP/2.0 200 Ok"}));
    // The far port's own SDP, not the T.38 line it passed on before.
    EXPECT_EQ(sent[0].find("\r\nm=image "), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\r\no=- " + s(far.local_sdp.session_id) + " "), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("\r\nCSeq: 3 INVITE\r\n"), std::string::npos) << sent[1];
    EXPECT_EQ(sent[1].find("\r\nm=image "), std::string::npos) << sent[1];
    size_t cseq_at = sent[0].find("\r\nCSeq: ");
    ASSERT_NE(cseq_at, std::string::npos) << sent[0];
    uint32_t far_cseq = static_cast<uint32_t>(std::stoul(sent[0].substr(cseq_at + 9)));
    EXPECT_EQ(port_media(5).relay_state, 0);
    EXPECT_EQ(port_media(6).relay_state, 0);
    EXPECT_EQ(s(near.remote_media.to_text()), "192.0.2.7:5000");
    // The far end's audio answer is the far port's own again.
    engine_match_response(far, with_body(answer_to(far, 200, "Ok", far_cseq, m_invite),
                                         "v=0\r\no=- 7 9 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 "
                                         "192.0.2.9\r\nt=0 0\r\nm=audio 7002 RTP/AVP 0\r\n"));
    EXPECT_EQ(first_lines(peer_gets()),
              std::vector<std::string>{"ACK sip:b@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0"});
    EXPECT_EQ(s(far.remote_media.to_text()), "192.0.2.9:7002");
    EXPECT_EQ(port_media(6).relay_state, 0);

    // A refused fax offer: the caller's next re-INVITE gets the far end's code.
    sip_message again = with_body(request(m_invite, 4), offer);
    engine_process_request(near, again);
    ASSERT_EQ(first_lines(peer_gets()).at(0).rfind("INVITE ", 0), 0u);
    engine_match_response(far, answer_to(far, 488, "Not Acceptable Here", 4, m_invite));
    std::vector<std::string> lines = first_lines(peer_gets());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SIP/2.0 488 Not Acceptable Here"), lines.end())
        << testing::PrintToString(lines);
    EXPECT_EQ(port_media(5).relay_state, 0);
    EXPECT_EQ(port_media(6).relay_state, 0);
}

// A fax offer by UPDATE goes on to the joined port as a re-INVITE's does:
// the UPDATE gets a 100 and then the far end's answer, or its refusal; the
// port answers none of it with its own audio.
TEST_F(Engine, AFaxUpdateOfAJoinedCallIsAnsweredByTheFarEnd) {
    struct {
        const char* name;
        int status;
        const char* reason;
        const char* answer;
        const char* final_line;
    } cases[] = {
        {"answered", 200, "Ok",
         "v=0\r\no=- 7 8 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
         "m=image 7000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:9600\r\n",
         "SIP/2.0 200 Ok"},
        {"refused", 488, "Not Acceptable Here", "", "SIP/2.0 488 Not Acceptable Here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& near = incoming_port(200);
        near.has_held_invite = false;
        call_port& far = outgoing_port();
        port_dialog(6).state_code = 200;
        port_dialog(6).remote_identity.set_tag(str("far-tag"));
        far.dialog_routes[str("far-tag")].hops = {name_addr(T(peer_uri()))};
        far.offer_state = 2;
        near.offer_state = 5;
        add_rtp_destination(5, 6);
        add_rtp_destination(6, 5);
        sip_message update = request(m_update, 2);
        update.content_type = str("application/sdp");
        update.sdp_bodies.push_back(
            sdp(str("v=0\r\no=- 1 2 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"
                    "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\n")));
        engine_process_request(near, update);
        std::vector<std::string> sent = peer_gets();
        ASSERT_EQ(first_lines(sent),
                  (std::vector<std::string>{"INVITE sip:b@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0",
                                            "SIP/2.0 100 Trying"}));
        EXPECT_NE(sent[0].find("\r\nm=image "), std::string::npos) << sent[0];
        EXPECT_TRUE(near.has_held_update);

        sip_message response = answer_to(far, c.status, c.reason, 2, m_invite);
        if (*c.answer) {
            response.content_type = str("application/sdp");
            response.sdp_bodies.push_back(sdp(str(c.answer)));
        }
        engine_match_response(far, response);
        sent = peer_gets();
        auto final_answer = std::find_if(sent.begin(), sent.end(), [](const std::string& m) {
            return m.find("\r\nCSeq: 2 UPDATE\r\n") != std::string::npos;
        });
        ASSERT_NE(final_answer, sent.end()) << testing::PrintToString(first_lines(sent));
        EXPECT_EQ(final_answer->substr(0, final_answer->find("\r\n")), c.final_line);
        if (c.status == 200) {
            EXPECT_NE(final_answer->find("\r\na=T38MaxBitRate:9600\r\n"), std::string::npos) << *final_answer;
            EXPECT_EQ(final_answer->find("\r\nm=audio "), std::string::npos) << *final_answer;
        }
        EXPECT_FALSE(near.has_held_update);
        for (const std::string& line : first_lines(sent))
            EXPECT_NE(line.rfind("INVITE ", 0), 0u) << "the answer went back as a new offer: " << line;
        clear_call_port_media(5);
        clear_call_port_media(6);
        near.reset_engine();
        far.reset_engine();
    }
}

TEST_F(Engine, MovingTheMediaStateKeepsTimersAndConferenceForTheNewParty) {
    for (int n : {8, 9, 10}) {
        call_ports[n].in_use = true;
        call_ports[n].call_id = T("move-" + std::to_string(n));
    }
    call_port_dialog& source = port_dialog(8);
    source.conference = 3;
    source.dtmf_report = false;
    source.moh.source = str("music");
    source.moh_volume = 65536;
    set_dialog_timeout(8, 60000, str("queue"), str("arg"));
    call_ports[8].ring_timer.callback(sip_thread_queue, rtimestamp::from_seconds(60),
                                      callback_argument(cancel_timeout_proc, static_cast<uintptr_t>(8)));
    set_conference(9, 5);
    add_rtp_destination(9, 10);
    copy_media_state(8, 9);
    call_port_dialog& target = port_dialog(9);
    EXPECT_EQ(target.conference, 3);
    EXPECT_FALSE(target.dtmf_report);
    EXPECT_EQ(S(target.moh.source), "music");
    EXPECT_EQ(target.moh_volume, 65536);
    EXPECT_TRUE(port_media(9).rtp_destinations.empty()) << "the target is cut from the port it fed";
    ASSERT_EQ(target.dialog_timers.count("queue"), 1u);
    const timeout& moved = target.dialog_timers[str("queue")];
    EXPECT_TRUE(moved.is_active());
    EXPECT_EQ(S(moved.a), "9") << "the moved timer reports with the target's number";
    EXPECT_EQ(S(moved.b), "queue");
    EXPECT_EQ(S(moved.c), "arg");
    EXPECT_TRUE(source.dialog_timers[str("queue")].is_active()) << "the source is only read";
    // The ring timer goes on too and cancels the target's INVITE, not the source's.
    EXPECT_TRUE(call_ports[9].ring_timer.is_active());
    EXPECT_EQ(call_ports[9].ring_timer.w, 9u);
    EXPECT_EQ(call_ports[9].ring_timer.function, call_ports[8].ring_timer.function);
    EXPECT_EQ(call_ports[9].ring_timer.due(), call_ports[8].ring_timer.due()) << "due when the source was";
    call_ports[8].ring_timer.clear();
    call_ports[9].ring_timer.clear();
}

TEST_F(Engine, KeysAndChargesByInfoGoOnToTheJoinedPort) {
    call_port& in = incoming_port(200);
    in.connect_time = rtimestamp::current();
    call_port& out = outgoing_port();
    out.peer_telephone_event = true;
    port_dialog(6).remote_identity.set_tag(str("far-tag"));
    out.dialog_routes[str("far-tag")].hops = {name_addr(T(peer_uri()))};
    add_rtp_destination(5, 6);
    struct row {
        const char* type;
        const char* body;
        const char* forwarded;  // the body the joined port's peer gets; empty none
    };
    const row rows[] = {
        {"application/dtmf-relay", "Signal=*\r\nDuration=160\r\n", "Signal= *\r\nDuration= 160"},
        {"application/dtmf-relay", "Signal=E\r\n", "Signal= F\r\nDuration= 160"},
        {"application/dtmf-relay", "Signal =5\r\n", ""},  // not a Signal line
        {"application/vnd.etsi.aoc+xml", "<aoc>2</aoc>", "<aoc>2</aoc>"},
        {"text/plain", "hello", "hello"},
        {"application/x-other", "x", ""},
    };
    uint32_t cseq = 2;
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        sip_message info = request(m_info, cseq++);
        info.content_type = str(r.type);
        info.other_bodies.push_back(str(r.body));
        travel_forward(info, str());
        std::vector<std::string> got = peer_gets();
        std::vector<std::string> forwarded;
        for (const std::string& text : got)
            if (text.rfind("INFO ", 0) == 0) forwarded.push_back(text.substr(text.find("\r\n\r\n") + 4));
        if (*r.forwarded) {
            EXPECT_EQ(forwarded, std::vector<std::string>{r.forwarded});
        } else {
            EXPECT_TRUE(forwarded.empty());
        }
    }
    // A port that negotiated telephone-event passes keys in the media instead.
    in.peer_codecs.add(101, codec_dtmf);
    sip_message info = request(m_info, cseq++);
    info.content_type = str("application/dtmf-relay");
    info.other_bodies.push_back(str("Signal=1\r\n"));
    travel_forward(info, str());
    EXPECT_EQ(first_lines(peer_gets()), std::vector<std::string>{"SIP/2.0 200 Ok"});
}

// A key the caller plays as tones (its peer has no telephone events) goes
// on by INFO to a joined peer that takes keys that way: once per press.
TEST_F(Engine, KeysHeardInTheAudioGoOnByInfo) {
    call_port& in = incoming_port(200);
    in.connect_time = rtimestamp::current();
    in.peer_codecs.add(0, codec_ulaw);
    in.inband_dtmf = true;
    in.remote_media = ip_port(parse_ip_adr(str("192.0.2.9")), 4000);  // where its SDP said the media come from
    in.detectors.prepare(50, 5, false);
    call_port& out = outgoing_port();
    out.peer_telephone_event = true;
    port_dialog(6).remote_identity.set_tag(str("far-tag"));
    out.dialog_routes[str("far-tag")].hops = {name_addr(T(peer_uri()))};
    add_rtp_destination(5, 6);
    dtmf_generator tones;
    codec_state encoder;
    rtimestamp start = rtimestamp::current();
    for (uint32_t seq = 1; seq <= 20; seq++) {
        int digit = seq <= 8 ? 7 : -1;  // key 7 for 160 ms, then silence
        str samples = tones.next_frame(digit);
        samples += tones.next_frame(digit);
        int16_t* v = (int16_t*)samples.writable_data();
        for (int n = 0; n < samples.length() / 2; n++) v[n] = (int16_t)(2 * v[n]);
        unsigned char h[12] = {
            0x80, 0, 0, (unsigned char)seq, 0, 0, (unsigned char)(seq >> 8), (unsigned char)seq, 0, 0, 0x44, 0x44};
        str packet(h, 12);
        packet += encoder.encode(codec_ulaw, samples);
        receive_rtp(in, packet, ip_port(parse_ip_adr(str("192.0.2.9")), 4000),
                    rtimestamp(start.value + (int64_t)seq * 20000000), 0);
    }
    std::vector<std::string> infos;
    for (const std::string& text : peer_gets())
        if (text.rfind("INFO ", 0) == 0) infos.push_back(text.substr(text.find("\r\n\r\n") + 4));
    EXPECT_EQ(infos, std::vector<std::string>{"Signal= 7\r\nDuration= 160"});
}

TEST_F(Engine, RingToneHeaders) {
    load_ringtones(
        str("<?xml version=\"1.0\"?>\r\n<ringtones>\r\n"
            "<tone name=\"internal\">\r\n"
            "  <vendor ua=\"^Acme\" type=\"call-info\">&lt;{from-uri}&gt;;answer-after=0</vendor>\r\n"
            "  <vendor ua=\"Quiet\"></vendor>\r\n"
            "  <vendor>&lt;{from-uri}&gt;;info=alert-internal{unknown}</vendor>\r\n"
            "</tone>\r\n<tone name=\"intercom\"><vendor type=\"answer-mode\">Auto</vendor></tone>\r\n"
            "</ringtones>\r\n"));
    struct row {
        const char* tone;
        const char* user_agent;
        const char* header;  // empty: no header
        const char* value;
    };
    const row rows[] = {
        {"internal", "Acme Phone 2", "Call-Info", "<sip:pbx@127.0.0.1>;answer-after=0"},
        {"internal", "Quiet 1", "", ""},  // a matching entry without a value adds nothing
        {"internal", "Other", "Alert-Info", "<sip:pbx@127.0.0.1>;info=alert-internal"},
        {"intercom", "", "Answer-Mode", "Auto"},
        {"missing", "Acme", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.tone) + " " + r.user_agent);
        sip_message invite(m_invite, name_addr(str("<sip:pbx@127.0.0.1>;tag=t")), name_addr(str("<sip:b@127.0.0.1>")),
                           str("tone"), m_invite);
        add_ringtone_header(invite, str(r.tone), str(r.user_agent));
        for (const char* name : {"Call-Info", "Answer-Mode", "Alert-Info"})
            EXPECT_EQ(S(invite.get_header(str(name), str())), std::string(name) == r.header ? r.value : "") << name;
    }
    EXPECT_TRUE(was_logged("3 Could not find ringtone in ringtones.xml missing"));
    EXPECT_FALSE(was_logged("3 Could not find ringtone in ringtones.xml internal"));
    ringtone_entries.clear();
    intercom_ringtones.clear();
}

// The release of a port ends what joined it to others: its monitors hang
// up, its conference loses it (the mixer goes with its last member), and
// its partners, whether they fed it, were fed by it or both, forget it and
// decide again whether media can pass straight through.
TEST_F(Engine, ReleasingAPortEndsMonitorsConferenceAndPartnerships) {
    confmixs.clear();  // earlier tests leave their mixers
    for (int n : {8, 9, 10, 11, 12}) {
        call_ports[n].in_use = true;
        call_ports[n].call_id = T("join-" + std::to_string(n));
        call_port_map.insert({call_ports[n].call_id, n});
    }
    call_port& p = call_ports[5];
    p.in_use = true;
    p.call_id = str("released");
    call_port_map.insert({p.call_id, 5});
    add_listener(5, 8);
    add_listener(5, 9);
    add_rtp_destination(5, 10);  // a bridge: 5 and 10 feed each other
    add_rtp_destination(10, 5);
    add_rtp_destination(11, 5);  // 11 only feeds 5
    set_conference(5, 3);
    set_conference(12, 3);
    int checks10 = port_media(10).passthrough_checks, checks11 = port_media(11).passthrough_checks;
    release_call_port(5);

    EXPECT_TRUE(was_logged("5 Monitored call on join-8 ended"));
    EXPECT_TRUE(was_logged("5 Monitored call on join-9 ended"));
    for (int l : {8, 9}) {
        SCOPED_TRACE(l);
        EXPECT_TRUE(call_ports[l].hangup_begun);
        EXPECT_EQ(S(call_ports[l].hangup_reason), "bye");
        EXPECT_EQ(find_leg(l, 5, leg_slot::kind_listener), -1);
    }
    EXPECT_TRUE(call_ports[5].listeners.empty());
    for (int d : {10, 11}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(port_media(d).rtp_destinations.empty());
        EXPECT_EQ(find_leg(d, 5, leg_slot::kind_destination), -1);
        EXPECT_FALSE(call_ports[d].hangup_begun) << "a partner is only unlinked";
    }
    EXPECT_GT(port_media(10).passthrough_checks, checks10);
    EXPECT_GT(port_media(11).passthrough_checks, checks11);
    ASSERT_EQ(confmixs.count(3), 1u);
    EXPECT_EQ(confmixs[3].members.size(), 1u);
    EXPECT_EQ(confmixs[3].members.count(12), 1u);
    EXPECT_EQ(posted("DialogEND"), 1);
    release_call_port(12);
    EXPECT_EQ(confmixs.count(3), 0u) << "the last member takes the mixer with it";
    // A free port released again only reports its end again.
    release_call_port(5);
    EXPECT_EQ(posted("DialogEND"), 3);
}

// A port entered under a Call-ID it no longer has leaves the map at its
// release all the same, by the count of its entries; another port under
// the same Call-ID keeps its entry.
TEST_F(Engine, ReleaseRemovesEveryEntryOfThePort) {
    call_ports[20].in_use = true;
    call_ports[20].call_id = str("first-id");
    call_port_map.insert({str("first-id"), 20});
    call_ports[20].call_id = str("second-id");
    call_port_map.emplace(str("second-id"), 20);
    call_ports[21].in_use = true;
    call_ports[21].call_id = str("first-id");
    call_port_map.insert({str("first-id"), 21});
    EXPECT_EQ(call_port_map.entries_of(20), 2);
    release_call_port(20);
    EXPECT_EQ(call_port_map.entries_of(20), 0);
    for (const auto& entry : call_port_map) EXPECT_NE(entry.second, 20) << S(entry.first);
    EXPECT_EQ(call_port_map.entries_of(21), 1);
    call_port_map.erase(str("first-id"));
    EXPECT_EQ(call_port_map.entries_of(21), 0) << "an erasure by Call-ID counts each entry";
    call_ports[21].in_use = false;
}

// A BYE on a call whose other side had not heard its peer for more than
// five seconds tells the administrator about it, with both ports' traces.
TEST_F(Engine, AByeAfterTheOtherSideWentSilentMailsTheAdministrator) {
    struct row {
        int silent_ms;  // since the other port's last RTP packet; -1 it never had one
        int destinations;
        bool mailed;
    };
    // The silence is measured at the BYE's handling, which a loaded
    // machine delays: the rows keep well clear of the five seconds.
    const row rows[] = {
        {7300, 1, true},
        {4000, 1, false},
        {-1, 1, false},
        {7300, 2, false},  // a conference-like fan-out is not a one-sided call
    };
    uint32_t cseq = 2;
    for (const row& r : rows) {
        SCOPED_TRACE(r.silent_ms);
        reset_call_ports();
        clear_bus_queues();
        call_port& in = incoming_port(200);
        in.connect_time = rtimestamp::current();
        in.rtp_received = 20;
        call_port& out = outgoing_port();
        port_dialog(6).peer_user_agent = str("Far Phone 1");
        out.sip_peer = ip_port(engine_local, 5070);
        call_port_traces[5] = str("INVITE from the caller");
        call_port_traces[6] = str("INVITE to the callee");
        add_rtp_destination(5, 6);
        if (r.destinations > 1) {
            call_ports[7].in_use = true;
            add_rtp_destination(5, 7);
        }
        rtimestamp silence_set = rtimestamp::current();
        if (r.silent_ms >= 0) {
            out.rtp_received = 10;
            out.last_rtp = rtimestamp(silence_set.value - (int64_t)r.silent_ms * 1000000);
        }
        sip_message bye = request(m_bye, cseq++);
        travel_forward(bye, str());
        std::vector<std::string> mails;
        for (const str& text : ctrl_queue_texts())
            if (S(text).find("<sns:AdminEmail>") != std::string::npos) mails.push_back(S(text));
        EXPECT_EQ(posted("DialogHangup"), 1);
        if (!r.mailed) {
            EXPECT_TRUE(mails.empty());
            continue;
        }
        // The silence in tenths of a second, cut: 7.3 s and what the BYE's
        // handling took since the test set it.
        int64_t late_ms = rtimestamp::current().ms_since(silence_set);
        size_t said = mails.empty() ? std::string::npos : mails[0].find("did not receive media for ");
        ASSERT_NE(said, std::string::npos);
        int whole = 0, tenth = 0;
        ASSERT_EQ(std::sscanf(mails[0].c_str() + said, "did not receive media for %d.%d s", &whole, &tenth), 2);
        EXPECT_GE(whole * 10 + tenth, r.silent_ms / 100);
        EXPECT_LE(whole * 10 + tenth, (r.silent_ms + late_ms) / 100);
        std::string body = "did not receive media for " + std::to_string(whole) + "." + std::to_string(tenth) + " s";
        ASSERT_EQ(mails.size(), 1u);
        const std::string& mail = mails[0];
        EXPECT_NE(mail.find("<Type>email_bye_no_media</Type>"), std::string::npos) << mail;
        EXPECT_NE(mail.find("<Subject>User disconnects call </Subject>"), std::string::npos) << mail;
        EXPECT_NE(mail.find("One side of the call between sip:pbx@127.0.0.1 and sip:a@127.0.0.1 " + body +
                            " and the other side of the call disconnected the call. The address "
                            "of the other side was 127.0.0.1:5070 (User-Agent=Far Phone 1)."),
                  std::string::npos)
            << mail;
        EXPECT_NE(mail.find("INVITE from the caller\n\n==============================\n\nINVITE to the callee"),
                  std::string::npos)
            << mail;
    }
    call_port_traces[5].clear();
    call_port_traces[6].clear();
}

// What the quality report says of a trunk call: the attempts given up
// before they rang count against the trunk, once each however often the
// CANCEL is asked for; the call that rings takes that count (and resets
// it); the BYE that ends it is timed to its answer.
TEST_F(Engine, TheQualityReportCountsFailedAccessesAndTimesTheBye) {
    srvtrunks[str("3")];
    for (int k = 0; k < 2; k++) {
        reset_call_ports();
        call_port& p = outgoing_port();
        port_dialog(6).trunk = str("3");
        send_invite(p);
        peer_gets();
        hangup_port(p, str("bye"));
        sip_message timed_out = answer_to(p, 408, "Request Timeout", 1, m_invite);
        timed_out.local_answer = true;
        engine_match_response(p, timed_out);
        peer_gets(100);
    }
    EXPECT_EQ(get_service_access_fail_count(str("3")), 2);

    reset_call_ports();
    clear_bus_queues();
    call_port& p = outgoing_port();
    port_dialog(6).trunk = str("3");
    p.service_access_result = str("NR");
    send_invite(p);
    peer_gets();
    engine_match_response(p, answer_to(p, 180, "Ringing", 1, m_invite));
    EXPECT_EQ(p.access_failures, 2);
    EXPECT_EQ(get_service_access_fail_count(str("3")), 0);
    std::string metrics = S(sip_metrics_text(6));
    EXPECT_EQ(metrics.rfind("SVA=RG SRD=", 0), 0u) << metrics;
    EXPECT_EQ(metrics.substr(metrics.size() - 6), " SFC=2") << metrics;
    engine_match_response(p, answer_to(p, 200, "Ok", 1, m_invite));
    peer_gets();
    hangup_port(p, str("bye"));
    std::vector<std::string> sent = peer_gets();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].rfind("BYE ", 0), 0u);
    // The BYE went 250 ms before its answer.
    p.request_time = rtimestamp(rtimestamp::current().value - 250000000LL);
    sip_message ok = answer_to(p, 200, "Ok", p.open_request.cseq, m_bye);
    ok.add_via(T("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-bye"));
    travel_backward(ok);
    EXPECT_FALSE(call_ports[6].in_use);
    std::vector<std::string> hangups;
    for (const str& text : ctrl_queue_texts())
        if (S(text).find("<sns:DialogHangup>") != std::string::npos) hangups.push_back(S(text));
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_NE(hangups[0].find("x-SIPmetrics:SVA=RG SRD="), std::string::npos) << hangups[0];
    EXPECT_NE(hangups[0].find(" SFC=2\r\n"), std::string::npos) << hangups[0];
    // 250 ms and what a loaded machine adds before the answer is handled.
    size_t term = hangups[0].find("x-SIPterm:SDC=OK SDD=");
    ASSERT_NE(term, std::string::npos) << hangups[0];
    std::string rest = hangups[0].substr(term + 21);
    int delay = std::atoi(rest.c_str());
    EXPECT_GE(delay, 250) << hangups[0];
    EXPECT_LT(delay, 1250) << hangups[0];
    EXPECT_EQ(rest.substr(rest.find(' '), 9), " SDR=OR\r\n") << hangups[0];
    srvtrunks.erase(str("3"));
}

TEST_F(Engine, ARequestTimeOutDropsThePort) {
    clear_bus_queues();
    EXPECT_EQ(drop_port_on_request_timeout(512), 512);
    EXPECT_EQ(drop_port_on_request_timeout(-1), -1);
    EXPECT_TRUE(ctrl_queue_texts().empty());
    incoming_port(200);
    EXPECT_EQ(drop_port_on_request_timeout(5), 5);
    EXPECT_FALSE(call_ports[5].in_use);
    EXPECT_EQ(call_port_map.count("call-e"), 0u);
    std::vector<std::string> hangups;
    for (const str& text : ctrl_queue_texts())
        if (S(text).find("<sns:DialogHangup>") != std::string::npos) hangups.push_back(S(text));
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_NE(hangups[0].find("<Reason>timeout</Reason>"), std::string::npos) << hangups[0];
    EXPECT_NE(hangups[0].find("x-SIPterm:SDC=OK SDR=OR"), std::string::npos) << hangups[0];

    // An unacknowledged answer: a connected call is hung up with a BYE, a
    // port that has another call by now is left alone.
    clear_bus_queues();
    call_port& p = incoming_port(200);
    p.connect_time = rtimestamp::current();
    invite_answer_unacknowledged(5, str("another-call"));
    EXPECT_TRUE(peer_gets(100).empty());
    EXPECT_FALSE(p.hangup_begun);
    invite_answer_unacknowledged(5, str("call-e"));
    std::vector<std::string> sent = first_lines(peer_gets());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].rfind("BYE ", 0), 0u) << sent[0];
    EXPECT_EQ(p.hangup_reason, str("timeout"));
    EXPECT_TRUE(p.in_use) << "the BYE's answer ends the port";
}

// An SRTP call over TLS whose phone makes offers the call refuses with 488
// (no codec in common, also with another key or suite or with no key at
// all; no key on a call that must use SRTP), puts the call on hold and
// takes it up again: after each answer the packets the port sends
// authenticate and decrypt as the phone decrypts them, under the key and
// suite of the last 200 it got and the SSRC they carry. A refused offer
// leaves the key and the stream as they were; the hold keeps the key, the
// resumed call gets a new one, in a new stream.
TEST_F(Engine, SrtpPacketsFollowTheKeyOfTheLastAcceptedAnswer) {
    call_port& p = incoming_port(200);
    // The first INVITE is still to be answered, on a port prepared for it.
    p.invite_handled = false;
    p.has_held_invite = false;
    ASSERT_TRUE(p.rtp4.bind(0, engine_local, false));
    p.media4 = true;
    m_line audio;
    audio.media = m_line::m_audio;
    audio.protocol = m_line::m_rtp_avp;
    audio.port = str(p.rtp4.get_local_port(), 0);
    audio.direction = str("a=sendrecv");
    p.local_sdp.media.push_back(audio);
    p.local_key = random_bytes(30);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_32");
    p.ssrc = random_bytes(4);
    p.srtp_out.tag_length = 4;
    p.packet_ms = 20;
    p.rtp_sequence = 20000;
    p.offer_codecs = p.codec_preference;
    udp phone;
    ASSERT_TRUE(phone.bind(0, engine_local, false));

    uint32_t cseq = 0;
    str key;      // the port's key in the last 200
    int tag = 0;  // the tag length of its suite
    // The phone's offer over TLS (keys only there); the final answer's
    // first line. A 200 is acknowledged and its key kept.
    auto offer = [&](const char* direction, const char* formats, const char* crypto) {
        std::string body = "v=0\r\no=- 1 " + std::to_string(cseq + 1) +
                           " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                           std::to_string(phone.get_local_port()) + " RTP/SAVP " + formats + "\r\n";
        if (crypto) body += std::string("a=crypto:1 ") + crypto + "\r\n";
        body += std::string("a=") + direction + "\r\n";
        sip_message invite = request(m_invite, ++cseq);
        invite.transport = transport_tls;
        invite.content_type = str("application/sdp");
        invite.sdp_bodies.push_back(sdp(T(body)));
        engine_process_request(p, invite);
        std::string final_answer;
        for (const std::string& text : peer_gets())
            if (text.rfind("SIP/2.0 ", 0) == 0 && text.rfind("SIP/2.0 1", 0) != 0) final_answer = text;
        if (final_answer.rfind("SIP/2.0 200 ", 0) == 0) {
            // The key goes over TLS only: the answer on the test's UDP
            // socket comes without it, the port's SDP has it.
            std::string answer = S(p.local_sdp.text(true));
            size_t at = answer.find("a=crypto:");
            size_t inline_at = answer.find(" inline:", at);
            size_t end = answer.find_first_of("|\r", inline_at + 8);
            EXPECT_NE(inline_at, std::string::npos) << answer;
            if (inline_at == std::string::npos) return first_line(final_answer);
            key = base64_decode(T(answer.substr(inline_at + 8, end - inline_at - 8)));
            size_t suite_at = answer.find(' ', at) + 1;
            tag = srtp_tag_length(T(answer.substr(suite_at, inline_at - suite_at)));
            sip_message ack = request(m_ack, cseq);
            ack.transport = transport_tls;
            engine_process_request(p, ack);
        }
        return first_line(final_answer);
    };
    // Three packets the port sends now, each as the phone decrypts it
    // (empty: it does not authenticate), and the SSRC each carries.
    auto phone_hears = [&](std::vector<str>& streams) {
        std::vector<str> heard;
        for (int k = 0; k < 3; k++)
            send_relayed_payload(p, str((unsigned char)('a' + k), 160), 0, 0, rtimestamp::current());
        for (std::string data; !(data = udp_receive(phone, 100)).empty();) {
            str packet = T(data);
            srtp_context phone_side;
            phone_side.set_keys(key.left(16), key.substr(16, 14), packet.substr(8, 4));
            phone_side.tag_length = tag;
            str plain = phone_side.unprotect_rtp(packet, 12);
            heard.push_back(plain.length() > 12 ? plain.substr(12) : str());
            streams.push_back(packet.substr(8, 4));
        }
        return heard;
    };
    const std::vector<str> sent = {str((unsigned char)'a', 160), str((unsigned char)'b', 160),
                                   str((unsigned char)'c', 160)};

    const char* key80 = "AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const char* other_key = "AES_CM_128_HMAC_SHA1_80 inline:b3RoZXIgcGhvbmUga2V5IG9mIHRoaXJ0eSBieXRl";
    const char* other_suite = "AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const char* refused = "SIP/2.0 488 Not Acceptable Here";
    struct step {
        const char* name;
        const char* direction;
        const char* formats;  // 9 alone: no codec in common
        const char* crypto;   // null: no key
        bool must_use_srtp;
        const char* answer;
        bool new_key;     // the 200 carries another key than the last one
        bool new_stream;  // the packets after it are of another SSRC
    };
    const step steps[] = {
        {"the call answered", "sendrecv", "0", key80, false, "SIP/2.0 200 Ok", true, true},
        {"no codec in common", "sendrecv", "9", key80, false, refused, false, false},
        {"no codec in common, another key", "sendrecv", "9", other_key, false, refused, false, false},
        {"no codec in common, another suite", "sendrecv", "9", other_suite, false, refused, false, false},
        {"no codec in common, no key", "sendrecv", "9", nullptr, false, refused, false, false},
        {"no key on a call that must use SRTP", "sendrecv", "0", nullptr, true, refused, false, false},
        {"the hold", "sendonly", "0", key80, false, "SIP/2.0 200 Ok", false, false},
        {"no codec in common while held", "sendrecv", "9", other_key, false, refused, false, false},
        {"another suite while held", "sendrecv", "9", other_suite, false, refused, false, false},
        {"no key while held", "sendrecv", "9", nullptr, false, refused, false, false},
        {"no key while held on a call that must use SRTP", "sendrecv", "0", nullptr, true, refused, false, false},
        {"the resume", "sendrecv", "0", key80, false, "SIP/2.0 200 Ok", true, true},
        {"no codec in common after the resume", "sendrecv", "9", other_suite, false, refused, false, false},
        {"the next hold", "sendonly", "0", key80, false, "SIP/2.0 200 Ok", false, false},
        {"the next resume", "sendrecv", "0", key80, false, "SIP/2.0 200 Ok", true, true},
    };
    str last_key, last_stream;
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        set_secure_media(5, s.must_use_srtp);
        EXPECT_EQ(offer(s.direction, s.formats, s.crypto), s.answer);
        ASSERT_EQ(key.length(), 30);
        EXPECT_EQ(key != last_key, s.new_key);
        std::vector<str> streams;
        EXPECT_EQ(phone_hears(streams), sent);
        ASSERT_EQ(streams.size(), 3u);
        EXPECT_EQ(streams[0] != last_stream, s.new_stream);
        EXPECT_TRUE(streams[1] == streams[0] && streams[2] == streams[0]) << "one stream";
        last_key = key;
        last_stream = streams[0];
    }
}

}  // namespace
