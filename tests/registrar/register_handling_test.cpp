// REGISTER and SUBSCRIBE handling on the server side, driven with parsed
// requests from a loopback device and the control side's answers posted
// as bus texts: the policy wait, challenges, forwarding and local refreshes,
// error answers, unbinding, moves of the source and NAT flows.
#include "registrar_test_util.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <set>

#include "db/time_zones.h"

namespace {

const std::string cid = "reg-call-1";

class register_handling : public registrar_test {
protected:
    // Through the challenge to the RegisterRequest; returns the 401.
    sip_message challenged(const std::string& call_id = cid, const std::string& extra = "") {
        deliver(register_text(call_id, contact(), extra));
        policy(call_id, true);
        sip_message challenge = device_receives();
        EXPECT_EQ(challenge.status, 401);
        return challenge;
    }
    // A confirmed registration granted 60 s; the device's answers drained.
    void registered(const std::string& call_id = cid, const std::string& extra = "") {
        sip_message challenge = challenged(call_id, extra);
        deliver(register_text(call_id, contact(), authorization(challenge, "secret") + extra));
        respond(call_id, static_cast<unsigned>(cseq), 200, "Ok", 60);
        sip_message ok = device_receives();
        ASSERT_EQ(ok.status, 200);
        forget_posted();
    }
    reg_in& record(const std::string& call_id = cid) { return reg_ins[T(call_id)]; }
};

// A device over UDP sends its request again when the answer is slow: a
// retransmission of a request that waits, for the policy or for the
// control side, gets no answer of its own (a second challenge would carry
// another nonce).
TEST_F(register_handling, a_retransmission_of_a_waiting_request_is_absorbed) {
    std::string first = register_text(cid, contact());
    deliver(first);
    deliver(first);
    EXPECT_EQ(rare_of(record()).policy_waiting.size(), 1u);
    policy(cid, true);
    std::vector<sip_message> answers = all_received();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 401);

    std::string authorized = register_text(cid, contact(), authorization(answers[0], "secret"));
    deliver(authorized);
    deliver(authorized);
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", 60);
    answers = all_received();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
}

TEST_F(register_handling, requests_before_the_policy_wait_and_are_replayed_in_order) {
    for (int i = 0; i < 4; i++) deliver(register_text(cid, contact()));
    std::vector<std::string> asked = posted("GetRegisterPolicy");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "<sns:GetRegisterPolicy><Call-ID>reg-call-1</Call-ID><From>&quot;Ann &lt;A&amp;B&gt;&quot; "
              "&lt;sip:701@demo.test&gt;;tag=dev1</From><To>&lt;sip:701@demo.test&gt;;tag=" +
                  S(registration_to(record()).get_tag()) + "</To><Transport>udp:127.0.0.1:" + port_text() +
                  "</Transport></sns:GetRegisterPolicy>");
    EXPECT_TRUE(device_receives(50).status == 0);
    EXPECT_EQ(rare_of(record()).policy_waiting.size(), 4u);
    EXPECT_EQ(record().expiry.seconds_left(), 15);

    policy(cid, true);
    std::vector<sip_message> answers = all_received();
    ASSERT_EQ(answers.size(), 4u);
    for (size_t i = 0; i < answers.size(); i++) {
        EXPECT_EQ(answers[i].status, 401);
        EXPECT_EQ(answers[i].cseq, i + 1) << "replayed in arrival order";
        EXPECT_NE(header(answers[i], "WWW-Authenticate").find("Digest realm=\"demo.test\",nonce=\""),
                  std::string::npos);
    }
    EXPECT_TRUE(rare_of(record()).policy_waiting.empty());
    EXPECT_EQ(rare_of(record()).nonces.size(), 4u);
    EXPECT_EQ(record().expiry.seconds_left(), 15);
}

// The record's texts share one block of exactly their bytes (equal or
// contained ones once), and the Call-ID is the key's own copy.
void expect_packed(const reg_in& r, const char* when) {
    std::vector<const str*> texts = {&r.socket_key, &r.from,
                                     &r.to,         &rare_of(r).event,
                                     &r.route_set,  &rare_of(r).event_params,
                                     &r.user_agent, &rare_of(r).allowed_addresses,
                                     &r.realm,      &r.username,
                                     &r.password,   &r.source.address};
    texts.push_back(&r.reported);
    int total = 0;
    const str* first = nullptr;
    std::set<std::string> distinct;  // equal texts share their bytes
    for (const str* text : texts) {
        if (text->empty()) continue;
        if (distinct.insert(S(*text)).second) total += text->length();
        if (!first) first = text;
        EXPECT_EQ(text->block, first->block) << when << ": " << S(*text);
    }
    ASSERT_NE(first, nullptr) << when;
    EXPECT_LE(first->buffer_size(), total) << when << ": no more than the texts' bytes";
    EXPECT_EQ(r.call_id.buffer_size(), r.call_id.length()) << when;
    EXPECT_EQ(reg_ins.find(r.call_id)->first.block, r.call_id.block) << when;
}

// A record lives as long as the registration: its texts must not keep the
// received requests or the control side's envelopes alive.
TEST_F(register_handling, a_registration_keeps_its_texts_in_a_block_of_their_own) {
    registered(cid, "User-Agent: desk phone\r\n");
    EXPECT_EQ(S(record().user_agent), "desk phone");
    expect_packed(record(), "registered");
}

// Texts are packed once the policy has come, and again after a request
// that changed them; a step that changed nothing leaves the block as it is.
TEST_F(register_handling, texts_are_packed_after_the_policy_and_after_every_change) {
    sip_message challenge = challenged();
    expect_packed(record(), "challenged");
    EXPECT_FALSE(record().realm.empty());

    deliver(register_text(cid, contact(), authorization(challenge, "secret") + "User-Agent: desk phone\r\n"));
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", 60);
    ASSERT_EQ(device_receives().status, 200);
    expect_packed(record(), "registered");
    const str_block* registered_block = record().from.block;

    deliver(register_text(cid, contact(), "User-Agent: desk phone\r\n"));
    ASSERT_EQ(device_receives().status, 200) << "an unchanged refresh is answered locally";
    EXPECT_EQ(record().from.block, registered_block) << "nothing to pack again";

    deliver(register_text(cid, contact(), "User-Agent: wall phone\r\n"));
    EXPECT_EQ(S(record().user_agent), "wall phone");
    EXPECT_NE(record().from.block, registered_block);
    expect_packed(record(), "changed");
}

TEST_F(register_handling, more_than_ten_waiting_requests_drop_the_oldest) {
    for (int i = 0; i < 11; i++) deliver(register_text(cid, contact()));
    EXPECT_TRUE(was_logged("4 Security has 11 pending packets"));
    ASSERT_EQ(rare_of(record()).policy_waiting.size(), 10u);
    EXPECT_EQ(rare_of(record()).policy_waiting.front().cseq, 2u);
}

TEST_F(register_handling, digest_success_is_forwarded_and_the_unchanged_refresh_answered_locally) {
    sip_message challenge = challenged();
    forget_posted();
    deliver(register_text(cid, contact(""), "Expires: 60\r\n" + authorization(challenge, "secret")));
    EXPECT_TRUE(device_receives(50).status == 0) << "the control side decides";
    std::vector<std::string> forwarded = posted("RegisterRequest");
    ASSERT_EQ(forwarded.size(), 1u);
    std::string tag = S(registration_to(record()).get_tag());
    EXPECT_EQ(forwarded[0], "<sns:RegisterRequest><Transport>udp:127.0.0.1:" + port_text() +
                                "</Transport><Event></Event><From>&quot;Ann &lt;A&amp;B&gt;&quot; "
                                "&lt;sip:701@demo.test&gt;;tag=dev1</From><To>&lt;sip:701@demo.test&gt;;tag=" +
                                tag +
                                "</To><Call-ID>reg-call-1</Call-ID><CSeq>2</CSeq><Expires>60</Expires>"
                                "<Contact>&lt;sip:701@127.0.0.1:" +
                                port_text() + "&gt;</Contact></sns:RegisterRequest>");
    // The record waits for the answer as long as the device's transaction
    // lasts, however busy the control side.
    EXPECT_EQ(record().expiry.seconds_left(), 32);
    EXPECT_GE(record().unchallenged_left, 95);
    EXPECT_LE(record().unchallenged_left, 158);

    respond(cid, 2, 200, "Ok", 60);
    sip_message ok = device_receives();
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(S(ok.reason), "Ok");
    ASSERT_EQ(ok.contact.size(), 1u);
    int offered = ok.contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(offered, 58);
    EXPECT_LE(offered, 62);
    // The time of the answer, as a date of this second (or the one before,
    // when the second turned meanwhile).
    std::string date = header(ok, "Date");
    int64_t now = static_cast<int64_t>(time(nullptr));
    EXPECT_TRUE(date == S(rfc1123_date(now)) || date == S(rfc1123_date(now - 1)))
        << "first 200 after a digest check: " << date;
    EXPECT_NE(header(ok, "Server").find("/4.5.1.1107 Amber Quillon"), std::string::npos);
    EXPECT_TRUE(record().confirmed);
    EXPECT_EQ(record().expiry.seconds_left(), 75);
    // Granted, a phone's record holds no nonce, waiting request or
    // subscription texts, and keeps no room for them.
    EXPECT_EQ(record().rare_part, nullptr);

    // The device repeats neither our tag nor its credentials.
    forget_posted();
    deliver(register_text(cid, contact(""), "Expires: 5\r\n"));
    sip_message refreshed = device_receives();
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_TRUE(header(refreshed, "Date").empty());
    ASSERT_EQ(refreshed.contact.size(), 1u);
    offered = refreshed.contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(offered, 28) << "clamped to min_expires";
    EXPECT_LE(offered, 32);
    EXPECT_TRUE(posted("RegisterRequest").empty());
    EXPECT_EQ(record().rare_part, nullptr);
    std::vector<std::string> rru = posted("RRU");
    ASSERT_EQ(rru.size(), 1u);
    EXPECT_EQ(rru[0], "<sns:RRU><Call-ID>reg-call-1</Call-ID><CSeq>3</CSeq><Expires>5</Expires></sns:RRU>");
}

TEST_F(register_handling, changed_refreshes_go_to_the_control_side) {
    struct {
        const char* what;
        std::string contact_line;
        std::string extra;
    } cases[] = {
        {"user agent", contact(), "User-Agent: phone/2\r\n"},
        {"supported", contact(), "Supported: path\r\n"},
        {"www contact", contact(), "WWW-Contact: <http://127.0.0.1/phone>\r\n"},
        {"contact", "Contact: <sip:701@127.0.0.1:9>;expires=60\r\n", ""},
        {"expiry 0", contact(";expires=0"), ""},
    };
    for (const auto& c : cases) {
        registered();
        deliver(register_text(cid, c.contact_line, c.extra));
        EXPECT_EQ(posted("RegisterRequest").size(), 1u) << c.what;
        EXPECT_TRUE(posted("RRU").empty()) << c.what;
        EXPECT_TRUE(device_receives(50).status == 0) << c.what;
        reg_ins.clear();
        ipadr2regs.clear();
        forget_posted();
    }
}

TEST_F(register_handling, wrong_password_and_reused_nonce_are_challenged_again) {
    sip_message challenge = challenged();
    deliver(register_text(cid, contact(), authorization(challenge, "wrong")));
    sip_message again = device_receives();
    ASSERT_EQ(again.status, 401);
    EXPECT_EQ(header(again, "Warning"), "399 demo.test Password does not match");
    EXPECT_TRUE(header(again, "WWW-Authenticate").empty());
    EXPECT_EQ(record().expiry.seconds_left(), 15);

    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);
    // The nonce served once; the same credentials a second time are refused.
    record().unchallenged_left = 0;
    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    sip_message reused = device_receives();
    EXPECT_EQ(reused.status, 401);
    EXPECT_FALSE(header(reused, "WWW-Authenticate").empty());
}

TEST_F(register_handling, policy_answers_without_a_digest_check) {
    // Unknown account: challenged as a known one is, and the record stays
    // as a challenged one does; the request counts against nobody.
    int failures_before = authentication_failures_size();
    deliver(register_text(cid, contact()));
    policy(cid, false);
    sip_message unknown = device_receives();
    EXPECT_EQ(unknown.status, 401);
    EXPECT_NE(header(unknown, "WWW-Authenticate").find("Digest realm=\"demo.test\",nonce=\""), std::string::npos);
    EXPECT_EQ(record().expiry.seconds_left(), 15);
    EXPECT_EQ(authentication_failures_size(), failures_before);
    reg_ins.clear();

    // Found written in capitals is not "true".
    deliver(register_text("caps", contact()));
    post_server_message(str("<sns:SetRegisterPolicy><CallID>caps</CallID><Found>TRUE</Found></sns:SetRegisterPolicy>"));
    tarvsrv_soap();
    EXPECT_EQ(device_receives().status, 401);

    // An address list that does not hold the device's address.
    deliver(register_text("trusted", contact()));
    policy("trusted", true, "secret", "10.1.2.3 192.0.2.0/24");
    sip_message refused = device_receives();
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(header(refused, "User-Agent").find("/4.5.1.1107 Amber Quillon"), std::string::npos);
    // ...and one that does.
    deliver(register_text("trusted2", contact()));
    policy("trusted2", true, "secret", "10.1.2.3 127.0.0.1");
    EXPECT_EQ(device_receives().status, 401);

    // A policy for no record is only logged.
    clear_log();
    policy("nobody", true);
    EXPECT_TRUE(was_logged("4 SetRegisterPolicy: Call-ID not found"));
}

TEST_F(register_handling, empty_password_is_accepted_only_when_allowed) {
    deliver(register_text(cid, contact()));
    policy(cid, true, "");
    sip_message challenge = device_receives();
    EXPECT_EQ(challenge.status, 401) << "credentials are still asked for";
    EXPECT_TRUE(posted("RegisterRequest").empty());
    // Credentials made with the real password do not match the empty one.
    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    EXPECT_EQ(device_receives().status, 401);
    EXPECT_TRUE(posted("RegisterRequest").empty());

    ctrl_write_setting(setting::allow_empty_passwords, str("TRUE"));
    deliver(register_text(cid, contact()));
    EXPECT_EQ(device_receives().status, 401) << "only the exact word counts";
    EXPECT_TRUE(posted("RegisterRequest").empty());

    ctrl_write_setting(setting::allow_empty_passwords, str("true"));
    deliver(register_text(cid, contact()));
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);
}

TEST_F(register_handling, error_and_zero_answers_of_the_control_side) {
    struct {
        int code;
        const char* explanation;
        bool retry_after;
    } cases[] = {{403, "Too Many Registrations", true}, {503, "Service Unavailable", false}};
    for (const auto& c : cases) {
        sip_message challenge = challenged();
        deliver(register_text(cid, contact(), authorization(challenge, "secret")));
        respond(cid, static_cast<unsigned>(cseq), c.code, c.explanation, 0);
        sip_message answer = device_receives();
        EXPECT_EQ(answer.status, c.code);
        EXPECT_EQ(S(answer.reason), c.explanation);
        EXPECT_EQ(header(answer, "Retry-After"), c.retry_after ? "3600" : "");
        EXPECT_EQ(record().expiry.seconds_left(), 1);
        EXPECT_TRUE(rare_of(record()).response_waiting.empty());
        reg_ins.clear();
        ipadr2regs.clear();
    }

    // A CSeq that no request waits with, and a Call-ID without a record.
    clear_log();
    sip_message challenge = challenged();
    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    respond(cid, 999, 200, "Ok", 60);
    EXPECT_TRUE(was_logged("4 RegisterResponse 999 not found"));
    respond("gone", 1, 200, "Ok", 60);
    EXPECT_TRUE(was_logged("7 RegisterResponse: Can't find Call-ID gone"));

    // Granted 0: a 200 without bindings, and the record removed at once.
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", 0);
    sip_message ok = device_receives();
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.contact.empty());
    EXPECT_TRUE(ok.path.empty());
    EXPECT_TRUE(record().expiry.is_active());
    EXPECT_EQ(record().expiry.seconds_left(), 0);
    forget_posted();
    for (int i = 0; i < 10 && reg_ins.count(T(cid)); i++) sip_thread_queue.next();
    EXPECT_EQ(reg_ins.count(T(cid)), 0u);
    EXPECT_EQ(posted("RegisterExpires").size(), 1u);
    EXPECT_TRUE(ipadr2regs.empty());
}

TEST_F(register_handling, only_granted_registrations_are_refreshed_locally) {
    // Refused: the same request again is the control side's to decide.
    sip_message challenge = challenged();
    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    respond(cid, static_cast<unsigned>(cseq), 403, "Too Many Registrations", 0);
    ASSERT_EQ(device_receives().status, 403);
    forget_posted();
    deliver(register_text(cid, contact()));
    EXPECT_EQ(device_receives(50).status, 0) << "a refused registration was granted without the control side";
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);
    EXPECT_TRUE(posted("RRU").empty());
    respond(cid, static_cast<unsigned>(cseq), 403, "Too Many Registrations", 0);
    EXPECT_EQ(device_receives().status, 403);
    reg_ins.clear();
    ipadr2regs.clear();

    // Not answered yet: a new request waits for the same decision.
    challenge = challenged();
    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    unsigned first = static_cast<unsigned>(cseq);
    forget_posted();
    deliver(register_text(cid, contact()));
    EXPECT_EQ(device_receives(50).status, 0) << "answered before the control side granted anything";
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);
    respond(cid, first, 200, "Ok", 60);
    EXPECT_EQ(device_receives().status, 200);
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", 60);
    EXPECT_EQ(device_receives().status, 200);

    // Granted: the unchanged refresh is answered here.
    forget_posted();
    deliver(register_text(cid, contact()));
    EXPECT_EQ(device_receives().status, 200);
    EXPECT_TRUE(posted("RegisterRequest").empty());
    EXPECT_EQ(posted("RRU").size(), 1u);
}

TEST_F(register_handling, unbinding_requests_reach_the_control_side) {
    registered();
    // The wildcard: Contact "*" as it is, expiry 0, no challenge needed
    // from the registered source.
    deliver(register_text(cid, "Contact: *\r\n", "Expires: 0\r\n"));
    std::vector<std::string> removal = posted("RegisterRequest");
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_NE(removal[0].find("<Expires>0</Expires><Contact>*</Contact>"), std::string::npos) << removal[0];
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", 0);
    sip_message ok = device_receives();
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.contact.empty());
    forget_posted();

    // The only Contact unbinds, as a header or a URI parameter.
    for (const std::string& line :
         {contact(";expires=0"), "Contact: <sip:701@127.0.0.1:" + port_text() + ";expires=0>\r\n"}) {
        reg_ins.clear();
        ipadr2regs.clear();
        registered();
        deliver(register_text(cid, line));
        std::vector<std::string> sent = posted("RegisterRequest");
        ASSERT_EQ(sent.size(), 1u) << line;
        EXPECT_NE(sent[0].find("<Expires>0</Expires>"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find("<Contact>&lt;sip:701@127.0.0.1:"), std::string::npos) << sent[0];
        forget_posted();
    }

    // What the registrar cannot take.
    struct {
        std::string contact_lines;
        std::string extra;
        int code;
    } refused[] = {
        {"Contact: *\r\n", "Expires: 60\r\n", 400},
        {"", "", 500},
        {contact() + "Contact: <sip:701@127.0.0.1:9>\r\n", "", 500},
        {"Contact: *\r\n" + contact(), "", 500},
    };
    for (const auto& r : refused) {
        reg_ins.clear();
        deliver(register_text("other", r.contact_lines, r.extra));
        EXPECT_EQ(device_receives().status, r.code) << r.contact_lines;
        EXPECT_EQ(reg_ins.count("other"), 0u);
    }
}

// A device that starts afresh registers again under a new Call-ID, and the
// control side names the Call-ID whose row the grant took over: that
// record goes at once, without a RegisterExpires for a row that is no
// longer there. Only a grant drops it, and never the request's own. The
// answer kept for a retransmission of the old Call-ID's request goes with
// it: the device has stopped sending that request.
TEST_F(register_handling, a_grant_that_replaced_a_call_id_drops_its_record) {
    auto kept_for = [](const char* call_id) {
        int n = 0;
        for (const auto& [number, kept] : kept_answers) n += kept.call_id == call_id ? 1 : 0;
        return n;
    };
    struct {
        const char* what;
        int code;
        std::string replaced;
        bool old_stays;
    } cases[] = {
        {"granted, replacing the old Call-ID", 200, "old-call", false},
        {"granted, replacing nothing", 200, "", true},
        {"granted, naming an unknown Call-ID", 200, "no-such-call", true},
        {"granted, naming its own Call-ID", 200, "new-call", true},
        {"refused", 403, "old-call", true},
    };
    for (const auto& c : cases) {
        reg_ins.clear();
        ipadr2regs.clear();
        transactions_clear();
        registered("old-call");
        ASSERT_EQ(kept_for("old-call"), 1) << c.what;
        sip_message challenge = challenged("new-call");
        deliver(register_text("new-call", contact(), authorization(challenge, "secret")));
        forget_posted();
        respond("new-call", static_cast<unsigned>(cseq), c.code, c.code == 200 ? "Ok" : "Forbidden", 60, c.replaced);
        EXPECT_EQ(device_receives().status, c.code) << c.what;
        EXPECT_EQ(reg_ins.count(T("new-call")), 1u) << c.what;
        EXPECT_EQ(reg_ins.count(T("old-call")), c.old_stays ? 1u : 0u) << c.what;
        EXPECT_EQ(ipadr2regs.size(), c.old_stays ? 2u : 1u) << c.what;
        EXPECT_EQ(kept_for("old-call"), c.old_stays ? 1 : 0) << c.what;
        EXPECT_EQ(pending_packet_callids.count(T("old-call")), c.old_stays ? 1u : 0u) << c.what;
        EXPECT_EQ(kept_for("new-call"), 1) << c.what << ": the new Call-ID's answer is kept";
        EXPECT_TRUE(posted("RegisterExpires").empty()) << c.what;
    }
}

TEST_F(register_handling, a_new_source_must_prove_itself_before_the_record_moves) {
    registered();
    udp other;
    ASSERT_TRUE(other.bind(0, loopback, false));
    int other_port = other.get_local_port();
    str old_key = transport_address_key(1, ip_port(loopback, device_port));
    str new_key = transport_address_key(1, ip_port(loopback, other_port));
    reg_in& r = record();
    std::vector<str> old_route = route_entries(r);

    // Another source with the same Call-ID and the device's From; even one
    // that the transport layer vouched for is challenged.
    std::string text = register_text(cid, "Contact: <sip:evil@127.0.0.1:" + std::to_string(other_port) + ">\r\n");
    sip_message hijack = received(text, other_port);
    hijack.authenticated = true;
    registrar_request(hijack, false);
    EXPECT_TRUE(posted("RegisterRequest").empty());
    EXPECT_TRUE(posted("RRU").empty());
    EXPECT_EQ(r.source.port, device_port);
    EXPECT_EQ(ipadr2regs.count(old_key), 1u);
    EXPECT_EQ(ipadr2regs.count(new_key), 0u);
    ASSERT_EQ(route_entries(r).size(), old_route.size());
    EXPECT_EQ(S(route_entries(r).back()), S(old_route.back()));
    EXPECT_FALSE(was_logged("3 Source address for")) << "nothing moved";

    // The device itself moves and proves it: the record follows.
    str challenge_nonce = *rare_of(r).nonces.begin();
    sip_message challenge;
    challenge.add_header(str("WWW-Authenticate"), str_format("Digest nonce=\"%s\"", &challenge_nonce));
    std::string moved = register_text(cid, contact(), authorization(challenge, "secret"));
    sip_message m = received(moved, other_port);
    registrar_request(m, false);
    EXPECT_EQ(r.source.port, other_port);
    EXPECT_EQ(ipadr2regs.count(old_key), 0u);
    EXPECT_EQ(ipadr2regs.count(new_key), 1u);
    EXPECT_EQ(
        count_logged("Source address for \"Ann <A&B>\" <sip:701@demo.test>;tag=dev1 has changed from udp:127.0.0.1:" +
                     port_text() + " to udp:127.0.0.1:" + std::to_string(other_port)),
        1);
    std::vector<std::string> mail = posted("AdminEmail");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_NE(mail[0].find("<Type>email_address_change</Type><Subject>Address change for sip:701@demo.test</Subject>"),
              std::string::npos);
    EXPECT_EQ(posted("RegisterRequest").size(), 1u);

    // The moved request is shown, but not the digest that proved it.
    std::string digest = moved.substr(moved.find("Authorization: Digest "));
    digest = digest.substr(0, digest.find("\r\n"));
    // The response's hex digits: no escaping changes them.
    std::string proof = digest.substr(digest.find("response=\"") + 10, 32);
    std::string extra;
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        for (const log_entry& e : log_entries)
            if (S(e.message).find("Source address for") != std::string::npos) extra = S(e.extra);
    }
    EXPECT_NE(extra.find("REGISTER sip:demo.test SIP/2.0"), std::string::npos) << extra;
    EXPECT_NE(extra.find("Authorization: Digest *****"), std::string::npos) << extra;
    for (const std::string& part : {proof, S(challenge_nonce)}) {
        EXPECT_EQ(extra.find(part), std::string::npos) << extra;
        EXPECT_EQ(mail[0].find(part), std::string::npos) << mail[0];
    }
}

TEST_F(register_handling, only_a_proven_digest_clears_the_failure_record) {
    // The account's own record: a proven digest clears that one.
    authentication_result(rtimestamp::current(), loopback, false, true, str("sip"), str(), str(), str("701@demo.test"));
    auto failures = []() {
        mutex_hold hold(bw_mutex, "test", __LINE__);
        return authentication_failures.size();
    };
    ASSERT_EQ(failures(), 1u);
    sip_message challenge = challenged();
    EXPECT_EQ(failures(), 1u);
    // A request let through by the transport layer answered by the control side.
    sip_message vouched = received(register_text("vouched", contact()));
    vouched.authenticated = true;
    registrar_request(vouched, false);
    policy("vouched", true);
    respond("vouched", static_cast<unsigned>(cseq), 200, "Ok", 60);
    EXPECT_EQ(device_receives().status, 200);
    EXPECT_EQ(failures(), 1u) << "a plain request proves nothing";

    deliver(register_text(cid, contact(), authorization(challenge, "secret")));
    EXPECT_EQ(failures(), 0u);
}

TEST_F(register_handling, subscriptions) {
    // A dialog SUBSCRIBE that supports eventlist.
    std::string text =
        "SUBSCRIBE sip:702@demo.test SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        port_text() +
        ";branch=z9hG4bK-s1;rport\r\n"
        "From: <sip:701@demo.test>;tag=s1\r\n"
        "To: <sip:702@demo.test>\r\n"
        "Call-ID: sub-1\r\n"
        "CSeq: 1 SUBSCRIBE\r\n"
        "Event: Dialog ; call-id=x\r\n"
        "Supported: eventlist;q=1, path\r\n"
        "Record-Route: <sip:proxy.test;lr>\r\n"
        "Contact: <sip:701@127.0.0.1:" +
        port_text() +
        ">\r\n"
        "Expires: 300\r\n"
        "Content-Length: 0\r\n\r\n";
    sip_message m = received(text);
    new_to_tag(m);
    registrar_request(m, false);
    reg_in& r = reg_ins[str("sub-1")];
    r.policy_received = r.found = true;
    r.password = str("secret");
    r.unchallenged_left = 10;
    rare(r).policy_waiting.clear();
    sip_message again = received(text);
    new_to_tag(again);
    registrar_request(again, false);
    std::vector<std::string> forwarded = posted("RegisterRequest");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_NE(forwarded[0].find("<Event>dialog</Event>"), std::string::npos);
    EXPECT_NE(forwarded[0].find("<Parameters>call-id=x</Parameters>"), std::string::npos);
    EXPECT_NE(forwarded[0].find("<Expires>300</Expires><Contact>&lt;sip:proxy.test;lr&gt;,&lt;sip:701@"),
              std::string::npos)
        << forwarded[0];
    EXPECT_NE(forwarded[0].find("<Supported>eventlist;q=1,path</Supported>"), std::string::npos);
    ASSERT_EQ(route_entries(r).size(), 2u);

    respond("sub-1", 1, 200, "Ok", 300);
    sip_message ok = device_receives();
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(header(ok, "Require"), "eventlist");
    int expires = S(ok.expires).empty() ? -1 : ok.expires.to_int();
    EXPECT_GE(expires, 298);
    EXPECT_LE(expires, 302);
    ASSERT_EQ(ok.contact.size(), 1u);
    EXPECT_EQ(S(ok.contact[0].get_uri().get_host()), "127.0.0.1");
    EXPECT_EQ(S(ok.contact[0].get_uri().get_param(str("transport"))), "udp");
    ASSERT_EQ(ok.record_route.size(), 1u);
    EXPECT_EQ(S(rare_of(r).event_params), "call-id=x") << "a subscription keeps its parameters";

    // An in-dialog SUBSCRIBE of a subscription that is gone.
    sip_message late = received(text);
    late.call_id = str("sub-gone");
    late.to.set_tag(str("abc"));
    registrar_request(late, true);
    sip_message gone = device_receives();
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(header(gone, "Retry-After"), "60");
    EXPECT_EQ(reg_ins.count("sub-gone"), 0u);
}

// A feature SUBSCRIBE that sets do-not-disturb or a forwarding proves the
// extension's credentials itself, however few requests ago the last check
// ran; the same subscription without a body is refreshed as any other.
TEST_F(register_handling, feature_requests_are_always_challenged) {
    auto subscribe = [&](int cseq_number, const std::string& body) {
        return "SUBSCRIBE sip:701@demo.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port_text() +
               ";branch=z9hG4bK-f" + std::to_string(cseq_number) +
               ";rport\r\nFrom: <sip:701@demo.test>;tag=f1\r\nTo: <sip:701@demo.test>\r\nCall-ID: feat-1\r\n"
               "CSeq: " +
               std::to_string(cseq_number) +
               " SUBSCRIBE\r\nEvent: as-feature-event\r\nContact: <sip:701@127.0.0.1:" + port_text() +
               ">\r\nExpires: 300\r\n" + (body.empty() ? "" : "Content-Type: application/x-as-feature-event+xml\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string dnd = "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>";
    struct {
        const char* what;
        std::string body;
        int status;  // what the device gets at once: 0 when it went to the control side
    } cases[] = {{"no body", "", 0}, {"SetDoNotDisturb", dnd, 401}, {"blanks only", "\r\n  ", 0}};
    int n = 1;
    for (const auto& c : cases) {
        sip_message m = received(subscribe(n++, c.body));
        new_to_tag(m);
        registrar_request(m, false);
        reg_in& r = reg_ins[str("feat-1")];
        r.policy_received = r.found = true;
        r.password = str("secret");
        r.username = str("701");
        r.unchallenged_left = 10;
        rare(r).policy_waiting.clear();
        forget_posted();
        sip_message again = received(subscribe(n++, c.body));
        new_to_tag(again);
        registrar_request(again, false);
        EXPECT_EQ(device_receives(50).status, c.status) << c.what;
        EXPECT_EQ(posted("RegisterRequest").size(), c.status ? 0u : 1u) << c.what;
        reg_ins.clear();
        ipadr2regs.clear();
        forget_posted();
    }
}

TEST_F(register_handling, flow_registrations) {
    // A record that needs no digest check, so only the forwarded values show.
    auto prepared = [&](const std::string& call_id) -> reg_in& {
        reg_in& r = reg_ins[T(call_id)];
        r.policy_received = r.found = true;
        r.password = str("secret");
        r.unchallenged_left = 10;
        return r;
    };
    // Over udp with an rport other than the sent-by port.
    reg_in& nat = prepared("nat");
    std::string text = register_text("nat", contact(";expires=3600"));
    size_t via_at = text.find("Via: ");
    text.replace(via_at, text.find("\r\n", via_at) - via_at, "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-n;rport");
    sip_message m(T(text));
    m.peer = ip_port(loopback, 5062);
    m.transport = 1;
    m.socket_key = key;
    via_received_rport(m, m.peer);
    nat.source = m.peer;
    nat.transport = 1;
    registrar_request(m, false);
    EXPECT_TRUE(nat.use_flow);
    std::vector<std::string> sent = posted("RegisterRequest");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<Expires>30</Expires>"), std::string::npos) << sent[0];
    forget_posted();

    // Over tcp with nat_tcp empty and no reg-id: no flow, the connection's
    // set untouched; with a reg-id it is a flow of that connection.
    ctrl_write_setting(setting::nat_tcp, str(""));
    str connection_key = ip_port(loopback, device_port).to_text();
    sip_connections[connection_key];
    for (bool reg_id : {false, true}) {
        std::string call_id = reg_id ? "tcp2" : "tcp1";
        reg_in& r = prepared(call_id);
        r.source = ip_port(loopback, device_port);
        r.transport = 2;
        sip_message t =
            received(register_text(call_id, contact(reg_id ? ";reg-id=1;expires=60" : ";expires=60")), device_port, 2);
        registrar_request(t, false);
        EXPECT_EQ(r.use_flow, reg_id);
        std::list<str>& keys = sip_connections[connection_key].registration_keys;
        EXPECT_EQ(keys.size(), reg_id ? 1u : 0u);
        sent = posted("RegisterRequest");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("<Transport>tcp:127.0.0.1:" + port_text() + "</Transport>"), std::string::npos);
        forget_posted();
    }
    // Removing a record of the connection takes it out of the set.
    remove_registration(str("tcp2"));
    EXPECT_TRUE(sip_connections[connection_key].registration_keys.empty());
    sip_connections.erase(connection_key);
}

TEST_F(register_handling, small_helpers) {
    auto request = [](const std::string& headers) {
        return sip_message(
            T("SUBSCRIBE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4\r\n" + headers + "Content-Length: 0\r\n\r\n"));
    };
    struct {
        std::string headers;
        std::string eventlist;
    } cases[] = {
        {"Event: dialog\r\nSupported: EventList\r\n", "eventlist"},
        {"o: Dialog;id=1\r\nk: path, eventlist;x\r\n", "eventlist"},
        {"Event: presence\r\nSupported: eventlist\r\n", ""},
        {"Event: dialog\r\nSupported: eventlists\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S(eventlist_requirement(request(c.headers))), c.eventlist) << c.headers;
    EXPECT_EQ(S(joined_header_values(request("Supported: a, b\r\nk: c\r\n"), str("Supported"), str("k"))), "a,b,c");
    EXPECT_EQ(S(joined_header_values(request(""), str("Proxy-Require"), str())), "");
}

TEST_F(register_handling, huge_numbers_do_not_wrap) {
    sip_message challenge = challenged();
    deliver(register_text(cid, contact(";expires=99999999999"), authorization(challenge, "secret")));
    respond(cid, static_cast<unsigned>(cseq), 200, "Ok", INT_MAX);
    sip_message ok = device_receives();
    ASSERT_EQ(ok.status, 200);
    ASSERT_EQ(ok.contact.size(), 1u);
    EXPECT_GT(ok.contact[0].get_param(str("expires")).to_int(), 0);
    EXPECT_GT(record().expiry.seconds_left(), 0);
    // An unchanged refresh with an enormous expiry is clamped, not wrapped.
    deliver(register_text(cid, contact(";expires=99999999999")));
    sip_message refreshed = device_receives();
    ASSERT_EQ(refreshed.status, 200);
    int offered = refreshed.contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(offered, 358);
    EXPECT_LE(offered, 362);
}

}  // namespace

// The answer's Code and Expires as texts other than the decisions write:
// blanks around the digits, leading zeros and no number at all read as
// they always have, beside the plain digits read at once.
TEST_F(register_handling, code_and_expiry_texts_of_the_answer) {
    struct {
        const char* code;
        const char* expires;
        int status;
        int offered;  // the 200's Contact expiry, 0 for another answer
    } cases[] = {
        {"200", "60", 200, 60},        {" 200\t", " 60 ", 200, 60}, {"0200", "060", 200, 60},
        {"200", "600000000", 200, -1}, {"2oo", "60", 500, 0},       {"", "60", 200, 60},
        {"99999999999", "60", 500, 0}, {"+200", "60", 500, 0},      {"403", "0", 403, 0},
    };
    for (const auto& c : cases) {
        sip_message challenge = challenged();
        deliver(register_text(cid, contact(), authorization(challenge, "secret")));
        bus_values values("RegisterResponse");
        values.add("CallID", T(cid));
        values.add("CSeq", str(cseq, 0));
        values.add("Code", str(c.code));
        values.add("Explanation", str("Said"));
        values.add("Expires", str(c.expires));
        post_server_values(std::move(values));
        tarvsrv_soap();
        sip_message answer = device_receives();
        EXPECT_EQ(answer.status, c.status) << c.code << " " << c.expires;
        if (c.offered > 0) {
            ASSERT_EQ(answer.contact.size(), 1u) << c.code << " " << c.expires;
            int offered = answer.contact[0].get_param(str("expires")).to_int();
            EXPECT_GE(offered, c.offered - 2) << c.code << " " << c.expires;
            EXPECT_LE(offered, c.offered + 2) << c.code << " " << c.expires;
        }
        reg_ins.clear();
        ipadr2regs.clear();
    }
}
