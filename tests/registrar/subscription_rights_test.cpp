// Tests of the subscription rights and feature-event bodies: the dial-string
// patterns the watch lists use, who may watch an account, and what a CSTA
// feature body changes in the subscribing extension's settings.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/dial_patterns.h"
#include "db/account_settings.h"
#include "registrar/subscription_rights.h"
#include "tests/db/db_fixture.h"
#include "tests/db/db_hook_recorder.h"
#include "tests/registrar/registrar_hook_recorder.h"

using namespace db_test;

namespace {

TEST(dial_patterns, table_of_cases) {
    struct pattern_case {
        const char* subject;
        const char* pattern;
        bool match;
    };
    const pattern_case cases[] = {
        {"", "", true},           {"1", "", false},      {"", "*", true},        {"", "%", true},
        {"", "$", false},         {"", "?", false},      {"", "[0-9]", false},   {"4", "4%", true},
        {"4123#*+-", "4%", true}, {"41a2", "4%", false}, {"41a", "4%", false},   {"x", "*", true},
        {"anything", "*", true},  {"5", "[3-7]", true},  {"8", "[3-7]", false},  {"2", "[135]", false},
        {"3", "[135]", true},     {"5", "[135]", true},  {"5", "[55-5]", true},  {"6", "[55-5]", false},
        {"3", "[7-3]", false},    {"1", "[1-]", false},  {"2", "[21-]", true},   {"5", "[0-9", false},
        {"]", "[]]", false},      {"*1", "\\*1", true},  {"21", "\\*1", false},  {"$", "\\$", true},
        {"5", "\\$", false},      {"7", "7\\", true},    {"7x", "7\\", false},   {"abc", "ABC", false},
        {"abc", "abc", true},     {"105", "10?", true},  {"1055", "10?", false}, {"2000", "2*", true},
        {"300", "2*", false},     {"12", "$$", true},    {"1a", "$$", false},    {"701", "%1", true},
        {"a1", "?1", true},       {"1", "?1", false},    {"123", "1*3", true},   {"1234", "1*3", false},
    };
    for (const pattern_case& c : cases)
        EXPECT_EQ(match_dial_pattern(str(c.subject), str(c.pattern)), c.match)
            << "subject \"" << c.subject << "\" pattern \"" << c.pattern << "\"";
}

class rights_test : public root_fixture {
protected:
    int domain = 0;

    void SetUp() override {
        root_fixture::SetUp();
        agent_group_calls.clear();
        voicemail_calls.clear();
        presence_calls.clear();
        domain = add_domain("a.example");
    }
    int account(const char* name, const char* type = "extensions") { return add_account(domain, name, type); }
    std::string setting(int user, const char* column) { return s(get_extension_setting(user, str(column))); }
};

TEST_F(rights_test, who_may_watch_an_account) {
    int target = account("700");
    int w105 = account("105");
    int w2000 = account("2000");
    int w300 = account("300");
    // An empty list lets every account watch.
    for (int watcher : {w105, w2000, w300, target}) EXPECT_TRUE(dialog_subscribe_allowed(target, watcher));
    put(users, target, "dialog_subscribe", "10?  2*");
    EXPECT_TRUE(dialog_subscribe_allowed(target, w105));
    EXPECT_TRUE(dialog_subscribe_allowed(target, w2000));
    EXPECT_FALSE(dialog_subscribe_allowed(target, w300));
    EXPECT_TRUE(dialog_subscribe_allowed(target, target));
    // A list naming nobody still lets the account watch itself.
    put(users, target, "dialog_subscribe", "999");
    EXPECT_FALSE(dialog_subscribe_allowed(target, w105));
    EXPECT_TRUE(dialog_subscribe_allowed(target, target));
}

TEST_F(rights_test, feature_bodies_change_the_extension_settings) {
    struct feature_case {
        const char* name;
        const char* body;
        // Expected cfa, cfb, cfn, cfn_timeout, dnd after the body.
        const char* cfa;
        const char* cfb;
        const char* cfn;
        const char* cfn_timeout;
        const char* dnd;
    };
    const feature_case cases[] = {
        {"no answer with rings",
         "<SetForwarding><forwardingType>forwardNoAns</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>4711</forwardDN><ringCount>4</ringCount></SetForwarding>",
         "", "", "4711", "20", "false"},
        {"no answer switched off keeps the timeout",
         "<SetForwarding><forwardingType>forwardNoAns</forwardingType><activateForward>false</activateForward>"
         "<forwardDN>4711</forwardDN><ringCount>2</ringCount></SetForwarding>",
         "", "", "", "15", "false"},
        {"immediate, prefixed names, letter case",
         "<?xml version=\"1.0\"?><csta:SetForwarding xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/"
         "csta/ed3\"><csta:device>700</csta:device><csta:FORWARDINGTYPE>forwardimmediate</csta:FORWARDINGTYPE>"
         "<csta:activateForward>TRUE</csta:activateForward><csta:forwardDN>&lt;8&gt;</csta:forwardDN>"
         "</csta:SetForwarding>",
         "<8>", "", "", "15", "false"},
        {"busy",
         "<SetForwarding><forwardingType>forwardBusy</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>55</forwardDN></SetForwarding>",
         "", "55", "", "15", "false"},
        {"do not disturb in capitals", "<SetDoNotDisturb><doNotDisturbOn>TRUE</doNotDisturbOn></SetDoNotDisturb>", "",
         "", "", "15", "true"},
        {"do not disturb, other text", "<SetDoNotDisturb><doNotDisturbOn>yes</doNotDisturbOn></SetDoNotDisturb>", "",
         "", "", "15", "false"},
        {"forwarding wins over do not disturb",
         "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb><SetForwarding><forwardingType>"
         "forwardBusy</forwardingType><activateForward>true</activateForward><forwardDN>9</forwardDN></SetForwarding>",
         "", "9", "", "15", "false"},
        {"unknown forwarding type and do not disturb change nothing",
         "<SetForwarding><forwardingType>forwardAlways</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>9</forwardDN></SetForwarding><SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn>"
         "</SetDoNotDisturb>",
         "", "", "", "15", "false"},
        {"ring count that would overflow leaves the timeout",
         "<SetForwarding><forwardingType>forwardNoAns</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>1</forwardDN><ringCount>999999999999</ringCount></SetForwarding>",
         "", "", "1", "15", "false"},
        {"unknown elements at both levels are skipped",
         "<Other><doNotDisturbOn>true</doNotDisturbOn></Other><SetDoNotDisturb><x>1</x></SetDoNotDisturb>", "", "", "",
         "15", "false"},
    };
    for (const feature_case& c : cases) {
        int ext = account("700");
        put(extensions, users.get(ext, "id").to_int(), "cfn_timeout", "15");
        put(extensions, users.get(ext, "id").to_int(), "dnd", "false");
        apply_feature_request(ext, str(c.body));
        EXPECT_EQ(setting(ext, "cfa"), c.cfa) << c.name;
        EXPECT_EQ(setting(ext, "cfb"), c.cfb) << c.name;
        EXPECT_EQ(setting(ext, "cfn"), c.cfn) << c.name;
        EXPECT_EQ(setting(ext, "cfn_timeout"), c.cfn_timeout) << c.name;
        EXPECT_EQ(setting(ext, "dnd"), c.dnd) << c.name;
        for (const str& call : agent_group_calls) EXPECT_NE(s(call).find("agent_log"), 0u) << c.name;
    }
}

TEST_F(rights_test, agent_state_requests) {
    int ext = account("700");
    std::string id = std::to_string(ext);
    struct agent_case {
        const char* state;
        std::vector<std::string> calls;
    };
    const agent_case cases[] = {
        {"ready", {}},
        {"notReady", {}},
        {"workingAfterCall", {}},
        {"LOGGEDON", {"agent_login_all " + id}},
        {"loggedOff", {"agent_logout_all " + id}},
    };
    for (const agent_case& c : cases) {
        agent_group_calls.clear();
        apply_feature_request(ext, str("<SetAgentState><requestedAgentState>") + str(c.state) +
                                       str("</requestedAgentState></SetAgentState>"));
        std::vector<std::string> got;
        for (const str& x : agent_group_calls) got.push_back(s(x));
        EXPECT_EQ(got, c.calls) << c.state;
    }
}

TEST_F(rights_test, feature_body_of_an_account_that_is_no_extension_changes_nothing) {
    // The hunt group's type row has the same number as the extension's row:
    // a write through the hunt group must not land on the extension.
    int ext = account("700");
    int hunt = account("800", "hunts");
    ASSERT_EQ(users.get(ext, "id"), users.get(hunt, "id"));
    put(extensions, users.get(ext, "id").to_int(), "dnd", "false");
    agent_group_calls.clear();
    voicemail_calls.clear();
    presence_calls.clear();
    setting_changes.clear();
    apply_feature_request(hunt, str("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"));
    apply_feature_request(hunt, str("<SetAgentState><requestedAgentState>loggedOn</requestedAgentState>"
                                    "</SetAgentState>"));
    EXPECT_EQ(setting(ext, "dnd"), "false");
    EXPECT_TRUE(agent_group_calls.empty());
    EXPECT_TRUE(voicemail_calls.empty());
    EXPECT_TRUE(presence_calls.empty());
    EXPECT_TRUE(setting_changes.empty());
}

}  // namespace
