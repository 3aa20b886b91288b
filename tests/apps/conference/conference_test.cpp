// The conference application's view on real tables: the PIN entry of open
// and scheduled rooms with its limits, the prompts by state, the entry
// into the mix, the chair's key commands and the leaving of the last call.
// The commands for the server side are read back from the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/common/app_hooks.h"
#include "apps/conference/conference_app.h"
#include "apps/conference/conference_cobj.h"
#include "apps/conference/scheduled_conferences.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_joins.h"
#include "core/clock.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "tests/callcontrol/event_fixture.h"
#include "tests/log_capture.h"

namespace {

class conference : public event_test {
public:
    int room = 0;  // the room's account

    void SetUp() override {
        event_test::SetUp();
        use_call_app(conference_app);
        room = add_account(domain, "700", "conferences");
        room_set("intro", "");
    }
    void room_set(const char* column, const char* value) {
        put(conferences, number(get(users, room, "id")), column, value);
    }
    // A schedule of the room running from start to end seconds from now.
    int add_schedule(const char* upin, const char* mpin, int64_t start, int64_t end) {
        int64_t now = static_cast<int64_t>(ms_timestamp().value / 1000);
        int s = schedules.new_row(false);
        put(schedules, s, "id", std::to_string(room));
        put(schedules, s, "upin", upin);
        put(schedules, s, "mpin", mpin);
        put(schedules, s, "start", std::to_string(now + start));
        put(schedules, s, "end", std::to_string(now + end));
        return s;
    }
    // A caller of the room on the port, started as call control starts it.
    int caller(const char* port) {
        int c = make_primary("conference", port);
        put(cobjs, c, "iu", std::to_string(room));
        start_call_application(c, str("conference"), 0, str());
        return c;
    }
    static void keys(int c, const char* typed) {
        for (const char* k = typed; *k; k++) {
            conference_cobj view(c, 0);
            view.on_dtmf(str(std::string(1, *k).c_str()));
        }
    }
    static void eof(int c) {
        conference_cobj view(c, 0);
        view.on_eof();
    }
    static std::string state(int c) { return get(cobjs, c, "is"); }
    static bool ended(int c) {
        int leg = primary_of(c);
        return !cobjs.has_row(c) || !legs.has_row(leg) || get(legs, leg, "state") == "terminated";
    }
    // Plays the prompts of the state to their end.
    static void play_out(int c) {
        for (int i = 0; i < 10 && !get(cobjs, c, "if").empty(); i++) eof(c);
        eof(c);
    }
};

TEST_F(conference, open_room_without_pin_and_intro_none_enters_at_once) {
    room_set("intro", "none");
    int c = caller("p1");
    EXPECT_EQ(state(c), "conference");
    EXPECT_EQ(get(cobjs, c, "i4"), "-" + std::to_string(room));
    std::vector<std::string> out = sent_commands({"CallID", "PlayFile", "ConfDest", "Moderator"});
    EXPECT_TRUE(has_line(out, "SetDialogState CallID=p1 PlayFile= ConfDest=-" + std::to_string(room)));
    // No join tone without a name where the room has no intro.
    EXPECT_FALSE(has_line(out, "PlayConferenceAnnoucement"));
}

TEST_F(conference, open_room_pins_decide_the_role) {
    struct {
        const char* pin;
        const char* upin;
        const char* typed;
        const char* state;  // after the keys
        const char* role;
    } cases[] = {
        {"1234", "5678", "1234", "rightpin", "chair"},
        {"1234", "5678", "5678", "rightpin", "participant"},
        {"1234", "1234", "1234", "rightpin", "chair"},  // equal PINs: every caller is the chair
        {"", "42", "42", "rightpin", "participant"},    // nobody becomes the chair by PIN
        {"123456", "42", "43", "wrongpin", ""},         // judged at the shorter PIN's length
        {"123456", "42", "12", "wrongpin", ""},         // even where the longer could still match
        {"1234", "", "12", "enterpin", ""},             // waits for more digits
        {"12#4", "", "12#4", "rightpin", "chair"},      // other keys count like digits
    };
    for (const auto& k : cases) {
        room_set("pin", k.pin);
        room_set("upin", k.upin);
        int c = caller("p1");
        EXPECT_EQ(state(c), "welcome");
        eof(c);  // the silence
        eof(c);  // the welcome prompt
        EXPECT_EQ(state(c), "enterpin");
        keys(c, k.typed);
        EXPECT_EQ(state(c), k.state) << k.typed;
        EXPECT_EQ(get(cobjs, c, "i3"), k.role) << k.typed;
        cobjs.delete_row(c);
        clear_bus_queues();
    }
}

TEST_F(conference, keys_during_the_welcome_are_pin_digits_and_stop_the_prompt) {
    room_set("upin", "11");
    int c = caller("p1");
    clear_bus_queues();
    keys(c, "1");
    std::vector<std::string> out = sent_commands({"CallID", "PlayFile"});
    EXPECT_TRUE(has_line(out, "SetDialogState CallID=p1 PlayFile="));
    keys(c, "1");
    EXPECT_EQ(state(c), "rightpin");
}

TEST_F(conference, three_wrong_pins_end_the_call_and_a_pin_entry_times_out) {
    room_set("upin", "11");
    int c = caller("p1");
    std::vector<std::string> out = sent_commands({"CallID", "Arg1", "Expires"});
    EXPECT_TRUE(has_line(out, "SetDialogTimeout CallID=p1 Arg1=conf_pin Expires=30000"))
        << ::testing::PrintToString(out);
    keys(c, "12");
    EXPECT_EQ(state(c), "wrongpin");
    keys(c, "1");  // a key in "wrongpin" is the first digit of the next try
    EXPECT_EQ(state(c), "enterpin");
    keys(c, "3");
    EXPECT_EQ(state(c), "wrongpin");
    EXPECT_FALSE(ended(c));
    play_out(c);
    EXPECT_EQ(state(c), "enterpin");
    keys(c, "99");
    EXPECT_TRUE(ended(c));

    int d = caller("p2");
    {
        conference_cobj view(d, 0);
        view.on_timeout(str("conf_pin"));
    }
    EXPECT_TRUE(ended(d));
    // Once admitted, the timer has no say any more.
    int e = caller("p3");
    keys(e, "11");
    out = sent_commands({"CallID", "Arg1", "Expires"});
    EXPECT_NE(std::find(out.begin(), out.end(), "SetDialogTimeout CallID=p3 Arg1=conf_pin"), out.end())
        << ::testing::PrintToString(out);
    {
        conference_cobj view(e, 0);
        view.on_timeout(str("conf_pin"));
    }
    EXPECT_FALSE(ended(e));
}

TEST_F(conference, right_pin_prompt_counts_the_callers) {
    room_set("upin", "11");
    std::vector<std::string> lists;
    for (const char* port : {"p1", "p2", "p3"}) {
        int c = caller(port);
        keys(c, "11");
        lists.push_back(get(cobjs, c, "if"));
    }
    EXPECT_EQ(lists[0], "$a/co_only_one.wav");
    EXPECT_EQ(lists[1], "$a/co_there_is.wav");
    EXPECT_EQ(lists[2].rfind("$a/co_there_are.wav ", 0), 0u) << lists[2];
    EXPECT_NE(lists[2].find("$a/co_more_participants.wav"), std::string::npos);
}

TEST_F(conference, scheduled_room_takes_the_pins_of_a_running_schedule) {
    struct {
        const char* length;
        const char* typed;
        int64_t start, end;  // from now
        const char* role;
    } cases[] = {
        {"4", "1111", -60, 3600, "participant"},
        {"4", "2222", -60, 3600, "chair"},
        {"3", "333333", -60, 3600, "participant"},  // a short length gives PINs of 6 digits
        {"4", "9999", -60, 3600, ""},
        {"4", "1111", 300, 3600, "participant"},  // shortly before the start
        {"4", "1111", 3600, 7200, ""},            // not yet
        {"4", "2222", -7200, -60, ""},            // over
    };
    room_set("type", "scheduled");
    for (const auto& k : cases) {
        room_set("length", k.length);
        bool six = std::string(k.length) == "3";
        int s = add_schedule(six ? "333333" : "1111", six ? "444444" : "2222", k.start, k.end);
        int c = caller("p1");
        keys(c, k.typed);
        std::string expect = *k.role ? std::string(k.role) + " " + std::to_string(s) : "";
        EXPECT_EQ(get(cobjs, c, "i3"), expect) << k.typed << " " << k.start;
        if (*k.role) {
            EXPECT_EQ(get(cobjs, c, "i4"), std::to_string(s));
        }
        cobjs.delete_row(c);
        schedules.delete_row(s);
    }
}

TEST_F(conference, invitees_meet_the_pin_callers_of_their_schedule) {
    int moderator = make_extension(domain, "123", "pw");
    room_set("type", "scheduled");
    room_set("length", "4");
    room_set("intro", "none");
    int s = add_schedule("1111", "2222", -10, 3600);
    put(schedules, s, "moderator", std::to_string(moderator));
    int pin_caller = caller("p1");
    keys(pin_caller, "1111");
    ASSERT_EQ(state(pin_caller), "conference");
    int invited = make_primary("caller", "p2");
    set_cobj_account(invited, moderator, str("conference"));
    conference_join_invited(invited, moderator, str("123"), str(std::to_string(s).c_str()));
    EXPECT_EQ(get(cobjs, invited, "iu"), std::to_string(room));
    EXPECT_EQ(get(cobjs, invited, "i4"), get(cobjs, pin_caller, "i4"));
    EXPECT_EQ(get(cobjs, invited, "i3"), "chair " + std::to_string(s));
    conference_cobj view(pin_caller, 0);
    EXPECT_EQ(view.member_count(), 2);
    EXPECT_TRUE(view.chair_present());
}

TEST_F(conference, moderator_policies_of_a_schedule) {
    room_set("type", "scheduled");
    room_set("length", "4");
    room_set("intro", "none");
    int s = add_schedule("1111", "2222", -10, 3600);
    put(schedules, s, "mod_enter", "unmute_explicit");
    put(schedules, s, "mod_exit", "hangup_all");
    put(schedules, s, "record", "true");
    int a = caller("p1");
    clear_bus_queues();
    keys(a, "1111");
    std::vector<std::string> out = sent_commands({"Mute"});
    EXPECT_TRUE(has_line(out, "ConfMute")) << ::testing::PrintToString(out);
    int chair = caller("p2");
    clear_bus_queues();
    keys(chair, "2222");
    out = sent_commands({"CallID", "RecordFile"});
    EXPECT_TRUE(has_line(out, "SetRecording CallID=p2")) << ::testing::PrintToString(out);
    EXPECT_TRUE(has_line(out, "recordings/conference2222.wav")) << ::testing::PrintToString(out);
    int b = caller("p3");
    keys(b, "1111");
    {
        conference_cobj view(chair, 0);
        view.on_hangup();
    }
    EXPECT_TRUE(ended(a));
    EXPECT_TRUE(ended(b));
}

TEST_F(conference, chair_star_nine_ends_the_others_a_participant_s_does_nothing) {
    room_set("intro", "none");
    room_set("pin", "9");
    room_set("upin", "1");
    int chair = caller("p1");
    keys(chair, "9");
    int a = caller("p2");
    keys(a, "1");
    int b = caller("p3");
    keys(b, "1");
    ASSERT_EQ(state(b), "conference");
    keys(a, "*9");
    EXPECT_FALSE(ended(chair));
    EXPECT_FALSE(ended(b));
    keys(chair, "*9");
    EXPECT_FALSE(ended(chair));
    EXPECT_TRUE(ended(a));
    EXPECT_TRUE(ended(b));
}

TEST_F(conference, mute_keys_and_the_key_buffer) {
    room_set("intro", "none");
    room_set("upin", "1");
    int c = caller("p1");
    keys(c, "1");
    clear_bus_queues();
    keys(c, "*1");
    std::vector<std::string> out = sent_commands({"CallID", "Add", "Sub"});
    EXPECT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    keys(c, "1");  // "*11" matches nothing
    EXPECT_TRUE(sent_commands({"CallID"}).empty());
    keys(c, "*7");  // muting the conference is the chair's
    EXPECT_TRUE(sent_commands({"CallID"}).empty());
}

TEST_F(conference, chair_star_zero_mails_the_participants) {
    static std::vector<std::string> mails;
    mails.clear();
    email_recorders.queued = [](const queued_email& m) {
        mails.push_back(std::to_string(m.user) + " | " + s(m.subject));
    };
    // The domain's own copy of the template.
    int page = webpages.new_row(false);
    put(webpages, page, "name", "email_confstat.htm");
    put(webpages, page, "domain", std::to_string(domain));
    put(webpages, page, "content", "<title>Conference {ssi htmvar conference}</title>{ssi variable participants}");
    put(domains, domain, "email_from", "pbx@example.com");
    int chair_ext = make_extension(domain, "123", "pw");
    put(extensions, number(get(users, chair_ext, "id")), "email_address", "chair@example.com");
    room_set("intro", "none");
    room_set("pin", "9");
    room_set("upin", "1");
    int chair = make_primary("conference", "p1", chair_ext);
    put(cobjs, chair, "iu", std::to_string(room));
    start_call_application(chair, str("conference"), 0, str());
    keys(chair, "9");
    int other = caller("p2");
    keys(other, "1");
    keys(other, "*0");  // a participant's: nothing
    EXPECT_TRUE(mails.empty());
    log_capture log;
    keys(chair, "*0");
    email_recorders = email_recorder_table();
    for (const std::string& l : log.logged())
        if (l.find("mail") != std::string::npos || l.find("E-mail") != std::string::npos) ADD_FAILURE() << l;
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], std::to_string(chair_ext) + " | Conference 700");
}

TEST_F(conference, name_recording_is_wiped_by_the_last_leaver) {
    room_set("intro", "ask_name");
    int a = caller("p1");
    play_out(a);
    eof(a);
    EXPECT_EQ(state(a), "ask");
    eof(a);
    eof(a);
    EXPECT_EQ(state(a), "rec");
    std::string file = get(cobjs, a, "i6");
    EXPECT_EQ(file.rfind("recordings/conf", 0), 0u) << file;
    ASSERT_NE(wipers.find("name", str(file.c_str())), 0);
    keys(a, "#");
    EXPECT_EQ(state(a), "rightpin");
    play_out(a);
    EXPECT_EQ(state(a), "conference");
    int b = make_primary("conference", "p2");
    put(cobjs, b, "iu", std::to_string(room));
    {
        conference_cobj view(b, 0);
        view.join_by_star_code(room);  // minus the account: the same conference number
    }
    {
        conference_cobj view(a, 0);
        EXPECT_EQ(view.member_count(), 2);
        view.on_hangup();
    }
    EXPECT_NE(wipers.find("name", str(file.c_str())), 0);  // one call is still in
    cobjs.delete_row(a);
    {
        conference_cobj view(b, 0);
        view.on_hangup();
    }
    EXPECT_EQ(wipers.find("name", str(file.c_str())), 0);
}

TEST_F(conference, schedules_go_underway_then_expired_and_old_ones_are_removed_on_the_ticks) {
    const int64_t start = 1800000000, end = start + 3600, expiry = 86400;
    struct {
        int64_t now;
        const char* record;
        const char* status;  // "gone": the row was removed
    } cases[] = {
        {start - 1, "", "pending"},
        {start, "", "pending"},  // exactly at the start: unchanged
        {start + 1, "", "underway"},
        {end, "", "pending"},  // exactly at the end: unchanged
        {end + 1, "", "expired"},
        {end + expiry + 1, "", "gone"},
        {end + expiry + 1, "true", "expired"},  // a recorded one stays
    };
    for (const auto& k : cases) {
        int s = schedules.new_row(false);
        put(schedules, s, "start", std::to_string(start));
        put(schedules, s, "end", std::to_string(end));
        put(schedules, s, "status", "pending");
        put(schedules, s, "record", k.record);
        update_scheduled_conference_status(k.now);
        EXPECT_EQ(schedules.has_row(s) ? get(schedules, s, "status") : "gone", k.status) << k.now - start;
        if (schedules.has_row(s)) schedules.delete_row(s);
    }
}

TEST_F(conference, a_deleted_schedule_takes_its_invitation_calls_along) {
    static std::vector<std::string> removed;
    removed.clear();
    app_hooks.remove_timed_calls = [](int account, const str& kind, int row) {
        removed.push_back(std::to_string(account) + " " + s(kind) + " " + std::to_string(row));
    };
    int s1 = schedules.new_row(false);
    put(schedules, s1, "moderator", "12");
    put(schedules, s1, "initiate_call", "true");
    int s2 = schedules.new_row(false);
    put(schedules, s2, "moderator", "12");
    clear_scheduled_conference(s1);
    clear_scheduled_conference(s2);
    app_hooks.remove_timed_calls = nullptr;
    EXPECT_EQ(removed, std::vector<std::string>{"12 conf_join " + std::to_string(s1)});
}

}  // namespace
