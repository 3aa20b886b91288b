// The domain and access-list form actions on a form context: the domain
// settings form leaves the limits (and, for a domain administrator, the
// credit and name) alone, the rename form loads the aliases in row order,
// a domain is chosen by number or name, deleted only by its own name, and
// access-list entries are checked, stored and lifted.
#include <gtest/gtest.h>

#include <string>

#include "db/tables.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "provisioning/definitions.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/domain_actions.h"
#include "web/actions/form_actions.h"
#include "web/actions/maintenance_actions.h"
#include "web/server/web_routes.h"
#include "webfiles/dictionary.h"

namespace {

using namespace web_test;

class domain_actions : public web_fixture {
protected:
    int office = 0;
    http_request request;
    std::map<str, str>& form = request.arguments;

    void SetUp() override {
        web_fixture::SetUp();
        office = add_domain("office.example");
    }
    http_session& log_in(int level) {
        http_session session;
        session.level = level;
        session.set(str("domain"), str(office, 0));
        store_http_session(*connection, session, str("s1234567890123456789"));
        return *bound_session(*connection);
    }
    void run(int level, void (*action)(form_context&), std::initializer_list<std::pair<const char*, const char*>> f) {
        http_session& session = log_in(level);
        form.clear();
        for (const auto& field : f) form[str(field.first)] = str(field.second);
        form_context c{*connection, request, session, form, office, 0, str("x.htm"), false};
        action(c);
    }
    std::string session_value(const char* name) { return s(bound_session(*connection)->get(str(name))); }
};

TEST_F(domain_actions, settings_form_keeps_limits_credit_and_name) {
    put(domains, office, "max_calls", "4");
    put(domains, office, "credit", "10");
    run(level_domain, run_editdomain,
        {{"max_calls", "99"},
         {"a:max_calls", "98"},
         {"credit", "500"},
         {"name", "evil.example"},
         {"display", "Office"},
         {"x:display", "Head office"},
         {"no_such_column", "1"}});
    EXPECT_EQ(get(domains, office, "max_calls"), "4");
    EXPECT_EQ(get(domains, office, "credit"), "10");
    EXPECT_EQ(get(domains, office, "name"), "office.example");
    // The field that sorts last wins.
    EXPECT_EQ(get(domains, office, "display"), "Head office");
    run(level_administrator, run_editdomain, {{"credit", "500"}, {"max_calls", "99"}});
    EXPECT_EQ(get(domains, office, "credit"), "500");
    EXPECT_EQ(get(domains, office, "max_calls"), "4");
}

TEST_F(domain_actions, settings_form_keeps_the_mail_password_when_left_empty) {
    put(domains, office, "email_pass", "old-secret");
    run(level_domain, run_editdomain,
        {{"email_smtp", "mail.office.example:465"}, {"email_starttls", "tls"}, {"email_pass", ""}});
    EXPECT_EQ(get(domains, office, "email_smtp"), "mail.office.example:465");
    EXPECT_EQ(get(domains, office, "email_starttls"), "tls");
    EXPECT_EQ(get(domains, office, "email_pass"), "old-secret");
    run(level_domain, run_editdomain, {{"email_pass", "new-secret"}});
    EXPECT_EQ(get(domains, office, "email_pass"), "new-secret");
}

TEST_F(domain_actions, rename_form_writes_the_limits_given) {
    put(domains, office, "credit", "10");
    put(domains, office, "max_regs", "3");
    run(level_administrator, run_editdomainname,
        {{"primary_name", "Office.Example"}, {"alias_name", "pbx.office.example"}, {"max_calls", "7"}, {"credit", ""}});
    EXPECT_EQ(get(domains, office, "max_calls"), "7");
    EXPECT_EQ(get(domains, office, "credit"), "");
    EXPECT_EQ(get(domains, office, "max_regs"), "3");
    EXPECT_GT(domain_alias.find("name", str("pbx.office.example")), 0);
    // A name another domain holds changes nothing and says so.
    int other = add_domain("other.example");
    run(level_administrator, run_editdomainname, {{"primary_name", "other.example"}, {"max_calls", "1"}});
    EXPECT_EQ(get(domains, office, "max_calls"), "7");
    EXPECT_EQ(get(domains, other, "max_calls"), "");
    EXPECT_NE(session_value("action_error").find("Another domain"), std::string::npos) << session_value("action_error");
}

TEST_F(domain_actions, rename_form_choice_and_deletion_by_name) {
    // Aliases a, b (the primary name) and c, in row order.
    int a = domain_alias.new_row(false);
    put(domain_alias, a, "domain", std::to_string(office));
    put(domain_alias, a, "name", "a.example");
    put(domains, office, "name", "b.example");
    put(domain_alias, 1, "name", "b.example");
    int c = domain_alias.new_row(false);
    put(domain_alias, c, "domain", std::to_string(office));
    put(domain_alias, c, "name", "c.example");
    run(level_administrator, run_domainedit, {{"domainedit", "1"}});
    EXPECT_EQ(session_value("primary_name"), "b.example");
    EXPECT_EQ(session_value("alias_name"), "a.example c.example");
    run(level_administrator, run_gotodomain, {{"gotodomain", " 12 "}});
    EXPECT_EQ(session_value("domain"), " 12 ");
    run(level_administrator, run_gotodomain, {{"gotodomain", "c.example"}});
    EXPECT_EQ(session_value("domain"), std::to_string(office));
    // A name that no alias has deletes nothing, whatever find_domain would
    // fall back to.
    put(domain_alias, c, "name", "localhost");
    run(level_administrator, run_domaindel, {{"domaindel", "nobody.example"}});
    EXPECT_EQ(domain_alias.size(), 3);
    run(level_administrator, run_domaindel, {{"domaindel", "A.Example"}});
    EXPECT_EQ(domain_alias.size(), 2);
    EXPECT_FALSE(domain_alias.has_row(a));
}

TEST_F(domain_actions, access_list_entries) {
    struct {
        const char *ip, *netmask;
        bool stored;
    } cases[] = {
        {"10.0.0.0", "33", false}, {"10.0.0.0", "12", false},    {"10.0.0.0", "x", false},
        {"nonsense", "32", false}, {"[2001:db8::]", "64", true}, {"192.0.2.7", "32", true},
    };
    for (const auto& t : cases) {
        int before = accesslist.size();
        run(level_administrator, run_addaccess, {{"ip", t.ip}, {"netmask", t.netmask}, {"type", "false"}});
        EXPECT_EQ(accesslist.size(), before + (t.stored ? 1 : 0)) << t.ip << "/" << t.netmask;
        EXPECT_EQ(session_value("action_error").empty(), t.stored) << t.ip;
    }
    int v6 = accesslist.find("adr", str("[2001:db8::]"));
    ASSERT_GT(v6, 0);
    EXPECT_EQ(get(accesslist, v6, "mask"), "64");
    EXPECT_EQ(get(accesslist, v6, "type"), "false");
    str blocked = parse_ip_adr(str("192.0.2.7"));
    EXPECT_FALSE(bw_valid_source(blocked, true));
    EXPECT_FALSE(bw_valid_source(blocked, false));
    // An automatic SIP block leaves the web list alone when it goes.
    int sip = accesslist.find("adr", str("192.0.2.7"));
    put(accesslist, sip, "reason", "sip");
    bw_add_source(blocked, 32, false, false);
    run(level_administrator, run_delete_access, {{"da", std::to_string(sip).c_str()}});
    EXPECT_FALSE(accesslist.has_row(sip));
    EXPECT_TRUE(bw_valid_source(blocked, true));
    EXPECT_FALSE(bw_valid_source(blocked, false));
    bw_sub_source(blocked, 32, false);
}

// A result is said in the session's language, from the dictionary, its
// values filled in; a dictionary without the item gives the English text.
TEST_F(domain_actions, results_in_the_sessions_language) {
    load_dictionary_text(
        str("area\titem\ten\tde\n\tres_access_allowed\t{0}/{1} is allowed.\t{0}/{1} ist erlaubt.\n"
            "\tres_give_ipv_address_with\tGive an address.\tGeben Sie eine Adresse an.\n"));
    struct {
        const char *language, *ip, *result, *error;
    } cases[] = {{"de", "192.0.2.8", "192.0.2.8/32 ist erlaubt.", ""},
                 {"en", "192.0.2.9", "192.0.2.9/32 is allowed.", ""},
                 {"", "192.0.2.10", "192.0.2.10/32 is allowed.", ""},
                 {"de", "nonsense", "", "Geben Sie eine Adresse an."}};
    for (const auto& t : cases) {
        http_session& session = log_in(level_administrator);
        session.set(str("langsel"), str(t.language));
        form = {{str("ip"), str(t.ip)}, {str("netmask"), str("32")}, {str("type"), str("true")}};
        form_context c{*connection, request, session, form, office, 0, str("x.htm"), false};
        run_addaccess(c);
        EXPECT_EQ(session_value("action_result"), t.result) << t.language << " " << t.ip;
        EXPECT_EQ(session_value("action_error"), t.error) << t.language << " " << t.ip;
    }
    load_dictionary_text(str());
    http_session& session = log_in(level_administrator);
    session.set(str("langsel"), str("de"));
    form = {{str("ip"), str("192.0.2.11")}, {str("netmask"), str("32")}, {str("type"), str("false")}};
    form_context c{*connection, request, session, form, office, 0, str("x.htm"), false};
    run_addaccess(c);
    EXPECT_EQ(session_value("action_result"), "192.0.2.11/32 is blocked.");
    for (const char* ip : {"192.0.2.8", "192.0.2.9", "192.0.2.10", "192.0.2.11"}) {
        str address = parse_ip_adr(str(ip));
        bw_sub_source(address, 32, true);
        bw_sub_source(address, 32, false);
    }
}

TEST_F(domain_actions, definition_files_are_the_system_administrators) {
    const char* text =
        "<plug-and-play><file name=\"test_phone.txt\"><pattern>tp##.cfg</pattern>"
        "<vendor>Test</vendor></file></plug-and-play>";
    run(level_domain, run_templates, {{"page", "pnp.xml"}, {"content", text}, {"templates", "Store"}});
    EXPECT_EQ(webpages.size(), 0);
    EXPECT_EQ(pnp_entries.count("test_phone.txt"), 0u);
    EXPECT_NE(session_value("action_error").find("Only the system administrator"), std::string::npos);
    // The administrator's copy is the system's, whatever domain the form
    // names, and is loaded at once.
    run(level_administrator, run_templates,
        {{"page", "pnp.xml"}, {"content", text}, {"domain", std::to_string(office).c_str()}, {"templates", "Store"}});
    int row = webpages.find("name", str("pnp.xml"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(get(webpages, row, "domain"), "");
    EXPECT_EQ(pnp_entries.count("test_phone.txt"), 1u);
    pnp_entries.erase(str("test_phone.txt"));
    // Another page of a domain administrator is the domain's copy.
    run(level_domain, run_templates, {{"page", "dom_index.htm"}, {"content", "x"}, {"domain", "0"}});
    row = webpages.find("name", str("dom_index.htm"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(get(webpages, row, "domain"), std::to_string(office));
    EXPECT_EQ(get(webpages, row, "user"), "");
}

}  // namespace
