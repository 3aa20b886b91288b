// The form action dispatcher: which field names count, the guards by level
// and setting, the order of the actions, the refusal of an action
// registered twice, a form from another site, and the registrations added
// by hand.
#include "web/actions/form_actions.h"
#include "web/actions/message_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/registrations.h"
#include "registrar/registration_changes.h"
#include "settings/settings_registry.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/account_actions.h"
#include "web/actions/domain_actions.h"
#include "web/actions/form_guards.h"
#include "web/actions/maintenance_actions.h"
#include "web/actions/profile_actions.h"
#include "web/actions/selection_actions.h"
#include "web/actions/trunk_actions.h"
#include "web/server/web_routes.h"

namespace {

using namespace web_test;

std::map<str, str> fields(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::map<str, str> out;
    for (const auto& f : list) out[str(f.first)] = str(f.second);
    return out;
}

TEST(form_fields, names_and_image_buttons) {
    struct {
        std::map<str, str> form;
        const char* name;
        bool action, value;
    } cases[] = {
        {fields({{"savedial.x", "12"}}), "savedial", true, false},
        {fields({{"savedial", ""}}), "savedial", false, false},
        {fields({{"savedial", ""}, {"savedial.x", "3"}}), "savedial", true, false},
        {fields({{"savedial", "Save"}}), "savedial", true, true},
        {fields({{"savedial.y", "4"}}), "savedial", false, false},
        {fields({}), "savedial", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_has_action(c.form, str(c.name)), c.action);
        EXPECT_EQ(form_has_value(c.form, str(c.name)), c.value);
    }
}

class form_actions : public web_fixture {
protected:
    int office = 0, alice = 0;
    static inline std::string ran;

    void SetUp() override {
        web_fixture::SetUp();
        ran.clear();
        office = add_domain("office.example");
        alice = add_account(office, "alice");
        connection->version = str("HTTP/1.1");
        clear_form_actions();
        for (const form_action* action :
             {&save_action, &savetar_action, &dump_action, &addbutton_action, &editaccount_action, &bulkupdate_action,
              &editfiles_action, &addacc_action, &editdomain_action, &savedial_action, &savetrunk_action,
              &addreg_action, &clearlog_action, &pagedel_action, &delete_selected_action, &delete_trunks_action,
              &addob_action})
            EXPECT_TRUE(register_form_action(*action)) << action->name;
    }
    void TearDown() override {
        clear_form_actions();
        web_fixture::TearDown();
    }
    // The button profile's action alone, recording instead of adding a
    // profile.
    static void record_addbutton() {
        form_action recording = addbutton_action;
        recording.run = record;
        clear_form_actions();
        register_form_action(recording);
    }
    void log_in(int level) {
        http_session session;
        session.level = level;
        session.set(str("domain"), str(office, 0));
        session.set(str("id"), str(alice, 0));
        store_http_session(*connection, session, str("s1234567890123456789"));
    }
    // The name of the entry the dispatch would run; empty for none.
    std::string chosen(int level, const std::map<str, str>& form) {
        log_in(level);
        http_request r;
        r.arguments = form;
        form_context c{*connection, r, *bound_session(*connection), r.arguments, office, alice, str(), false};
        const form_action* entry = choose_form_action(c);
        return entry ? entry->name : "";
    }
    static void record(form_context& c) { ran += s(c.page) + "|" + std::to_string(c.domain); }
};

TEST_F(form_actions, guards_by_level_and_setting) {
    struct {
        int level;
        const char* ac_dom_admin;
        bool accounts;
    } cases[] = {
        {level_administrator, "false", true},
        {level_domain, "false", false},
        {level_domain, "", true},
        {level_domain, "true", true},
        {level_user, "true", false},
        {level_console, "", false},
        {level_login, "", false},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::ac_dom_admin, str(c.ac_dom_admin));
        http_session session;
        session.level = c.level;
        EXPECT_EQ(may_manage_accounts(&session), c.accounts) << c.level << " " << c.ac_dom_admin;
        EXPECT_EQ(may_manage_trunks(&session), c.level <= level_domain) << c.level;
        EXPECT_EQ(may_manage_dial_plans(&session), c.level <= level_domain) << c.level;
        EXPECT_EQ(may_run_admin_action(&session), c.level == level_administrator);
        EXPECT_EQ(may_access_file(&session, str("../etc/passwd")), c.level == level_administrator);
    }
    EXPECT_FALSE(may_manage_trunks(nullptr));
    EXPECT_FALSE(may_run_admin_action(nullptr));
}

TEST_F(form_actions, the_first_admitted_entry_runs) {
    struct {
        int level;
        std::map<str, str> form;
        const char* entry;
    } cases[] = {
        {level_administrator, fields({{"save", "1"}, {"savetar", "1"}}), "save"},
        {level_domain, fields({{"save", "1"}, {"addbutton", "1"}}), "addbutton"},
        {level_user, fields({{"delete_selected", "1"}}), ""},
        {level_domain, fields({{"bulkupdate", ""}, {"editfiles", "1"}}), "editfiles"},
        {level_administrator, fields({{"dump.x", "3"}, {"dump.y", "4"}}), "dump"},
        {level_administrator, fields({{"clearlog.x", "3"}}), ""},
        {level_administrator, fields({{"clearlog", "1"}}), "clearlog"},
        {level_domain, fields({{"dump.x", "3"}}), ""},
        {level_user, fields({{"addreg", "1"}}), ""},
        {level_domain, fields({{"addreg", "1"}}), "addreg"},
        {level_user, fields({{"savetrunk", "1"}, {"savedial", "1"}}), ""},
        {level_administrator, fields({{"unknown", "1"}}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.level, c.form), c.entry) << c.level << " " << c.entry;
    // A refusal of the action's own check ends the walk.
    ctrl_write_setting(setting::ac_dom_admin, str("false"));
    EXPECT_EQ(chosen(level_domain, fields({{"addacc", "1"}, {"editdomain", "1"}})), "");
    EXPECT_EQ(chosen(level_domain, fields({{"delete_selected", "1"}, {"delete_trunks", "1"}})), "delete_trunks");
}

TEST_F(form_actions, families_join_without_changing_the_dispatcher) {
    clear_refused_registrations();
    // A new action at an order between two others is tested between them.
    EXPECT_TRUE(
        register_form_action({"page_start", form_test::exact, guard_admin_or_domain, record, addob_action.order - 5}));
    EXPECT_EQ(chosen(level_domain, fields({{"page_start", "1"}, {"addob", "1"}})), "page_start");
    EXPECT_EQ(chosen(level_user, fields({{"page_start", "1"}})), "");
    ASSERT_NE(find_form_action("page_start"), nullptr);
    EXPECT_TRUE(refused_registrations().empty());
}

// An action registered twice, at the order of another or without a name is
// refused and named, and the first registration stays as it was.
TEST_F(form_actions, an_action_registered_twice_is_refused_by_name) {
    clear_refused_registrations();
    form_action again = addbutton_action;
    again.run = record;
    again.order = 5;
    EXPECT_FALSE(register_form_action(again));
    EXPECT_FALSE(register_form_action({"page_start", form_test::exact, nullptr, record, save_action.order}));
    EXPECT_FALSE(register_form_action({"", form_test::exact, nullptr, record, 7}));
    EXPECT_EQ(refused_registrations(), (std::vector<str>{str("form action: addbutton is registered twice"),
                                                         str("form action: page_start has the order 10 of save"),
                                                         str("form action: an action without a name (order 7)")}));
    EXPECT_EQ(find_form_action("addbutton")->run, run_addbutton);
    EXPECT_EQ(find_form_action("page_start"), nullptr);
    clear_refused_registrations();
}

// A paging recording listed on the account's page is removed through the
// page queue's stop, which checks that the row is one of the account's.
TEST_F(form_actions, a_listed_page_is_stopped_through_the_queue) {
    const form_action* entry = find_form_action("pagedel");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->run, run_pagedel);
    EXPECT_EQ(entry->test, form_test::exact);
}

TEST_F(form_actions, only_a_tokened_post_of_this_site_runs_and_the_page_follows) {
    record_addbutton();
    put_file("html/buttons.htm", "<p>the page</p>");
    log_in(level_domain);
    for (bool tokened : {false, true}) {
        for (const char* origin : {"Origin: http://evil.example\r\n", "Origin: http://pbx.office.example\r\n"}) {
            ran.clear();
            http_request r;
            r.page = str("buttons.htm");
            r.arguments = fields({{"addbutton", "1"}});
            r.may_change_state = tokened;
            r.headers = str((std::string("POST / HTTP/1.1\r\nHost: pbx.office.example\r\n") + origin).c_str());
            EXPECT_TRUE(handle_form_action(*connection, r));
            bool same_site = std::string(origin).find("evil") == std::string::npos;
            EXPECT_EQ(ran, tokened && same_site ? "buttons.htm|" + std::to_string(office) : "") << origin;
            std::string answer = received();
            EXPECT_EQ(answer.find(" 200 "), 8u) << answer.substr(0, 300);
            EXPECT_EQ(body_of(answer), "<p>the page</p>");
        }
    }
}

TEST(form_sites, origin_and_referer) {
    struct {
        const char* headers;
        bool cross;
    } cases[] = {
        {"Host: pbx.example\r\n", false},
        {"Host: pbx.example\r\nOrigin: http://pbx.example\r\n", false},
        {"Host: pbx.example:80\r\nOrigin: http://PBX.example\r\n", false},
        {"Host: pbx.example\r\nOrigin: https://pbx.example:443\r\n", false},
        {"Host: pbx.example:8080\r\nReferer: http://pbx.example:8080/reg_index.htm?x=1\r\n", false},
        {"Host: pbx.example\r\nOrigin: http://evil.example\r\n", true},
        {"Host: pbx.example\r\nOrigin: null\r\n", true},
        {"Host: pbx.example:8080\r\nOrigin: http://pbx.example\r\n", true},
        {"Host: pbx.example\r\nReferer: http://pbx.example.evil.example/\r\n", true},
        {"Host: pbx.example\r\nReferer: about:blank\r\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_cross_site_request(str(c.headers)), c.cross) << c.headers;
}

class web_registrations : public form_actions {
protected:
    static inline int announced = 0;
    void SetUp() override {
        form_actions::SetUp();
        announced = 0;
        registration_listeners.add([](const registration_change& c) {
            if (c.moment == registration_moment::added) announced++;
        });
    }
    void TearDown() override {
        registration_listeners.clear();
        form_actions::TearDown();
    }
};

TEST_F(web_registrations, only_sip_contacts_of_the_domain) {
    http_session session;
    session.level = level_domain;
    session.set(str("domain"), "77");
    session.set(str("id"), str(alice, 0));
    EXPECT_EQ(add_web_registration(session, str("sip:a@192.0.2.1"), str()), 0);
    int other = add_account(add_domain("other.example"), "bob");
    session.set(str("domain"), str(office, 0));
    session.set(str("id"), str(other, 0));
    EXPECT_EQ(add_web_registration(session, str("sip:a@192.0.2.1"), str()), 0);
    session.set(str("id"), str(alice, 0));
    for (const char* contact : {"http://192.0.2.1/", "tel:+4930", "sip:", "sip:a@b\r\nX: y"})
        EXPECT_EQ(add_web_registration(session, str(contact), str()), 0) << contact;
    EXPECT_EQ(announced, 0);
    int row = add_web_registration(session, str("sip:a@192.0.2.1:5062"), str("Dialog"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(get(registrations, row, "contact"), "sip:a@192.0.2.1:5062");
    EXPECT_EQ(get(registrations, row, "event"), "dialog");
    EXPECT_EQ(get(registrations, row, "tuser"), std::to_string(alice));
    EXPECT_EQ(get(registrations, row, "from"), "alice");
    EXPECT_EQ(get(registrations, row, "domain"), std::to_string(office));
    EXPECT_FALSE(get(registrations, row, "date").empty());
}

}  // namespace
