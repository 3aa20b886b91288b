// The table and file commands: certificate rows, provisioning parameters
// grouped by vendor, the account list as CSV text, and a file of the root
// as base64 for the administrator; table texts are escaped.
#include <gtest/gtest.h>

#include "template_fixture.h"
#include "tests/waiting_thread.h"
#include "web/actions/account_csv.h"

namespace template_test {
namespace {

class table_commands_test : public template_fixture {};

TEST_F(table_commands_test, certificates) {
    bind_session(level_administrator);
    EXPECT_EQ(fill("{ssi list_certs odd}"), "");
    int row = 0;
    for (int i = 0; i < 7; i++) {
        row = certificates.new_row(false);
        put(certificates, row, "type", "none");
    }
    for (int i = certificates.first_row(); i != row; i = certificates.first_row()) certificates.delete_row(i);
    put(certificates, row, "subject", "CN=<evil>");
    put(certificates, row, "type", "trusted");
    std::string n = std::to_string(row);
    EXPECT_EQ(fill("{ssi list_certs odd}", "certs.htm"),
              "<tr class=\"odd\"><td>CN=&#60;evil&#62;</td><td>trusted</td><td><a href=\"certs.htm?deletecert=" + n +
                  "\"><img src=\"img/delete.gif\" /></a><a href=\"certificate.cert?id=" + n +
                  "\"><img src=\"img/record.gif\" /></a></td></tr>\r\n");
}

TEST_F(table_commands_test, provisioning_parameters_by_vendor) {
    http_session& s = bind_session(level_administrator);
    struct {
        const char *vendor, *name, *display, *value, *active;
    } rows[] = {
        {"B", "b_url", "URL", "http://b", ""}, {"A", "a_pass", "Pass<word>", "x\"y", "true"},
        {"", "any", "Any", "1", ""},           {"A", "off", "Off", "0", "false"},
        {"A", "a<b", "Second", "2", ""},
    };
    for (const auto& r : rows) {
        int row = pnp_parms.new_row(false);
        put(pnp_parms, row, "vendor", r.vendor);
        put(pnp_parms, row, "name", r.name);
        put(pnp_parms, row, "display", r.display);
        put(pnp_parms, row, "value", r.value);
        put(pnp_parms, row, "active", r.active);
    }
    auto parameter = [](const char* display, const char* name, const char* value) {
        return std::string("<tr><td class=\"lbl\">") + display + ":</td><td><input name=\"" + name + "\" id=\"" + name +
               "\" type=\"text\" value=\"" + value + "\" class=\"cText500\" /></td></tr>\r\n";
    };
    auto heading = [](const char* vendor) { return std::string("<tr><td class=\"hd\">") + vendor + "</td></tr>\r\n"; };
    EXPECT_EQ(fill("{ssi pnp_parms lbl hd}"), heading("") + parameter("Any", "any", "1") + heading("A") +
                                                  parameter("Pass&#60;word&#62;", "a_pass", "x&#34;y") +
                                                  parameter("Second", "a&#60;b", "2") + heading("B") +
                                                  parameter("URL", "b_url", "http://b"));
    // What phones are given is the system administrator's to see.
    s.level = level_domain;
    EXPECT_EQ(fill("{ssi pnp_parms lbl hd}"), "");
}

TEST_F(table_commands_test, account_list_as_csv) {
    load_dictionary_text(str("area\titem\ten\tde\ntypes\text\tExtension\tNebenstelle\n\tacd\tAgent <group>\tGruppe\n"));
    int home = add_domain("home.example");
    int desk = add_account(home, "201");
    add_account(home, "30", "acds");
    add_account(home, "=cmd", "hunts");
    add_account(add_domain("other.example"), "999");
    put(extensions, users.get(desk, "id").to_int(), "mac", "0a0b0c0d0e0f");
    put(users, desk, "epid", "1234567890");
    http_session& s = bind_session(level_domain, home);
    std::string expected =
        "30;;Agent <group>;\"\";\"\"\r\n201;201;Extension;\"0a0b0c0d0e0f\";\"1234567890\"\r\n"
        "'=cmd;;;\"\";\"\"\r\n";
    // The second triple lacks its second word: only the first counts.
    EXPECT_EQ(fill("{ssi list_users types extensions x ext acds}", "dom_userlist.csv"),
              "30;;;\"\";\"\"\r\n201;201;Extension;\"0a0b0c0d0e0f\";\"1234567890\"\r\n'=cmd;;;\"\";\"\"\r\n");
    EXPECT_EQ(fill("{ssi list_users types extensions x ext acds y acd}", "dom_userlist.csv"), expected);
    // In a page the text is escaped.
    EXPECT_NE(fill("{ssi list_users types acds y acd}", "users.htm").find("Agent &#60;group&#62;"), std::string::npos);
    s.level = level_user;
    EXPECT_EQ(fill("{ssi list_users types acds y acd}", "dom_userlist.csv"), "");
    // A thread waiting for the lock gets it between the rows; the account it
    // removed is left out.
    s.level = level_domain;
    int group = users.find("domain", str(home, 0), "type", str("acds"));
    std::string without = with_waiting_change([&] { users.delete_row(group); },
                                              [&] { return fill("{ssi list_users types}", "dom_userlist.csv"); });
    EXPECT_EQ(without, "201;201;;\"0a0b0c0d0e0f\";\"1234567890\"\r\n'=cmd;;;\"\";\"\"\r\n");
}

TEST_F(table_commands_test, csv_cells) {
    struct {
        const char *cell, *written;
    } cases[] = {
        {"plain", "plain"},        {"a;b", "\"a;b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"+4930123", "+4930123"},  {"-12", "-12"},        {"+1-2", "'+1-2"},
        {"@SUM(A1)", "'@SUM(A1)"}, {"=1;2", "\"'=1;2\""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(csv_quote(str(c.cell))), c.written) << c.cell;
}

TEST_F(table_commands_test, file_as_base64_for_the_administrator) {
    put_file("three.bin", "abc");
    put_file("sub/file.txt", "hello");
    http_session& s = bind_session(level_administrator);
    struct {
        int level;
        const char *command, *page;
    } cases[] = {
        {level_administrator, "{ssi loadfile three.bin}", "YWJj"},
        {level_administrator, "{ssi loadfile sub/file.txt}", "aGVsbG8="},
        {level_administrator, "{ssi loadfile missing.bin}", ""},
        {level_administrator, "{ssi loadfile ../three.bin}", ""},
        {level_administrator, "{ssi loadfile /etc/passwd}", ""},
        {level_administrator, "{ssi loadfile sub/../three.bin}", ""},
        {level_domain, "{ssi loadfile three.bin}", ""},
    };
    for (const auto& c : cases) {
        s.level = c.level;
        EXPECT_EQ(fill(c.command), c.page) << c.command;
    }
}

TEST_F(table_commands_test, lists_not_built_yet_append_nothing) {
    bind_session(level_administrator);
    EXPECT_EQ(fill("{ssi moh_list extra}{ssi audio_list}{ssi list_conferences moderator}"), "");
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

}  // namespace
}  // namespace template_test
