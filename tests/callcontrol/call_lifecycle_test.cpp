// Legs and call objects through their lifecycle: the columns a new leg
// gets and the samples it records, state changes and whom they reach, the
// asynchronous hang-up (once per leg, also for an outgoing leg that has no
// port number yet), the legs other than the primary one, the removal of a
// leg with its record, extension and CO line, the end of a call object
// with its counters, the progress NOTIFYs of a transfer, and the row files
// of both tables only when the settings ask for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "call_fixture.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_start_handlers.h"
#include "callcontrol/call_model.h"
#include "sip/sip_message.h"

namespace {

using call_test_hooks::starting;

class call_lifecycle : public call_test {
protected:
    int domain = 0;
    void SetUp() override {
        call_test::SetUp();
        domain = add_domain("example.com");
    }
};

TEST_F(call_lifecycle, a_new_leg_gets_its_columns_and_samples) {
    int c = make_call(domain);
    ms_timestamp before;
    int in = create_leg(true, str("5"), str("abc@h"), str("<sip:100@example.com>"), str("<sip:200@example.com>"), c, 0,
                        true);
    ms_timestamp after;
    ASSERT_GT(in, 0);
    EXPECT_EQ(get(legs, in, "id"), "5");
    EXPECT_EQ(get(legs, in, "cid"), "abc@h");
    EXPECT_EQ(get(legs, in, "ref"), std::to_string(c));
    EXPECT_EQ(get(legs, in, "sec"), "true");
    EXPECT_EQ(get(legs, in, "inbound"), "true");
    EXPECT_EQ(get(legs, in, "from"), "<sip:100@example.com>");
    EXPECT_EQ(get(legs, in, "to"), "<sip:200@example.com>");
    EXPECT_EQ(get(legs, in, "state"), "");
    EXPECT_EQ(get(legs, in, "trunk"), "") << "the caller writes the trunk";
    uint64_t start = ms_timestamp(legs.get(in, "start")).value;
    EXPECT_TRUE(start >= before.value && start <= after.value);
    EXPECT_EQ(hooks(), (std::vector<std::string>{"sample [] 1 1", "sample [0] 0 0"}));

    put(legs, in, "trunk", "3");
    hooks().clear();
    int out =
        create_leg(false, str(), str("1a2b3c4d@pbx"), str("<sip:200@example.com>"), str("<sip:300@x>"), c, 3, false);
    EXPECT_EQ(get(legs, out, "id"), "");
    EXPECT_EQ(get(legs, out, "sec"), "") << "only ever set";
    EXPECT_EQ(get(legs, out, "inbound"), "false");
    EXPECT_EQ(hooks(), (std::vector<std::string>{"sample [] 1 2", "sample [3] 1 1"})) << "the new leg has no trunk yet";
    EXPECT_EQ(legs.find("id", str("7")), 0) << "no port number until UpdateCID";

    // The time form: 5 ms past a second is one digit after the point.
    EXPECT_EQ(s(ms_timestamp(uint64_t(12005)).to_text()), "12.5");
    EXPECT_EQ(ms_timestamp(str("12.5")).value, 12005u);
    EXPECT_EQ(ms_timestamp(str("12.250")).value, 12250u);
}

TEST_F(call_lifecycle, state_changes_reach_lamps_leg_listeners_and_co_lines) {
    int ext = make_extension(domain, "101", "pw");
    int owner = add_account(domain, "700", "hunts");
    int line = colines.new_row(false);
    int line_account = users.new_row(false);
    put(users, line_account, "type", "colines");
    put(users, line_account, "id", std::to_string(line));
    int c = make_call(domain);
    put(cobjs, c, "iu", std::to_string(owner));
    int leg = make_leg("5", "c5@h", "", true, c);
    put(legs, leg, "ext", std::to_string(ext));
    put(legs, leg, "from", "<sip:101@example.com>");
    put(legs, leg, "tapi", "line1");
    attach_co_line_to_leg(line, leg);
    EXPECT_EQ(get(colines, line, "leg"), std::to_string(leg));
    EXPECT_EQ(hooks(), std::vector<std::string>{"account " + std::to_string(line_account)});

    hooks().clear();
    set_leg_state(leg, str("alerting"));
    std::string l = std::to_string(leg), e = std::to_string(ext);
    EXPECT_EQ(hooks(), (std::vector<std::string>{"account " + e,
                                                 "leg changed " + l + " " + e + " " + std::to_string(c) +
                                                     " in <sip:101@example.com> [alerting] normal line1 (alerting)",
                                                 "account " + std::to_string(line_account)}));
    hooks().clear();
    set_leg_state(leg, str("alerting"));
    EXPECT_TRUE(hooks().empty()) << "a repeated state is not reported";
    set_leg_state(leg, str("connected"));
    EXPECT_EQ(starting("leg changed").size(), 1u);

    // The call object's state: published to its owner once, and the first
    // change starts the segment clock.
    hooks().clear();
    EXPECT_EQ(get(cobjs, c, "ss"), "");
    set_cobj_state(c, str("alerting"));
    EXPECT_EQ(get(cobjs, c, "state"), "alerting");
    std::string first_ss = get(cobjs, c, "ss");
    EXPECT_FALSE(first_ss.empty());
    set_cobj_state(c, str("alerting"));
    EXPECT_EQ(hooks(), std::vector<std::string>{"account " + std::to_string(owner)});
    EXPECT_EQ(get(cobjs, c, "ss"), first_ss);

    // A terminated leg never changes again.
    put(legs, leg, "state", "terminated");
    hooks().clear();
    set_leg_state(leg, str("connected"));
    EXPECT_EQ(get(legs, leg, "state"), "terminated");
    EXPECT_TRUE(hooks().empty());
    detach_co_line_from_leg(leg);
    EXPECT_EQ(get(colines, line, "leg"), "");
}

TEST_F(call_lifecycle, hangup_posts_once_per_leg_and_spares_the_primary_leg) {
    int c = make_call(domain);
    int primary = make_leg("5", "c5@h", "connected", true, c);
    int ringing = make_leg("6", "c6@h", "alerting", false, c);
    int other = make_leg("7", "c7@h", "alerting", false, c);
    put(cobjs, c, "leg", std::to_string(primary));
    EXPECT_EQ(find_other_leg(c, 0), ringing) << "leg 0 stands for the primary leg";
    EXPECT_EQ(find_other_leg(c, ringing), primary);

    hangup_other_legs(c, other, 1487, str("Request Terminated"));
    EXPECT_EQ(to_server(), std::vector<std::string>{
                               "<sns:SetDialogState><CallID>6</CallID><PlayFile></PlayFile><PlayLoop>false</PlayLoop>"
                               "<PlayAlert>false</PlayAlert><ConfDest></ConfDest><Cache>false</Cache><StateCode>1487"
                               "</StateCode><StateReason>Request Terminated</StateReason><Moderator>false</Moderator>"
                               "<SIP-ID>c6@h</SIP-ID></sns:SetDialogState>"});
    EXPECT_EQ(get(legs, ringing, "state"), "terminated");
    EXPECT_EQ(get(legs, primary, "state"), "connected") << "never the primary leg";
    EXPECT_EQ(get(legs, other, "state"), "alerting") << "the kept leg";
    EXPECT_EQ(find_other_leg(c, 0), other) << "never a terminated leg";

    clear_bus_queues();
    hangup_leg(c, ringing, 486, str("Busy Here"));
    EXPECT_TRUE(to_server().empty()) << "a terminated leg is not hung up again";
    hangup_all_legs(c, 486, str("Busy Here"));
    std::vector<std::string> posts = to_server();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].find("<CallID>5</CallID>"), std::string::npos);
    EXPECT_NE(posts[1].find("<CallID>7</CallID>"), std::string::npos);
    EXPECT_TRUE(cobjs.has_row(c)) << "the rows stay until the dialogs end";
    EXPECT_EQ(find_other_leg(c, 0), 0);
}

TEST_F(call_lifecycle, an_outgoing_leg_hung_up_before_its_port_number_still_reaches_its_port) {
    int c = make_call(domain);
    int leg =
        create_leg(false, str(), str("1a2b3c4d@pbx"), str("<sip:100@example.com>"), str("<sip:200@x>"), c, 0, false);
    // The port that the earlier StartDialog took, ringing.
    open_port(6, "1a2b3c4d@pbx", false);
    post_set_dialog_state(0, str("6"), str(), false, false, false, str(), 180, str("Ringing"), str(), false);
    deliver_to_server();
    clear_log();

    hangup_leg(c, leg, 1487, str("Request Terminated"));
    std::vector<std::string> posts = to_server();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].find("<CallID>1a2b3c4d@pbx</CallID>"), std::string::npos) << posts[0];
    deliver_to_server();
    EXPECT_EQ(port_dialog(6).state_code, 487);
    EXPECT_TRUE(port_dialog(6).cancel_completed_elsewhere);
    EXPECT_EQ(count_logged("Not setting dialog state"), 0) << log_text();

    // The port number arrives, then the end of the dialog: the leg and its
    // call go.
    clear_bus_queues();
    install_dialog_start_handlers();
    dispatch_ctrl_message(
        wrap_soap_envelope(str("<sns:UpdateCID><Old>1a2b3c4d@pbx</Old><New>6</New></sns:UpdateCID>")));
    EXPECT_EQ(get(legs, leg, "id"), "6");
    EXPECT_EQ(get(legs, leg, "state"), "terminated");
    dispatch_ctrl_message(wrap_soap_envelope(
        str("<sns:DialogHangup><Call-ID>6</Call-ID><Reason>cancel</Reason><Report>r</Report></sns:DialogHangup>")));
    EXPECT_FALSE(legs.has_row(leg));
    EXPECT_FALSE(cobjs.has_row(c));
}

TEST_F(call_lifecycle, removing_legs_and_ending_call_objects) {
    int ext = make_extension(domain, "101", "pw");
    int line = colines.new_row(false);
    int pager = add_account(domain, "800", "hoots");
    int c = make_call(domain);
    put(cobjs, c, "iu", std::to_string(pager));
    set_cobj_state(c, str("connected"));
    put(cobjs, c, "st", "dt");
    int caller = make_leg("5", "c5@h", "connected", true, c);
    int answered = make_leg("6", "c6@h", "connected", false, c);
    put(legs, answered, "ext", std::to_string(ext));
    put(legs, answered, "connect", s(ms_timestamp().to_text()));
    put(legs, answered, "trunk", "2");
    put(legs, answered, "tapi", "line9");
    put(legs, answered, "reason", "redirected");
    put(legs, answered, "from", "<sip:100@example.com>");
    attach_co_line_to_leg(line, answered);
    hooks().clear();
    int unanswered = calls_ended_unanswered, answered_calls = calls_ended_answered;

    std::string a = std::to_string(answered), e = std::to_string(ext), cs = std::to_string(c);
    remove_leg(c, answered, str("bye"), str("VQ report"));
    EXPECT_FALSE(legs.has_row(answered));
    EXPECT_EQ(hooks(),
              (std::vector<std::string>{"write_cdr " + cs + " " + a + " VQ report",
                                        "leg ending " + a + " " + e + " " + cs +
                                            " out <sip:100@example.com> [terminated] redirected line9 (connected)",
                                        "account " + e,
                                        "leg removed " + a + " " + e + " " + cs +
                                            " out <sip:100@example.com> [terminated] redirected line9 ()"}))
        << "a connected call keeps its segment; the CO line account has no row here";
    EXPECT_EQ(get(colines, line, "leg"), "");
    EXPECT_EQ(get(extensions, number(get(users, ext, "id")), "avail").size(), 16u) << "the extension is free again";
    EXPECT_TRUE(cobjs.has_row(c));
    EXPECT_EQ(cdri.size(), 0);

    hooks().clear();
    remove_leg(c, caller, str("bye"), str());
    EXPECT_FALSE(cobjs.has_row(c)) << "the call object goes with its last leg";
    EXPECT_EQ(cdri.size(), 1) << "exactly one summary row";
    std::string k = std::to_string(caller);
    EXPECT_EQ(hooks(), (std::vector<std::string>{
                           "write_cdr " + cs + " " + k + " ",
                           "leg ending " + k + " 0 " + cs + " in  [terminated] normal  (connected)",
                           "leg removed " + k + " 0 " + cs + " in  [terminated] normal  ()", "expire cdri s",
                           "account " + std::to_string(pager), "next_page " + std::to_string(pager)}))
        << "every leg's removal is told; a leg without extension or line concerns no listener of the server";
    EXPECT_EQ(calls_ended_answered, answered_calls + 1);
    EXPECT_EQ(calls_ended_unanswered, unanswered);

    // A call object without legs ends at once, counted as unanswered.
    int idle = make_call(domain);
    hangup_all_legs(idle, 486, str("Busy Here"));
    EXPECT_FALSE(cobjs.has_row(idle));
    EXPECT_EQ(calls_ended_unanswered, unanswered + 1);
    end_cobj(idle);
    EXPECT_EQ(calls_ended_unanswered, unanswered + 1) << "a call object ends once";
    remove_leg(idle, 999, str(), str());
    EXPECT_EQ(calls_ended_unanswered, unanswered + 1);
}

TEST_F(call_lifecycle, transfer_progress_reaches_the_transferring_phone) {
    int c = make_call(domain);
    int primary = make_leg("5", "c5@h", "connected", true, c);
    put(cobjs, c, "leg", std::to_string(primary));
    const std::string head = "<sns:SendNotifyDialog><CallID>5</CallID><Event>refer</Event><Type>message/sipfrag</Type>";
    struct {
        int code;
        const char* text;
        const char* body;          // empty: nothing is sent
        const char* subscription;  // Subscription-State of the NOTIFY
    } cases[] = {
        {100, "Trying", "", ""},
        {180, "Ringing", "", ""},
        {183, "Session Progress", "", ""},
        {181, "Forwarded", "SIP/2.0 181 Forwarded\r\n", "active;expires=60"},
        {199, "Early", "SIP/2.0 199 Early\r\n", "active;expires=60"},
        {184, "Queued", "SIP/2.0 184 Queued\r\n", "active;expires=60"},
        {200, "OK", "SIP/2.0 200 OK\r\n", "active;expires=60"},
        // An empty state: the port ends the subscription.
        {201, "Created", "SIP/2.0 201 Created\r\n", ""},
        {202, "Accepted", "SIP/2.0 202 Accepted\r\n", ""},
        {302, "Moved", "SIP/2.0 302 Moved\r\n", ""},
        {399, "Odd", "SIP/2.0 399 Odd\r\n", ""},
        {400, "Bad Request", "SIP/2.0 486 Busy Here\r\n", ""},
        {403, "Forbidden", "SIP/2.0 486 Busy Here\r\n", ""},
        {503, "Unavailable", "SIP/2.0 486 Busy Here\r\n", ""},
    };
    for (const auto& k : cases) {
        clear_bus_queues();
        notify_refer_progress(c, k.code, str(k.text), 0);
        std::vector<std::string> posts = to_server();
        if (!*k.body) {
            EXPECT_TRUE(posts.empty()) << k.code;
            continue;
        }
        ASSERT_EQ(posts.size(), 1u) << k.code;
        EXPECT_EQ(posts[0], head + "<Body>" + k.body + "</Body><Subscription>" + k.subscription +
                                "</Subscription></sns:SendNotifyDialog>")
            << k.code;
    }
    // Without a port number on the primary leg nothing is sent.
    put(legs, primary, "id", "");
    clear_bus_queues();
    notify_refer_progress(c, 200, str("OK"), 0);
    EXPECT_TRUE(to_server().empty());
}

TEST_F(call_lifecycle, row_files_only_when_the_settings_ask) {
    struct {
        const char* setting_value;
        bool files;
    } cases[] = {{"false", false}, {"true", true}};
    for (const auto& k : cases) {
        ctrl_write_registry(setting::write_cobjs_to_fs, str(k.setting_value), false);
        ctrl_write_registry(setting::write_legs_to_fs, str(k.setting_value), false);
        load_tables();
        int c = make_call(domain);
        set_cobj_state(c, str("alerting"));
        int leg = create_leg(true, str("5"), str("abc@h"), str("<sip:1@a>"), str("<sip:2@a>"), c, 0, false);
        set_leg_state(leg, str("ringback"));
        EXPECT_EQ(std::filesystem::exists("cobjs/" + std::to_string(c) + ".xml"), k.files) << k.setting_value;
        EXPECT_EQ(std::filesystem::exists("legs/" + std::to_string(leg) + ".xml"), k.files) << k.setting_value;
        remove_leg(c, leg, str(), str());
        EXPECT_FALSE(std::filesystem::exists("legs/" + std::to_string(leg) + ".xml"));
        EXPECT_FALSE(std::filesystem::exists("cobjs/" + std::to_string(c) + ".xml"));
    }
}

TEST_F(call_lifecycle, model_readers) {
    int a = make_call(domain), b = make_call(domain), other = make_call(add_domain("other.com"));
    int la = make_leg("1", "a@h", "", true, a), lb = make_leg("2", "b@h", "", true, b);
    int lo = make_leg("3", "o@h", "", true, other);
    EXPECT_TRUE(legs_in_same_domain(la, lb));
    EXPECT_FALSE(legs_in_same_domain(la, lo));
    struct {
        const char* trunk;
        const char* ext;
        bool both;
    } cases[] = {{"2", "5", true}, {"lo", "5", false}, {"2", "", false}, {"", "5", false}, {"0", "5", false}};
    for (const auto& k : cases) {
        put(legs, la, "trunk", k.trunk);
        put(legs, la, "ext", k.ext);
        EXPECT_EQ(leg_has_trunk_and_extension(la), k.both) << k.trunk << "/" << k.ext;
    }
    for (const char* state : {"connected", "holding", "onhold"}) EXPECT_TRUE(is_active_leg_state(str(state)));
    for (const char* state : {"", "alerting", "ringback", "terminated", "seized"})
        EXPECT_FALSE(is_active_leg_state(str(state)));
    EXPECT_EQ(get_primary_leg(a), 0);
    put(cobjs, a, "leg", std::to_string(la));
    EXPECT_EQ(get_primary_leg(a), la);
    // The call's language: its own, its domain's, the system's.
    put(domains, domain, "lang_audio", "de");
    EXPECT_EQ(s(get_call_language(a)), "de");
    put(cobjs, a, "lang", "fr");
    EXPECT_EQ(s(get_call_language(a)), "fr");
    EXPECT_EQ(s(get_call_language(0)), "en") << "call object 0 skips the domain";
}

// The Call-IDs of the system's own dialogs, which Replaces and pickup
// match: eight lower-case hex digits and "@pbx", drawn afresh each time.
TEST_F(call_lifecycle, own_call_ids) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        std::string id = s(new_call_id());
        EXPECT_TRUE(has_shape(id, "^^^^^^^^@pbx")) << id;
        seen.insert(id);
    }
    EXPECT_GE(seen.size(), 195u);
}

}  // namespace
