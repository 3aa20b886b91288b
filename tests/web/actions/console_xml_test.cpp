// The consoles' answers built from table rows: the leg and extension
// elements, the pacusers picture and the dnd switch, the full web console
// answer, suggestions and the dial plan test.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "web/actions/ajax_lookups.h"
#include "web/actions/leg_content.h"
#include "web/actions/pac_feed.h"
#include "web/actions/wac_feed.h"
#include "web/server/web_sessions.h"

namespace {

using db_test::put;

class console_xml : public db_test::root_fixture {
protected:
    int domain = 0;
    std::string d;
    int a201 = 0, a202 = 0, a203 = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = db_test::add_domain("a.example");
        d = std::to_string(domain);
        a201 = db_test::add_account(domain, "201");
        a202 = db_test::add_account(domain, "202");
        a203 = db_test::add_account(domain, "203");
    }
    int ext_row(int account) { return users.get(account, "id").to_int(); }
    // A call from 201 to 202 with a leg of each.
    int call(int& leg201, int& leg202) {
        int c = cobjs.new_row(false);
        put(cobjs, c, "domain", d);
        put(cobjs, c, "type", "extcall");
        put(cobjs, c, "state", "ringing");
        put(cobjs, c, "from", "\"Ann\" <sip:201@a.example>");
        put(cobjs, c, "to", "<sip:202@a.example>");
        put(cobjs, c, "ss", "1700000000.123");
        leg201 = legs.new_row(false);
        put(legs, leg201, "ref", std::to_string(c));
        put(legs, leg201, "ext", std::to_string(a201));
        put(legs, leg201, "inbound", "true");
        put(legs, leg201, "cid", "a<b&c");
        put(legs, leg201, "state", "ringback");
        leg202 = legs.new_row(false);
        put(legs, leg202, "ref", std::to_string(c));
        put(legs, leg202, "ext", std::to_string(a202));
        put(legs, leg202, "cid", "x2");
        put(legs, leg202, "state", "alerting");
        put(cobjs, c, "leg", std::to_string(leg201));
        return c;
    }
};

TEST_F(console_xml, leg_content_seen_from_each_party) {
    int l1, l2;
    int c = call(l1, l2);
    std::string caller = s(make_leg_content(a201, c, l1, true, str()));
    EXPECT_EQ(caller,
              "<Leg><id>a&lt;b&amp;c</id><type>extcall</type><agent></agent><owner>201</owner><to>202</to>"
              "<from>201</from><state>ringback</state><start>1700000000.123</start><trunk></trunk>"
              "<display>yes</display></Leg>");
    std::string callee = s(make_leg_content(a202, c, l2, false, str("terminated")));
    EXPECT_NE(callee.find("<to>202</to><from>201</from><state>terminated</state>"), std::string::npos) << callee;
    watched_account_map others{{str("203"), a203}};
    EXPECT_EQ(s(leg_xml(c, l2, a201, a202, str("201"), str("202"), others, str())), "")
        << "no watched account is a party";
    // A to value without a scheme names nobody; the from side still shows.
    put(cobjs, c, "to", "202@a.example");
    EXPECT_NE(s(make_leg_content(a201, c, l1, true, str())).find("<to></to><from>201</from>"), std::string::npos);
}

TEST_F(console_xml, extension_elements_and_queues) {
    EXPECT_EQ(s(make_extension_content(a201, str("mb_pin"))), "");
    EXPECT_EQ(s(make_extension_content(a201, str("REGISTER "))), "");
    put(extensions, ext_row(a201), "display_name", "A&B");
    put(extensions, ext_row(a201), "cfb", "44");
    int group1 = db_test::add_account(domain, "600", "acds");
    int group2 = db_test::add_account(domain, "601", "acds");
    put(acds, users.get(group1, "id").to_int(), "agents", "201 201 202");
    put(acds, users.get(group2, "id").to_int(), "agents", " 201");
    EXPECT_EQ(s(make_extension_content(a201, str("cfn_timeout"))),
              "<extension><account>201</account><firstName></firstName><lastName>A&amp;#38;B</lastName>"
              "<doNotDisturb></doNotDisturb><voicemail></voicemail><credit></credit><registered>false</registered>"
              "<forward><busy>44</busy></forward><acd><queue>600</queue><queue>601</queue></acd></extension>");
    watched_account_map only_groups{{str("600"), group1}};
    EXPECT_EQ(s(extensions_xml(str(d.c_str()), only_groups, true)), "") << "no empty wrapper";
}

TEST_F(console_xml, pacusers_and_the_dnd_switch) {
    int a2 = db_test::add_account(domain, "21");
    int a3 = db_test::add_account(domain, "22");
    int self = db_test::add_account(domain, "2");
    put(extensions, ext_row(self), "pacusers", "2?");
    put(extensions, ext_row(a2), "display_name", " Bo & Co");
    put(users, a3, "dialog_subscribe", "999");  // refuses the watcher
    std::string answer = s(ajax_pac_users(self, str(d.c_str()), str("t1")));
    EXPECT_EQ(answer.find("<?xml version=\"1.0\"?>\r\n<ResultSet><Me><Account>2</Account>"), 0u) << answer;
    EXPECT_NE(answer.find("<VM>0/0</VM><Credit>0</Credit><R>0</R><ParkOrbit>0</ParkOrbit></Me>"), std::string::npos);
    EXPECT_NE(
        answer.find(
            "<Ex><Account>21</Account><F></F><D>&amp;nbsp;Bo &amp;#38; Co</D><DND></DND><VM></VM><Credit></Credit>"),
        std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("<Account>22</Account>"), std::string::npos) << "22 refuses the dialog subscription";
    EXPECT_NE(answer.find("<Token>t1</Token></ResultSet>\r\n"), std::string::npos);
    EXPECT_EQ(s(ajax_pac_users(0, str(d.c_str()), str())), "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n");

    ajax_pac_toggle_dnd(self);
    EXPECT_EQ(db_test::get(extensions, ext_row(self), "dnd"), "true");
    ajax_pac_toggle_dnd(self);
    EXPECT_EQ(db_test::get(extensions, ext_row(self), "dnd"), "false");
}

TEST_F(console_xml, pac_calls_show_the_other_party) {
    int l1, l2;
    call(l1, l2);
    std::string answer = s(pac_calls_element(str(d.c_str()), str("202")));
    EXPECT_EQ(answer,
              "<Calls><Call><To>201</To><Type>extcall</Type><State>alerting</State><Id>x2</Id>"
              "<Start>1700000000.123</Start><Trunk></Trunk><Display>yes</Display></Call></Calls>");
    ctrl_write_registry(setting::pac_call_info, str("false"), false);
    EXPECT_NE(s(pac_calls_element(str(d.c_str()), str("201"))).find("<To>202</To>"), std::string::npos);
    EXPECT_NE(s(pac_calls_element(str(d.c_str()), str("201"))).find("<Display>no</Display>"), std::string::npos);
    ctrl_write_registry(setting::pac_call_info, str("true"), false);
}

TEST_F(console_xml, full_web_console_answer) {
    EXPECT_EQ(s(ajax_full_call_update(0, str(d.c_str()), str("tok"))),
              "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType><responseToken>tok"
              "</responseToken></resultSet>\r\n");
    int orbit = db_test::add_account(domain, "800", "orbits");
    int room = db_test::add_account(domain, "700", "conferences");
    put(conferences, users.get(room, "id").to_int(), "name", "R&D");
    put(extensions, ext_row(a203), "pacusers", "20[12] 700 800 8*");
    int l1, l2;
    call(l1, l2);
    std::string answer = s(ajax_full_call_update(a203, str(d.c_str()), str()));
    size_t me = answer.find("<me>"), calls = answer.find("<Calls>"), exts = answer.find("<extensions>"),
           confs = answer.find("<conferences>"), orbits = answer.find("<parkOrbits>");
    EXPECT_TRUE(me < calls && calls < exts && exts < confs && confs < orbits && orbits != std::string::npos) << answer;
    EXPECT_NE(answer.find("<displayName>R&amp;D</displayName>"), std::string::npos);
    EXPECT_NE(answer.find("<orbit><account>800</account><status>available</status><call /></orbit></parkOrbits>"),
              std::string::npos)
        << "a pattern item names no orbit";
    EXPECT_EQ(answer.find("<queues>"), std::string::npos);
    (void)orbit;
}

TEST_F(console_xml, suggestions) {
    for (const char* code : {"*1", "81", "90", ""}) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", d);
        put(adrbook, row, "speed", code);
    }
    std::string eight = s(ajax_suggest_speed_dials(str("8"), str(d.c_str())));
    EXPECT_EQ(eight,
              "<?xml version=\"1.0\"?>\r\n<ResultSet><L><code>Codes in Use</code></L><L><code>*1</code></L>"
              "</ResultSet>\r\n");
    put(extensions, ext_row(a202), "first_name", "Bea<");
    std::string accounts = s(ajax_suggest_accounts(str("b"), str(d.c_str())));
    EXPECT_NE(accounts.find("<L><N>202</N><F>Bea&lt;</F>"), std::string::npos) << accounts;
    EXPECT_EQ(s(ajax_suggest_extensions(str("b"), str(d.c_str()))).find("<L>"), std::string::npos);
    for (int i = 0; i < max_suggestions + 5; i++) db_test::add_account(domain, ("3" + std::to_string(i)).c_str());
    std::string many = s(ajax_suggest_extensions(str("3"), str(d.c_str())));
    int items = 0;
    for (size_t at = many.find("<L>"); at != std::string::npos; at = many.find("<L>", at + 1)) items++;
    EXPECT_EQ(items, max_suggestions);
}

TEST_F(console_xml, dial_plan_test) {
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "Up&Link");
    put(trunks, trunk, "reg_registrar", "reg.example");
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "p");
    put(dial_plan, plan, "domain", d);
    auto entry = [&](const char* preference, const std::string& to, const char* pattern, const char* replacement) {
        int e = dial_plan_entry.new_row(false);
        put(dial_plan_entry, e, "id", std::to_string(plan));
        put(dial_plan_entry, e, "preference", preference);
        put(dial_plan_entry, e, "trunk", to);
        put(dial_plan_entry, e, "pattern", pattern);
        put(dial_plan_entry, e, "replacement", replacement);
    };
    entry("10", std::to_string(trunk), "1*", "*");
    entry("9", "-", "12*", "");
    std::string answer = s(ajax_dialplan_test(str(d.c_str()), str("p"), str("1234")));
    EXPECT_NE(answer.find("<pref>9</pref>"), std::string::npos) << "9 before 10: " << answer;
    EXPECT_EQ(answer.find("<trunk>"), std::string::npos) << "no dictionary text for name_notallowed here";
    answer = s(ajax_dialplan_test(str(d.c_str()), str("p"), str("1999")));
    EXPECT_EQ(answer,
              "<?xml version=\"1.0\"?>\r\n<ResultSet><output>sip:999@reg.example;user=phone</output>"
              "<trunk>Up&amp;Link</trunk><pref>10</pref></ResultSet>\r\n");
    put(trunks, trunk, "dis", "true");
    EXPECT_EQ(s(ajax_dialplan_test(str(d.c_str()), str("p"), str("1999"))),
              "<?xml version=\"1.0\"?>\r\n<ResultSet><output /></ResultSet>\r\n");
    EXPECT_EQ(s(ajax_dialplan_test(str("99"), str("p"), str("1999"))),
              "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n")
        << "another domain's plan is not found";
}

TEST_F(console_xml, agent_group_answers_are_cached_per_queue_and_texts) {
    int group = db_test::add_account(domain, "600", "acds");
    int before = ajax_acd_calls_cache_size();
    std::string first = s(ajax_acd_calls(group, str(d.c_str()), str("c"), str("r"), str("w")));
    EXPECT_EQ(first, "<?xml version=\"1.0\"?>\r\n<ResultSet><Calls></Calls></ResultSet>\r\n");
    EXPECT_EQ(s(ajax_acd_calls(group, str(d.c_str()), str("c"), str("r"), str("w"))), first);
    EXPECT_EQ(ajax_acd_calls_cache_size(), before + 1);
    ajax_acd_calls(group, str(d.c_str()), str("<b>"), str("r"), str("w"));
    EXPECT_EQ(ajax_acd_calls_cache_size(), before + 2) << "other texts are another entry";
    EXPECT_EQ(s(ajax_acd_calls(group, str("99"), str("c"), str("r"), str("w"))),
              "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n")
        << "a queue of another domain is not shown";
    std::string agents = s(ajax_acd_agents(group, str(d.c_str())));
    EXPECT_EQ(agents.find("<?xml version=\"1.0\"?>\r\n<ResultSet><RedirectWaiting>"), 0u) << agents;
    EXPECT_NE(agents.find("</UserInteraction><Agents>"), std::string::npos) << agents;
    EXPECT_EQ(s(ajax_acd_agents(group, str(d.c_str()))), agents);
}

TEST_F(console_xml, partial_answer_of_a_session) {
    str id("s1234567890123456789");
    http_session& session = sessions[id];
    session.notifications.append(str("orbit"), str("<Leg>o</Leg>"));
    session.notifications.append(str("extensions"), str("<extension>e</extension>"));
    session.notifications.append(str("calls"), str("<Leg>c</Leg>"));
    std::string answer = s(ajax_partial_call_update(id));
    std::string token = s(console_token(id));
    EXPECT_EQ(token.size(), 20u);
    EXPECT_NE(token, s(id)) << "the console token is not the session id";
    EXPECT_EQ(answer, "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType><responseToken>" +
                          token +
                          "</responseToken><Calls><Leg>c</Leg></Calls><Extensions><extension>e</extension>"
                          "</Extensions><Leg>o</Leg></resultSet>\r\n");
    EXPECT_TRUE(sessions[id].poll_time.is_set()) << "the answer is stamped";
    EXPECT_EQ(s(ajax_wac_calls(a201, str(d.c_str()), str("unknown"), str("start"))), "") << "no session";
    sessions.erase(id);
}

}  // namespace
