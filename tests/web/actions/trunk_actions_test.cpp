// The trunk, dial plan and button profile actions: the trunk form with its
// name checks, defaults and password mask, the trunk text read back once,
// the dial plan and button CSV imports with their checks of trunks,
// numbers and domains, the copies of a profile, and the refusals of rows
// of another domain.
#include "web/actions/trunk_actions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/http_session.h"
#include "db/session_level.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/form_actions.h"
#include "web/actions/profile_actions.h"
#include "web/pages/trunk_pages.h"
#include "web/pages/trunk_provisioning.h"
#include "web/server/web_routes.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"

namespace {

using namespace web_test;

std::map<str, str> trunk_fields(std::initializer_list<std::pair<const char*, std::string>> list) {
    std::map<str, str> out;
    for (const auto& f : list) out[str(f.first)] = z(f.second);
    return out;
}

int trunk_writes = 0;
void count_trunk_write(db_table&, int) { trunk_writes++; }

class trunk_actions : public web_fixture {
protected:
    int office = 0, other = 0, alice = 0;
    http_session session;

    void SetUp() override {
        web_fixture::SetUp();
        office = add_domain("office.example");
        other = add_domain("other.example");
        alice = add_account(office, "alice");
        session.level = level_domain;
        session.set(str("domain"), str(office, 0));
        session.set(str("id"), str(alice, 0));
        trunk_writes = 0;
        trunks.set_change_callback(count_trunk_write);
        clear_form_actions();
        for (const form_action* action :
             {&deletetrunk_action, &trunkdel_action, &dialplanedit_action, &bc_action, &bd_action})
            register_form_action(*action);
    }
    void TearDown() override {
        clear_form_actions();
        trunks.set_change_callback(nullptr);
        web_fixture::TearDown();
    }
    int trunk_of(int domain, const char* name, const char* global = "") {
        int row = trunks.new_row(false);
        trunks.set(row, "domain", str(domain, 0), db_table::in_memory, db_table::silently);
        trunks.set(row, "global", str(global), db_table::in_memory, db_table::silently);
        trunks.set(row, "name", str(name), db_table::in_memory, db_table::silently);
        trunks.write_row(row, false);
        return row;
    }
    int plan_of(int domain) {
        int row = dial_plan.new_row(false);
        put(dial_plan, row, "name", "office");
        put(dial_plan, row, "domain", std::to_string(domain));
        return row;
    }
    int profile_of(int domain, const char* name) {
        int row = button_lists.new_row(false);
        put(button_lists, row, "name", name);
        put(button_lists, row, "domain", std::to_string(domain));
        return row;
    }
    // Runs the action of the table on the fields, as the dispatcher would.
    void run(const char* action, const std::map<str, str>& form) {
        http_request r;
        r.arguments = form;
        form_context c{*connection, r, session, r.arguments, session.get(str("domain")).to_int(), alice, str(), false};
        const form_action* entry = find_form_action(action);
        ASSERT_NE(entry, nullptr) << action;
        entry->run(c);
    }
};

TEST_F(trunk_actions, the_form_makes_a_trunk_with_its_defaults) {
    std::map<str, str> form = trunk_fields({{"name", "  Carrier One "},
                                            {"type", "register"},
                                            {"reg_account", "4711"},
                                            {"pass1", "s3cret"},
                                            {"pass2", "s3cret"},
                                            {"reg_registrar", "127.0.0.1:5090"}});
    add_trunk_from_form(session, form);
    int trunk = form[str("trunk")].to_int();
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(get(trunks, trunk, "name"), "Carrier One");
    EXPECT_EQ(get(trunks, trunk, "domain"), std::to_string(office));
    EXPECT_EQ(get(trunks, trunk, "reg_pass"), "s3cret");
    EXPECT_EQ(get(trunks, trunk, "hru"), "{request-uri}");
    EXPECT_EQ(get(trunks, trunk, "hf"), "{trunk}");
    EXPECT_EQ(get(trunks, trunk, "ht"), "{request-uri}");
    EXPECT_TRUE(std::regex_match(get(trunks, trunk, "uuid"),
                                 std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}")))
        << get(trunks, trunk, "uuid");
    EXPECT_NE(s(make_urn_uuid()), s(make_urn_uuid()));
    EXPECT_EQ(trunk_writes, 1);

    // Saved again with the mask the form shows: the password stays; the
    // same name with the own id is no duplicate.
    load_trunk_into_session(session, str(trunk, 0));
    EXPECT_EQ(s(session.get(str("reg_pass"))), "********");
    std::map<str, str> again = trunk_fields({{"name", "Carrier One"},
                                             {"trunk", std::to_string(trunk)},
                                             {"pass1", "********"},
                                             {"pass2", "********"},
                                             {"reg_account", "4712"}});
    add_trunk_from_form(session, again);
    EXPECT_EQ(get(trunks, trunk, "reg_pass"), "s3cret");
    EXPECT_EQ(get(trunks, trunk, "reg_account"), "4712");
    EXPECT_FALSE(session.has(str("dom_exists")));
    // Two different passwords change nothing; two empty ones clear it.
    add_trunk_from_form(
        session, again = trunk_fields(
                     {{"name", "Carrier One"}, {"trunk", std::to_string(trunk)}, {"pass1", "a"}, {"pass2", "b"}}));
    EXPECT_EQ(get(trunks, trunk, "reg_pass"), "s3cret");
    add_trunk_from_form(session,
                        again = trunk_fields(
                            {{"name", "Carrier One"}, {"trunk", std::to_string(trunk)}, {"pass1", ""}, {"pass2", ""}}));
    EXPECT_EQ(get(trunks, trunk, "reg_pass"), "");
}

TEST_F(trunk_actions, bad_and_taken_names_and_foreign_trunks_write_nothing) {
    int foreign = trunk_of(other, "theirs");
    trunk_of(office, "Taken");
    int before = trunks.size();
    for (const char* name : {"a/b", "x@y", "", "   "}) {
        std::map<str, str> form = trunk_fields({{"name", name}});
        add_trunk_from_form(session, form);
        EXPECT_EQ(s(session.get(str("dom_name"))), "true") << name;
        EXPECT_EQ(trunks.size(), before) << name;
    }
    std::map<str, str> form = trunk_fields({{"name", "Taken"}});
    add_trunk_from_form(session, form);
    EXPECT_EQ(s(session.get(str("dom_exists"))), "true");
    EXPECT_FALSE(session.has(str("dom_name")));
    EXPECT_EQ(trunks.size(), before);
    // Another domain's trunk: not for a domain administrator.
    form = trunk_fields({{"name", "mine now"}, {"trunk", std::to_string(foreign)}});
    add_trunk_from_form(session, form);
    EXPECT_EQ(get(trunks, foreign, "name"), "theirs");
    load_trunk_into_session(session, str(foreign, 0));
    EXPECT_NE(s(session.get(str("trunk"))), std::to_string(foreign));
    save_trunk(session, trunk_fields({{"trunk", std::to_string(foreign)}, {"text", "tname: mine"}}));
    EXPECT_EQ(get(trunks, foreign, "name"), "theirs");
    run("deletetrunk", trunk_fields({{"trunk", std::to_string(foreign)}}));
    run("trunkdel", trunk_fields({{"trunkdel", std::to_string(foreign)}}));
    EXPECT_TRUE(trunks.has_row(foreign));

    // The own trunk goes with the entries that route to it; others stay.
    int own = trunk_of(office, "own");
    int plan = plan_of(office);
    int entry = dial_plan_entry.new_row(false), kept = dial_plan_entry.new_row(false);
    put(dial_plan_entry, entry, "id", std::to_string(plan));
    put(dial_plan_entry, entry, "trunk", std::to_string(own));
    put(dial_plan_entry, kept, "id", std::to_string(plan));
    put(dial_plan_entry, kept, "trunk", "-");
    session.set(str("trunk"), str(own, 0));
    run("deletetrunk", trunk_fields({{"trunk", std::to_string(own)}}));
    EXPECT_FALSE(trunks.has_row(own));
    EXPECT_FALSE(dial_plan_entry.has_row(entry));
    EXPECT_TRUE(dial_plan_entry.has_row(kept));
    EXPECT_FALSE(session.has(str("trunk")));
}

TEST_F(trunk_actions, the_text_comes_back_once_with_the_password_kept) {
    std::map<str, str> form = trunk_fields({{"name", "carrier"},
                                            {"type", "register"},
                                            {"to", "sip:x@carrier.test:5062"},
                                            {"pass1", "pw"},
                                            {"pass2", "pw"}});
    add_trunk_from_form(session, form);
    int trunk = form[str("trunk")].to_int();
    str text = trunk_text_export(trunk);
    EXPECT_NE(s(text).find("RegPass: ********\r\n"), std::string::npos);
    EXPECT_EQ(s(text).find("pw\r\n"), std::string::npos);
    std::map<str, str> before;
    trunks.get_row(trunk, before);
    trunk_writes = 0;
    save_trunk(session, trunk_fields({{"trunk", std::to_string(trunk)}, {"text", s(text)}}));
    EXPECT_EQ(trunk_writes, 1);
    std::map<str, str> after;
    trunks.get_row(trunk, after);
    EXPECT_EQ(after, before);
    // Keys in any case, a value with colons, a name only as "tname".
    import_trunk_text(trunk, str("NAME: ignored\nTNAME: renamed\r\nHEADERFROM: {trunk}\n\rTo::  sip:y@h:5070 \n# c"),
                      session);
    EXPECT_EQ(get(trunks, trunk, "name"), "renamed");
    EXPECT_EQ(get(trunks, trunk, "to"), "sip:y@h:5070");
    EXPECT_EQ(get(trunks, trunk, "reg_pass"), "pw");
}

TEST_F(trunk_actions, dial_plan_csv_keeps_to_the_domain) {
    int plan = plan_of(office);
    int own = trunk_of(office, "own");
    trunk_of(other, "shared", "true");
    trunk_of(other, "closed", "false");
    trunk_of(other, "unset", "");
    session.set(str("dialplan"), str(plan, 0));
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "10;-;;.*;;;\n"}}), false);
    std::set<int> entries = dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(entries.size(), 1u);
    int entry = *entries.begin();
    EXPECT_EQ(get(dial_plan_entry, entry, "trunk"), "-");
    EXPECT_EQ(get(dial_plan_entry, entry, "preference"), "10");
    EXPECT_EQ(get(dial_plan_entry, entry, "pattern"), ".*");
    EXPECT_EQ(get(dial_plan_entry, entry, "cmc"), "");

    // Only the domain's own and the global trunks; nothing usable keeps
    // the plan as it was.
    save_dial_plan(
        session,
        trunk_fields({{"dialplan", std::to_string(plan)},
                      {"csv", "1;own;;0*;;;\n2;shared;;1*;;;\n3;closed;;2*;;;\n4;unset;;3*;;;\n5;own;;;;;\n"}}),
        false);
    entries = dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(get(dial_plan_entry, *entries.begin(), "trunk"), std::to_string(own));
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "1;closed;;0*;;;\n"}}), false);
    EXPECT_EQ(dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false).size(), 2u);

    // Another domain's plan is refused whole.
    int foreign = plan_of(other);
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(foreign)}, {"name", "x"}, {"csv", "1;-;;0*;;;"}}),
                   false);
    EXPECT_EQ(get(dial_plan, foreign, "name"), "office");
    EXPECT_TRUE(dial_plan_entry.search("id", str(foreign, 0), db_table::no_limit, 0, false).empty());
}

TEST_F(trunk_actions, dial_plan_editor_rows) {
    int plan = plan_of(office);
    session.set(str("dialplan"), str(plan, 0));
    save_dial_plan(session,
                   trunk_fields({{"dialplan", std::to_string(plan)},
                                 {"global", "true"},
                                 {"dpz0", "0"},
                                 {"dpa0", "100"},
                                 {"dpb0", "-"},
                                 {"dpc0", "9*"},
                                 {"dpe0", "on"},
                                 {"dpz1", "0"},
                                 {"dpa1", "5"},
                                 {"dpb1", "+"},
                                 {"dpc1", "1*"},
                                 {"dpz3", "0"},
                                 {"dpa3", "7"},
                                 {"dpb3", "-"},
                                 {"dpc3", "3*"}}),
                   false);
    std::set<int> entries = dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(entries.size(), 2u) << "the walk stops at the first missing row";
    int first = *entries.begin();
    EXPECT_EQ(get(dial_plan_entry, first, "cmc"), "c");
    EXPECT_EQ(get(dial_plan, plan, "global"), "") << "a domain administrator sets no global";
    save_dial_plan(session,
                   trunk_fields({{"dialplan", std::to_string(plan)},
                                 {"dpz0", std::to_string(first)},
                                 {"dpa0", "100"},
                                 {"dpb0", "-"},
                                 {"dpc0", ""}}),
                   false);
    EXPECT_FALSE(dial_plan_entry.has_row(first));
    run("dialplanedit", trunk_fields({{"dialplanedit", std::to_string(plan_of(other))}}));
    EXPECT_EQ(s(session.get(str("dialplan"))), std::to_string(plan));
}

// A pattern in neither notation is not stored, and the message the page
// shows names the entry; a stored pattern saved again unchanged stays.
TEST_F(trunk_actions, dial_plan_patterns_are_checked_on_save) {
    int plan = plan_of(office);
    session.set(str("dialplan"), str(plan, 0));
    save_dial_plan(session,
                   trunk_fields({{"dialplan", std::to_string(plan)},
                                 {"dpz0", "0"},
                                 {"dpa0", "10"},
                                 {"dpb0", "-"},
                                 {"dpc0", "0*"},
                                 {"dpz1", "0"},
                                 {"dpa1", "20"},
                                 {"dpb1", "-"},
                                 {"dpc1", "+1xxx"},
                                 {"dpz2", "0"},
                                 {"dpa2", "30"},
                                 {"dpb2", "-"},
                                 {"dpc2", "^00(.*)"}}),
                   false);
    std::set<int> entries = dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(entries.size(), 2u);
    for (int e : entries) EXPECT_NE(get(dial_plan_entry, e, "pattern"), "+1xxx");
    std::string error = s(session.get(str("plan_error")));
    EXPECT_EQ(error.rfind("Entry 2 (preference 20) was not saved: The pattern \"+1xxx\" is neither", 0), 0u) << error;

    // A changed pattern that is refused leaves the entry as it was.
    int first = *entries.begin();
    save_dial_plan(session,
                   trunk_fields({{"dialplan", std::to_string(plan)},
                                 {"dpz0", std::to_string(first)},
                                 {"dpa0", "10"},
                                 {"dpb0", "-"},
                                 {"dpc0", "9*1"}}),
                   false);
    EXPECT_EQ(get(dial_plan_entry, first, "pattern"), "0*");
    EXPECT_NE(s(session.get(str("plan_error"))).find("Entry 1 (preference 10)"), std::string::npos);

    // The import names the line; the usable lines replace the plan.
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "1;-;;1*;;;\n2;-;;9xxx*;;;\n"}}),
                   false);
    entries = dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(get(dial_plan_entry, *entries.begin(), "pattern"), "1*");
    EXPECT_NE(s(session.get(str("plan_error"))).find("Line 2 (preference 2) was not saved: The pattern \"9xxx*\""),
              std::string::npos);
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "1;-;;2*;;;\n"}}), false);
    EXPECT_EQ(s(session.get(str("plan_error"))), "");

    // A German session reads the refusal in the words of the built-in
    // dictionary, the line and the pattern filled in.
    register_embedded_files();
    load_dictionary();
    session.set(str("langsel"), str("de"));
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "1;-;;1*;;;\n2;-;;9xxx*;;;\n"}}),
                   false);
    EXPECT_EQ(s(session.get(str("plan_error")))
                  .rfind("Zeile 2 (Vorrang 2) wurde nicht gespeichert: Das Muster "
                         "\u201e9xxx*\u201c ist weder",
                         0),
              0u)
        << s(session.get(str("plan_error")));
    session.set(str("langsel"), str("en"));
    save_dial_plan(session, trunk_fields({{"dialplan", std::to_string(plan)}, {"csv", "1;-;;1*;;;\n2;-;;9xxx*;;;\n"}}),
                   false);
    EXPECT_EQ(s(session.get(str("plan_error"))).rfind("Line 2 (preference 2) was not saved: The pattern \"9xxx*\"", 0),
              0u);
    load_dictionary_text(str());
}

TEST_F(trunk_actions, button_csv_copies_and_domains) {
    session.level = level_domain;
    int sales = profile_of(office, "Sales");
    save_button_profile(session,
                        trunk_fields({{"button", std::to_string(sales)},
                                      {"csv", "138;line;alice;L\ndnd;dnd;;\n139;line;x;\n0;speed;1;\n5;;x;\n"}}));
    std::set<int> keys = buttons.search("profile", str(sales, 0), db_table::no_limit, 0, false);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(get(buttons, *keys.begin(), "number"), "138");
    EXPECT_EQ(get(buttons, *keys.begin(), "user"), std::to_string(alice));
    EXPECT_EQ(get(buttons, *keys.rbegin(), "number"), "dnd");
    // Nothing usable: the keys stay.
    save_button_profile(session, trunk_fields({{"button", std::to_string(sales)}, {"csv", "139;line;x;\n"}}));
    EXPECT_EQ(buttons.search("profile", str(sales, 0), db_table::no_limit, 0, false).size(), 2u);

    for (int i = 0; i < 3; i++) run("bc", trunk_fields({{"bc", std::to_string(sales)}}));
    for (const char* name : {"Sales (Copy)", "Sales (Copy 2)", "Sales (Copy 3)"})
        EXPECT_GT(button_lists.find("name", str(name)), 0) << name;

    int theirs = profile_of(other, "Theirs");
    save_button_profile(session, trunk_fields({{"button", std::to_string(theirs)}, {"csv", "1;line;x;\n"}}));
    run("bc", trunk_fields({{"bc", std::to_string(theirs)}}));
    run("bd", trunk_fields({{"bd", std::to_string(theirs)}}));
    EXPECT_TRUE(button_lists.has_row(theirs));
    EXPECT_EQ(button_lists.find("name", str("Theirs (Copy)")), 0);
    EXPECT_TRUE(buttons.search("profile", str(theirs, 0), db_table::no_limit, 0, false).empty());
    // Another domain's profile cannot be chosen; one of the domain can.
    choose_button_profile(session, trunk_fields({{"profile", std::to_string(theirs)}}));
    EXPECT_EQ(get(extensions, users.get(alice, "id").to_int(), "profile"), "");
    choose_button_profile(session, trunk_fields({{"profile", std::to_string(sales)}}));
    EXPECT_EQ(get(extensions, users.get(alice, "id").to_int(), "profile"), std::to_string(sales));
    run("bd", trunk_fields({{"bd", std::to_string(sales)}}));
    EXPECT_FALSE(button_lists.has_row(sales));
}

TEST_F(trunk_actions, a_user_saves_into_the_own_profile) {
    session.level = level_user;
    int shared = profile_of(office, "Shared");
    save_button_profile(session, trunk_fields({{"button", std::to_string(shared)}, {"csv", "1;speed;200;\n"}}));
    int own = button_lists.find("user", str(alice, 0));
    ASSERT_GT(own, 0);
    EXPECT_EQ(get(extensions, users.get(alice, "id").to_int(), "profile"), std::to_string(own));
    EXPECT_EQ(buttons.search("profile", str(own, 0), db_table::no_limit, 0, false).size(), 1u);
    EXPECT_TRUE(buttons.search("profile", str(shared, 0), db_table::no_limit, 0, false).empty());
}

}  // namespace
