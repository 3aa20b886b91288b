// Hang-up, end of playback, DTMF and timers of a leg as the call's
// application sees them (primary leg or called party, the default for a
// type without a handler), the listeners of a monitored leg, and the
// ad-hoc recording of a leg switched on and off.
#include <gtest/gtest.h>

#include "core/registrations.h"
#include "event_fixture.h"

namespace {

class call_events : public event_test {};

TEST_F(call_events, a_hang_up_from_the_far_end_reaches_the_application_once) {
    int c = make_primary("attendant", "7");
    int callee = add_called(c, "8", "connected");
    call_on_hangup(hangup_event{str("8"), str("bye"), str("report")});
    EXPECT_EQ(app_calls(), (std::vector<std::string>{"hangup " + std::to_string(c) + " attendant " +
                                                     std::to_string(callee) + " " + std::to_string(primary_of(c))}));
    EXPECT_FALSE(legs.has_row(callee));

    // Hung up by call control first: the row goes without the application.
    app_calls().clear();
    int p = primary_of(c);
    hangup_leg(c, p, 486, str("Busy Here"));
    call_on_hangup(hangup_event{str("7"), str("bye"), str()});
    EXPECT_TRUE(app_calls().empty());
    EXPECT_FALSE(cobjs.has_row(c)) << "the call ends with its last leg";

    // A type without a handler ends the rest of the call with 486.
    int m = make_primary("srvflag", "17");
    int other = add_called(m, "18", "connected");
    clear_bus_queues();
    call_on_hangup(hangup_event{str("17"), str("bye"), str()});
    EXPECT_EQ(get(legs, other, "state"), "terminated");
    EXPECT_EQ(commands({"CallID", "StateCode"}), (std::vector<std::string>{"SetDialogState CallID=18 StateCode=486"}));

    clear_log();
    call_on_hangup(hangup_event{str("99"), str("bye"), str()});
    EXPECT_TRUE(was_logged("8 Hangup: Call 99 not found"));
}

TEST_F(call_events, a_call_of_a_type_no_application_takes_is_refused) {
    int c = make_primary("hunt", "7");
    clear_call_apps();
    clear_bus_queues();
    clear_log();
    start_call_application(c, str("hunt"), 0, str());
    EXPECT_TRUE(
        was_logged("1 Call " + std::to_string(c) + " of type hunt refused: no application takes calls of this type"));
    EXPECT_EQ(commands({"CallID", "StateCode", "StateReason"}),
              (std::vector<std::string>{"SetDialogState CallID=7 StateCode=480 StateReason=Temporarily Unavailable"}));

    // A type registered again, or an application without a type, is
    // refused by name: the first registration keeps the type.
    clear_refused_registrations();
    call_app first;
    first.type = "hunt";
    first.start = [](int, const str&, int, const str&) { app_calls().push_back("first"); };
    call_app second = first;
    second.start = [](int, const str&, int, const str&) { app_calls().push_back("second"); };
    call_app other = first;
    other.type = "acd";
    call_app untyped = first;
    untyped.type = nullptr;
    EXPECT_TRUE(register_call_app(first));
    EXPECT_TRUE(register_call_app(other));
    EXPECT_FALSE(register_call_app(second));
    EXPECT_FALSE(register_call_app(untyped));
    EXPECT_EQ(refused_registrations(), (std::vector<str>{str("call application: the type hunt is registered twice"),
                                                         str("call application: an application without a type")}));
    clear_refused_registrations();
    int d = make_primary("hunt", "17");
    start_call_application(d, str("hunt"), 0, str());
    start_call_application(d, str("acd"), 0, str());
    EXPECT_EQ(app_calls(), (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(find_call_app(str("")), nullptr);
}

TEST_F(call_events, listeners_of_a_monitored_leg_lose_their_call) {
    int c = make_primary("attendant", "7");
    int watched = add_called(c, "8", "connected");
    int spy_call = make_primary("attendant", "20");
    int spy = primary_of(spy_call);
    put(legs, spy, "listener", std::to_string(watched));
    put(legs, spy, "tap", "listen");
    clear_bus_queues();
    call_on_hangup(hangup_event{str("8"), str("bye"), str()});
    EXPECT_EQ(get(legs, spy, "state"), "terminated");

    // The listening leg's own end tells the port it listened to.
    int c2 = make_primary("attendant", "30");
    int target = add_called(c2, "31", "connected");
    int l_call = make_primary("attendant", "40");
    int l = primary_of(l_call);
    put(legs, l, "listener", std::to_string(target));
    put(legs, l, "tap", "listen");
    clear_bus_queues();
    call_on_hangup(hangup_event{str("40"), str("bye"), str()});
    EXPECT_EQ(commands({"CallID", "Add", "Sub"}).front(), "SetListener CallID=31 Sub=40");
}

TEST_F(call_events, playback_end_keys_and_timers_go_by_type_and_party) {
    int acd = make_primary("acd", "7");
    int agent = add_called(acd, "8", "connected");
    int p = primary_of(acd);
    std::string n = std::to_string(acd);
    call_on_dtmf(key_event{str("8"), str("#")});
    call_on_dtmf(key_event{str("7"), str("#")});
    call_on_eof(eof_event{str("8"), str("a.wav")});
    call_on_eof(eof_event{str("7"), str("a.wav")});
    call_on_timeout(timeout_event{str("8"), str("wait"), str("x")});
    EXPECT_EQ(app_calls(), (std::vector<std::string>{
                               "dtmf " + n + " acd " + std::to_string(agent) + " called #",
                               "dtmf " + n + " acd " + std::to_string(p) + " primary #",
                               "eof " + n + " acd " + std::to_string(agent) + " called",
                               "eof " + n + " acd " + std::to_string(p) + " primary",
                               "timeout " + n + " acd " + std::to_string(agent) + " wait x",
                           }));
    EXPECT_TRUE(has_shape(get(legs, agent, "stamp"), "^^^^^^^^^^^^^^^^"));

    // Only the stamp changes for keys a type does not take.
    int hunt = make_primary("hunt", "17");
    app_calls().clear();
    call_on_dtmf(key_event{str("17"), str("5")});
    call_on_eof(eof_event{str("17"), str("a.wav")});
    call_on_timeout(timeout_event{str("17"), str("tocrg"), str()});
    EXPECT_TRUE(app_calls().empty()) << "the charging timer is no application's";
    EXPECT_TRUE(has_shape(get(legs, primary_of(hunt), "stamp"), "^^^^^^^^^^^^^^^^"));

    // A service flag's announcement ends its call.
    int flag = make_primary("srvflag", "27");
    clear_bus_queues();
    call_on_eof(eof_event{str("27"), str("flag.wav")});
    EXPECT_EQ(get(legs, primary_of(flag), "state"), "terminated");
    EXPECT_TRUE(app_calls().empty());

    clear_log();
    call_on_timeout(timeout_event{str("99"), str("x"), str()});
    call_on_send_codec(str("99"), str("PCMU"));
    EXPECT_TRUE(was_logged("1 Timeout: Call 99 not found"));
    EXPECT_TRUE(was_logged("1 set codec: Call 99 not found"));
}

TEST_F(call_events, ad_hoc_recording_of_an_extensions_leg) {
    int ext = make_extension(domain, "41", "pw");
    int c = make_primary("attendant", "7", ext);
    int leg = primary_of(c);
    put(legs, leg, "rm", "zeta  policy");
    put(domains, domain, "rec_message", "true");
    call_hooks.create_message = [](int call_object, int account, const str& type) {
        int row = messages.new_row(false);
        messages.set(row, "user", str(account, 0), db_table::in_memory, db_table::silently);
        messages.set(row, "type", type, db_table::in_memory, db_table::silently);
        messages.set(row, "filename", str("recordings/msg") + str(row, 0) + str(".wav"), db_table::to_file,
                     db_table::silently);
        (void)call_object;
        return row;
    };
    clear_bus_queues();
    set_leg_recording(str("7"), str("on"));
    set_leg_recording(str("7"), str("on"));
    EXPECT_EQ(get(legs, leg, "rm"), "adhoc policy zeta") << "sorted, single spaces, adhoc once";
    std::vector<std::string> sent = commands({"CallID", "ID", "RecordFile", "RecordCompress", "Append"});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 53), "SetRecording CallID=7 ID=record RecordCompress=true R");
    EXPECT_NE(sent[0], sent[1]) << "each on starts a new file";
    EXPECT_EQ(messages.count("type", str("rec")), 2);
    EXPECT_NE(to_server()[0].find("<PlayFile>"), std::string::npos) << "the domain announces recordings";

    clear_bus_queues();
    set_leg_recording(str("7"), str("off"));
    set_leg_recording(str("7"), str("off"));
    EXPECT_EQ(get(legs, leg, "rm"), "policy zeta");
    sent = commands({"CallID", "ID", "RecordFile"});
    EXPECT_EQ(sent, (std::vector<std::string>{"SetRecording CallID=7 ID=record RecordFile=",
                                              "SetRecording CallID=7 ID=record RecordFile="}));

    // No extension: nothing is made and nothing is posted.
    int bare = make_primary("attendant", "17");
    clear_bus_queues();
    set_leg_recording(str("17"), str("on"));
    EXPECT_TRUE(to_server().empty());
    EXPECT_EQ(get(legs, primary_of(bare), "rm"), "");
    clear_log();
    set_leg_recording(str("99"), str("on"));
    EXPECT_TRUE(was_logged("1 Record: Call 99 not found"));
}

}  // namespace
