// Agent groups on real tables: logins, the choice of agents, admission,
// waiting and the answer, with the commands for the server side read back
// from the queue.
#include <gtest/gtest.h>

#include "apps/common/acd_welcome.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/acd_tables.h"
#include "apps/groups/agent_state.h"
#include "apps/groups/groups.h"
#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "routing/call_records.h"
#include "tests/apps/groups/group_fixture.h"
#include "tests/email/spool_files.h"

namespace {

class acd : public group_test {
public:
    int group = 0, other_group = 0;
    int a41 = 0, a42 = 0, a43 = 0;

    void SetUp() override {
        group_test::SetUp();
        use_call_app(acd_app);
        a41 = make_extension(domain, "41", "pw");
        a42 = make_extension(domain, "42", "pw");
        a43 = make_extension(domain, "43", "pw");
        for (int a : {a41, a42, a43}) registration(a);
        group = add_account(domain, "600", "acds");
        other_group = add_account(domain, "601", "acds");
        put(users, group, "id", "1");
        put(users, other_group, "id", "2");
    }
    void set(const char* column, const char* value, int g = 0) {
        put(acds, number(get(users, g ? g : group, "id")), column, value);
    }
    std::string setting(const char* column, int g = 0) {
        return get(acds, number(get(users, g ? g : group, "id")), column);
    }
    int queue_call(const char* port = "7") {
        int c = make_primary("acd", port);
        put(cobjs, c, "iu", std::to_string(group));
        put(cobjs, c, "from", "\"Bob\" <sip:201@example.com>");
        clear_bus_queues();
        acd_app.start(c, str("acd"), 0, str());
        return c;
    }
};

TEST_F(acd, logins_follow_jump_position_and_minimum_staff) {
    EXPECT_FALSE(agent_login(a43, group)) << "an empty jump lets nobody in";
    set("jump", "4*");
    set("agents", "41 42");
    EXPECT_TRUE(agent_login(a43, group));
    EXPECT_EQ(setting("agents"), "43 41 42");
    EXPECT_TRUE(agent_login(a43, group)) << "already in";
    EXPECT_EQ(login.count("e", str(a43, 0)), 1) << "no second open period";
    set("ipos", "false");
    set("agents", "41 42");
    EXPECT_TRUE(agent_login(a43, group));
    EXPECT_EQ(setting("agents"), "41 42 43");

    set("minstaff", "2");
    EXPECT_TRUE(agent_logout(a43, group));
    EXPECT_FALSE(agent_logout(a42, group)) << "two must stay";
    EXPECT_EQ(setting("agents"), "41 42");
    int period = login.find_last("e", str(a43, 0), "g", str(group, 0));
    EXPECT_FALSE(get(login, period, "s").empty());
    EXPECT_FALSE(get(login, period, "n").empty());
    EXPECT_EQ(get(login, period, "r"), "logout");

    // One group at a time: the second group refuses.
    set("jump", "4*", other_group);
    ext_set(a43, "num_acds", "1");
    set("agents", "", other_group);
    EXPECT_TRUE(agent_login_all(a43));
    EXPECT_TRUE(is_acd_agent(a43, group));
    EXPECT_FALSE(is_acd_agent(a43, other_group));
}

TEST_F(acd, the_agent_login_setting_logs_into_and_out_of_every_group) {
    // The settings writer hands the command to its listener, as the
    // server's wiring adds it.
    extension_command_listeners.add(agent_login_command);
    for (int g : {group, other_group}) set("jump", "4*", g);
    set_extension_value(a43, str("agent_login"), str("TRUE"));
    EXPECT_TRUE(is_acd_agent(a43, group));
    EXPECT_TRUE(is_acd_agent(a43, other_group));
    set_extension_value(a43, str("agent_login"), str("false"));
    EXPECT_FALSE(is_acd_agent(a43, group));
    EXPECT_FALSE(is_acd_agent(a43, other_group));
    EXPECT_TRUE(get(extensions, number(get(users, a43, "id")), "agent_login").empty()) << "a command, not stored";
    extension_command_listeners.clear();
}

TEST_F(acd, selection_by_algorithm_and_speed_limit) {
    acd_cobj view(queue_call(), 0);
    int r = view.row();
    std::set<int> available{a41, a42, a43};
    struct {
        const char* algorithm;
        const char* speed;
        const char* usage;
        std::set<int> expected;
    } cases[] = {
        {"idle", "1", "", {a43}},                    // never used: highest id first
        {"idle", "2", "0 41", {a42, a43}},           // 41 was used last
        {"idle", "3/10", "43 42", {a41, a42, a43}},  // only the text before "/" counts
        {"list", "1", "", {a42}},                    // all_agents order, 44 unknown
        {"list", "x", "", {a42}},                    // letters: one
    };
    set("all_agents", "44 42 41");
    for (const auto& c : cases) {
        set("algorithm", c.algorithm);
        set("speed_limit", c.speed);
        set("usage", c.usage);
        EXPECT_EQ(select_agents(view, r, available), c.expected) << c.algorithm << " " << c.speed;
    }
    set("algorithm", "");
    set("speed_limit", "2");
    EXPECT_EQ(select_agents(view, r, available).size(), 2u);
    set("usage", "5 9 5");
    record_agent_usage(r, 5);
    EXPECT_EQ(setting("usage"), "9 5");
}

TEST_F(acd, availability_checks_dnd_calls_and_recovery) {
    set("agents", "41 42 43 600");
    int c = queue_call();
    ext_set(a41, "dnd", "true");
    int busy = make_primary("attendant", "9", a42);
    (void)busy;
    ext_set(a43, "avail", rtimestamp::current().to_hex().c_str());
    EXPECT_TRUE(available_agents(c, group, domain, false).empty());
    set("recover_time", "0");
    set("multicall", "true");
    EXPECT_EQ(available_agents(c, group, domain, false), std::set<int>{a42}) << "43 rests 5 s";
    ext_set(a43, "avail", "");
    ext_set(a41, "dnd", "false");
    EXPECT_EQ(available_agents(c, group, domain, false), (std::set<int>{a41, a42, a43}));
}

TEST_F(acd, agent_states_read_alike_by_name_and_by_address) {
    int a44 = make_extension(domain, "44", "pw");
    int a45 = make_extension(domain, "45", "pw");
    (void)a44;
    ext_set(a41, "dnd", "true");
    make_primary("attendant", "9", a41);  // in do-not-disturb and busy: dnd wins
    make_primary("attendant", "8", a42);
    ext_set(a43, "avail", rtimestamp::current().to_hex().c_str());
    ext_set(a45, "cfr", "43");  // its calls ring the phones of 43
    set("all_agents", " 4[0-6]\t9*");
    const int r = 1;  // the group's acds row
    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"41", "dnd"},        {"42", "agentBusy"}, {"43", "agentWorkingAfterCall"}, {"44", "not registered"},
        {"45", "agentReady"}, {"46", ""},  // listed, but no account bears the name
        {"50", "agentNull"},               // neither listed nor an account
        {"600", "agentNull"},              // an account, but not listed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(acd_agent_state_in_domain(r, str(c.name), domain)), c.expected) << c.name;
        std::string address = std::string(c.name) + "@example.com";
        EXPECT_EQ(s(acd_agent_state(r, str(address.c_str()))), c.expected) << address;
    }
    // A recovery time that is not positive is 5 s.
    set("recover_time", "-3");
    auto ended_ago = [](int seconds) {
        return rtimestamp(rtimestamp::current().value - rtimestamp::from_seconds(seconds).value).to_hex();
    };
    ext_set(a43, "avail", ended_ago(3).c_str());
    EXPECT_EQ(s(acd_agent_state(r, str("43@example.com"))), "agentWorkingAfterCall");
    ext_set(a43, "avail", ended_ago(6).c_str());
    EXPECT_EQ(s(acd_agent_state(r, str("43@example.com"))), "agentReady");
}

TEST_F(acd, a_full_queue_refuses_and_night_service_redirects) {
    set("max_call_action", "reject");
    set("maxcall", "1");
    queue_call("7");
    int second = queue_call("8");
    EXPECT_EQ(lines("SetDialogState", {"StateCode"}).back(), "SetDialogState StateCode=486");
    (void)second;

    set("max_call_action", "play_audio");
    int third = queue_call("9");
    EXPECT_EQ(get(cobjs, third, "is"), "rejecting");
    EXPECT_EQ(lines("SetDialogState", {"PlayFile"}).back(), "SetDialogState PlayFile=audio_en/pb_busy_callback.wav");

    set("max_call_action", "unknown");
    queue_call("10");
    EXPECT_EQ(lines("SetDialogState", {"StateCode"}).back(), "SetDialogState StateCode=486")
        << "an action this system does not know refuses like reject";
}

TEST_F(acd, a_waiting_call_rings_agents_and_the_first_answer_connects) {
    set("agents", "41 42");
    set("wavfile0", "$a/welcome.wav");
    set("speed_limit", "2");
    set("timeout", "20");
    int c = queue_call();
    EXPECT_EQ(get(cobjs, c, "is"), "init");
    EXPECT_EQ(lines("SetDialogState", {"PlayFile"}).back(), "SetDialogState PlayFile=audio_en/welcome.wav");
    EXPECT_TRUE(invited().empty());

    clear_bus_queues();
    acd_app.eof(c, str("acd"), primary_of(c), true);
    EXPECT_EQ(invited(), (std::vector<std::string>{"41", "42"}));
    EXPECT_EQ(get(cobjs, c, "is"), "ringing");
    std::vector<std::string> timers = lines("SetDialogTimeout", {"Arg1", "Expires"});
    EXPECT_TRUE(has_line(timers, "SetDialogTimeout Arg1=user Expires=20000"));
    EXPECT_TRUE(has_line(timers, "SetDialogTimeout Arg1=next_stage Expires=5000"));

    int leg41 = member_leg(c, a41), leg42 = member_leg(c, a42);
    put(legs, leg41, "id", "11");
    put(legs, leg42, "id", "12");
    acd_app.key(c, str("acd"), leg41, false, str("2"));
    EXPECT_NE(get(legs, leg42, "state"), "terminated") << "a key that does not accept leaves the others ringing";
    call_on_response(response("12", 200, "Ok", "<sip:42@127.0.0.1:7000>"));
    EXPECT_EQ(get(cobjs, c, "is"), "connected");
    EXPECT_EQ(get(cobjs, c, "i3"), std::to_string(a42));
    EXPECT_EQ(setting("usage"), std::to_string(a42));
    acd_cobj view(c, 0);
    EXPECT_FALSE(view.on_answered(str("11"), false)) << "a second answer is refused";
}

TEST_F(acd, the_connection_mail_goes_to_the_answering_agent) {
    put(domains, domain, "email_from", "pbx@example.com");
    ext_set(a42, "email_address", "agent42@example.com");
    set("agents", "42");
    set("display", "Sales");
    set("ecf", "true");
    struct {
        const char* template_text;
        const char* subject;
        const char* type;
    } cases[] = {{"<HTML><head><Title>A Caller For You</Title></head></HTML>", "a caller for you",
                  "text/html;charset=\"utf-8\""},
                 {"A caller is waiting", "Sales: \"Bob\" <sip:201@example.com>", "text/plain"}};
    size_t sent = 0;
    for (const auto& k : cases) {
        set("ecc", k.template_text);
        int c = queue_call();
        int agent = member_leg(c, a42);
        ASSERT_NE(agent, 0);
        put(legs, agent, "id", "12");
        call_on_response(response("12", 200, "Ok", "<sip:42@127.0.0.1:7000>"));
        std::vector<spool_message> mails = spool_test::spooled();
        ASSERT_EQ(mails.size(), ++sent);
        EXPECT_EQ(s(mails.back().to), "<agent42@example.com>");
        EXPECT_EQ(s(mails.back().subject), k.subject);
        EXPECT_EQ(s(mails.back().content_type), k.type);
        EXPECT_EQ(s(mails.back().transfer_encoding), "base64");
        hangup_all_legs(c, 486, str("Busy Here"));
        legs.delete_where("ref", str(c, 0));
        cobjs.delete_row(c);
    }
}

TEST_F(acd, the_caller_keys_redirect_until_connected_and_hang_up_marks_the_reason) {
    set("key5", "123");
    int c = queue_call();
    EXPECT_EQ(get(cobjs, c, "is"), "next") << "no agent: the call waits for the next stage";
    acd_app.key(c, str("acd"), primary_of(c), true, str("4"));
    EXPECT_EQ(get(cobjs, c, "tr"), "") << "a key without destination does nothing";
    acd_app.key(c, str("acd"), primary_of(c), true, str("5"));
    EXPECT_EQ(get(cobjs, c, "tr"), "user");

    int d = queue_call("8");
    put(cobjs, d, "is", "connected");
    acd_app.key(d, str("acd"), primary_of(d), true, str("5"));
    EXPECT_EQ(get(cobjs, d, "tr"), "") << "a connected caller keeps the agent";

    int e = queue_call("9");
    acd_app.hangup(e, str("acd"), primary_of(e), primary_of(e));
    EXPECT_EQ(get(cobjs, e, "tr"), "hw");
}

TEST_F(acd, announcements_speak_the_position_among_waiting_callers) {
    set("readpos", "true");
    int first = queue_call("7");
    int second = queue_call("8");
    put(cobjs, first, "ss", "1000.0");
    put(cobjs, second, "ss", "2000.0");
    int served = queue_call("9");
    put(cobjs, served, "ss", "500.0");
    put(cobjs, served, "is", "connected");
    clear_bus_queues();
    acd_app.timeout(second, str("acd"), primary_of(second), str("mute"), str());
    EXPECT_EQ(get(cobjs, second, "i2"), "$a/pb_one_caller_ahead.wav") << "the connected call is not ahead";
    acd_app.timeout(second, str("acd"), primary_of(second), str("mute"), str());
    EXPECT_EQ(get(cobjs, second, "i2"), "$a/pb_hold_wait.wav") << "an unchanged position is not repeated";
    set("wavfile4", "$a/ad.wav");
    acd_app.timeout(second, str("acd"), primary_of(second), str("mute"), str());
    EXPECT_EQ(get(cobjs, second, "i2"), "$a/ad.wav");
    EXPECT_EQ(get(cobjs, second, "i1"), "4 1");
}

TEST_F(acd, queue_events_carry_the_escaped_fields) {
    acd_queue_entry entry;
    entry.call_id = str("c1");
    entry.from = str("\"A&B\" <sip:1@x>");
    entry.to = str("<sip:600@x>");
    entry.duration = 12;
    entry.state = str("waiting");
    entry.reason = str("hw");
    str body = soap_acd_welcome_body(str("sip:600@example.com"), entry);
    std::string text = s(body);
    EXPECT_NE(text.find("<sns:ACDWelcome><Queue>sip:600@example.com</Queue>"), std::string::npos);
    EXPECT_NE(text.find("<From>&quot;A&amp;B&quot; &lt;sip:1@x&gt;</From>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Duration>12</Duration><State>waiting</State><Reason>hw</Reason>"), std::string::npos);
    EXPECT_EQ(text.find("<Agent>"), std::string::npos);
}

TEST_F(acd, durations_and_login_summaries) {
    struct {
        int seconds;
        const char* text;
    } durations[] = {{0, ""}, {7, "00:07"}, {65, "01:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
    for (const auto& d : durations) EXPECT_EQ(s(acd_format_duration(d.seconds)), d.text) << d.seconds;

    ms_timestamp day(uint64_t(1700000000000));
    auto at = [&](int hour, int minute) {
        return ms_timestamp(day.value + (hour * 3600 + minute * 60) * 1000ull).to_text();
    };
    auto period = [&](const str& start, const str& end) {
        int r = login.new_row(false);
        put(login, r, "e", std::to_string(a41));
        put(login, r, "g", std::to_string(group));
        if (!start.empty()) put(login, r, "s", s(start));
        if (!end.empty()) put(login, r, "n", s(end));
    };
    ms_timestamp evening(day.value + 20 * 3600 * 1000ull);
    // Begun the evening before and still open: counted from midnight to now.
    period(ms_timestamp(day.value - 3600 * 1000ull).to_text(), str());
    EXPECT_EQ(s(acd_agent_login_summary(a41, group, day, evening)), "00:00- (20:00 / 20:00)");
    login.delete_where("e", str(a41, 0));
    period(at(8, 0), at(12, 0));
    period(at(13, 0), at(17, 30));
    EXPECT_EQ(s(acd_agent_login_summary(a41, group, day, evening)), "08:00-12:00 13:00-17:30 (08:30 / 09:30)");
}

TEST_F(acd, a_scripted_day_of_calls_makes_the_statistics) {
    set("all_agents", "41 42 nobody");
    ms_timestamp now;
    int year = 0, month = 0, day = 0;
    ms_timestamp midnight =
        local_day_start(static_cast<int64_t>(now.seconds()), domain_timezone(domain), year, month, day);
    // Ended at the given second of today (-1: yesterday, late), with the
    // times in the queue, ringing and talking.
    auto record = [&](int64_t end_second, int agent, const char* reason, int wait_ms, int ring_ms, int talk_ms) {
        int r = cdri.new_row(false);
        put(cdri, r, "u", std::to_string(group));
        if (agent) put(cdri, r, "e", std::to_string(agent));
        put(cdri, r, "f", "<sip:201@example.com>");
        put(cdri, r, "s", std::to_string(midnight.seconds() + end_second) + ".0");
        put(cdri, r, "di", std::to_string(wait_ms));
        put(cdri, r, "dr", std::to_string(ring_ms));
        put(cdri, r, "dt", std::to_string(talk_ms));
        put(cdri, r, "r", reason);
    };
    record(-4000, a41, "", 1000, 1000, 1000);  // yesterday: ends the walk
    record(30, a42, "", 20000, 5000, 60000);   // began yesterday 23:59, ended after midnight
    record(100, 0, "hw", 40000, 0, 0);
    record(200, 0, "rw", 60000, 0, 0);
    record(300, a41, "", 10000, 4000, 120000);
    record(400, a41, "", 20000, 6000, 0);
    record(500, 0, "soap", 1000, 0, 0);
    std::map<str, str> v;
    acd_statistics_report(group, v, false, true);
    // The report takes its day from the clock again.
    ms_timestamp later;
    if (local_day_start(static_cast<int64_t>(later.seconds()), domain_timezone(domain), year, month, day).value !=
        midnight.value)
        GTEST_SKIP() << "a midnight passed between the records and the report";
    EXPECT_EQ(s(v[str("total_calls")]), "5") << "the call that began yesterday counts there";
    EXPECT_EQ(s(v[str("hangup_waiting")]), "1");
    EXPECT_EQ(s(v[str("redirect_waiting")]), "1");
    EXPECT_EQ(s(v[str("reason_soap")]), "1");
    EXPECT_EQ(s(v[str("total_completed")]), "3");
    EXPECT_EQ(s(v[str("total_ivr")]), "00:30");
    EXPECT_EQ(s(v[str("avg_ivr")]), "00:15");
    EXPECT_EQ(s(v[str("avg_talk")]), "02:00") << "only calls with talk time divide the talk";
    std::string agents = s(v[str("agents")]);
    EXPECT_NE(agents.find("<td class=\"cText\">41</td>"), std::string::npos) << agents;
    EXPECT_NE(agents.find("<td class=\"cText\">2</td><td class=\"cText\">02:00</td>"), std::string::npos) << agents;
    EXPECT_NE(agents.find("<td class=\"cText\">42</td>"), std::string::npos) << "configured, no calls today";
    std::string calls = s(v[str("calls")]);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 5);
}

TEST_F(acd, an_agent_works_through_the_outbound_list) {
    declare_outbounds_table();
    set("agents", "41");
    struct {
        const char* number;
        const char* status;
    } list[] = {{"42", "Ok"}, {"43", ""}, {"42", "Error"}, {"43", "Ok"}};
    std::vector<int> rows;
    for (const auto& entry : list) {
        int r = outbounds.new_row(false);
        put(outbounds, r, "user", std::to_string(group));
        put(outbounds, r, "number", entry.number);
        put(outbounds, r, "status", entry.status);
        rows.push_back(r);
    }
    int other = outbounds.new_row(false);
    put(outbounds, other, "user", std::to_string(other_group));
    put(outbounds, other, "number", "43");

    int c = make_primary("starcode", "7", a41);
    {
        acd_cobj view(c, 0);
        acd_start_outbound_call(view, group, a41, true);
    }
    EXPECT_EQ(get(cobjs, c, "type"), "acd");
    EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(group));
    EXPECT_EQ(get(cobjs, c, "is"), "obs");
    EXPECT_EQ(get(cobjs, c, "i5"), std::to_string(rows[1])) << "the first pending row";
    // The routed number's leg (the extension call that rings 43 is not
    // part of this test).
    add_called(c, "21", "", a43);
    call_on_response(response("21", 200, "Ok", "<sip:43@127.0.0.1:7000>"));
    EXPECT_EQ(get(cobjs, c, "is"), "obc");
    EXPECT_EQ(get(outbounds, rows[1], "status"), "Ok");

    acd_app.key(c, str("acd"), primary_of(c), true, str("#"));
    EXPECT_EQ(get(cobjs, c, "i5"), std::to_string(rows[2])) << "a failed number is called again";
    clear_bus_queues();
    put(cobjs, c, "is", "obc");
    acd_app.key(c, str("acd"), primary_of(c), true, str("#"));
    EXPECT_EQ(get(cobjs, c, "is"), "rejecting");
    EXPECT_EQ(lines("SetDialogState", {"PlayFile"}).back(), "SetDialogState PlayFile=audio_en/pb_ob_all_completed.wav");

    int stranger = make_primary("starcode", "8", a42);
    acd_cobj view(stranger, 0);
    clear_bus_queues();
    acd_start_outbound_call(view, group, a42, true);
    EXPECT_EQ(lines("SetDialogState", {"PlayFile"}).back(), "SetDialogState PlayFile=audio_en/ex_permission.wav");
}

TEST_F(acd, the_call_history_links_recordings_oldest_first) {
    for (const char* cid : {"c1", "c2", "c3"}) {
        int r = cdri.new_row(false);
        put(cdri, r, "u", std::to_string(group));
        put(cdri, r, "cid", cid);
        put(cdri, r, "f", cid);
        put(cdri, r, "s", "1700000000.0");
        put(cdri, r, "dt", "65000");
    }
    int m = messages.new_row(false);
    put(messages, m, "callid", "c3");
    put(messages, m, "filename", "recordings/gone.wav");
    std::string table = s(acd_recordings_table(group, 2));
    EXPECT_EQ(table.find(">c1<"), std::string::npos) << "only the two newest";
    EXPECT_LT(table.find(">c2<"), table.find(">c3<"));
    EXPECT_NE(table.find("playrec.wav?file=recordings/gone.wav"), std::string::npos);
    EXPECT_NE(table.find("speaker-err.gif"), std::string::npos) << "the file is gone";
    EXPECT_NE(table.find(">01:05<"), std::string::npos);
}

TEST_F(acd, the_directory_gives_the_connect_code_to_agents_only) {
    put(domains, domain, "code_connect", "*7");
    set("agents", "41");
    EXPECT_EQ(s(acd_calls_directory(domain, group, a41)), "") << "no calls, no document";
    int waiting = make_primary("acd", "7");
    put(cobjs, waiting, "iu", std::to_string(group));
    put(cobjs, waiting, "is", "waiting");
    put(cobjs, waiting, "from", "\"A&B\" <sip:201@example.com>");
    int ringing = make_primary("acd", "8");
    put(cobjs, ringing, "iu", std::to_string(group));
    put(cobjs, ringing, "is", "ringing");
    std::string for_agent = s(acd_calls_directory(domain, group, a41));
    EXPECT_LT(for_agent.find("<Telephone>*7" + get(cobjs, ringing, "leg")),
              for_agent.find("<Telephone>*7" + get(cobjs, waiting, "leg")))
        << for_agent;
    EXPECT_NE(for_agent.find("&amp;"), std::string::npos);
    std::string for_other = s(acd_calls_directory(domain, group, a42));
    EXPECT_EQ(for_other.find("*7"), std::string::npos) << for_other;
}

TEST_F(acd, the_queue_table_shows_the_parties_for_display_with_the_agent) {
    int connected = make_primary("acd", "7");
    put(cobjs, connected, "iu", std::to_string(group));
    put(cobjs, connected, "is", "connected");
    put(cobjs, connected, "from", "\"Bob\" <sip:201@example.com>");
    put(cobjs, connected, "to", "<sip:600@example.com>");
    put(cobjs, connected, "ia", std::to_string(a42));
    int waiting = make_primary("acd", "8");
    put(cobjs, waiting, "iu", std::to_string(group));
    put(cobjs, waiting, "is", "waiting");
    put(cobjs, waiting, "from", "<sip:202@example.com>");
    put(cobjs, waiting, "to", "<sip:600@example.com>");
    std::string table = s(acd_calls_table(domain, group, str(), str("talking"), str("ringing"), str("waiting"), false));
    // The pages' display form, with the agent's name added to the party
    // that has no display name of its own.
    EXPECT_NE(table.find("<td class=\"cText\">Bob (201)</td>"
                         "<td class=\"cText\">600 (42)</td>"
                         "<td class=\"cText\">talking</td>"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("<td class=\"cText\">202</td>"
                         "<td class=\"cText\">600</td>"
                         "<td class=\"cText\">waiting</td>"),
              std::string::npos)
        << "no agent yet: nothing added";
    EXPECT_LT(table.find("Bob (201)"), table.find(">202<")) << "in row order";
}

}  // namespace
