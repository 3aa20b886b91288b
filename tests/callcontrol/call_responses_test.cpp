// Ringing an extension's registrations, the ring-back file, and the
// responses of called legs: ring-back or the application on ringing, the
// join of the first answer with the other legs cancelled as completed
// elsewhere, the maximum call duration and the recordings on answer, a
// re-INVITE's 2xx that changes nothing, and failures that end the leg or
// the call with the called party's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "callcontrol/call_joins.h"
#include "event_fixture.h"

namespace {

class call_responses : public event_test {};

TEST_F(call_responses, three_registrations_ring_as_three_legs_sharing_the_callers_port) {
    int ext = make_extension(domain, "42", "secret");
    int caller = make_extension(domain, "41", "pw");
    put(domains, domain, "extn_pai", "true");
    put(extensions, number(get(users, ext, "id")), "codecs", "0 8");
    int c = make_primary("attendant", "7", caller);
    std::set<int> regs;
    for (int i = 0; i < 3; i++) {
        int r = registrations.new_row(false);
        put(registrations, r, "contact", "sip:42@10.0.0." + std::to_string(i + 1) + ":5060");
        put(registrations, r, "callid", "reg" + std::to_string(i));
        put(registrations, r, "fuser", std::to_string(ext));
        regs.insert(r);
    }
    clear_bus_queues();
    hooks().clear();
    std::vector<int> made = invite_registrations(regs, c, primary_of(c), str("\"A\" <sip:41@example.com>"),
                                                 str("<sip:42@example.com>"), ext, false, str("ring2"), str("pic1"));
    ASSERT_EQ(made.size(), 3u);
    std::set<std::string> call_ids;
    for (size_t i = 0; i < made.size(); i++) {
        int leg = made[i];
        EXPECT_EQ(get(legs, leg, "ref"), std::to_string(c));
        EXPECT_EQ(get(legs, leg, "id"), "") << "no port until UpdateCID";
        EXPECT_EQ(get(legs, leg, "ext"), std::to_string(ext));
        EXPECT_EQ(get(legs, leg, "reg"), "reg" + std::to_string(i));
        EXPECT_EQ(get(legs, leg, "pic"), "pic1");
        EXPECT_TRUE(has_shape(get(legs, leg, "cid"), "^^^^^^^^@pbx"));
        call_ids.insert(get(legs, leg, "cid"));
    }
    EXPECT_EQ(call_ids.size(), 3u) << "each leg its own Call-ID";
    std::vector<std::string> starts =
        commands({"CallID", "Registration", "OtherSide", "Username", "Password", "URI", "PAI", "AlertInfo", "Codec"});
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        std::string expect = "StartDialog CallID=" + get(legs, made[i], "cid") + " Registration=reg" +
                             std::to_string(i) + " OtherSide=7 Username=42 Password=secret URI=sip:42@10.0.0." +
                             std::to_string(i + 1) + ":5060";
        EXPECT_EQ(starts[i].substr(0, expect.size()), expect);
        EXPECT_NE(starts[i].find("PAI="), std::string::npos) << "the domain shows the calling extension";
        EXPECT_NE(starts[i].find("AlertInfo=ring2"), std::string::npos);
        EXPECT_NE(starts[i].find("Codec=0 8"), std::string::npos);
    }
    EXPECT_EQ(call_test_hooks::starting("account " + std::to_string(ext)).size(), 1u) << "published once";

    clear_bus_queues();
    EXPECT_TRUE(invite_registrations({}, c, primary_of(c), str(), str(), ext, false, str(), str()).empty());
    EXPECT_TRUE(to_server().empty());
}

TEST_F(call_responses, the_ring_back_file_falls_through_to_the_default) {
    int hunt = add_account(domain, "700", "hunts");
    std::ofstream("own.wav") << "x";
    std::ofstream("group.wav") << "x";
    std::ofstream("domain.wav") << "x";
    int missing = mohs.new_row(false);
    put(mohs, missing, "name", "gone.wav");
    int group = mohs.new_row(false);
    put(mohs, group, "name", "group.wav");
    int for_domain = mohs.new_row(false);
    put(mohs, for_domain, "name", "domain.wav");
    struct {
        std::string rf, rb;
        const char* expect;
    } cases[] = {
        {std::to_string(group), "", "group.wav"},
        {std::to_string(missing), std::to_string(for_domain), "domain.wav"},
        {"own.wav", std::to_string(for_domain), "own.wav"},
        {std::to_string(missing), std::to_string(missing), "$t/ringback.wav"},
        {"", "", "$t/ringback.wav"},
    };
    for (const auto& k : cases) {
        put(users, hunt, "rf", k.rf);
        put(domains, domain, "rb", k.rb);
        EXPECT_EQ(s(get_ringback_file(hunt, str("hunts"))), k.expect) << k.rf << " " << k.rb;
    }
    put(users, hunt, "rf", std::to_string(group));
    put(domains, domain, "rb", "");
    EXPECT_EQ(s(get_ringback_file(hunt, str("extensions"))), "$t/ringback.wav") << "a row number only for hunts";
}

TEST_F(call_responses, ringing_plays_ring_back_or_reaches_the_application) {
    int c = make_primary("mailbox", "7");
    int leg = add_called(c, "8");
    clear_bus_queues();
    call_on_response(response("8", 180, "Ringing"));
    EXPECT_EQ(get(legs, leg, "state"), "alerting");
    EXPECT_EQ(commands({"CallID", "MOHDelta", "StateCode", "StateReason", "PlayLoop"}),
              (std::vector<std::string>{"SetMohFile CallID=7 MOHDelta=-512",
                                        "SetDialogState CallID=7 PlayLoop=true StateCode=180 StateReason=Ringing"}));
    clear_bus_queues();
    event_test_hooks::ringing_code = 183;
    call_on_response(response("8", 183, "Session Progress"));
    EXPECT_EQ(commands({"StateCode", "StateReason"}).back(),
              "SetDialogState StateCode=183 StateReason=Session Progress");

    int x = make_primary("extcall", "9");
    add_called(x, "10");
    clear_bus_queues();
    dialog_response early = response("10", 183, "Session Progress");
    early.has_sdp = true;
    call_on_response(early);
    EXPECT_EQ(app_calls(), (std::vector<std::string>{"ringing " + std::to_string(x) + " extcall 183 sdp"}));
    EXPECT_EQ(commands({"CallID"}), (std::vector<std::string>{"SetMohFile CallID=9"})) << "no ring-back of our own";

    // A 100 changes nothing; the transferring call still learns of it.
    int watcher = make_primary("starcode", "11");
    put(cobjs, x, "refer_obj", std::to_string(watcher));
    clear_bus_queues();
    app_calls().clear();
    call_on_response(response("10", 100, "Trying"));
    EXPECT_TRUE(to_server().empty());
    EXPECT_TRUE(app_calls().empty());
    call_on_response(response("10", 200, "OK"));
    EXPECT_EQ(commands({"CallID", "Body"}).front(), "SendNotifyDialog CallID=11 Body=SIP/2.0 200 OK\r\n");

    clear_log();
    call_on_response(response("7", 200, "OK"));
    EXPECT_TRUE(was_logged("1 Received response for primary call"));
}

TEST_F(call_responses, the_first_answer_joins_and_the_other_phones_stop_as_completed_elsewhere) {
    int caller = make_extension(domain, "41", "pw");
    int callee = make_extension(domain, "42", "pw");
    put(users, caller, "max_call_duration", "600");
    int c = make_primary("attendant", "7", caller);
    int a = add_called(c, "8", "alerting", callee);
    int b = add_called(c, "9", "alerting", callee);
    int unstarted = add_called(c, "", "", callee);
    clear_bus_queues();
    call_on_response(response("8", 200, "OK", "<sip:42@10.0.0.8:5062;transport=udp>"));
    EXPECT_EQ(app_calls().front(), "answered " + std::to_string(c) + " attendant 8");
    EXPECT_FALSE(get(legs, a, "connect").empty());
    EXPECT_EQ(get(legs, a, "source"), "udp:10.0.0.8:5062");
    std::vector<std::string> sent = commands({"CallID", "StateCode", "StateReason", "MOHDelta", "Expires", "Arg1"});
    std::vector<std::string> expect = {
        "SetMohFile CallID=7 MOHDelta=-512",
        "ClearDialogTimeout CallID=7",
        "SetDialogState CallID=9 StateCode=1487 StateReason=Request Terminated",
        "SetDialogState CallID=" + get(legs, unstarted, "cid") + " StateCode=1487 StateReason=Request Terminated",
        "SetMohFile CallID=8 MOHDelta=-512",
        // The join stops the caller's music again: that repeats the stop
        // still queued with only the port's timers after it, and is left out.
        "SetDialogState CallID=8 StateCode=200 StateReason=Ok",
        "SetDialogState CallID=7 StateCode=200 StateReason=Ok",
        "ConnectCalls CallID=8 CallID=7",
        "SetDialogTimeout CallID=7 Arg1=max_call_duration Expires=600000",
    };
    ASSERT_GE(sent.size(), expect.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + expect.size()), expect);
    EXPECT_EQ(get(legs, b, "state"), "terminated");
    EXPECT_EQ(get(legs, a, "state"), "connected");

    // A 2xx to a later re-INVITE of the joined leg is no second answer.
    std::string connected_at = get(legs, a, "connect");
    clear_bus_queues();
    app_calls().clear();
    call_on_response(response("8", 200, "OK", "<sip:42@10.0.0.99>"));
    EXPECT_EQ(get(legs, a, "connect"), connected_at);
    EXPECT_EQ(get(legs, a, "source"), "udp:10.0.0.99:");
    EXPECT_TRUE(to_server().empty()) << "no new join, timer, recording or charging";
    EXPECT_TRUE(app_calls().empty());

    // A join of call control's own hands over a 200 for a leg its
    // SetDialogState has marked answered already: the application learns it.
    dialog_response joined = response("8", 200, "Ok");
    joined.from_port = false;
    call_on_response(joined);
    ASSERT_FALSE(app_calls().empty());
    EXPECT_EQ(app_calls().front(), "answered " + std::to_string(c) + " attendant 8");
    std::vector<std::string> rejoin = commands({});
    EXPECT_NE(std::find(rejoin.begin(), rejoin.end(), "ConnectCalls"), rejoin.end());
}

TEST_F(call_responses, a_refused_answer_leaves_the_other_legs_ringing) {
    int caller = make_extension(domain, "41", "pw");
    put(users, caller, "max_call_duration", "600");
    put(domains, domain, "rec_internal", "true");
    int c = make_primary("attendant", "7", caller);
    add_called(c, "8", "alerting");
    int other = add_called(c, "9", "alerting");
    event_test_hooks::answer_accepted = false;
    clear_bus_queues();
    call_on_response(response("8", 200, "OK"));
    EXPECT_EQ(get(legs, other, "state"), "alerting");
    for (const std::string& line : commands({})) {
        EXPECT_NE(line, "ConnectCalls");
        EXPECT_NE(line, "SetDialogTimeout");
        EXPECT_NE(line, "SetRecording");
    }
}

TEST_F(call_responses, recordings_on_answer_follow_account_before_domain) {
    int caller = make_extension(domain, "41", "pw");
    int recorded = make_extension(domain, "42", "pw");
    int private_ext = make_extension(domain, "43", "pw");
    put(domains, domain, "rec_extension", "true");
    put(extensions, number(get(users, private_ext, "id")), "rec_extension", "false");
    struct {
        int callee;
        bool recorded;
    } cases[] = {{recorded, true}, {private_ext, false}};
    for (const auto& k : cases) {
        int c = make_primary("attendant", "7", caller);
        add_called(c, "8", "alerting", k.callee);
        clear_bus_queues();
        call_on_response(response("8", 200, "OK"));
        int recordings = 0;
        for (const std::string& line : commands({"CallID"}))
            if (line == "SetRecording CallID=8") recordings++;
        EXPECT_EQ(recordings, k.recorded ? 1 : 0) << k.callee;
        legs.delete_where("ref", str(c, 0));
        cobjs.delete_row(c);
    }
}

TEST_F(call_responses, failures_end_the_leg_or_the_whole_call_with_the_called_partys_reason) {
    int c = make_primary("mailbox", "7");
    int only = add_called(c, "8", "alerting");
    clear_bus_queues();
    call_on_response(response("8", 486, "Gone Fishing"));
    EXPECT_EQ(commands({"CallID", "StateCode", "StateReason"}),
              (std::vector<std::string>{"SetDialogState CallID=7 StateCode=486 StateReason=Gone Fishing",
                                        "SetDialogState CallID=8 StateCode=486 StateReason=Gone Fishing"}));
    EXPECT_EQ(get(legs, only, "state"), "terminated");

    int big = make_primary("mailbox", "17");
    int failed = add_called(big, "18", "alerting");
    int ringing = add_called(big, "19", "alerting");
    clear_bus_queues();
    call_on_response(response("18", 480, "Unavailable"));
    EXPECT_EQ(commands({"CallID", "StateCode", "StateReason"}),
              (std::vector<std::string>{"SetDialogState CallID=18 StateCode=486 StateReason=Busy Here"}));
    EXPECT_EQ(get(legs, failed, "state"), "terminated");
    EXPECT_EQ(get(legs, ringing, "state"), "alerting");

    int att = make_primary("attendant", "27");
    add_called(att, "28", "alerting");
    clear_bus_queues();
    call_on_response(response("28", 603, "Decline"));
    EXPECT_EQ(app_calls(), (std::vector<std::string>{"failed " + std::to_string(att) + " attendant 603 Decline"}));
    EXPECT_EQ(commands({"CallID", "StateCode"}), (std::vector<std::string>{"SetDialogState CallID=28 StateCode=486"}));

    // Once terminated, a leg's later responses are dropped.
    clear_bus_queues();
    app_calls().clear();
    call_on_response(response("28", 200, "OK"));
    EXPECT_TRUE(to_server().empty());
    EXPECT_TRUE(app_calls().empty());
}

}  // namespace
