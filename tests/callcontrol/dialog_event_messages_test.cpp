// The dialog hold, transfer, key and playback messages: the exact texts of
// every builder, the records call control receives with the log line of a
// leg that is gone, the rights of a phone to transfer, record and set a
// client code (on the port and in call control), the key mapping of INFO
// requests, and the re-INVITE of a joined port.
#include <gtest/gtest.h>

#include "media_fixture.h"
#include "tests/callcontrol/call_recorder.h"

namespace {

class dialog_event_messages : public media_test {
protected:
    // A leg of an extension of the system, or of a trunk call.
    int extension_leg(const char* id, bool trunk = false) {
        int domain = add_domain("example.com");
        int account = make_extension(domain, "41", "secret");
        int leg = make_leg(id, (std::string("c") + id + "@h").c_str(), "connected");
        put(legs, leg, "ext", std::to_string(account));
        if (trunk) put(legs, leg, "trunk", "1");
        return leg;
    }
    static sip_message request(const std::string& method, const std::string& headers, const std::string& body = "") {
        std::string text = method +
                           " sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-1\r\n"
                           "From: <sip:41@example.com>;tag=a\r\nTo: <sip:42@example.com>;tag=b\r\nCall-ID: c5@h\r\n"
                           "CSeq: 3 " +
                           method + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body;
        return sip_message(z(text));
    }
};

TEST_F(dialog_event_messages, builder_texts) {
    builder_case cases[] = {
        {"DialogHold", [] { on_server([] { post_dialog_hold(5, str("sendonly")); }); }, false,
         "<sns:DialogHold><Call-ID>5</Call-ID><State>sendonly</State></sns:DialogHold>"},
        {"DialogRefer",
         [] {
             on_server([] {
                 post_dialog_refer(5, str("<sip:43@example.com?Replaces=x%40y>"), str(), str("Phone \"A\" & co"));
             });
         },
         false,
         "<sns:DialogRefer><Call-ID>5</Call-ID><ReferTo>&lt;sip:43@example.com?Replaces=x%40y&gt;</ReferTo>"
         "<ReferredBy></ReferredBy><UserAgent>Phone &quot;A&quot; &amp; co</UserAgent></sns:DialogRefer>"},
        {"DialogDTMF", [] { on_server([] { post_dialog_dtmf(511, '#'); }); }, false,
         "<sns:DialogDTMF><Call-ID>511</Call-ID><DTMF>#</DTMF></sns:DialogDTMF>"},
        {"DialogEOF", [] { on_server([] { post_dialog_eof(0, str("audio_en/a.wav audio_moh/b&c.wav")); }); }, false,
         "<sns:DialogEOF><Call-ID>0</Call-ID><File>audio_en/a.wav audio_moh/b&amp;c.wav</File></sns:DialogEOF>"},
        {"DialogRec", [] { on_server([] { post_dialog_rec(5, str("on")); }); }, false,
         "<sns:DialogRec><Call-ID>5</Call-ID><State>on</State></sns:DialogRec>"},
        {"CMC", [] { on_server([] { post_cmc(5, str("12<3")); }); }, false,
         "<sns:CMC><Call-ID>5</Call-ID><Cmc>12&lt;3</Cmc></sns:CMC>"},
        {"SendReinvite", [] { post_send_reinvite(str("5")); }, true,
         "<sns:SendReinvite><CallID>5</CallID></sns:SendReinvite>"},
        {"SendHold", [] { post_send_hold(str("5"), true); }, true,
         "<sns:SendHold><CallID>5</CallID><Hold>true</Hold></sns:SendHold>"},
    };
    expect_builder_texts(cases);
}

TEST_F(dialog_event_messages, events_reach_call_control_and_gone_legs_are_logged) {
    extension_leg("5");
    on_server([] {
        post_dialog_hold(5, str("inactive"));
        post_dialog_refer(5, str("<sip:43@example.com>"), str("<sip:41@example.com>"), str("ua & 1"));
        post_dialog_dtmf(5, 'R');
        post_dialog_eof(5, str("a.wav b.wav"));
    });
    deliver_to_control();
    ASSERT_EQ(call_control_seen.holds.size(), 1u);
    EXPECT_EQ(s(call_control_seen.holds[0].call_id), "5");
    EXPECT_EQ(s(call_control_seen.holds[0].state), "inactive");
    ASSERT_EQ(call_control_seen.refers.size(), 1u);
    EXPECT_EQ(s(call_control_seen.refers[0].refer_to), "<sip:43@example.com>");
    EXPECT_EQ(s(call_control_seen.refers[0].referred_by), "<sip:41@example.com>");
    EXPECT_EQ(s(call_control_seen.refers[0].user_agent), "ua & 1");
    ASSERT_EQ(call_control_seen.keys.size(), 1u);
    EXPECT_EQ(s(call_control_seen.keys[0].dtmf), "R");
    ASSERT_EQ(call_control_seen.eofs.size(), 1u);
    EXPECT_EQ(s(call_control_seen.eofs[0].file), "a.wav b.wav");

    struct {
        void (*post)();
        const char* line;
    } gone[] = {
        {[] { post_dialog_hold(9, str("sendrecv")); }, "1 Hold: Call 9 not found"},
        {[] { post_dialog_refer(9, str("<sip:x@y>"), str(), str()); }, "1 Refer: Call 9 not found"},
        {[] { post_dialog_dtmf(9, '1'); }, "1 DTMF: Call 9 not found"},
        {[] { post_dialog_eof(9, str("a.wav")); }, "8 EOF: Call 9 not found"},
        {[] { post_dialog_rec(9, str("on")); }, "1 Record: Call 9 not found"},
    };
    for (const auto& g : gone) {
        clear_log();
        on_server(g.post);
        deliver_to_control();
        EXPECT_TRUE(was_logged(g.line)) << g.line << "\n" << log_text();
    }
    EXPECT_EQ(call_control_seen.holds.size() + call_control_seen.refers.size() + call_control_seen.keys.size() +
                  call_control_seen.eofs.size() + call_control_seen.recording_switches.size(),
              4u);
}

// Call control takes transfers, recording switches and client codes only
// from the legs of its own extensions; a CMC for no leg leaves no trace.
TEST_F(dialog_event_messages, only_extension_legs_transfer_record_or_set_a_client_code) {
    int own = extension_leg("5");
    int trunk = extension_leg("6", true);
    int call_object = get(legs, own, "ref").empty() ? 0 : std::stoi(get(legs, own, "ref"));
    on_server([] {
        post_dialog_refer(6, str("<sip:43@example.com>"), str(), str());
        post_dialog_rec(6, str("on"));
        post_cmc(6, str("77"));
        post_dialog_rec(5, str("on"));
        post_dialog_rec(5, str("maybe"));
        post_dialog_rec(5, str("off"));
        post_cmc(5, str("4711"));
    });
    deliver_to_control();
    EXPECT_TRUE(call_control_seen.refers.empty());
    EXPECT_TRUE(was_logged("3 Refer: Call 6 may not transfer"));
    EXPECT_TRUE(was_logged("6 Turn recording maybe"));
    std::vector<std::string> switches;
    for (const str& x : call_control_seen.recording_switches) switches.push_back(s(x));
    EXPECT_EQ(switches, (std::vector<std::string>{std::to_string(own) + " on", std::to_string(own) + " off"}));
    EXPECT_EQ(get(cobjs, call_object, "cmc"), "4711");
    EXPECT_TRUE(get(cobjs, std::stoi(get(legs, trunk, "ref")), "cmc").empty());

    clear_log();
    on_server([] { post_cmc(9, str("1")); });
    deliver_to_control();
    EXPECT_EQ(get(cobjs, call_object, "cmc"), "4711");
    EXPECT_TRUE(logged().empty()) << log_text();
}

TEST_F(dialog_event_messages, key_mapping) {
    struct {
        int event;
        char key;
    } events[] = {{0, '0'}, {9, '9'}, {10, '*'}, {11, '#'}, {12, 0}, {15, 0}, {16, 'R'}, {31, 'S'}, {17, 0}, {-1, 0}};
    for (const auto& e : events) EXPECT_EQ(dtmf_event_char(e.event), e.key) << e.event;
    struct {
        const char* signal;
        int event;
    } signals[] = {{"5", 5}, {" 11 ", 11}, {"*", 10}, {"#", 11}, {"A", 12}, {"d", 15}, {"x", 16}, {"", 16}};
    for (const auto& g : signals) EXPECT_EQ(dtmf_relay_event(str(g.signal)), g.event) << g.signal;
}

// INFO and REFER from the phone: keys are reported from anybody; client
// codes, recording switches and transfers only from a proven caller.
TEST_F(dialog_event_messages, info_and_refer_of_the_peer) {
    open_port(5, "c5@h");
    use_port(5);
    std::string keys = "Signal=5\r\nDuration=160\r\n";
    sip_message info =
        request("INFO", "X-ClientCode: 4711\r\nRecord: on\r\nContent-Type: application/dtmf-relay\r\n", keys);
    sip_message flash = request("INFO", "Content-Type: application/dtmf-relay\r\n", "Signal=A\r\n");
    sip_message refer = request("REFER", "r: <sip:43@example.com>\r\nb: <sip:41@example.com>\r\n");

    str echoed, echoed_flash;
    int code = 0;
    on_server([&] {
        echoed = handle_info_request(5, info);
        echoed_flash = handle_info_request(5, flash);
        code = handle_refer_request(5, refer);
    });
    EXPECT_TRUE(echoed.empty()) << "no Record echoed to an unproven peer";
    EXPECT_EQ(code, 403);
    EXPECT_EQ(to_control(),
              std::vector<std::string>{"<sns:DialogDTMF><Call-ID>5</Call-ID><DTMF>5</DTMF></sns:DialogDTMF>"})
        << "the key A is not reported";
    EXPECT_TRUE(was_logged("8 Received INFO DTMF 12"));

    clear_bus_queues();
    authenticate(5);
    port_dialog(5).peer_user_agent = str("Desk 1");
    port_dialog(5).dtmf_report = false;
    on_server([&] {
        echoed = handle_info_request(5, info);
        code = handle_refer_request(5, refer);
    });
    EXPECT_EQ(s(echoed), "on");
    EXPECT_EQ(code, 202);
    EXPECT_EQ(to_control(), (std::vector<std::string>{
                                "<sns:CMC><Call-ID>5</Call-ID><Cmc>4711</Cmc></sns:CMC>",
                                "<sns:DialogRec><Call-ID>5</Call-ID><State>on</State></sns:DialogRec>",
                                "<sns:DialogRefer><Call-ID>5</Call-ID><ReferTo>&lt;sip:43@example.com&gt;</ReferTo>"
                                "<ReferredBy>&lt;sip:41@example.com&gt;</ReferredBy><UserAgent>Desk 1</UserAgent>"
                                "</sns:DialogRefer>"}))
        << "keys stay unreported while key reporting is off";

    // An outgoing dialog to a device through its registration may transfer;
    // the same dialog bound to a trunk, or without a registration, may not.
    open_port(7, "c7@h", false);
    port_media(7).registration = str("reg-1@phone");
    int through_registration = 0, through_trunk = 0, unregistered = 0;
    on_server([&] {
        through_registration = handle_refer_request(7, refer);
        set_trunk(7, str("2"));
        through_trunk = handle_refer_request(7, refer);
        set_trunk(7, str());
        port_media(7).registration = str();
        unregistered = handle_refer_request(7, refer);
    });
    EXPECT_EQ(through_registration, 202);
    EXPECT_EQ(through_trunk, 403);
    EXPECT_EQ(unregistered, 403);
}

TEST_F(dialog_event_messages, a_reinvite_only_for_a_connected_bridge) {
    open_port(5, "c5@h");
    open_port(6, "c6@h");
    on_server([] { add_rtp_destination(5, 6); });
    port_dialog(5).state_code = 200;
    port_dialog(6).state_code = 180;
    post_send_reinvite(str("5"));
    deliver_to_server();
    EXPECT_TRUE(port_dialog(5).dialog_actions.empty());
    EXPECT_EQ(port_media(5).peer_port, -1);

    port_dialog(6).state_code = 200;
    post_send_reinvite(str("c5@h"));
    deliver_to_server();
    EXPECT_EQ(port_dialog(5).dialog_actions, std::vector<str>{str("reinvite")});
    EXPECT_EQ(port_media(5).peer_port, 6);

    clear_log();
    post_send_reinvite(str("nobody@h"));
    deliver_to_server();
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is -1"));
}

}  // namespace
