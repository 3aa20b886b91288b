// The star codes on real tables: the settings each code writes with the
// prompt of its result, the forwarding targets the owner's dial plan must
// allow, the end of the call after the last prompt, the hang-ups, and the
// permission lists. The commands for the server side are read back from
// the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/starcode/srvflag_cobj.h"
#include "apps/starcode/star_codes.h"
#include "apps/starcode/starcode_cobj.h"
#include "apps/starcode/starcode_hooks.h"
#include "db/db_hooks.h"
#include "db/new_domain.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "tests/callcontrol/event_fixture.h"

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
        register_call_app(starcode_app);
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
    changes.clear();
    db_hooks.agent_login_all = [](int account) { changes.push_back("in " + std::to_string(account)); };
    db_hooks.agent_logout_all = [](int account) { changes.push_back("out " + std::to_string(account)); };
    int c = dial("*64");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_login");
    c = dial("*65");
    EXPECT_EQ(get(cobjs, c, "is"), "agent_logout");
    std::string me = std::to_string(owner);
    EXPECT_EQ(changes, (std::vector<std::string>{"in " + me, "out " + me}));
    EXPECT_EQ(mails.size(), 2u);
    db_hooks.agent_login_all = nullptr;
    db_hooks.agent_logout_all = nullptr;
    c = dial("*64");
    EXPECT_EQ(get(cobjs, c, "is"), "unavail") << "nothing to log into";
}

TEST_F(starcode, the_last_caller_goes_on_the_black_or_white_list) {
    ext_set("call_return", "\"Carrier\" <sip:+4930123456@example.com>");
    int c = dial("*92");
    EXPECT_EQ(get(cobjs, c, "is"), "black");
    int row = adrbook.find(str("number"), str("+4930123456"), str("user"), str(owner, 0));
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
    for (const char* code : {"*5", "*71", "*3", "*63"}) {  // *63: no call record to mail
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

// A call to a service flag from the leg of the given extension (0: from a
// trunk); returns the prompt it played.
class service_flag_call : public starcode {
public:
    int flag = 0, row = 0;

    void SetUp() override {
        starcode::SetUp();
        flag = db_test::add_account(domain, "700", "srvflags");
        row = number(get(users, flag, "id"));
        register_call_app(srvflag_app);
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
