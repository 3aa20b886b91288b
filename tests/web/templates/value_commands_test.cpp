// The value commands and the table references: values put into the page
// escaped, "checked" and "selected" with the attribute cut of a failed
// test, values stored in the session, rows loaded into an edit form, and
// rows of a request refused when they are not the session's.
#include <gtest/gtest.h>

#include "db/table_references.h"
#include "template_fixture.h"

namespace template_test {
namespace {

class value_commands_test : public template_fixture {};

TEST_F(value_commands_test, values_and_marks) {
    http_session& s = bind_session(level_user);
    s.set(str("lang"), "de");
    s.set(str("mode"), "  on and more");
    s.set(str("online"), "online");
    s.set(str("text"), "a<b\nc");
    s.arguments[str("q")] = str("x\"y");
    ctrl_write_setting(setting::log_filename, str("log<1>.txt"));
    struct {
        const char *text, *page;
    } cases[] = {
        {"[{ssi var lang}][{ssi varv lang}][{ssi edit lang}][{ssi edit absent}]", "[de][de][de][]"},
        {"{ssi varh text}|{ssi var text}|{ssi varx text}", "a&#60;b<br>\nc|a&#60;b\nc|a&lt;b\nc"},
        {"{ssi arg q}|{ssi arg nothing}", "x&#34;y|"},
        {"{ssi rvar log_filename}|{ssi rvar LOG_FILENAME}|{ssi rvar no_such_setting}",
         "log&#60;1&#62;.txt|log&#60;1&#62;.txt|"},
        // check without a value: only once an earlier read created the variable.
        {"<i checked=\"{ssi check fresh}\">", "<i>"},
        {"{ssi var fresh}<i checked=\"{ssi check fresh}\">", "<i checked=\"checked\">"},
        {"<i {ssi checkn lang de}>|<i {ssi checkn lang en}>", "<i>|<i checked>"},
        {"<option {ssi sel lang de}>|<option {ssi sel lang en}>", "<option selected>|<option>"},
        {"<option {ssi ssel mode on}>|<option {ssi ssel online on}>", "<option selected>|<option>"},
        {"<option {ssi rsel log_filename log<1>.txt}>|<option {ssi rsel nosuch x}>", "<option selected>|<option>"},
        {"{ssi lang}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
    // Reading by name leaves the entry behind, empty.
    EXPECT_EQ(s.arguments.count("nothing"), 1u);
    EXPECT_TRUE(s.has(str("fresh")));
}

TEST_F(value_commands_test, commands_that_store_values) {
    http_session& s = bind_session(level_user);
    EXPECT_EQ(fill("{ssi set x 1}{ssi set empty}{ssi allow css js  png}"), "");
    EXPECT_EQ(s.get(str("x")), "1");
    EXPECT_TRUE(s.has(str("empty")));
    EXPECT_EQ(s.get(str("allow")), "css js  png");
}

TEST_F(value_commands_test, script_in_a_variable_or_an_argument_is_escaped) {
    http_session& s = bind_session(level_user);
    s.set(str("name"), "<script>alert(1)</script>");
    s.arguments[str("name")] = str("\"><script>alert(2)</script>");
    std::string page = fill("<input value=\"{ssi var name}\"><p>{ssi arg name}</p><p>{ssi varh name}</p>");
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(page.find("\">"), page.find("\"><p>")) << page;
}

class table_reference_test : public template_fixture {
protected:
    int home = 0, other = 0, ann = 0, bob = 0, stranger = 0, home_trunk = 0, other_trunk = 0;

    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home.example");
        other = add_domain("other.example");
        ann = add_account(home, "40");
        bob = add_account(home, "41");
        stranger = add_account(other, "50");
        put(extensions, users.get(ann, "id").to_int(), "first_name", "Ann");
        put(extensions, users.get(bob, "id").to_int(), "first_name", "Bob");
        put(extensions, users.get(stranger, "id").to_int(), "first_name", "Eve");
        home_trunk = trunks.new_row(false);
        put(trunks, home_trunk, "name", "home carrier");
        put(trunks, home_trunk, "domain", std::to_string(home));
        other_trunk = trunks.new_row(false);
        put(trunks, other_trunk, "name", "other carrier");
        put(trunks, other_trunk, "domain", std::to_string(other));
        clear_log();
    }
    std::string read(const http_session& s, const char* reference) {
        return ::s(read_table_reference(s, str(reference)));
    }
    static str number(int n) { return str(n, 0); }
};

TEST_F(table_reference_test, references_of_each_level) {
    http_session& s = bind_session(level_domain, home, ann);
    int bob_row = users.get(bob, "id").to_int(), eve_row = users.get(stranger, "id").to_int();
    s.set(str("trunk"), number(home_trunk));
    s.set(str("ext"), number(bob_row));
    s.set(str("foreign_trunk"), number(other_trunk));
    s.set(str("foreign_ext"), number(eve_row));
    // Rows that name their owner through another row: a dial plan's entry,
    // an account's message.
    int home_plan = dial_plan.new_row(false), other_plan = dial_plan.new_row(false);
    put(dial_plan, home_plan, "domain", std::to_string(home));
    put(dial_plan, other_plan, "domain", std::to_string(other));
    for (int plan : {home_plan, other_plan}) {
        int entry = dial_plan_entry.new_row(false);
        put(dial_plan_entry, entry, "id", std::to_string(plan));
        put(dial_plan_entry, entry, "pattern", "plan " + std::to_string(plan));
        s.set(plan == home_plan ? str("entry") : str("foreign_entry"), number(entry));
    }
    int message = messages.new_row(false);
    put(messages, message, "user", std::to_string(ann));
    put(messages, message, "filename", "ann.wav");
    s.set(str("message"), number(message));
    std::string home_pattern = "plan " + std::to_string(home_plan);
    struct {
        int level;
        const char *reference, *value;
    } cases[] = {
        {level_domain, "trunks:name:trunk", "home carrier"},
        {level_domain, "trunks::name::trunk", "home carrier"},
        {level_domain, "trunks:name:absent", ""},
        {level_domain, "nosuch:name:trunk", ""},
        {level_domain, "extensions:first_name:ext", "Bob"},
        // The account's own record, whatever table the reference names.
        {level_user, "extensions:first_name", "Ann"},
        {level_user, "anything:first_name", "Ann"},
        {level_user, "extensions:no_column", ""},
        // Rows of another domain, or (for a user) of another account.
        {level_domain, "trunks:name:foreign_trunk", ""},
        {level_domain, "extensions:first_name:foreign_ext", ""},
        {level_user, "extensions:first_name:ext", ""},
        {level_user, "trunks:name:trunk", ""},
        {level_administrator, "extensions:first_name:foreign_ext", "Eve"},
        {level_login, "extensions:first_name", ""},
        {level_domain, "dial_plan_entry:pattern:entry", home_pattern.c_str()},
        {level_domain, "dial_plan_entry:pattern:foreign_entry", ""},
        {level_user, "messages:filename:message", "ann.wav"},
        {level_domain, "messages:filename:message", "ann.wav"},
    };
    for (const auto& c : cases) {
        s.level = c.level;
        EXPECT_EQ(read(s, c.reference), c.value) << c.level << " " << c.reference;
    }
    EXPECT_EQ(count_logged("is not for the session"), 4) << log_text();
    s.level = level_domain;
    EXPECT_EQ(fill("<option {ssi dbsel trunks:name:trunk home}>|<option {ssi dbsel trunks:name:foreign_trunk other}>"),
              "<option>|<option>");
}

TEST_F(table_reference_test, load_copies_a_row_the_session_may_see) {
    http_session& s = bind_session(level_domain, home, ann);
    int bob_row = users.get(bob, "id").to_int(), eve_row = users.get(stranger, "id").to_int();
    put(extensions, bob_row, "display_name", "Builder");
    put(extensions, bob_row, "web_pass", "secret");
    s.set(str("ext"), number(bob_row));
    fill("{ssi load extensions ext first_name last=display_name\r\n  web_pass }");
    EXPECT_EQ(s.get(str("first_name")), "Bob");
    EXPECT_EQ(s.get(str("last")), "Builder");
    EXPECT_EQ(s.get(str("web_pass")), "secret");
    // A console does not get the credential columns.
    s.level = level_console;
    s.set(str("id"), number(bob));
    fill("{ssi load extensions ext web_pass}");
    EXPECT_EQ(s.get(str("web_pass")), "");

    // A row of another domain leaves the variables as they were.
    s.level = level_domain;
    s.set(str("ext"), number(eve_row));
    fill("{ssi load extensions ext first_name}");
    EXPECT_EQ(s.get(str("first_name")), "Bob");

    fill("{ssi load extensions unset first_name}{ssi load nosuch ext x}");
    EXPECT_TRUE(s.has(str("unset")));
    EXPECT_TRUE(was_logged("0 load: Index unset not set, check {ssi load extensions} in page.htm")) << log_text();
    EXPECT_TRUE(was_logged("0 load: Table nosuch not found, file page.htm")) << log_text();

    // The settings hold the passwords: loaded for the administrator only.
    fill("{ssi load admin}");
    EXPECT_FALSE(s.has(str("pw_pass")));
    s.level = level_administrator;
    fill("{ssi load admin}");
    EXPECT_TRUE(s.has(str("pw_pass")));
}

// Users and consoles read their own domain's row (the feature-code pages),
// never its passwords and never another domain's row.
TEST_F(table_reference_test, users_and_consoles_load_their_domains_codes) {
    put(domains, home, "code_park", "*85");
    put(domains, home, "prov_pass", "phone-secret");
    put(domains, other, "code_park", "*99");
    for (int level : {level_user, level_console}) {
        http_session& s = bind_session(level, home, bob);
        s.set(str("code"), str());
        s.set(str("pass"), str());
        s.set(str("domain"), number(home));
        fill("{ssi load domains domain code=code_park pass=prov_pass}");
        EXPECT_EQ(s.get(str("code")), "*85") << level;
        EXPECT_EQ(s.get(str("pass")), "") << level;
        s.set(str("code"), str());
        s.set(str("elsewhere"), number(other));
        fill("{ssi load domains elsewhere code=code_park}");
        EXPECT_EQ(s.get(str("code")), "") << level;
    }
}

}  // namespace
}  // namespace template_test
