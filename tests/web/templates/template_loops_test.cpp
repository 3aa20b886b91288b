// The template loops: the newest call records of the session's account,
// the keypad directory search over the address books and the domain's
// extensions, keypad digits, and an unknown loop type.
#include <gtest/gtest.h>

#include "template_fixture.h"
#include "web/templates/template_loops.h"

namespace template_test {
namespace {

class template_loops_test : public template_fixture {
protected:
    int home = 0, other = 0, ann = 0, bob = 0, ann_row = 0;

    void SetUp() override {
        template_fixture::SetUp();
        declare_cdr_tables();
        for (db_table* t : {&cdrt, &cdre, &cdri}) t->delete_all();
        home = add_domain("home.example");
        other = add_domain("other.example");
        ann = add_account(home, "40");
        bob = add_account(home, "41");
        ann_row = users.get(ann, "id").to_int();
        put(extensions, users.get(bob, "id").to_int(), "first_name", "Bob");
        put(extensions, users.get(bob, "id").to_int(), "display_name", "Builder");
        bind_session(level_user, home, ann);
    }

    void add_call(int account, const char* type, const std::string& from, int64_t seconds,
                  const std::string& to = "<sip:40@home.example>") {
        int row = cdre.new_row(false);
        put(cdre, row, "u", std::to_string(account));
        put(cdre, row, "ct", type);
        put(cdre, row, "f", from);
        put(cdre, row, "t", to);
        put(cdre, row, "s", std::to_string(seconds) + ".250");
    }
    void add_book_entry(int domain, int user, const char* first, const char* last, const char* number) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", std::to_string(domain));
        if (user) put(adrbook, row, "user", std::to_string(user));
        put(adrbook, row, "first", first);
        put(adrbook, row, "name", last);
        put(adrbook, row, "number", number);
        put(adrbook, row, "display_number", std::string("+") + number);
    }
};

TEST_F(template_loops_test, call_lists_show_the_25_newest_records_newest_first) {
    for (int i = 1; i <= 30; i++)
        add_call(ann, "m", "\"Caller " + std::to_string(i) + "\" <sip:" + std::to_string(100 + i) + "@home.example>",
                 1700000000 + i * 60);
    add_call(ann, "d", "\"Ann\" <sip:40@home.example>", 1700000000, "<sip:200@home.example>");
    add_call(bob, "m", "\"Not yours\" <sip:300@home.example>", 1700000000);
    std::string page = fill("{loop start missed}{ssi var name}={ssi var number};{loop end}");
    std::string expected;
    for (int i = 30; i > 5; i--) expected += "Caller " + std::to_string(i) + "=" + std::to_string(100 + i) + ";";
    EXPECT_EQ(page, expected);
    // No display name: the number is the name; the time in the account's zone.
    EXPECT_EQ(fill("{loop start dialed}{ssi var name}={ssi var number} {ssi var time}{loop end}|{loop start "
                   "received}x{loop end}"),
              "200=200 11/14 22:13|");
}

// A dialled call's From is the extension itself: the list names the party
// called; the other lists name the caller.
TEST_F(template_loops_test, call_lists_name_the_other_party) {
    add_call(ann, "d", "\"Ann\" <sip:40@home.example>", 1700000000, "\"Shop\" <sip:0301234@home.example>");
    add_call(ann, "r", "\"Bob\" <sip:41@home.example>", 1700000060, "\"Ann\" <sip:40@home.example>");
    add_call(ann, "m", "<sip:0309999@home.example>", 1700000120, "\"Ann\" <sip:40@home.example>");
    EXPECT_EQ(fill("{loop start dialed}{ssi var name}={ssi var number}{loop end}|{loop start received}{ssi var "
                   "name}={ssi var number}{loop end}|{loop start missed}{ssi var name}={ssi var number}{loop end}"),
              "Shop=0301234|Bob=41|0309999=0309999");
}

TEST_F(template_loops_test, a_script_in_a_display_name_is_escaped) {
    add_call(ann, "m", "\"<script>alert(1)</script>\" <sip:101@home.example>", 1700000000);
    std::string page = fill("{loop start missed}<td>{ssi var name}</td>{loop end}");
    EXPECT_EQ(page, "<td>&#60;script&#62;alert(1)&#60;/script&#62;</td>");
}

TEST_F(template_loops_test, directory_search_by_keypad_digits) {
    add_book_entry(home, 0, "John", "Smith", "100");
    add_book_entry(home, 0, "John", "Smith", "100");  // the same entry once
    add_book_entry(home, 0, "Mary", "Jones", "101");
    add_book_entry(home, 0, "Jo", "Nonumber", "");
    add_book_entry(other, 0, "Joan", "Elsewhere", "900");
    add_book_entry(home, ann, "Joe", "Personal", "200");
    add_book_entry(home, bob, "Jon", "Bobs", "201");
    const std::string loop = "{loop start adrbook}{ssi var name}:{ssi var number}:{ssi var display};{loop end}";
    session().arguments[str("match")] = str("56");
    // 56 matches "Jo..." first names and "Jones" as a last name.
    EXPECT_EQ(fill(loop), "Mary Jones:101:+101;Joe Personal:200:+200;John Smith:100:+100;");
    session().arguments[str("match")] = str();
    EXPECT_EQ(fill(loop), "Bob Builder:41:41;Mary Jones:101:+101;Joe Personal:200:+200;John Smith:100:+100;");
    // Each book stops at the limit (the duplicate counts), then the merged
    // list does.
    EXPECT_EQ(fill("{loop start adrbook 2}{ssi var first_name}/{ssi var last_name};{loop end}"),
              "Bob/Builder;Joe/Personal;");
    put(extensions, ann_row, "adrbook_pref", "personal");
    put(extensions, ann_row, "include_local", "false");
    EXPECT_EQ(fill(loop), "Joe Personal:200:+200;");
    put(extensions, ann_row, "adrbook_pref", "domain");
    EXPECT_EQ(fill(loop), "Mary Jones:101:+101;John Smith:100:+100;");
    // An account that is no extension gets nothing.
    put(users, ann, "type", "acds");
    EXPECT_EQ(fill(loop), "");
}

TEST_F(template_loops_test, keypad_digits_and_unknown_types) {
    EXPECT_EQ(s(directory_keypad_digits(str("John"))), "5646");
    EXPECT_EQ(s(directory_keypad_digits(str("aZ 9_~\x80"))), "2900000");
    EXPECT_EQ(fill("a{loop start nosuch}body{loop end}b"), "ab");
    EXPECT_TRUE(was_logged("3 Unknown loop type nosuch")) << log_text();
    connection->session_id = str();
    EXPECT_EQ(fill("a{loop start missed}body{loop end}b"), "ab");
}

}  // namespace
}  // namespace template_test
