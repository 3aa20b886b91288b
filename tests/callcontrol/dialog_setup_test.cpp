// The dialog set-up messages: the exact texts of every builder, the leg
// updates of SetDialogState's builder, what its handler does to a port in
// its order, ports without a dialog and unknown ports, SetCodecs,
// SetDialogCID, DeleteCallPort, DialogEND and RtpSendCodec on the control
// side, the GetDialogState of a held INVITE with the caller's claims
// honoured only for an authenticated extension, and late commands for a
// port that serves another call.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "media/codecs.h"
#include "sip/sip_message.h"

namespace {

class dialog_setup : public dialog_test {};

// A GetDialogState with every field, as a port sends it for an INVITE with
// all it may carry.
get_dialog_state_args full_dialog_state(const char* from, const char* transport, const char* trunk,
                                        const char* replaces) {
    return {.call_id = str("12"),
            .sip_id = str("abc@h"),
            .from = str(from),
            .to = str("<sip:2@a>"),
            .uri = str("sip:2@a"),
            .transport = str(transport),
            .codec = str("8"),
            .trunk = str(trunk),
            .replaces = str(replaces),
            .identity = str("<sip:9@a>"),
            .id = str("reg@h"),
            .privacy = true,
            .alert_info = str("true")};
}

TEST_F(dialog_setup, builder_texts) {
    builder_case cases[] = {
        {"GetDialogState full",
         [] {
             on_server([] {
                 post_get_dialog_state(full_dialog_state("\"A&B\" <sip:1@a>", "tls:[::1]:5061", "4", "x;to-tag=1"));
             });
         },
         false,
         "<sns:GetDialogState><Call-ID>12</Call-ID><SIP-ID>abc@h</SIP-ID><From>&quot;A&amp;B&quot; &lt;sip:1@a&gt;"
         "</From><To>&lt;sip:2@a&gt;</To><URI>sip:2@a</URI><Transport>tls:[::1]:5061</Transport><Codec>8</Codec>"
         "<Trunk>4</Trunk><Replaces>x;to-tag=1</Replaces><Identity>&lt;sip:9@a&gt;</Identity><Id>reg@h</Id>"
         "<Privacy>true</Privacy><Alert-Info>true</Alert-Info></sns:GetDialogState>"},
        {"GetDialogState short",
         [] {
             on_server([] {
                 post_get_dialog_state({.call_id = str("0"),
                                        .sip_id = str("abc@h"),
                                        .from = str("<sip:1@a>"),
                                        .to = str("<sip:2@a>"),
                                        .uri = str("sip:2@a"),
                                        .transport = str("udp:1.2.3.4:5060"),
                                        .codec = str("0")});
             });
         },
         false,
         "<sns:GetDialogState><Call-ID>0</Call-ID><SIP-ID>abc@h</SIP-ID><From>&lt;sip:1@a&gt;</From>"
         "<To>&lt;sip:2@a&gt;</To><URI>sip:2@a</URI><Transport>udp:1.2.3.4:5060</Transport><Codec>0</Codec>"
         "</sns:GetDialogState>"},
        {"SetDialogState 180",
         [] {
             post_set_dialog_state(0, str("5"), str("a.wav  b.wav"), true, false, true, str("3"), 180, str("Ringing"),
                                   str("http://p/x.png?a&b"), true);
         },
         true,
         "<sns:SetDialogState><CallID>5</CallID><PlayFile>a.wav b.wav</PlayFile><PlayLoop>true</PlayLoop>"
         "<PlayAlert>false</PlayAlert><ConfDest>3</ConfDest><Cache>true</Cache><StateCode>180</StateCode>"
         "<Ring180>true</Ring180><StateReason>Ringing</StateReason><Picture>http://p/x.png?a&amp;b</Picture>"
         "<Moderator>true</Moderator></sns:SetDialogState>"},
        {"SetDialogState 183",
         [] {
             post_set_dialog_state(0, str("5"), str(), false, false, false, str(), 183, str("Session Progress"), str(),
                                   false);
         },
         true,
         "<sns:SetDialogState><CallID>5</CallID><PlayFile></PlayFile><PlayLoop>false</PlayLoop>"
         "<PlayAlert>false</PlayAlert><ConfDest></ConfDest><Cache>false</Cache><StateCode>183</StateCode>"
         "<Ring180>false</Ring180><StateReason>Session Progress</StateReason><Moderator>false</Moderator>"
         "</sns:SetDialogState>"},
        {"SetDialogState 181",
         [] { post_set_dialog_state(0, str("5"), str(), false, false, false, str(), 181, str("F"), str(), false); },
         true,
         "<sns:SetDialogState><CallID>5</CallID><PlayFile></PlayFile><PlayLoop>false</PlayLoop>"
         "<PlayAlert>false</PlayAlert><ConfDest></ConfDest><Cache>false</Cache><StateCode>181</StateCode>"
         "<StateReason>F</StateReason><Moderator>false</Moderator></sns:SetDialogState>"},
        {"SetCodecs full", [] { post_set_codecs(str("5"), str("pcmu/8000 g722/8000"), true, str("rfc2833")); }, true,
         "<sns:SetCodecs><CallID>5</CallID><Codec>pcmu/8000 g722/8000</Codec><CodecLock>true</CodecLock>"
         "<DtmfMode>rfc2833</DtmfMode></sns:SetCodecs>"},
        {"SetCodecs short", [] { post_set_codecs(str("5"), str(), false, str()); }, true,
         "<sns:SetCodecs><CallID>5</CallID><CodecLock>false</CodecLock></sns:SetCodecs>"},
        {"RtpSendCodec", [] { on_server([] { post_rtp_send_codec(9, str("pcmu/8000")); }); }, false,
         "<sns:RtpSendCodec><Call-ID>9</Call-ID><Codec>pcmu/8000</Codec></sns:RtpSendCodec>"},
        {"SetDialogCID", [] { post_set_dialog_cid(str("5"), str("<sip:1@a>"), str("<sip:2@a>"), true); }, true,
         "<sns:SetDialogCID><CallID>5</CallID><From>&lt;sip:1@a&gt;</From><To>&lt;sip:2@a&gt;</To>"
         "<Only>true</Only></sns:SetDialogCID>"},
        {"DeleteCallPort", [] { post_delete_call_port(17); }, true,
         "<sns:DeleteCallPort><Index>17</Index></sns:DeleteCallPort>"},
        {"DialogEND", [] { on_server([] { post_dialog_end(17); }); }, false,
         "<sns:DialogEND><Call-ID>17</Call-ID></sns:DialogEND>"},
    };
    expect_builder_texts(cases);
}

TEST_F(dialog_setup, set_dialog_state_updates_the_leg_first) {
    struct {
        const char* state;
        bool inbound;
        int code;
        const char* state_after;
        bool connect_written;
    } cases[] = {
        {"", true, 100, "", false},
        {"", true, 180, "ringback", false},
        {"", false, 183, "alerting", false},
        {"", true, 200, "connected", true},
        {"alerting", true, 200, "connected", true},
        {"ringback", false, 202, "connected", true},
        {"onhold", true, 200, "onhold", true},
        {"terminated", true, 180, "terminated", false},
        {"connected", true, 486, "connected", false},
    };
    for (const auto& c : cases) {
        int leg = make_leg("5", "c5@h", c.state, c.inbound);
        post_set_dialog_state(leg, str("5"), str(), false, false, false, str(), c.code, str("x"), str(), false);
        EXPECT_EQ(get(legs, leg, "state"), c.state_after) << c.state << " " << c.code;
        EXPECT_EQ(!get(legs, leg, "connect").empty(), c.connect_written) << c.state << " " << c.code;
        if (c.connect_written) {
            std::string first = get(legs, leg, "connect");
            put(legs, leg, "connect", "1.5");
            post_set_dialog_state(leg, str("5"), str(), false, false, false, str(), c.code, str("x"), str(), false);
            EXPECT_EQ(get(legs, leg, "connect"), "1.5") << "the answer time is written once";
        }
        std::vector<std::string> queued = to_server();
        ASSERT_FALSE(queued.empty());
        EXPECT_NE(queued[0].find("<SIP-ID>c5@h</SIP-ID>"), std::string::npos) << "the leg names its dialog";
        clear_bus_queues();
        legs.delete_row(leg);
    }
}

TEST_F(dialog_setup, the_handler_sets_the_port_in_its_order) {
    open_port(5, "c5@h");
    // Something to answer with: a port without a codec refuses with 415.
    call_ports[5].codec_preference = {codec_ulaw, codec_dtmf};
    call_port_dialog& d = port_dialog(5);
    d.held_requests.emplace_back();
    d.held_requests.back().method = m_invite;
    post_set_dialog_state(0, str("5"), str("one.wav two.wav"), true, true, true, str("12"), 180, str("Ringing"),
                          str("http://pic"), true);
    deliver_to_server();
    EXPECT_TRUE(d.state_given);
    EXPECT_EQ(s(d.play_list), "one.wav two.wav");
    EXPECT_EQ(s(d.play_current), "one.wav");
    ASSERT_EQ(d.play_waiting.size(), 1u);
    EXPECT_TRUE(d.play_cache);
    EXPECT_EQ(d.conference, 12);
    EXPECT_TRUE(d.play_loop && d.play_alert && d.moderator && d.ringing);
    EXPECT_EQ(s(d.picture), "http://pic");
    EXPECT_EQ(d.state_code, 180);
    EXPECT_EQ(call_ports[5].requests_processed, 1) << "the held INVITE is processed again";
    ASSERT_EQ(d.dialog_actions.size(), 1u);
    EXPECT_EQ(s(d.dialog_actions[0]), "180 Ringing") << "the ringing flag was in place for the answer";
    EXPECT_TRUE(d.dialog_media_started);
    // A port that only plays (no other party feeds it) must send all the same.
    EXPECT_TRUE(call_ports[5].media_started);

    // Absent elements clear the flags, the conference and playback, but keep
    // Ring180 and Picture; an answered port keeps its code against a 180.
    const str answered =
        wrap_soap_envelope(str("<sns:SetDialogState><CallID>5</CallID><StateCode>200</StateCode>"
                               "<StateReason>Ok</StateReason></sns:SetDialogState>"));
    const str late =
        wrap_soap_envelope(str("<sns:SetDialogState><CallID>5</CallID><StateCode>180</StateCode>"
                               "<PlayLoop>TRUE</PlayLoop><PlayFile>late.wav</PlayFile>"
                               "</sns:SetDialogState>"));
    tarvsrv_post(answered);
    tarvsrv_post(late);
    deliver_to_server();
    // What the port keeps (the play list, the reason) are copies of its own:
    // no view holds the messages for the rest of the call.
    EXPECT_EQ(answered.count_references(), 1);
    EXPECT_EQ(late.count_references(), 1);
    EXPECT_EQ(d.state_code, 200);
    EXPECT_EQ(s(d.play_list), "late.wav");
    EXPECT_TRUE(d.play_loop) << "flags are read without regard to case";
    EXPECT_FALSE(d.play_alert || d.moderator);
    EXPECT_EQ(d.conference, 0);
    EXPECT_TRUE(d.ringing);
    EXPECT_EQ(s(d.picture), "http://pic");
    ASSERT_EQ(d.dialog_actions.size(), 2u);
    EXPECT_EQ(s(d.dialog_actions[1]), "200 answer");
    EXPECT_TRUE(was_logged("8 call port 5: state code from 180 to 200"));

    // Completed elsewhere on an outgoing port that rings.
    open_port(6, "c6@h", false);
    post_set_dialog_state(0, str("6"), str(), false, false, false, str(), 180, str("Ringing"), str(), false);
    post_set_dialog_state(0, str("6"), str(), false, false, false, str(), 1487, str("Request Terminated"), str(),
                          false);
    deliver_to_server();
    EXPECT_EQ(port_dialog(6).state_code, 487);
    EXPECT_TRUE(port_dialog(6).cancel_completed_elsewhere);
    EXPECT_EQ(s(call_ports[6].hangup_reason), "bye");
    open_port(16, "c16@h");
    post_set_dialog_state(0, str("16"), str(), false, false, false, str(), 486, str("Busy Here"), str(), false);
    deliver_to_server();
    EXPECT_FALSE(port_dialog(16).dialog_media_started) << "no media once the code is 300 or more";
    EXPECT_FALSE(call_ports[16].media_started);
    EXPECT_EQ(s(port_dialog(16).dialog_actions.at(0)), "hangup bye");
}

TEST_F(dialog_setup, ports_without_a_dialog_and_unknown_ports) {
    open_port(8, "c8@h", true, false);
    use_port(9);
    post_set_dialog_state(0, str("8"), str(), false, false, false, str(), 183, str("x"), str(), false);
    deliver_to_server();
    EXPECT_TRUE(to_control().empty()) << "a provisional code for a port without a dialog is dropped";
    EXPECT_TRUE(call_ports[8].in_use);
    EXPECT_TRUE(logged().empty()) << log_text();

    post_set_dialog_state(0, str("8"), str(), false, false, false, str(), 486, str("Busy Here"), str(), false);
    post_set_dialog_state(0, str("9"), str(), false, false, false, str(), 486, str("Busy Here"), str(), false);
    deliver_to_server();
    EXPECT_EQ(to_control(),
              (std::vector<std::string>{"<sns:DialogHangup><Call-ID>8</Call-ID><Reason>bye</Reason><Report></Report>"
                                        "</sns:DialogHangup>",
                                        "<sns:DialogEND><Call-ID>8</Call-ID></sns:DialogEND>",
                                        "<sns:DialogHangup><Call-ID>9</Call-ID><Reason>bye</Reason><Report></Report>"
                                        "</sns:DialogHangup>",
                                        "<sns:DialogEND><Call-ID>9</Call-ID></sns:DialogEND>"}));
    EXPECT_FALSE(call_ports[8].in_use);
    clear_bus_queues();

    clear_log();
    post_set_dialog_state(0, str("600"), str(), false, false, false, str(), 183, str("x"), str(), false);
    deliver_to_server();
    EXPECT_TRUE(was_logged("5 Not setting dialog state of non-existing call port (call-id=600)"));
    clear_log();
    post_set_dialog_state(0, str("600"), str(), false, false, false, str(), 486, str("x"), str(), false);
    deliver_to_server();
    EXPECT_EQ(logged(), std::vector<std::string>{"3 lookup_index error: Call port index is 600"});
    EXPECT_TRUE(to_control().empty());

    clear_log();
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetDialogState><CallID>8</CallID><StateCode>99999999999</StateCode>"
                               "</sns:SetDialogState>")));
    deliver_to_server();
    EXPECT_TRUE(was_logged("3 SetDialogState for 8: number out of range"));
    EXPECT_TRUE(to_control().empty());
}

TEST_F(dialog_setup, ports_are_named_by_number_or_sip_call_id_and_late_commands_are_left_alone) {
    open_port(10, "ten@h");
    post_set_codecs(str("ten@h"), str("g722/8000"), true, str("info"));
    deliver_to_server();
    EXPECT_EQ(s(port_dialog(10).codecs), "g722/8000");
    EXPECT_TRUE(port_dialog(10).codec_lock);
    EXPECT_EQ(s(port_dialog(10).dtmf_mode), "info");

    // The leg still names the call the port served before.
    make_leg("10", "earlier@h");
    post_set_codecs(str("10"), str("pcma/8000"), false, str());
    post_set_dialog_state(0, str("10"), str(), false, false, false, str(), 486, str("x"), str(), false);
    post_set_dialog_cid(str("10"), str("<sip:a@b>"), str("<sip:c@d>"), false);
    deliver_to_server();
    EXPECT_EQ(s(port_dialog(10).codecs), "g722/8000");
    EXPECT_EQ(port_dialog(10).state_code, 0);
    EXPECT_TRUE(call_ports[10].in_use);
    EXPECT_TRUE(port_dialog(10).local_identity.is_empty());
    EXPECT_EQ(count_logged("the port now serves another call"), 3);
}

TEST_F(dialog_setup, caller_id_updates) {
    open_port(11, "c11@h");
    call_port_dialog& d = port_dialog(11);
    d.local_identity.assign(str("<sip:old@h>;tag=L"));
    d.remote_identity.assign(str("<sip:peer@h>;tag=R"));
    post_set_dialog_cid(str("11"), str("\"New\" <sip:1@h>"), str("<sip:2@h>"), true);
    deliver_to_server();
    EXPECT_EQ(s(d.local_identity.get_uri().get_user()), "1");
    EXPECT_EQ(s(d.local_identity.get_tag()), "L") << "the dialog's tags stay";
    EXPECT_EQ(s(d.remote_identity.get_tag()), "R");
    EXPECT_TRUE(d.cid_infos.empty());

    d.peer_supports_from_change = true;
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetDialogCID><CallID>11</CallID><From>F</From><To>T</To>"
                               "<Only>TRUE</Only></sns:SetDialogCID>")));
    deliver_to_server();
    ASSERT_EQ(d.cid_infos.size(), 1u) << "Only in capitals counts as false";
    EXPECT_EQ(s(d.cid_infos[0]), "From: T\r\nTo: F\r\n");
    d.peer_supports_callerid = true;
    post_set_dialog_cid(str("11"), str("F"), str("T"), true);
    deliver_to_server();
    ASSERT_EQ(d.cid_infos.size(), 2u);
    EXPECT_EQ(s(d.cid_infos[1]), "From: F\r\nTo: T\r\n");
}

TEST_F(dialog_setup, delete_call_port) {
    open_port(13, "c13@h");
    use_port(14);
    set_dialog_timeout(13, 60000, str("t"), str("a"));
    struct {
        const char* body;
        std::vector<std::string> reports;
    } cases[] = {
        {"<sns:DeleteCallPort></sns:DeleteCallPort>", {}},
        {"<sns:DeleteCallPort><Index>-1</Index></sns:DeleteCallPort>", {}},
        {"<sns:DeleteCallPort><Index>600</Index></sns:DeleteCallPort>", {}},
        {"<sns:DeleteCallPort><Index>14</Index></sns:DeleteCallPort>",
         {"<sns:DialogEND><Call-ID>14</Call-ID></sns:DialogEND>"}},
        {"<sns:DeleteCallPort><Index>13</Index></sns:DeleteCallPort>",
         {"<sns:DialogEND><Call-ID>13</Call-ID></sns:DialogEND>"}},
    };
    for (const auto& c : cases) {
        tarvsrv_post(wrap_soap_envelope(str(c.body)));
        deliver_to_server();
        EXPECT_EQ(to_control(), c.reports) << c.body;
        clear_bus_queues();
    }
    EXPECT_FALSE(call_ports[13].in_use);
    EXPECT_TRUE(call_port_map.empty());
    EXPECT_TRUE(port_dialog(13).dialog_timers.empty()) << "the release cancels the port's timers";
    EXPECT_TRUE(port_dialog(13).dialog_tags.empty());
}

TEST_F(dialog_setup, control_side_handlers) {
    // GetDialogState reaches call control field by field.
    out_post(
        wrap_server_envelope(str("<sns:GetDialogState><Call-ID>13</Call-ID><Privacy>TRUE</Privacy>"
                                 "</sns:GetDialogState>")));
    deliver_to_control();
    on_server([] { post_get_dialog_state(full_dialog_state("<sip:1@a>", "udp:1.2.3.4:5", "lo", "r")); });
    deliver_to_control();
    ASSERT_EQ(call_control_seen.accepted_calls.size(), 2u);
    EXPECT_FALSE(call_control_seen.accepted_calls[0].privacy) << "Privacy is compared exactly";
    const dialog_state_message& i = call_control_seen.accepted_calls[1];
    EXPECT_EQ(s(i.call_id), "12");
    EXPECT_EQ(s(i.sip_id), "abc@h");
    EXPECT_EQ(s(i.from), "<sip:1@a>");
    EXPECT_EQ(s(i.to), "<sip:2@a>");
    EXPECT_EQ(s(i.uri), "sip:2@a");
    EXPECT_EQ(s(i.trunk), "lo");
    EXPECT_EQ(s(i.replaces), "r");
    EXPECT_EQ(s(i.codec), "8");
    EXPECT_EQ(s(i.identity), "<sip:9@a>");
    EXPECT_EQ(s(i.id), "reg@h");
    EXPECT_EQ(s(i.transport), "udp:1.2.3.4:5");
    EXPECT_TRUE(i.privacy);
    EXPECT_EQ(s(i.alert_info), "true");
    // Neither caller is known: both dialogs are refused, nothing is created.
    std::vector<std::string> refusals = to_server();
    ASSERT_EQ(refusals.size(), 2u);
    for (const std::string& r : refusals) EXPECT_NE(r.find("<StateCode>404</StateCode>"), std::string::npos) << r;
    EXPECT_EQ(cobjs.size(), 0);
    clear_bus_queues();

    // RtpSendCodec writes the leg's codec.
    int leg = make_leg("20", "c20@h");
    on_server([] {
        post_rtp_send_codec(20, str("pcmu/8000"));
        post_rtp_send_codec(21, str("pcma/8000"));
    });
    deliver_to_control();
    EXPECT_EQ(get(legs, leg, "codec"), "pcmu/8000");
    EXPECT_TRUE(was_logged("5 set codec: codec pcmu/8000 is set to call-leg 20"));
    EXPECT_TRUE(was_logged("1 set codec: Call 21 not found"));
    const str codec_envelope =
        wrap_server_envelope(str("<sns:RtpSendCodec><Call-ID>20</Call-ID><Codec>pcma/8000</Codec></sns:RtpSendCodec>"));
    out_post(codec_envelope);
    deliver_to_control();
    EXPECT_EQ(get(legs, leg, "codec"), "pcma/8000");
    EXPECT_EQ(codec_envelope.count_references(), 1) << "the row keeps a copy, not a view of the message";
    // The SIP thread may take a codec report while the legs stay in memory,
    // not while they are written to files.
    bus_values report("RtpSendCodec");
    report.add("Call-ID", str("20"));
    report.add("Codec", str("pcmu/8000"));
    const bool was_written = legs.persistent;
    for (bool written : {false, true}) {
        legs.set_persistent(written);
        EXPECT_EQ(server_thread_may_take(report), !written) << written;
    }
    legs.set_persistent(was_written);

    // DialogEND ends the call of a leg that is still up, and nothing else.
    int call = legs.get(leg, "ref").to_int();
    int other = make_leg("22", "c22@h", "connected", false, call);
    int done = make_leg("23", "c23@h", "terminated");
    on_server([] {
        post_dialog_end(23);
        post_dialog_end(99);
        post_dialog_end(20);
    });
    deliver_to_control();
    EXPECT_TRUE(was_logged("5 Terminating call 20"));
    EXPECT_EQ(count_logged("Terminating call"), 1);
    std::vector<std::string> hangups = to_server();
    ASSERT_EQ(hangups.size(), 2u) << "every leg of the call object";
    for (const std::string& h : hangups) {
        EXPECT_NE(h.find("<StateCode>486</StateCode>"), std::string::npos) << h;
        EXPECT_NE(h.find("<StateReason>Busy Here</StateReason>"), std::string::npos) << h;
    }
    EXPECT_NE(hangups[0].find("<CallID>20</CallID>"), std::string::npos);
    EXPECT_NE(hangups[1].find("<CallID>22</CallID>"), std::string::npos);
    (void)other;
    (void)done;
}

// The GetDialogState of a held INVITE.
TEST_F(dialog_setup, the_callers_claims_count_only_for_an_authenticated_extension) {
    sip_message invite(
        str("INVITE sip:200@a.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
            "From: \"Alice\" <sip:100@a.com>;tag=f1\r\n"
            "To: <sip:200@a.com>\r\n"
            "Call-ID: inv1@h\r\n"
            "CSeq: 1 INVITE\r\n"
            "P-Preferred-Identity: <sip:999@a.com>\r\n"
            "P-Called-Party-ID: <sip:300@a.com>\r\n"
            "Alert-Info: <http://x>;info=alert-autoanswer;delay=0\r\n"
            "Privacy: header;id\r\n"
            "Content-Length: 0\r\n\r\n"));
    invite.transport = 1;
    invite.peer = ip_port(str("\x0a\x00\x00\x01", 4), 5060);
    open_port(15, "inv1@h");
    call_port_dialog& d = port_dialog(15);
    struct {
        const char* name;
        bool received, trunk, authenticated;
        const char* username;
        bool honoured;
    } cases[] = {
        {"authenticated extension", true, false, true, "100", true},
        {"not authenticated", true, false, false, "100", false},
        {"trunk call", true, true, true, "", false},
        {"unknown caller", true, false, true, "", false},
        {"no policy yet", false, false, true, "100", false},
    };
    for (const auto& c : cases) {
        d.policy_received = c.received;
        d.policy_trunk = c.trunk;
        d.caller_authenticated = c.authenticated;
        d.username = str(c.username);
        clear_bus_queues();
        on_server([&] { post_incoming_dialog_state(15, invite, 0, str("reg7@h")); });
        std::vector<std::string> q = to_control();
        ASSERT_EQ(q.size(), 1u);
        std::string expected = std::string("<sns:GetDialogState><Call-ID>15</Call-ID><SIP-ID>inv1@h</SIP-ID>") +
                               "<From>&quot;Alice&quot; &lt;sip:100@a.com&gt;</From><To>&lt;sip:200@a.com&gt;</To>"
                               "<URI>sip:300@a.com</URI><Transport>udp:10.0.0.1:5060</Transport><Codec>0</Codec>" +
                               (c.honoured ? "<Identity>&lt;sip:999@a.com&gt;</Identity>" : "") +
                               "<Id>reg7@h</Id><Privacy>true</Privacy>" +
                               (c.honoured ? "<Alert-Info>true</Alert-Info>" : "") + "</sns:GetDialogState>";
        EXPECT_EQ(q[0], expected) << c.name;
        EXPECT_TRUE(d.state_requested);
    }
}

TEST_F(dialog_setup, invites_that_ask_to_be_answered_at_once_or_to_hide_the_caller) {
    struct {
        const char* headers;
        bool auto_answer;
        bool hidden;
    } cases[] = {
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=0\r\n", true, false},
        {"Alert-Info: <http://x>;info=Alert-AutoAnswer;delay=5\r\n", false, false},
        {"Alert-Info: <http://x>;answer-after=0\r\n", true, false},
        {"Alert-Info: <http://a>, <http://b>;auto-answer=0\r\n", true, false},
        {"Call-Info: <sip:x>;answer-after=0\r\n", true, false},
        {"Call-Info: <sip:x>;answer-after=1\r\n", false, false},
        {"Answer-Mode: Auto;require\r\n", true, false},
        {"Answer-Mode: Manual\r\n", false, false},
        {"Privacy: id\r\n", false, true},
        {"Privacy: id;critical\r\n", false, true},
        {"Privacy: header;id\r\n", false, true},
        {"Privacy: none\r\n", false, false},
        {"Privacy: identity\r\n", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        sip_message invite(str("INVITE sip:200@a.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
                               "From: <sip:1@a>;tag=1\r\nTo: <sip:2@a>\r\nCall-ID: x@h\r\nCSeq: 1 INVITE\r\n") +
                           str(c.headers) + str("Content-Length: 0\r\n\r\n"));
        EXPECT_EQ(invite_asks_auto_answer(invite), c.auto_answer) << c.headers;
        EXPECT_EQ(invite_hides_identity(invite), c.hidden) << c.headers;
    }
}

}  // namespace
