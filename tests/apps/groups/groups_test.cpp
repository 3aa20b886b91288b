// Hunt groups, pickup and park on real tables, with the commands for the
// server side read back from the queue.
#include <gtest/gtest.h>

#include "apps/common/app_hooks.h"
#include "apps/groups/hunt_cobj.h"
#include "apps/groups/orbits.h"
#include "apps/groups/page_requests.h"
#include "apps/groups/paging.h"
#include "apps/groups/pickup.h"
#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "sip/name_addr.h"
#include "tests/apps/groups/group_fixture.h"

namespace {

class groups : public group_test {
public:
    int group = 0;
    int m41 = 0, m42 = 0, m43 = 0, picker = 0;

    void SetUp() override {
        group_test::SetUp();
        use_call_app(hunt_app);
        use_call_app(orbit_app);
        use_call_app(hoot_app);
        app_hooks.delete_message = [](int row) { messages.delete_row(row); };
        m41 = make_extension(domain, "41", "pw");
        m42 = make_extension(domain, "42", "pw");
        m43 = make_extension(domain, "43", "pw");
        picker = make_extension(domain, "44", "pw");
        for (int m : {m41, m42, m43, picker}) registration(m);
        group = add_account(domain, "500", "hunts");
    }
    void TearDown() override {
        app_hooks.delete_message = nullptr;
        group_test::TearDown();
    }
    void hunt_set(const char* column, const char* value) { put(hunts, number(get(users, group, "id")), column, value); }
    // A caller on port 7 dialling the group.
    int hunt_call() {
        int c = make_primary("hunt", "7");
        put(cobjs, c, "iu", std::to_string(group));
        put(cobjs, c, "from", "\"Bob\" <sip:201@example.com>");
        clear_bus_queues();
        hunt_app.start(c, str("hunt"), 0, str());
        return c;
    }
};

TEST_F(groups, stage_durations_and_display_templates) {
    struct {
        const char* in;
        const char* out;
    } durations[] = {{"", ""}, {"15", "15"}, {"abc", "10"}, {"-5", "10"}, {"0", "0"}};
    for (const auto& d : durations) EXPECT_EQ(s(hunt_stage_duration(str(d.in))), d.out) << d.in;

    int c = make_call(domain, "hunt", "\"Bob\" <sip:201@example.com>", "<sip:500@example.com>");
    struct {
        const char* mode;
        const char* display;
    } modes[] = {{"display", "Sales (Bob)"},
                 {"name", "Sales"},
                 {"number", "Sales (201)"},
                 {"$g: $f $$ $t$", "Sales: 201 $ 500"}};
    for (const auto& m : modes) {
        name_addr from(hunt_from_header(c, str("Sales"), str(m.mode)));
        EXPECT_EQ(s(from.get_display_name()), m.display) << m.mode;
        EXPECT_EQ(s(from.get_uri().get_user()), "201") << m.mode;
    }
    EXPECT_EQ(s(hunt_from_header(c, str("Sales"), str("id"))), "\"Bob\" <sip:201@example.com>");
}

TEST_F(groups, stages_keep_shared_members_and_drop_the_leaving_ones) {
    hunt_set("st1_ext", "41 42 41");
    hunt_set("st1_dur", "5");
    hunt_set("st2_ext", "42 43");
    hunt_set("st2_dur", "abc");
    hunt_set("st3_ext", "41");
    hunt_set("melody", "office");
    int c = hunt_call();
    EXPECT_EQ(invited(), (std::vector<std::string>{"41", "42"}));
    EXPECT_EQ(lines("SetDialogTimeout", {"Expires", "Arg1"}).back(), "SetDialogTimeout Arg1=next_hunt Expires=5000");
    EXPECT_EQ(get(cobjs, c, "is"), "stage1");
    int leg41 = member_leg(c, m41), leg42 = member_leg(c, m42);
    EXPECT_EQ(get(legs, leg41, "party"), "41");

    clear_bus_queues();
    hunt_app.timeout(c, str("hunt"), primary_of(c), str("next_hunt"), str());
    EXPECT_EQ(invited(), std::vector<std::string>{"43"});
    EXPECT_EQ(get(legs, leg41, "state"), "terminated");
    EXPECT_EQ(member_leg(c, m42), leg42) << "42 rings on in stage 2";
    EXPECT_EQ(lines("SetDialogTimeout", {"Expires"}).back(), "SetDialogTimeout Expires=10000");

    clear_bus_queues();
    hunt_app.timeout(c, str("hunt"), primary_of(c), str("next_hunt"), str());
    EXPECT_EQ(invited(), std::vector<std::string>{"41"});
    EXPECT_EQ(get(legs, leg42, "state"), "terminated");
    EXPECT_TRUE(lines("SetDialogTimeout", {}).empty()) << "an empty duration arms no timer";
    EXPECT_EQ(get(cobjs, c, "is"), "stage3");
}

TEST_F(groups, failing_members_move_on_once_nothing_rings) {
    hunt_set("st1_ext", "41 42");
    hunt_set("st2_ext", "43");
    int c = hunt_call();
    int leg41 = member_leg(c, m41), leg42 = member_leg(c, m42);
    put(legs, leg41, "id", "11");
    put(legs, leg42, "id", "12");
    clear_bus_queues();
    call_on_response(response("11", 486, "Busy Here"));
    EXPECT_TRUE(invited().empty()) << "42 still rings";
    // 41's leg is ended but its row stays until its port reports: it rings
    // no more, so 42's failure leaves nothing ringing.
    EXPECT_TRUE(legs.has_row(leg41));
    call_on_response(response("12", 486, "Busy Here"));
    EXPECT_EQ(invited(), std::vector<std::string>{"43"});
    EXPECT_EQ(get(cobjs, c, "is"), "stage2");
}

TEST_F(groups, unavailable_members_and_empty_stages_are_passed) {
    ext_set(m41, "dnd", "true");
    ext_set(m42, "cfa", "49");
    hunt_set("st1_ext", "41 42");
    hunt_set("st2_ext", "");
    hunt_set("st3_ext", "43");
    hunt_set("st3_dur", "-3");
    int c = hunt_call();
    EXPECT_EQ(invited(), std::vector<std::string>{"43"});
    EXPECT_EQ(get(cobjs, c, "is"), "stage3");
    EXPECT_EQ(lines("SetDialogTimeout", {"Expires"}).back(), "SetDialogTimeout Expires=10000");
}

TEST_F(groups, a_black_listed_caller_is_refused) {
    int entry = adrbook.new_row(false);
    put(adrbook, entry, "number", "201");
    put(adrbook, entry, "domain", std::to_string(domain));
    put(adrbook, entry, "type", "black");
    hunt_set("st1_ext", "41");
    int c = hunt_call();
    EXPECT_TRUE(invited().empty());
    EXPECT_EQ(lines("SetDialogState", {"StateCode", "StateReason"}).back(),
              "SetDialogState StateCode=486 StateReason=Black listed Number");
    adrbook.delete_row(entry);
    (void)c;
}

TEST_F(groups, a_connected_members_keys_switch_recording_and_a_mismatch_starts_over) {
    put(domains, domain, "record_start", "*1");
    hunt_set("st1_ext", "41");
    int c = hunt_call();
    int leg41 = member_leg(c, m41);
    put(legs, leg41, "id", "11");
    call_on_response(response("11", 200, "Ok", "<sip:41@127.0.0.1:7000>"));
    EXPECT_EQ(get(cobjs, c, "is"), "connected");
    EXPECT_EQ(get(cobjs, c, "ia"), std::to_string(m41));
    for (const char* key : {"5", "*"}) hunt_app.key(c, str("hunt"), leg41, false, str(key));
    EXPECT_EQ(get(cobjs, c, "i1"), "*") << "the 5 matched nothing and was dropped";
    hunt_app.key(c, str("hunt"), leg41, false, str("1"));
    EXPECT_EQ(get(cobjs, c, "i1"), "") << "*1 matched";
}

TEST_F(groups, the_answering_member_gets_the_calling_cameras_picture) {
    ext_set(picker, "video_url", "http://cam.example/pic.jpg");
    hunt_set("st1_ext", "41");
    int c = make_primary("hunt", "7", picker);
    put(cobjs, c, "iu", std::to_string(group));
    hunt_app.start(c, str("hunt"), 0, str());
    int leg41 = member_leg(c, m41);
    put(legs, leg41, "id", "11");
    clear_bus_queues();
    call_on_response(response("11", 200, "Ok", "<sip:41@127.0.0.1:7000>"));
    EXPECT_EQ(lines("SendNotify", {"Event"}), std::vector<std::string>{"SendNotify Event=xml"});
}

TEST_F(groups, a_cell_phone_with_cell_conn_takes_the_call_with_key_1) {
    hunt_set("st1_ext", "42");
    int c = hunt_call();
    int ringing42 = member_leg(c, m42);
    put(legs, ringing42, "id", "12");
    ext_set(m41, "cell_conn", "true");
    int cell = add_called(c, "11", "", m41);
    put(legs, cell, "trunk", "1");
    clear_bus_queues();
    call_on_response(response("11", 200, "Ok"));
    EXPECT_EQ(get(cobjs, c, "is"), "stage1") << "the cell phone is not connected yet";
    EXPECT_EQ(lines("SetDialogState", {"CallID", "Files"}).size(), 1u);
    hunt_app.key(c, str("hunt"), cell, false, str("2"));
    EXPECT_EQ(get(legs, ringing42, "state"), "terminated") << "any key ends the other ringing legs";
    EXPECT_EQ(get(cobjs, c, "is"), "stage1");
    hunt_app.key(c, str("hunt"), cell, false, str("1"));
    EXPECT_EQ(get(cobjs, c, "is"), "connected");
    EXPECT_EQ(get(cobjs, c, "ia"), std::to_string(m41));
}

TEST_F(groups, pickup_needs_a_granted_right) {
    int target = m41;
    EXPECT_TRUE(pickup_permitted(picker, picker));
    EXPECT_FALSE(pickup_permitted(picker, target)) << "an empty dialog_subscribe grants nobody";
    put(users, target, "dialog_subscribe", "43 4?");
    EXPECT_TRUE(pickup_permitted(picker, target));
    put(users, target, "dialog_subscribe", "43");
    EXPECT_FALSE(pickup_permitted(picker, target));
    ext_set(picker, "pickups", "41");
    EXPECT_TRUE(pickup_permitted(picker, target));
}

TEST_F(groups, directed_pickup_of_an_extension_waits_a_second) {
    put(users, m41, "dialog_subscribe", "44");
    int c = make_primary("attendant", "7");
    put(cobjs, c, "is", "ringing");
    add_called(c, "8", "alerting", m41);
    put(cobjs, c, "ss", s(ms_timestamp().to_text()));
    age(c, "ss", 800);
    EXPECT_EQ(directed_pickup(picker, 0, str("41"), true), 0);
    age(c, "ss", 400);
    EXPECT_EQ(directed_pickup(picker, 0, str("41"), true), primary_of(c));
    EXPECT_EQ(directed_pickup(m42, 0, str("41"), true), 0) << "42 has no right";
}

TEST_F(groups, group_pickup_without_a_list_takes_only_the_own_groups_calls) {
    int other_group = add_account(domain, "501", "hunts");
    int foreign = make_primary("hunt", "7");
    put(cobjs, foreign, "iu", std::to_string(other_group));
    put(cobjs, foreign, "is", "stage1");
    EXPECT_EQ(group_pickup(picker, 0), 0) << "a group the picker is not in";
    hunt_set("st2_ext", "42 44");
    int own = make_primary("hunt", "9");
    put(cobjs, own, "iu", std::to_string(group));
    put(cobjs, own, "is", "stage1");
    EXPECT_EQ(group_pickup(picker, 0), primary_of(own));
    ext_set(picker, "pickups", "43 500");
    EXPECT_EQ(group_pickup(picker, 0), primary_of(own)) << "the list's second entry";
}

TEST_F(groups, intercept_joins_only_a_two_party_call) {
    int c = make_primary("attendant", "7");
    int t = add_called(c, "8", "connected", m41);
    int o = make_leg("9", "o9@h");
    clear_bus_queues();
    ASSERT_TRUE(intercept_call(t, o, str("listen")));
    EXPECT_EQ(get(legs, o, "listener"), std::to_string(t));
    EXPECT_EQ(lines("SetPlayfile", {"CallID"}),
              (std::vector<std::string>{"SetPlayfile CallID=8", "SetPlayfile CallID=7"}))
        << "both parties hear the listener join";
    EXPECT_EQ(lines("SetListener", {"CallID", "Add"}), std::vector<std::string>{"SetListener CallID=8 Add=9"});
    add_called(c, "10", "connected");
    EXPECT_FALSE(intercept_call(t, o, str("barge")));
}

TEST_F(groups, park_reminder_times) {
    int orbit = add_account(domain, "70", "orbits");
    struct {
        const char* orbit_value;
        const char* domain_value;
        const char* expires;
    } cases[] = {{"", "", ""},         {"false", "30", ""}, {"0", "", "60000"}, {"-5", "", "60000"},
                 {"yes", "", "60000"}, {"30", "", "30000"}, {"", "45", "45000"}};
    for (const auto& k : cases) {
        put(orbits, number(get(users, orbit, "id")), "reminder", k.orbit_value);
        put(domains, domain, "park_reminder", k.domain_value);
        int c = make_primary("attendant", "7");
        int own = add_called(c, "8", "connected", picker);
        clear_bus_queues();
        ASSERT_EQ(park_user_call(picker, own, str("70")), orbit) << k.orbit_value;
        std::vector<std::string> timers = lines("SetDialogTimeout", {"CallID", "Expires", "Arg1"});
        if (*k.expires)
            EXPECT_EQ(timers,
                      std::vector<std::string>{std::string("SetDialogTimeout CallID=7 Arg1=park_reminder Expires=") +
                                               k.expires})
                << k.orbit_value;
        else
            EXPECT_TRUE(timers.empty()) << k.orbit_value;
        EXPECT_EQ(get(cobjs, c, "type"), "orbit");
        EXPECT_EQ(park_user_call(picker, own, str("70")), 0) << "the orbit is taken";
        cobjs.delete_row(c);
    }
}

TEST_F(groups, a_reminder_the_parker_cannot_take_comes_again_in_20_seconds) {
    int orbit = add_account(domain, "70", "orbits");
    put(orbits, number(get(users, orbit, "id")), "reminder", "5");
    int c = make_primary("attendant", "7");
    int own = add_called(c, "8", "connected", picker);
    ASSERT_EQ(park_user_call(picker, own, str("70")), orbit);
    ext_set(picker, "dnd", "true");
    clear_bus_queues();
    orbit_app.timeout(c, str("orbit"), primary_of(c), str("park_reminder"), str());
    EXPECT_EQ(lines("SetDialogTimeout", {"CallID", "Arg1", "Expires"}),
              std::vector<std::string>{"SetDialogTimeout CallID=7 Arg1=park_reminder Expires=20000"});
    EXPECT_EQ(get(cobjs, c, "type"), "orbit");
    ext_set(picker, "dnd", "");
    clear_bus_queues();
    orbit_app.timeout(c, str("orbit"), primary_of(c), str("park_reminder"), str());
    EXPECT_EQ(get(cobjs, c, "type"), "attendant") << "the parked party now calls the parker";
    EXPECT_EQ(get(cobjs, c, "iu"), "");
}

TEST_F(groups, orbit_occupancy_holds_for_outside_callers_and_failed_retrievals_free_it) {
    int orbit = add_account(domain, "70", "orbits");
    int outside = make_primary("orbit", "7");
    put(cobjs, outside, "iu", std::to_string(orbit));
    orbit_app.start(outside, str("orbit"), 0, str());
    EXPECT_EQ(get(cobjs, outside, "state"), "connected");
    int second = make_primary("orbit", "8");
    put(cobjs, second, "iu", std::to_string(orbit));
    clear_bus_queues();
    orbit_app.start(second, str("orbit"), 0, str());
    EXPECT_EQ(lines("SetDialogState", {"CallID", "StateCode"}).back(), "SetDialogState CallID=8 StateCode=486");
    cobjs.delete_row(outside);

    int failed = make_primary("orbit", "9", picker);
    put(cobjs, failed, "iu", std::to_string(orbit));
    orbit_app.start(failed, str("orbit"), 0, str());
    EXPECT_EQ(get(cobjs, failed, "iu"), "") << "the failed retrieval holds no orbit";
    EXPECT_EQ(find_parked_call(picker, str()), 0);
}

TEST_F(groups, paging_permissions_admit_only_local_extensions) {
    int trunk_caller = 0;
    struct {
        const char* permission;
        int caller;
        bool admitted;
    } cases[] = {{"*", m41, true},      {"*", trunk_caller, false}, {"*", group, false},        {"4?", m41, true},
                 {"42 43", m41, false}, {"", m41, false},           {"41", trunk_caller, false}};
    for (const auto& k : cases)
        EXPECT_EQ(paging_permitted(str(k.permission), k.caller), k.admitted) << k.permission << " " << k.caller;
}

TEST_F(groups, a_live_page_that_can_invite_nobody_ends) {
    int pager = add_account(domain, "600", "hoots");
    put(hoots, number(get(users, pager, "id")), "ext", "41");
    put(hoots, number(get(users, pager, "id")), "perm", "*");
    // 41 is registered but busy on another call.
    ext_set(m41, "cw", "false");
    make_primary("attendant", "20", m41);
    int c = make_primary("hoot", "7", picker);
    put(cobjs, c, "iu", std::to_string(pager));
    clear_bus_queues();
    hoot_app.start(c, str("hoot"), 0, str());
    EXPECT_EQ(lines("SetDialogState", {"CallID", "StateCode"}).back(), "SetDialogState CallID=7 StateCode=486");
    EXPECT_TRUE(lines("StartDialog", {}).empty());
}

TEST_F(groups, queued_pages_play_one_at_a_time_recordings_first) {
    int pager = add_account(domain, "600", "hoots");
    put(hoots, number(get(users, pager, "id")), "ext", "41");
    auto queue = [&](const char* state, const char* file) {
        int m = messages.new_row(false);
        put(messages, m, "user", std::to_string(pager));
        put(messages, m, "type", "page");
        put(messages, m, "new", state);
        put(messages, m, "filename", file);
        put(messages, m, "from", "<sip:44@example.com>");
        return m;
    };
    queue("permanent", "recordings/web.wav");
    int recorded = queue("to_be_played", "recordings/msg2.wav");
    clear_bus_queues();
    start_next_recorded_page(pager);
    int page = cobjs.find("iu", str(pager, 0));
    ASSERT_NE(page, 0);
    EXPECT_EQ(get(cobjs, page, "i3"), std::to_string(recorded)) << "the recording goes before the web request";
    EXPECT_EQ(get(cobjs, page, "is"), "2r");
    EXPECT_EQ(invited(), (std::vector<std::string>{"41", "44"})) << "the sender hears its page too";
    clear_bus_queues();
    start_next_recorded_page(pager);
    EXPECT_TRUE(invited().empty()) << "the second page waits for the first";

    // Neither member answers within its time: each leg is ended, and with
    // nobody left the page fails and its row goes.
    for (int member : {m41, picker}) {
        int l = member_leg(page, member);
        ASSERT_NE(l, 0);
        put(legs, l, "id", std::to_string(30 + member));
        hoot_app.timeout(page, str("hoot"), l, str("<sip:member@example.com>"), str());
        EXPECT_EQ(get(legs, l, "state"), "terminated");
    }
    EXPECT_FALSE(messages.has_row(recorded));
}

TEST_F(groups, a_web_request_pages_the_requesters_own_file_and_a_stop_ends_only_the_page_that_plays) {
    int pager = add_account(domain, "600", "hoots");
    put(hoots, number(get(users, pager, "id")), "ext", "41");
    put(hoots, number(get(users, pager, "id")), "perm", "44");
    auto message_of = [&](int account, const char* file) {
        int m = messages.new_row(false);
        put(messages, m, "user", std::to_string(account));
        put(messages, m, "filename", file);
        return m;
    };
    message_of(picker, "recordings/msg9.wav");
    message_of(m41, "recordings/msg8.wav");
    auto page_rows = [&] {
        std::vector<int> out;
        for (int m : messages.search("user", str(pager, 0), db_table::no_limit, 0, false)) out.push_back(m);
        return out;
    };
    struct {
        int requester;
        const char* account;
        const char* file;
    } refused[] = {
        {picker, "500", "msg9.wav"},                // a hunt group
        {m41, "600", "msg8.wav"},                   // outside perm, though its own file
        {picker, "600", "msg8.wav"},                // somebody else's recording
        {picker, "600", "../recordings/msg9.wav"},  // a path
        {picker, "600", "x\\msg9.wav"},
        {picker, "600", ""},
    };
    for (const auto& k : refused) {
        EXPECT_FALSE(page_request_from_web(k.requester, domain, str(k.account), str(k.file))) << k.file;
        EXPECT_TRUE(page_rows().empty()) << k.account << " " << k.file;
    }

    clear_bus_queues();
    ASSERT_TRUE(page_request_from_web(picker, domain, str("600"), str("msg9.wav")));
    ASSERT_EQ(page_rows().size(), 1u);
    int first = page_rows()[0];
    EXPECT_EQ(get(messages, first, "new"), "permanent");
    EXPECT_EQ(get(messages, first, "type"), "page");
    EXPECT_EQ(get(messages, first, "filename"), "recordings/msg9.wav");
    int page = cobjs.find("iu", str(pager, 0));
    ASSERT_NE(page, 0);
    EXPECT_EQ(get(cobjs, page, "i3"), std::to_string(first));
    EXPECT_EQ(invited(), (std::vector<std::string>{"41", "44"}));

    clear_bus_queues();
    ASSERT_TRUE(page_request_from_web(picker, domain, str("600"), str("msg9.wav")));
    EXPECT_TRUE(invited().empty()) << "the second request waits for the first page";
    int second = page_rows()[1];

    // Deleting the waiting page marks it and leaves the playing one alone.
    stop_page_from_web(pager, second);
    EXPECT_EQ(get(messages, second, "new"), "marked_for_delete");
    EXPECT_NE(get(legs, member_leg(page, m41), "state"), "terminated");
    stop_page_from_web(m41, first);
    EXPECT_EQ(get(messages, first, "new"), "permanent") << "a row of another account";

    // 41 answers, 44 still rings when the page is stopped.
    int leg41 = member_leg(page, m41), leg44 = member_leg(page, picker);
    put(legs, leg41, "id", "71");
    hoot_app.answered(page, str("hoot"), response("71", 200));
    EXPECT_EQ(get(legs, leg41, "state"), "connected");
    stop_page_from_web(pager, first);
    EXPECT_EQ(get(messages, first, "new"), "marked_for_delete");
    EXPECT_EQ(get(legs, leg41, "state"), "terminated");
    EXPECT_EQ(get(legs, leg44, "state"), "terminated");
    // The members' times to answer that run out after the stop: the page
    // hung both up itself, so it is not played again to the one who had
    // answered (as it was once the other had been counted) and neither is
    // taken for busy.
    clear_bus_queues();
    for (int l : {leg41, leg44}) hoot_app.timeout(page, str("hoot"), l, str("<sip:member@example.com>"), str());
    EXPECT_TRUE(lines("SetPlayfile", {}).empty());
    EXPECT_TRUE(lines("SetDialogState", {}).empty());
    EXPECT_EQ(log_text().find("Paging member timeout"), std::string::npos);

    // The page has ended; a recorded page waits. With no page playing a
    // stop changes nothing, and the next start deletes the marked rows
    // before it plays the recording.
    cobjs.delete_row(page);
    int recorded = message_of(pager, "recordings/msg10.wav");
    put(messages, recorded, "type", "page");
    put(messages, recorded, "new", "to_be_played");
    stop_page_from_web(pager, recorded);
    EXPECT_EQ(get(messages, recorded, "new"), "to_be_played");
    start_next_recorded_page(pager);
    EXPECT_FALSE(messages.has_row(first));
    EXPECT_FALSE(messages.has_row(second));
    int next = cobjs.find("iu", str(pager, 0));
    ASSERT_NE(next, 0);
    EXPECT_EQ(get(cobjs, next, "i3"), std::to_string(recorded));
}

}  // namespace
