// The address book actions: which book a form changes and who may change
// it, the import of CSV lines with their separator, the unique speed dials,
// deletions and list marks on the session's own entries, and the moderator
// check of the conference downloads.
#include "web/actions/address_book_actions.h"

#include <gtest/gtest.h>

#include "db/number_forms.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/conference_actions.h"
#include "web/actions/form_actions.h"
#include "web/actions/recording_state.h"
#include "web/server/web_routes.h"

namespace {

using namespace web_test;

class address_book_actions : public web_fixture {
protected:
    int office = 0, other = 0, alice = 0, bob = 0;
    http_request request;
    http_session session;

    void SetUp() override {
        web_fixture::SetUp();
        for (db_table* t : {&adrbook, &schedules, &legs, &cobjs}) t->delete_all();
        office = add_domain("office.example");
        other = add_domain("other.example");
        alice = add_account(office, "40");
        bob = add_account(office, "41");
        connection->version = str("HTTP/1.1");
    }
    // Runs the action as a session of the level for alice.
    void run(void (*action)(form_context&), int level, std::initializer_list<std::pair<const char*, std::string>> form,
             int domain = 0) {
        session.level = level;
        request.arguments.clear();
        for (const auto& f : form) request.arguments[str(f.first)] = z(f.second);
        form_context c{*connection, request, session, request.arguments, domain ? domain : office, alice, str(), false};
        action(c);
    }
    int entry(const char* number, int user = 0, const char* speed = "", int domain = 0) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", std::to_string(domain ? domain : office));
        put(adrbook, row, "user", user ? std::to_string(user) : "");
        put(adrbook, row, "number", number);
        put(adrbook, row, "speed", speed);
        return row;
    }
    std::set<int> book(int user) {
        return adrbook.search("domain", str(office, 0), "user", user ? str(user, 0) : str(), db_table::no_limit, 0,
                              false);
    }
};

TEST_F(address_book_actions, add_and_edit_in_the_right_book) {
    run(run_addadrbook, level_user,
        {{"mode", ""},
         {"adrbook", "0"},
         {"number", "(030) 123-45"},
         {"first", "Ann"},
         {"last", "Lee"},
         {"cmc", "7"},
         {"speed", "*5"}});
    ASSERT_EQ(book(alice).size(), 1u);
    int row = *book(alice).begin();
    EXPECT_EQ(get(adrbook, row, "display_number"), "(030) 123-45");
    EXPECT_EQ(get(adrbook, row, "number"), s(normalize_number(office, str("(030) 123-45"))));
    EXPECT_EQ(get(adrbook, row, "name"), "Lee");
    EXPECT_EQ(get(adrbook, row, "speed"), "*5");
    EXPECT_TRUE(std::filesystem::exists(root / "adrbook" / (std::to_string(row) + ".xml"))) << "written to its file";
    // The same number again without a row number is a new entry.
    run(run_addadrbook, level_user, {{"adrbook", "0"}, {"number", "3012345"}, {"first", "Ann"}});
    EXPECT_EQ(book(alice).size(), 2u);

    int bobs = entry("99", bob);
    run(run_addadrbook, level_user, {{"adrbook", std::to_string(bobs)}, {"number", "1"}, {"first", "Mallory"}});
    EXPECT_EQ(get(adrbook, bobs, "number"), "99") << "another account's entry is not written";
    // The shared book is the administrators'.
    run(run_addadrbook, level_user, {{"mode", "domain"}, {"adrbook", "0"}, {"number", "555"}, {"first", "X"}});
    EXPECT_TRUE(book(0).empty());
    run(run_addadrbook, level_domain, {{"mode", "domain"}, {"adrbook", "0"}, {"number", "555"}, {"first", "X"}});
    EXPECT_EQ(book(0).size(), 1u);
}

TEST_F(address_book_actions, import_lines_and_speed_dials) {
    int mine = entry("4930111", alice, "*12");
    int shared = entry("4930222", 0, "*12");
    int far = entry("4930333", 0, "*12", other);
    run(run_loadadrbook, level_domain,
        {{"mode", "domain"},
         {"csv", "Ann\tLee\t030 444\t*12\t9\r\n\t\t030 555\r\nBo\t\t\t\r\nCy\tDo\t030 666\t12\r\n"}});
    std::set<int> rows = book(0);
    ASSERT_EQ(rows.size(), 3u) << "the nameless and numberless lines are skipped";
    int ann = adrbook.find("first", str("Ann"));
    EXPECT_EQ(get(adrbook, ann, "display_number"), "030 444");
    EXPECT_EQ(get(adrbook, ann, "cmc"), "9");
    EXPECT_EQ(get(adrbook, ann, "speed"), "*12");
    EXPECT_EQ(get(adrbook, shared, "speed"), "") << "the code is cleared from the other shared entry";
    EXPECT_EQ(get(adrbook, mine, "speed"), "") << "and from the personal ones of the domain";
    EXPECT_EQ(get(adrbook, far, "speed"), "*12") << "another domain keeps its own";
    EXPECT_EQ(get(adrbook, adrbook.find("first", str("Cy")), "speed"), "") << "a code without * is not stored";

    // A second import of the same number updates the entry.
    run(run_loadadrbook, level_domain, {{"mode", "domain"}, {"csv", "Ann;Smith;030 444"}});
    EXPECT_EQ(book(0).size(), 3u);
    EXPECT_EQ(get(adrbook, ann, "name"), "Smith");

    // A user's own code is refused while a shared entry holds it.
    run(run_addadrbook, level_user, {{"adrbook", "0"}, {"number", "777"}, {"first", "Own"}, {"speed", "*12"}});
    EXPECT_EQ(get(adrbook, adrbook.find("first", str("Own")), "speed"), "");

    // Users import into their own book only; clear empties the book first.
    run(run_loadadrbook, level_user, {{"mode", "domain"}, {"clear", "true"}, {"csv", ""}});
    EXPECT_EQ(book(0).size(), 3u) << "a user may not clear the shared book";
    run(run_loadadrbook, level_user, {{"clear", "true"}, {"csv", ""}});
    EXPECT_TRUE(book(alice).empty());
    EXPECT_EQ(book(0).size(), 3u);
}

TEST_F(address_book_actions, deletions_and_marks_on_own_entries) {
    int mine = entry("1", alice), bobs = entry("2", bob), shared = entry("3"), far = entry("4", alice, "", other);
    std::string selected = "address_" + std::to_string(mine), bob_field = "address_" + std::to_string(bobs),
                shared_field = "address_" + std::to_string(shared), far_field = "address_" + std::to_string(far);
    run(run_black_list, level_user,
        {{selected.c_str(), "on"},
         {bob_field.c_str(), "on"},
         {shared_field.c_str(), "on"},
         {far_field.c_str(), "on"},
         {"black_list", "x"}});
    EXPECT_EQ(get(adrbook, mine, "type"), "black");
    EXPECT_EQ(get(adrbook, bobs, "type"), "");
    EXPECT_EQ(get(adrbook, shared, "type"), "") << "the shared book is the administrators'";
    EXPECT_EQ(get(adrbook, far, "type"), "");
    run(run_white_list, level_domain, {{bob_field.c_str(), "on"}, {far_field.c_str(), "on"}});
    EXPECT_EQ(get(adrbook, bobs, "type"), "white") << "a domain administrator marks any entry of the domain";
    EXPECT_EQ(get(adrbook, far, "type"), "");
    run(run_adrbookdel, level_user, {{"adrbookdel", std::to_string(bobs)}});
    run(run_adrbookdel, level_user, {{"adrbookdel", std::to_string(shared)}});
    EXPECT_TRUE(adrbook.has_row(bobs));
    EXPECT_TRUE(adrbook.has_row(shared));
    run(run_adrbookdel, level_user, {{"adrbookdel", std::to_string(mine)}});
    EXPECT_FALSE(adrbook.has_row(mine));
    run(run_delete_address, level_domain, {{shared_field.c_str(), "on"}, {far_field.c_str(), "on"}});
    EXPECT_FALSE(adrbook.has_row(shared));
    EXPECT_TRUE(adrbook.has_row(far));

    run(run_searchadrbook, level_user, {{"search", "Lee"}, {"maxlen", "5"}});
    EXPECT_EQ(s(session.get(str("search"))), "Lee");
    EXPECT_EQ(s(session.get(str("maxlen"))), "5");
}

TEST_F(address_book_actions, conference_downloads_for_the_moderator_only) {
    int schedule = schedules.new_row(false);
    put(schedules, schedule, "moderator", std::to_string(bob));
    put(schedules, schedule, "mpin", "123456");
    put(schedules, schedule, "start", "1700000000");
    put(schedules, schedule, "end", "1700003600");
    put_file("recordings/conference123456.wav", "RIFFdata");
    session.level = level_user;
    request.arguments = {{str("sched_conf"), str(schedule, 0)}};
    form_context c{*connection, request, session, request.arguments, office, alice, str(), false};
    run_sched_conf(c);
    run_load_conf(c);
    request.arguments = {{str("delete_conf"), str(schedule, 0)}};
    run_delete_conf(c);
    EXPECT_FALSE(c.answered);
    EXPECT_TRUE(schedules.has_row(schedule)) << "not the moderator";
    EXPECT_EQ(received(), "");
    form_context moderator{*connection, request, session, request.arguments, office, bob, str(), false};
    request.arguments = {{str("load_conf"), str(schedule, 0)}};
    run_load_conf(moderator);
    EXPECT_TRUE(moderator.answered);
    request.arguments = {{str("delete_conf"), str(schedule, 0)}};
    run_delete_conf(moderator);
    EXPECT_FALSE(schedules.has_row(schedule));
}

TEST_F(address_book_actions, recording_control_touches_the_own_leg) {
    int call = cobjs.new_row(false);
    int own = legs.new_row(false), far = legs.new_row(false);
    for (int leg : {own, far}) {
        put(legs, leg, "ref", std::to_string(call));
        put(legs, leg, "state", "connected");
        put(legs, leg, "rm", "adhoc");
        put(legs, leg, "rec", "recordings/a.wav recordings/b.wav");
    }
    put(legs, own, "ext", std::to_string(alice));
    put(legs, own, "id", "own-call-id");
    put(legs, far, "ext", std::to_string(bob));
    web_recording_control(alice, str("mute"));
    web_recording_control(alice, str("mute"));
    EXPECT_EQ(get(legs, own, "rm"), "adhoc mute");
    EXPECT_EQ(get(legs, far, "rm"), "adhoc") << "the other party's leg is not the user's";
    web_recording_control(alice, str("unmute"));
    EXPECT_EQ(get(legs, own, "rm"), "adhoc");
    web_recording_control(alice, str("abort"));
    EXPECT_EQ(get(legs, own, "rec"), "");
    EXPECT_EQ(get(legs, far, "rec"), "recordings/a.wav recordings/b.wav");
    web_recording_control(alice, str("explode"));
    web_recording_control(bob + 100, str("mute"));

    std::map<str, str> variables{{str("user"), str(bob, 0)}};
    load_recording_state_into_session(variables);
    EXPECT_EQ(s(variables[str("idle")]), "false");
    EXPECT_EQ(s(variables[str("rec")]), "true");
}

}  // namespace
