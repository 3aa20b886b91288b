// The selection list commands: languages, music on hold and ring-back
// files of the session's domain, service flags, greetings, the account
// tables and a table's columns, and the rows of the access list; names
// from tables are escaped.
#include <gtest/gtest.h>

#include "template_fixture.h"
#include "web/templates/access_list_rows.h"

namespace template_test {
namespace {

class selection_commands_test : public template_fixture {
protected:
    static std::string start(const char* name) {
        return std::string("<select id=\"") + name + "\" name=\"" + name + "\" class=\"cCombo\">\r\n";
    }
    static std::string option(int value, bool selected, const std::string& label) {
        return "<option value=\"" + std::to_string(value) + "\"" + (selected ? " selected=\"selected\"" : "") + ">" +
               label + "</option>\r\n";
    }
};

TEST_F(selection_commands_test, languages) {
    load_dictionary_text(
        str("area\titem\ten\tde\npage.htm\ten\tEnglish\tEnglisch\n\tde\tGerman\tDeutsch\n"
            "\tpick\tChoose\tWählen\n"));
    http_session& s = bind_session(level_user, 1);
    ctrl_write_setting(setting::languages_web, str("en de  x<y"));
    EXPECT_EQ(fill("{ssi list_languages lang languages_web pick}"),
              start("lang") + "<option value=\"\" selected=\"selected\">Choose</option>\r\n" +
                  "<option value=\"en\">English</option>\r\n<option value=\"de\">German</option>\r\n"
                  "<option value=\"x&#60;y\"></option>\r\n</select>\r\n");
    s.set(str("lang"), "de");
    EXPECT_EQ(fill("{ssi list_languages lang no_such_setting}"), start("lang") + "</select>\r\n");
    EXPECT_EQ(fill("{ssi list_languages lang languages_web}"),
              start("lang") +
                  "<option value=\"en\">English</option>\r\n<option value=\"de\" selected=\"selected\">"
                  "German</option>\r\n<option value=\"x&#60;y\"></option>\r\n</select>\r\n");
}

TEST_F(selection_commands_test, music_on_hold_and_ring_back_of_the_domain) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tdefault\tDefault\tStandard\n"));
    int home = add_domain("home.example");
    int other = add_domain("other.example");
    http_session& s = bind_session(level_domain, home);
    struct {
        const char* name;
        int domain;
        const char* atype;
    } rows[] = {{"Jazz <live>", 0, "true"}, {"Own", home, "yes"}, {"Foreign", other, "true"}, {"Shared", 0, ""}};
    for (const auto& r : rows) {
        for (db_table* t : {&mohs, &audiofiles}) {
            int row = t->new_row(false);
            put(*t, row, "name", r.name);
            put(*t, row, "domain", r.domain ? std::to_string(r.domain) : "");
            put(*t, row, "atype", r.atype);
        }
    }
    ctrl_write_setting(setting::timezone, str("2"));
    EXPECT_EQ(fill("{ssi list_moh timezone moh default}"),
              start("moh") + "<option value=\"\">Default</option>\r\n" + option(1, false, "Jazz &#60;live&#62;") +
                  option(2, true, "Own") + option(4, false, "Shared") + "</select>\r\n");
    EXPECT_EQ(fill("{ssi list_ringback timezone}"),
              start("timezone") + option(1, false, "Jazz &#60;live&#62;") + "</select>\r\n");
    // A setting that is not a number, or a reference that reads nothing,
    // marks the empty choice.
    for (const char* source : {"timezone", "domains:moh:dom"}) {
        ctrl_write_setting(setting::timezone, str("GMT"));
        std::string page = fill(std::string("{ssi list_moh ") + source + " moh default}");
        EXPECT_NE(page.find("<option value=\"\" selected=\"selected\">"), std::string::npos) << page;
        EXPECT_EQ(page.find("selected="), page.rfind("selected=")) << page;
    }
    // The row that a session variable names, through a table reference.
    s.set(str("dom"), str(home, 0));
    put(domains, home, "moh", "4");
    EXPECT_EQ(fill("{ssi list_moh domains:moh:dom}"),
              start("domains:moh:dom") + option(1, false, "Jazz &#60;live&#62;") + option(2, false, "Own") +
                  option(4, true, "Shared") + "</select>\r\n");
}

TEST_F(selection_commands_test, service_flags) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tnone\tNone\tKeine\n\tspecify\tOther\tAndere\n"));
    int home = add_domain("home.example");
    int ann = add_account(home, "40");
    int night = add_account(home, "70", "srvflags");
    int lunch = add_account(home, "71", "srvflags");
    add_account(add_domain("other.example"), "72", "srvflags");
    put(srvflags, users.get(night, "id").to_int(), "display", "Night <service>");
    put(srvflags, users.get(lunch, "id").to_int(), "display", "Lunch");
    bind_session(level_user, home, ann);
    int row = users.get(ann, "id").to_int();
    std::string head =
        "<select id=\"cell_night\" name=\"cell_night\" onChange=\"changed(this);\" class=\"cCombo\">\r\n"
        "<option value=\"\">None</option>\r\n";
    put(extensions, row, "cell_night", std::to_string(lunch));
    EXPECT_EQ(fill("{ssi list_flags cell_night none specify changed}"),
              head + "<option value=\"specify\">Other</option>\r\n" + option(night, false, "Night &#60;service&#62;") +
                  option(lunch, true, "Lunch") + "</select>\r\n");
    put(extensions, row, "cell_night", "specify");
    EXPECT_EQ(fill("{ssi list_flags cell_night none specify changed}"),
              head + "<option value=\"specify\" selected=\"selected\">Other</option>\r\n" +
                  option(night, false, "Night &#60;service&#62;") + option(lunch, false, "Lunch") + "</select>\r\n");
}

TEST_F(selection_commands_test, greetings) {
    load_dictionary_text(
        str("area\titem\ten\tde\npage.htm\tgreet\tGreeting\tAnsage\n\tname\tName\tName\n"
            "\tanonymous\tAnonymous\tAnonym\n"));
    int home = add_domain("home.example");
    int ann = add_account(home, "40");
    int row = users.get(ann, "id").to_int();
    bind_session(level_user, home, ann);
    put(extensions, row, "personal_greetings", "3 1 12 3");
    struct {
        const char *personal, *name_use;
        int current;
    } cases[] = {{"greet-3", "", 3}, {"greet-12", "", 12}, {"", "", 9}, {"", "true", 0}, {"greet-x", "true", 0}};
    for (const auto& c : cases) {
        put(extensions, row, "personal", c.personal);
        put(extensions, row, "name_use", c.name_use);
        std::string page = start("greeting");
        for (int g : {1, 12, 3}) page += option(g, c.current == g, "Greeting " + std::to_string(g));
        page += option(0, c.current == 0, "Name") + option(9, c.current == 9, "Anonymous") + "</select>\r\n";
        EXPECT_EQ(fill("{ssi list_greetings greeting}"), page) << c.personal;
    }
}

TEST_F(selection_commands_test, tables_and_columns) {
    bind_session(level_domain, 1);
    EXPECT_EQ(fill("{ssi list_tables}"),
              "<option value=>Please select an account</option>\r\n<option value=extensions>extensions</option>\r\n"
              "<option value=acds>acds</option>\r\n<option value=attendants>attendants</option>\r\n"
              "<option value=hunts>hunts</option>\r\n<option value=hoots>hoots</option>\r\n"
              "<option value=conferences>conferences</option>\r\n<option value=orbits>orbits</option>\r\n"
              "<option value=ivrnodes>ivrnodes</option>\r\n");
    std::string columns = fill("{ssi list_columns mohs}");
    EXPECT_EQ(columns.rfind("\\x3cselect id=\\x22col_names\\x22", 0), 0u) << columns;
    EXPECT_NE(columns.find("\\x3coption value=\\x22name\\x22\\x3ename\\x3c/option\\x3e\\x0d\\x0a"), std::string::npos)
        << columns;
    EXPECT_EQ(columns.find_first_of("<>\"\r\n"), std::string::npos) << columns;
    EXPECT_EQ(fill("{ssi list_columns no_table}"), "");
}

TEST_F(selection_commands_test, access_list_rows) {
    load_dictionary_text(str("area\titem\ten\tde\naccess.htm\tblack\tBlocked\tGesperrt\n\twhite\tAllowed\tErlaubt\n"));
    ctrl_write_setting(setting::blacklist_expires, str("3600"));
    ctrl_write_setting(setting::timezone, str("GMT"));
    struct {
        const char *adr, *mask, *type, *reason, *comment, *expires;
    } rows[] = {
        {"10.0.0.0", "24", "black", "too many failures", "", "1700000000"},
        {"10.0.0.0", "8", "white", "<script>", "office & lab", ""},
        {"2001:db8::", "128", "black", "", "", ""},
        {"10.0.0.0", "24", "black", "", "", ""},  // replaces the first entry
    };
    int last = 0;
    for (const auto& r : rows) {
        last = accesslist.new_row(false);
        put(accesslist, last, "adr", r.adr);
        put(accesslist, last, "mask", r.mask);
        put(accesslist, last, "type", r.type);
        put(accesslist, last, "reason", r.reason);
        put(accesslist, last, "comment", r.comment);
        put(accesslist, last, "expires", r.expires);
    }
    auto row = [](const char* cells, int id) {
        return std::string("<tr>") + cells + "<td><a href=\"access.htm?da=" + std::to_string(id) +
               "\"><img src=\"img/delete.gif\"></a></td></tr>\r\n";
    };
    std::string expected = row("<td>10.0.0.0/8</td><td>Allowed [office &#38; lab]</td><td>-</td>", last - 2) +
                           row("<td>2001:db8::/128</td><td>Blocked</td><td>-</td>", last - 1) +
                           row("<td>10.0.0.0/24</td><td>Blocked</td><td>-</td>", last);
    EXPECT_EQ(s(access_list_rows(str("access.htm"), str("en"))), expected);
    put(accesslist, last, "expires", "1700000000");
    put(accesslist, last, "reason", "<x>");
    EXPECT_NE(s(access_list_rows(str("access.htm"), str("en")))
                  .find("<td>10.0.0.0/24</td><td>Blocked (&#60;x&#62;)</td><td>2023/11/14 23:13:20</td>"),
              std::string::npos);
    // The command: the session's language, and for the system administrator only.
    http_session& s = bind_session(level_administrator);
    s.set(str("langsel"), "de");
    EXPECT_NE(fill("{ssi list_access}", "access.htm").find("Erlaubt [office"), std::string::npos);
    s.level = level_domain;
    EXPECT_EQ(fill("{ssi list_access}", "access.htm"), "");
}

}  // namespace
}  // namespace template_test
