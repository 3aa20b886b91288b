// The star codes on real tables: the settings each code writes with the
// prompt of its result, the forwarding targets the owner's dial plan must
// allow, the end of the call after the last prompt, the hang-ups, and the
// permission lists. The commands for the server side are read back from
// the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/app_hooks.h"
#include "apps/starcode/night_service.h"
#include "apps/starcode/srvflag_cobj.h"
#include "apps/starcode/star_codes.h"
#include "apps/starcode/starcode_cobj.h"
#include "apps/starcode/starcode_hooks.h"
#include "apps/voicemail/mailbox.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/prompt_files.h"
#include "db/new_domain.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "tests/callcontrol/event_fixture.h"
#include "tests/log_capture.h"

namespace {

std::vector<std::string> mails;  // the status mails asked for

class starcode : public event_test {
public:
    int owner = 0, other = 0;

    void SetUp() override {
        event_test::SetUp();
        mails.clear();
        email_recorders.extension_status = [](int account) { mails.push_back("status " + std::to_string(account)); };
        set_default_star_codes(domain);
        owner = make_extension(domain, "40", "pw");
        other = make_extension(domain, "123", "pw");
        use_call_app(starcode_app);
    }
    void TearDown() override {
        email_recorders = email_recorder_table();
        event_test::TearDown();
    }
    std::string ext_get(const char* column) { return get(extensions, number(get(users, owner, "id")), column); }
    void ext_set(const char* column, const char* value) {
        put(extensions, number(get(users, owner, "id")), column, value);
    }
    // A star-code call of the owner, as call control hands it over.
    int dial(const char* code) {
        int c = make_primary("starcode", "p1", owner);
        put(cobjs, c, "iu", std::to_string(owner));
        clear_bus_queues();
        starcode_execute(c, str(code), 0);
        return c;
    }
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const std::string& l : commands({"PlayFile", "StateCode"}))
            if (l.rfind("SetDialogState", 0) == 0) out.push_back(l);
        return out;
    }
    static bool terminated(int leg) { return !legs.has_row(leg) || get(legs, leg, "state") == "terminated"; }
    // The caller types the keys, one event each.
    static void keys(int c, const char* typed) {
        for (const char* k = typed; *k; k++) {
            starcode_cobj view(c);
            view.on_dtmf(str(std::string(1, *k).c_str()));
        }
    }
    // The prompts of the state end.
    static void prompts_end(int c) {
        for (int i = 0; i < 12 && cobjs.has_row(c) && !get(cobjs, c, "if").empty(); i++) {
            starcode_cobj view(c);
            view.on_eof();
        }
        if (!cobjs.has_row(c)) return;
        starcode_cobj view(c);
        view.on_eof();
    }
    std::string ext_of(int account, const char* column) {
        return get(extensions, number(get(users, account, "id")), column);
    }
    void ext_put(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
};

TEST_F(starcode, each_code_writes_its_setting_and_plays_its_result) {
    struct {
        const char* before;  // the owner's setting before
        const char* code;
        const char* column;
        const char* after;
        const char* tag;
    } cases[] = {
        {"false", "*78", "dnd", "true", "dnde"},
        {"true", "*79", "dnd", "false", "dndd"},
        {"", "*71123", "cfa", "123", "cfae2"},
        {"", "*71-123", "cfa", "123", "cfae2"},
        {"123", "*7140", "cfa", "", "cfad"},  // to oneself clears it
        {"123", "*72", "cfa", "", "cfad"},
        {"", "*73123", "cfb", "123", "cfbe2"},
        {"", "*75123", "cfn", "123", "cfne2"},
        {"false", "*67", "block_cid", "true", "bcide"},
        {"true", "*68", "block_cid", "false", "bcidd"},
        {"false", "*88", "anonymous", "true", "banoe"},
    };
    for (const auto& k : cases) {
        ext_set(k.column, k.before);
        int c = dial(k.code);
        EXPECT_EQ(ext_get(k.column), k.after) << k.code;
        EXPECT_EQ(get(cobjs, c, "is"), k.tag) << k.code;
        std::vector<std::string> p = played();
        ASSERT_FALSE(p.empty()) << k.code;
        EXPECT_NE(p[0].find("StateCode=200"), std::string::npos) << k.code << ": the call is answered";
    }
}

TEST_F(starcode, a_call_handed_to_the_application_runs_its_code) {
    ext_set("dnd", "false");
    int c = make_primary("starcode", "p1", owner);
    put(cobjs, c, "iu", std::to_string(owner));
    start_call_application(c, str("starcode"), 0, str("*78"));
    EXPECT_EQ(ext_get("dnd"), "true");
    EXPECT_EQ(get(cobjs, c, "is"), "dnde");
}

TEST_F(starcode, the_mailbox_codes_hand_the_call_to_the_owners_mailbox) {
    ext_set("mb_pin", "1357");
    app_hooks.mailbox_take_call = mailbox_take_call;
    for (const char* code : {"*97", "*98", "*6041"}) {
        int c = dial(code);
        if (get(cobjs, c, "is") == "pin") keys(c, "1357");  // the greeting asks for the PIN first
        EXPECT_EQ(get(cobjs, c, "type"), "mailbox") << code;
        EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(owner)) << code;
        EXPECT_EQ(get(cobjs, c, "i4").find(".wav"), std::string::npos) << code << ": no prompt file is left";
    }
    app_hooks.mailbox_take_call = nullptr;
}

TEST_F(starcode, the_park_code_parks_the_held_call_and_names_the_orbit) {
    static std::vector<std::string> parks;
    parks.clear();
    int orbit = db_test::add_account(domain, "701", "orbits");
    static int orbit_account = 0;
    orbit_account = orbit;
    app_hooks.park_user_call = [](int user, int leg, const str& name) {
        parks.push_back(std::to_string(user) + " " + std::to_string(leg) + " " + s(name));
        return name == "701" || name.empty() ? orbit_account : 0;
    };
    int c = dial("*85701");
    EXPECT_EQ(get(cobjs, c, "is"), "park");
    EXPECT_EQ(get(cobjs, c, "i1"), "701");
    c = dial("*85702");
    EXPECT_EQ(get(cobjs, c, "is"), "park_failed");
    ext_set("orbits", "*");
    c = dial("*85");
    EXPECT_EQ(get(cobjs, c, "is"), "pe");
    keys(c, "701");
    EXPECT_EQ(get(cobjs, c, "is"), "park");
    EXPECT_EQ(parks, (std::vector<std::string>{std::to_string(owner) + " 0 701", std::to_string(owner) + " 0 702",
                                               std::to_string(owner) + " 0 701"}));
    app_hooks.park_user_call = nullptr;
}

TEST_F(starcode, one_code_for_both_toggles_do_not_disturb) {
    put(domains, domain, "code_dndd", "*78");
    ext_set("dnd", "false");
    dial("*78");
    EXPECT_EQ(ext_get("dnd"), "true");
    dial("*78");
    EXPECT_EQ(ext_get("dnd"), "false");
}

TEST_F(starcode, forwarding_outside_the_dial_plan_is_refused) {
    ext_set("cfa", "");
    int c = dial("*715551234");
    EXPECT_EQ(ext_get("cfa"), "") << "no dial plan routes the number";
    EXPECT_EQ(get(cobjs, c, "is"), "not_allowed");
    db_test::add_carrier_plan(domain, owner);
    c = dial("*715551234");
    EXPECT_EQ(ext_get("cfa"), "5551234");
    EXPECT_EQ(get(cobjs, c, "is"), "cfae2");
}

TEST_F(starcode, agents_log_into_and_out_of_all_their_groups) {
    static std::vector<std::string> changes;
    static bool refuse;
    changes.clear();
    refuse = false;
    app_hooks.agent_login_all = [](int account) {
        changes.push_back("in " + std::to_string(account));
        return !refuse;
    };
    app_hooks.agent_logout_all = [](int account) {
        changes.push_back("out " + std::to_string(account));
        return !refuse;
    };
    int c = dial("*64");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_login");
    c = dial("*65");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_logout");
    std::string me = std::to_string(owner);
    EXPECT_EQ(changes, (std::vector<std::string>{"in " + me, "out " + me}));
    EXPECT_EQ(mails.size(), 2u);
    refuse = true;
    c = dial("*64");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "no group let him in";
    EXPECT_EQ(mails.size(), 2u) << "nothing changed, no status mail";
    app_hooks.agent_login_all = nullptr;
    app_hooks.agent_logout_all = nullptr;
    c = dial("*64");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "nothing to log into";
}

TEST_F(starcode, agents_log_into_and_out_of_one_named_group) {
    static std::vector<std::string> changes;
    static bool refuse;
    changes.clear();
    refuse = false;
    app_hooks.agent_login = [](int account, int group) {
        changes.push_back("in " + std::to_string(account) + " " + std::to_string(group));
        return !refuse;
    };
    app_hooks.agent_logout = [](int account, int group) {
        changes.push_back("out " + std::to_string(account) + " " + std::to_string(group));
        return !refuse;
    };
    std::string me = std::to_string(owner), group = std::to_string(other);
    log_capture log;
    int c = dial("*64123");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_login");
    c = dial("*65123");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_logout");
    EXPECT_EQ(changes, (std::vector<std::string>{"in " + me + " " + group, "out " + me + " " + group}));
    EXPECT_EQ(mails.size(), 2u);
    EXPECT_TRUE(log.has("Agent 40@" + get(domains, domain, "name") + " trying to log in to 123@"));
    refuse = true;
    c = dial("*65123");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail");
    EXPECT_TRUE(log.has(" could not log out of 123@"));
    EXPECT_EQ(mails.size(), 2u);
    // A name of no account is no group: the later codes have their turn.
    changes.clear();
    c = dial("*64999");
    EXPECT_TRUE(changes.empty());
    EXPECT_NE(get(cobjs, c, "is"), "agent_login");
    app_hooks.agent_login = nullptr;
    app_hooks.agent_logout = nullptr;
    c = dial("*64123");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "no agent groups in the system";
}

TEST_F(starcode, the_last_caller_goes_on_the_black_or_white_list) {
    ext_set("call_return", "\"Carrier\" <sip:+4930123456@example.com>");
    int c = dial("*92");
    EXPECT_EQ(get(cobjs, c, "is"), "black");
    int row = adrbook.find("number", str("+4930123456"), "user", str(owner, 0));
    ASSERT_NE(row, 0);
    EXPECT_EQ(get(adrbook, row, "type"), "black");
    EXPECT_EQ(get(adrbook, row, "display_number"), "+4930123456");
    EXPECT_EQ(get(adrbook, row, "domain"), std::to_string(domain));
    c = dial("*91");
    EXPECT_EQ(get(cobjs, c, "is"), "white");
    EXPECT_EQ(get(adrbook, row, "type"), "white") << "the same row changes its list";
    ext_set("call_return", "<sip:12@example.com>");
    c = dial("*92");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "two digits are no number to list";
}

TEST_F(starcode, a_code_without_feature_is_unavailable) {
    for (const char* code : {"*5", "*66", "*3", "*63"}) {  // *66: call routing's; *63: no call record to mail
        int c = dial(code);
        EXPECT_EQ(get(cobjs, c, "is"), "unavail") << code;
        std::vector<std::string> p = played();
        ASSERT_EQ(p.size(), 1u) << code;
        EXPECT_NE(p[0].find("code_unavailable"), std::string::npos) << code;
    }
}

TEST_F(starcode, the_prompts_play_in_turn_and_the_last_one_ends_the_call) {
    int c = dial("*71123");
    int leg = primary_of(c);
    std::vector<std::string> p = played();
    ASSERT_EQ(p.size(), 1u) << "one prompt at a time";
    EXPECT_NE(p[0].find("code_cf2"), std::string::npos);
    EXPECT_FALSE(get(cobjs, c, "if").empty()) << "the digits wait in the queue";
    for (int i = 0; i < 10 && !terminated(leg); i++) {
        clear_bus_queues();
        starcode_cobj view(c);
        view.on_eof();
    }
    EXPECT_TRUE(terminated(leg));
}

TEST_F(starcode, only_the_end_of_the_prompt_played_last_moves_the_call_on) {
    int c = dial("*71");
    int leg = primary_of(c);
    str port = legs.get(leg, "id");
    std::string queued = get(cobjs, c, "if");
    call_on_eof(eof_event{port, resolve_prompt_files(port, str("$a/aa_welcome_auto.wav"))});
    EXPECT_EQ(get(cobjs, c, "if"), queued) << "the end of a replaced prompt";
    call_on_eof(eof_event{port, resolve_prompt_files(port, str("$a/code_cfae.wav"))});
    EXPECT_NE(get(cobjs, c, "if"), queued) << "the end of the prompt playing";
}

TEST_F(starcode, the_other_legs_end_at_once_and_only_the_callers_hangup_ends_the_call) {
    int c = make_primary("starcode", "p1", owner);
    put(cobjs, c, "iu", std::to_string(owner));
    int called = add_called(c, "c1", "ringing");
    starcode_execute(c, str("*78"), 0);
    EXPECT_TRUE(terminated(called));
    int leg = primary_of(c);
    EXPECT_FALSE(terminated(leg));
    {
        starcode_cobj view(c);
        view.on_hangup(leg, leg);
    }
    EXPECT_TRUE(terminated(leg));
}

TEST_F(starcode, a_setting_change_mails_the_status_and_a_refusal_does_not) {
    dial("*78");
    EXPECT_EQ(mails, std::vector<std::string>{"status " + std::to_string(owner)});
    mails.clear();
    dial("*715551234");
    EXPECT_TRUE(mails.empty());
}

TEST_F(starcode, the_dialogue_collects_the_keys_of_a_code) {
    struct {
        const char* code;
        const char* typed;  // keys after the prompts of the code ended
        const char* column;
        const char* before;
        const char* after;
        const char* state;
    } cases[] = {
        {"*71", "123#", "cfa", "", "123", "cfae2"},
        {"*71", "*", "cfa", "123", "", "cfad"},  // "*" before any digit clears it
        {"*73", "123#", "cfb", "", "123", "cfbe2"},
        {"*73", "12#", "cfb", "", "", "not_allowed"},
        {"*75", "40#", "cfn", "77", "", "cfnd"},            // the own extension clears it
        {"*71", "5551234#", "cfa", "", "", "not_allowed"},  // outside the dial plan
        {"*62", "715", "wakeup", "", "7:15", "wkc"},
        {"*62", "115#", "wakeup", "", "1:15", "wkc"},
        {"*62", "1150", "wakeup", "", "11:50", "wkc"},
        {"*62", "2460", "wakeup", "", "", "wkw"},  // starts over
        {"*62", "*", "wakeup", "7:15", "", "wko"},
    };
    for (const auto& k : cases) {
        ext_set(k.column, k.before);
        int c = dial(k.code);
        prompts_end(c);
        keys(c, k.typed);
        EXPECT_EQ(ext_get(k.column), k.after) << k.code << " " << k.typed;
        EXPECT_EQ(get(cobjs, c, "is"), k.state) << k.code << " " << k.typed;
    }
}

TEST(wakeup_time_complete, accepts_three_or_four_digits) {
    struct {
        const char* digits;
        bool terminated;
        bool complete;
    } cases[] = {
        {"715", false, true},   {"115", false, false}, {"115", true, true},   {"1150", false, true},
        {"2460", false, false}, {"760", true, false},  {"0730", false, true}, {"71", true, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(wakeup_time_complete(str(k.digits), k.terminated), k.complete) << k.digits << " " << k.terminated;
}

TEST_F(starcode, hot_desking_takes_the_target_pin_and_a_second_time_clears_it) {
    ext_put(other, "mb_pin", "2468");
    for (const char* expected : {"cfr3", "cfr4"}) {
        int c = dial("*70");
        EXPECT_EQ(get(cobjs, c, "is"), "cfr1");
        keys(c, "123");
        EXPECT_EQ(get(cobjs, c, "is"), "cfr2");
        keys(c, "2468");
        EXPECT_EQ(get(cobjs, c, "is"), expected);
    }
    EXPECT_EQ(ext_of(other, "cfr"), "");
    int c = dial("*70");
    keys(c, "123");
    keys(c, "2468");
    EXPECT_EQ(ext_of(other, "cfr"), "40") << "123 sits at 40's desk";
}

TEST_F(starcode, three_wrong_pins_end_the_call_without_telling_the_length) {
    ext_put(other, "mb_pin", "2468");
    int c = dial("*70");
    int leg = primary_of(c);
    keys(c, "123");
    keys(c, "1111");
    EXPECT_EQ(get(cobjs, c, "is"), "cfr2") << "four wrong digits are not judged before the caller ends them";
    keys(c, "#");
    EXPECT_EQ(get(cobjs, c, "is"), "cfr6");
    keys(c, "9#");
    EXPECT_FALSE(terminated(leg));
    keys(c, "9#");
    EXPECT_TRUE(terminated(leg)) << "the third wrong PIN ends the call";
    EXPECT_EQ(ext_of(other, "cfr"), "");
}

TEST_F(starcode, a_greeting_is_recorded_after_the_pin_and_deleted_with_star) {
    ext_set("mb_pin", "1357");
    int c = dial("*98*3");
    EXPECT_EQ(get(cobjs, c, "is"), "pin");
    keys(c, "1357");
    EXPECT_EQ(get(cobjs, c, "is"), "prerec");
    std::string me = std::to_string(owner);
    std::string file = "recordings/personal" + me + "-3.wav";
    EXPECT_EQ(get(cobjs, c, "i1"),
              "extensions " + std::to_string(number(get(users, owner, "id"))) + " " + file + " personal_greetings 3 ");
    prompts_end(c);
    EXPECT_EQ(get(cobjs, c, "is"), "record");
    EXPECT_EQ(ext_get("personal_greetings"), "3");
    bool recording = false;
    for (const std::string& l : commands({"RecordFile"}))
        if (l.find("RecordFile=" + file) != std::string::npos) recording = true;
    EXPECT_TRUE(recording);
    keys(c, "12");
    EXPECT_EQ(get(cobjs, c, "is"), "record") << "digits change nothing while recording";
    keys(c, "*");
    EXPECT_EQ(get(cobjs, c, "is"), "deleted");
    EXPECT_EQ(ext_get("personal_greetings"), "");
}

TEST_F(starcode, prompt_recording_is_for_administrators_and_those_the_list_names) {
    int aa = db_test::add_account(domain, "500", "attendants");
    int row = number(get(users, aa, "id"));
    std::string u = std::to_string(aa);
    struct {
        const char* admin_flag;  // the owner's `admin`
        const char* list;        // the attendant's `admin`
        const char* code;
        const char* state;
        const char* spec;
    } cases[] = {
        {"", "", "*98500*2", "unavail", ""},  // an empty list: administrators only
        {"true", "", "*98500*2", "prerec", "recordings/att2_%u.wav wf2"},
        {"", "4*", "*98500*8", "prerec", "recordings/att%u.wav wavfile"},
        {"", "5*", "*98500", "unavail", ""},
    };
    for (const auto& k : cases) {
        ext_set("admin", k.admin_flag);
        put(attendants, row, "admin", k.list);
        int c = dial(k.code);
        EXPECT_EQ(get(cobjs, c, "is"), k.state) << k.code << " " << k.list;
        std::string spec = k.spec;
        size_t at = spec.find("%u");
        if (at != std::string::npos) spec.replace(at, 2, u);
        if (!spec.empty()) {
            EXPECT_EQ(get(cobjs, c, "i1"), "attendants " + std::to_string(row) + " " + spec) << k.code;
        }
    }
}

TEST_F(starcode, a_record_target_outside_the_fixed_list_writes_nothing) {
    int c = dial("*78");
    put(cobjs, c, "i1", "extensions 1 recordings/x.wav password");
    {
        starcode_cobj view(c);
        view.enter_state(str("record"));
    }
    EXPECT_EQ(get(cobjs, c, "is"), "unavail");
    EXPECT_NE(ext_get("password"), "recordings/x.wav");
    std::vector<std::string> p = played();
    ASSERT_FALSE(p.empty());
    EXPECT_NE(p.back().find("code_unavailable"), std::string::npos) << "the caller hears why";
}

TEST_F(starcode, a_reset_names_an_extension_and_asks_for_confirmation) {
    ext_set("cleanup", "1*");
    struct {
        const char* code;
        const char* state;
        int target;
    } cases[] = {
        {"*84", "cleanup", owner},
        {"*84123", "cleanup", other},
        {"*84999", "not_exist", 0},  // a mistyped number is not the owner
        {"*8440", "not_allowed", 0},
    };
    for (const auto& k : cases) {
        int c = dial(k.code);
        EXPECT_EQ(get(cobjs, c, "is"), k.state) << k.code;
        if (!k.target) continue;
        EXPECT_EQ(get(cobjs, c, "i1"), std::to_string(k.target)) << k.code;
        keys(c, "5");
        EXPECT_EQ(get(cobjs, c, "i1"), std::to_string(k.target)) << "keys keep the target";
    }
}

TEST_F(starcode, the_tap_codes_reach_the_intercept_of_a_permitted_call) {
    static std::vector<std::string> taps;
    taps.clear();
    app_hooks.intercept_call = [](int target, int own, const str& mode) {
        taps.push_back(std::to_string(target) + " " + std::to_string(own) + " " + s(mode));
        return true;
    };
    int talking = make_primary("attendant", "t1", other);
    int target_leg = primary_of(talking);
    put(legs, target_leg, "state", "connected");
    int c = dial("*81123");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "no permission";
    ext_set("barge", "100-199");
    ext_set("listen", "1*");
    c = dial("*81123");
    EXPECT_EQ(get(cobjs, c, "is"), "tap");
    c = dial("*83123");
    EXPECT_EQ(get(cobjs, c, "is"), "tap");
    c = dial("*82123");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail");
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[0].rfind(std::to_string(target_leg) + " ", 0), 0u) << taps[0];
    EXPECT_NE(taps[1].find(" listen"), std::string::npos) << taps[1];
    app_hooks.intercept_call = nullptr;
}

TEST_F(starcode, lists_of_accounts_admit_by_star_range_and_pattern) {
    int a250 = db_test::add_account(domain, "250");
    int a45 = db_test::add_account(domain, "45");
    struct {
        const char* list;
        int account;
        bool empty_allows;
        bool admitted;
    } cases[] = {
        {"", a250, true, true},
        {"", a250, false, false},
        {"*", a250, false, true},
        {"100-199 2*", a250, false, true},  // a range that misses does not end the list
        {"2* 100-199", a250, false, true},
        {"40-49", a45, false, true},
        {"40-49", a250, false, false},
        {"300 45", a45, false, true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(account_in_list(k.account, str(k.list), k.empty_allows), k.admitted) << k.list;
}

TEST_F(starcode, a_redirection_goes_in_front_and_comes_off_again) {
    int aa = db_test::add_account(domain, "500", "attendants");
    int row = number(get(users, aa, "id"));
    put(attendants, row, "flag", "nightflag");
    put(attendants, row, "night", "300");
    EXPECT_EQ(set_redirection(domain, owner, aa, str("attendants"), str("flag"), str("night"), str("200")), 0)
        << "without predir";
    ext_set("predir", "5*");
    struct {
        const char* destination;
        const char* flag;
        const char* night;
    } steps[] = {
        {"200", "#t nightflag", "200 300"},
        {"250", "#t nightflag", "250 300"},
        {"", "nightflag", "300"},
        {"", "nightflag", "300"},
    };
    for (const auto& k : steps) {
        EXPECT_EQ(set_redirection(domain, owner, aa, str("attendants"), str("flag"), str("night"), str(k.destination)),
                  1);
        EXPECT_EQ(get(attendants, row, "flag"), k.flag) << k.destination;
        EXPECT_EQ(get(attendants, row, "night"), k.night) << k.destination;
    }
    put(attendants, row, "flag", "#T");
    put(attendants, row, "night", "99");
    set_redirection(domain, owner, aa, str("attendants"), str("flag"), str("night"), str());
    EXPECT_EQ(get(attendants, row, "flag"), "");
    EXPECT_EQ(get(attendants, row, "night"), "");
}

TEST_F(starcode, the_night_service_code_redirects_all_or_one_account) {
    ext_set("predir", "*");
    int aa = db_test::add_account(domain, "500", "attendants");
    int hunt = db_test::add_account(domain, "600", "hunts");
    int aa_row = number(get(users, aa, "id")), hunt_row = number(get(users, hunt, "id"));
    int c = dial("*80");
    EXPECT_EQ(get(cobjs, c, "is"), "cfaa");
    keys(c, "77#");
    EXPECT_EQ(get(cobjs, c, "is"), "cfae2");
    EXPECT_EQ(get(attendants, aa_row, "night"), "77");
    EXPECT_EQ(get(hunts, hunt_row, "night"), "77");
    c = dial("*80600");
    keys(c, "*");
    EXPECT_EQ(get(cobjs, c, "is"), "cfad");
    EXPECT_EQ(get(hunts, hunt_row, "flag"), "");
    EXPECT_EQ(get(attendants, aa_row, "flag"), "#t") << "only the named group is cleared";
    ext_set("predir", "");
    c = dial("*80");
    EXPECT_EQ(get(cobjs, c, "is"), "not_allowed");
}

TEST_F(starcode, codes_that_find_nothing_log_why_and_are_unavailable) {
    log_capture log;
    struct {
        const char* code;
        const char* line;
    } cases[] = {
        {"*53", "Conference: No suitable conference room found"},
        {"*77", "Transfer: No destination behind the code"},
        {"*81999", "Call barge in to 999 failed, user not found"},
        {"*83123", "Listen to 123 failed, permission denied"},
        {"*82123", "Teach to 123 failed, permission denied"},
    };
    for (const auto& k : cases) {
        log_capture::clear();
        int c = dial(k.code);
        EXPECT_EQ(get(cobjs, c, "is"), "unavail") << k.code;
        EXPECT_EQ(log_capture::count_in(log_capture::messages(), k.line), 1) << k.code;
    }
}

TEST_F(starcode, the_call_management_menu_offers_what_the_parked_calls_allow) {
    auto park = [&]() {
        int c = make_primary("orbit", ("o" + std::to_string(cobjs.size())).c_str());
        put(cobjs, c, "ia", std::to_string(owner));
        return c;
    };
    struct {
        int parked;
        const char* callback;
        std::vector<const char*> offered;
        std::vector<const char*> not_offered;
    } cases[] = {
        {0, "", {"aa_call_number"}, {"aa_resume_call", "aa_start_callback_list", "aa_call_transfer"}},
        {0, "5551234", {"aa_call_number", "aa_start_callback_list"}, {"aa_call_transfer"}},
        {1, "5551234", {"aa_resume_call", "aa_call_number", "aa_call_transfer"}, {"aa_start_callback_list"}},
        {2, "", {"aa_pickup_parked_call", "aa_call_conference", "aa_call_bridge"}, {"aa_call_transfer"}},
    };
    int parked = 0;
    for (const auto& k : cases) {
        while (parked < k.parked) park(), parked++;
        ext_set("callback", k.callback);
        int c = dial("*54");
        std::string menu = s(starcode_prompt(starcode_cobj(c)));
        for (const char* p : k.offered) EXPECT_NE(menu.find(p), std::string::npos) << k.parked << " " << p;
        for (const char* p : k.not_offered) EXPECT_EQ(menu.find(p), std::string::npos) << k.parked << " " << p;
    }
}

TEST_F(starcode, the_callback_list_moves_and_drops_its_first_number) {
    ext_set("callback", "111  222 333");
    int c = dial("*54");
    keys(c, "2");
    EXPECT_EQ(get(cobjs, c, "is"), "cblist");
    keys(c, "2");
    EXPECT_EQ(ext_get("callback"), "222 333 111");
    keys(c, "3");
    EXPECT_EQ(ext_get("callback"), "333 111");
    keys(c, "*#");
    EXPECT_EQ(ext_get("callback"), "333 111") << "no number keys change nothing";
    EXPECT_EQ(callback_list_entry(owner, 1), "111");
    EXPECT_EQ(callback_list_entry(owner, 2), "");
}

// A call to a service flag from the leg of the given extension (0: from a
// trunk); returns the prompt it played.
class service_flag_call : public starcode {
public:
    int flag = 0, row = 0;

    void SetUp() override {
        starcode::SetUp();
        flag = db_test::add_account(domain, "700", "srvflags");
        row = number(get(users, flag, "id"));
        use_call_app(srvflag_app);
    }
    std::string call(int extension) {
        int c = make_primary("srvflag", "f1", extension);
        put(cobjs, c, "iu", std::to_string(flag));
        clear_bus_queues();
        start_call_application(c, str("srvflag"), 0, str());
        std::vector<std::string> p = played();
        return p.size() == 1 ? p[0] : "played " + std::to_string(p.size());
    }
};

TEST_F(service_flag_call, allowed_extensions_toggle_and_hear_the_outcome) {
    struct {
        const char* allow;
        const char* mode;
        const char* sound;
        const char* before;
        bool from_trunk;
        const char* after;
        const char* prompt;
    } cases[] = {
        {"**", "", "night", "", false, "true", "bi_night_on"},
        {"**", "", "night", "true", false, "false", "bi_night_off"},
        {"**", "", "", "true", false, "false", "bi_gong2"},
        {"**", "", "service", "false", false, "true", "bi_active"},
        {"4*", "", "", "false", false, "true", "bi_gong1"},
        {"5*", "", "", "false", false, "false", "ex_permission"},
        {"", "", "", "false", false, "false", "ex_permission"},
        {"**", "", "", "false", true, "false", "ex_permission"},  // a trunk caller never switches it
        {"**", "clock", "", "false", false, "false", "code_unavailable"},
    };
    for (const auto& k : cases) {
        put(srvflags, row, "allow_ext", k.allow);
        put(srvflags, row, "mode", k.mode);
        put(srvflags, row, "sound", k.sound);
        put(srvflags, row, "state", k.before);
        std::string p = call(k.from_trunk ? 0 : owner);
        EXPECT_EQ(get(srvflags, row, "state"), k.after) << k.allow << " " << k.mode << " " << k.before;
        EXPECT_NE(p.find(k.prompt), std::string::npos) << p;
        EXPECT_NE(p.find("StateCode=200"), std::string::npos) << p;
    }
}

}  // namespace
