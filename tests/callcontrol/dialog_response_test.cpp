// The dialog response, hang-up and timer messages: the exact texts of
// every builder (DialogTimoutReport spelled as the bus spells it), the
// records call control receives, the two hang-ups of one dialog, and the
// named application timers of a port: arming, re-arming, cancelling one or
// all, firing once, refusing a delay that does not fit.
#include <gtest/gtest.h>

#include "dialog_fixture.h"

namespace {

class dialog_response_messages : public dialog_test {
protected:
    // The port's timer of that name, or null.
    static timeout* timer_of(int port, const char* name) {
        auto& timers = port_dialog(port).dialog_timers;
        auto it = timers.find(str(name));
        return it == timers.end() ? nullptr : &it->second;
    }
    // Runs the timer's own callback as the SIP thread would.
    static void fire(timeout& t) {
        callback_argument call = t;
        on_server([&] { call.invoke(); });
    }
};

TEST_F(dialog_response_messages, builder_texts) {
    builder_case cases[] = {
        {"DialogResponse",
         [] {
             on_server([] {
                 post_dialog_response({.call_id = str("5"),
                                       .cseq = unsigned_text(4000000000u),
                                       .code = str("183"),
                                       .method = str("INVITE"),
                                       .state = str("sendonly"),
                                       .redirect = str("<sip:x@y>"),
                                       .explanation = str("Session & Progress"),
                                       .has_sdp = true});
             });
         },
         false,
         "<sns:DialogResponse><Call-ID>5</Call-ID><CSeq>4000000000</CSeq><Code>183</Code><Method>INVITE</Method>"
         "<State>sendonly</State><Redirect>&lt;sip:x@y&gt;</Redirect><Explanation>Session &amp; Progress"
         "</Explanation><HasSdp>true</HasSdp></sns:DialogResponse>"},
        {"DialogHangup",
         [] {
             on_server([] { post_dialog_hangup({str("5"), str("bye"), str("VQSessionReport: CallTerm\r\nx<y\r\n")}); });
         },
         false,
         "<sns:DialogHangup><Call-ID>5</Call-ID><Reason>bye</Reason><Report>VQSessionReport: CallTerm\r\nx&lt;y\r\n"
         "</Report></sns:DialogHangup>"},
        {"DialogTimoutReport",
         [] { on_server([] {
                  post_dialog_timeout_report({str("5"), str("wait"), str("x&")});
              }); }, false,
         "<sns:DialogTimoutReport><Call-ID>5</Call-ID><Arg1>wait</Arg1><Arg2>x&amp;</Arg2>"
         "</sns:DialogTimoutReport>"},
        {"SetDialogTimeout", [] { post_set_dialog_timeout(str("5"), str("3000"), str("wait"), str("x")); }, true,
         "<sns:SetDialogTimeout><CallID>5</CallID><Arg1>wait</Arg1><Arg2>x</Arg2><Expires>3000</Expires>"
         "</sns:SetDialogTimeout>"},
        {"SetDialogTimeout cancel", [] { post_set_dialog_timeout(str("5"), str(), str("wait"), str("x")); }, true,
         "<sns:SetDialogTimeout><CallID>5</CallID><Arg1>wait</Arg1><Arg2>x</Arg2></sns:SetDialogTimeout>"},
        {"ClearDialogTimeout", [] { post_clear_dialog_timeout(str("5")); }, true,
         "<sns:ClearDialogTimeout><CallID>5</CallID></sns:ClearDialogTimeout>"},
    };
    expect_builder_texts(cases);
}

TEST_F(dialog_response_messages, responses_reach_call_control_for_live_legs_only) {
    make_leg("5", "c5@h", "ringback");
    make_leg("6", "c6@h", "terminated");
    on_server([] {
        post_dialog_response({.call_id = str("5"),
                              .cseq = str("7"),
                              .code = str("200"),
                              .method = str("INVITE"),
                              .state = str("sendrecv"),
                              .explanation = str("OK & fine"),
                              .has_sdp = true});
        for (const char* port : {"6", "7"})
            post_dialog_response({.call_id = str(port),
                                  .cseq = str("7"),
                                  .code = str("200"),
                                  .method = str("INVITE"),
                                  .explanation = str("OK")});
    });
    out_post(
        wrap_server_envelope(str("<sns:DialogResponse><Call-ID>5</Call-ID><Code>x</Code><CSeq>-3</CSeq>"
                                 "<HasSdp>TRUE</HasSdp></sns:DialogResponse>")));
    deliver_to_control();
    ASSERT_EQ(call_control_seen.responses.size(), 2u);
    const dialog_response& r = call_control_seen.responses[0];
    EXPECT_EQ(s(r.call_id), "5");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(s(r.explanation), "OK & fine");
    EXPECT_EQ(r.cseq, 7u);
    EXPECT_EQ(s(r.method), "INVITE");
    EXPECT_EQ(s(r.state), "sendrecv");
    EXPECT_TRUE(r.redirect.empty());
    EXPECT_TRUE(r.has_sdp);
    EXPECT_FALSE(r.local);
    const dialog_response& odd = call_control_seen.responses[1];
    EXPECT_EQ(odd.code, 0);
    EXPECT_EQ(odd.cseq, 0u) << "no digit after the sign reads as 0";
    EXPECT_FALSE(odd.has_sdp) << "only the exact text true";
    EXPECT_TRUE(logged().empty()) << "dropped responses leave no log line: " << log_text();
}

TEST_F(dialog_response_messages, a_bye_gives_two_hangups_and_the_first_ends_the_leg) {
    int leg = make_leg("5", "c5@h", "connected");
    on_server([] {
        post_dialog_hangup({str("5"), str("bye"), str("VQSessionReport: CallTerm\r\n")});
        post_dialog_hangup({str("5"), str("reject"), str("VQSessionReport: CallTerm\r\n")});
    });
    deliver_to_control();
    ASSERT_EQ(call_control_seen.hangups.size(), 1u);
    EXPECT_EQ(s(call_control_seen.hangups[0].reason), "bye");
    EXPECT_EQ(s(call_control_seen.hangups[0].report), "VQSessionReport: CallTerm\r\n");
    EXPECT_FALSE(legs.has_row(leg));
    EXPECT_TRUE(was_logged("8 Hangup: Call 5 not found"));
}

TEST_F(dialog_response_messages, application_timers) {
    open_port(5, "c5@h");
    make_leg("5", "c5@h", "connected");
    post_set_dialog_timeout(str("5"), str("3000"), str("wait"), str("x"));
    post_set_dialog_timeout(str("5"), str("60000"), str("other"), str("o"));
    deliver_to_server();
    timeout* wait = timer_of(5, "wait");
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(wait->is_active());
    EXPECT_EQ(wait->seconds_left(), 3);

    // Re-arming replaces the due time and the argument: one timer, one report.
    post_set_dialog_timeout(str("5"), str("5000"), str("wait"), str("y"));
    deliver_to_server();
    EXPECT_EQ(port_dialog(5).dialog_timers.size(), 2u);
    wait = timer_of(5, "wait");
    EXPECT_EQ(wait->seconds_left(), 5);
    EXPECT_EQ(s(wait->c), "y");
    fire(*wait);
    EXPECT_EQ(timer_of(5, "wait"), nullptr) << "a timer that fired is forgotten";
    EXPECT_EQ(to_control(), std::vector<std::string>{"<sns:DialogTimoutReport><Call-ID>5</Call-ID><Arg1>wait</Arg1>"
                                                     "<Arg2>y</Arg2></sns:DialogTimoutReport>"});
    deliver_to_control();
    ASSERT_EQ(call_control_seen.timeouts.size(), 1u);
    EXPECT_EQ(s(call_control_seen.timeouts[0].call_id), "5");
    EXPECT_EQ(s(call_control_seen.timeouts[0].arg1), "wait");
    EXPECT_EQ(s(call_control_seen.timeouts[0].arg2), "y");
    // A late callback of a timer no longer held reports nothing.
    on_server([] { call_port_on_timeout(str("5"), str("wait"), str("y")); });
    on_server([] { call_port_on_timeout(str("5000000000"), str("wait"), str("y")); });
    EXPECT_TRUE(to_control().empty());

    // No Expires cancels that name only; ClearDialogTimeout all of them.
    post_set_dialog_timeout(str("5"), str("100"), str("wait"), str("z"));
    post_set_dialog_timeout(str("5"), str(), str("wait"), str());
    post_set_dialog_timeout(str("5"), str(), str("never-armed"), str());
    deliver_to_server();
    EXPECT_EQ(timer_of(5, "wait"), nullptr);
    ASSERT_NE(timer_of(5, "other"), nullptr);
    EXPECT_TRUE(timer_of(5, "other")->is_active());
    post_clear_dialog_timeout(str("5"));
    deliver_to_server();
    EXPECT_TRUE(port_dialog(5).dialog_timers.empty());
    EXPECT_TRUE(to_control().empty()) << "cancelled timers do not report";

    // A delay that is no number fires at once; one that does not fit is refused.
    clear_log();
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetDialogTimeout><CallID>5</CallID><Arg1>now</Arg1>"
                               "<Expires>soon</Expires></sns:SetDialogTimeout>")));
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetDialogTimeout><CallID>5</CallID><Arg1>far</Arg1>"
                               "<Expires>99999999999</Expires></sns:SetDialogTimeout>")));
    deliver_to_server();
    ASSERT_NE(timer_of(5, "now"), nullptr);
    EXPECT_EQ(timer_of(5, "now")->seconds_left(), 0);
    EXPECT_EQ(timer_of(5, "far"), nullptr);
    EXPECT_TRUE(was_logged("3 Call port 5: timer far not armed, delay 99999999999 out of range"));

    // Commands for no port; a report for no leg.
    clear_log();
    post_set_dialog_timeout(str("600"), str("1"), str("a"), str());
    post_clear_dialog_timeout(str("nobody@h"));
    deliver_to_server();
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is 600"));
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is -1"));
    on_server([] { post_dialog_timeout_report({str("9"), str("a"), str("b")}); });
    deliver_to_control();
    EXPECT_TRUE(was_logged("1 Timeout: Call 9 not found"));
}

TEST_F(dialog_response_messages, timers_of_a_late_command_for_a_reused_port_are_not_touched) {
    open_port(5, "new@h");
    set_dialog_timeout(5, 60000, str("mine"), str());
    make_leg("5", "old@h", "connected");
    post_set_dialog_timeout(str("5"), str("10"), str("theirs"), str());
    post_clear_dialog_timeout(str("5"));
    deliver_to_server();
    EXPECT_EQ(timer_of(5, "theirs"), nullptr);
    EXPECT_NE(timer_of(5, "mine"), nullptr);
}

// The SIP stack ends a call after a BYE, or an ACK of a rejection, only
// when the port accepted it: a request it has just challenged ends nothing.
TEST_F(dialog_response_messages, only_an_accepted_bye_or_ack_ends_the_call) {
    open_port(5, "c5@h");
    call_port_dialog& d = port_dialog(5);
    sip_message bye, ack, info;
    bye.method = m_bye;
    ack.method = m_ack;
    info.method = m_info;
    struct {
        const sip_message* request;
        int state_code;
        bool challenged;
        bool ends;
    } cases[] = {
        {&bye, 200, false, true}, {&bye, 200, true, false},  {&ack, 486, false, true},
        {&ack, 486, true, false}, {&ack, 200, false, false}, {&info, 486, false, false},
    };
    for (const auto& c : cases) {
        d.state_code = c.state_code;
        d.last_request_challenged = c.challenged;
        EXPECT_EQ(request_ends_call(5, *c.request), c.ends)
            << s(c.request->method) << " " << c.state_code << (c.challenged ? " challenged" : "");
    }
    EXPECT_FALSE(request_ends_call(600, bye));
}

}  // namespace
