// The generators behind the template commands: export cells that a
// spreadsheet cannot run as formulas, the trunk password that never leaves
// the table, the button editor that reads and never writes, the table
// viewer and the password and PIN marks.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/csv_cells.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "web/pages/account_lists.h"
#include "web/pages/active_calls.h"
#include "web/pages/button_pages.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/page_rows.h"
#include "web/pages/password_strength.h"
#include "web/pages/status_lists.h"
#include "web/pages/trunk_pages.h"
#include "webfiles/dictionary.h"

namespace {

using namespace db_test;

class page_generators : public root_fixture_on<logging_test> {};

TEST(csv_cells, export_cells) {
    struct {
        const char *value, *cell;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"=1+2", "'=1+2"},
        {"+4930*", "'+4930*"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=HYPERLINK(\"x\";1)", "\"'=HYPERLINK(\"\"x\"\";1)\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"1=2", "1=2"},
        // A sign alone is no formula: the dial plan's trunk values "-" and "+".
        {"-", "-"},
        {"+", "+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(csv_cell(str(c.value), ';')), c.cell) << c.value;
        // The import gets the value back from the unquoted field.
        str field = csv_cell(str(c.value), ',');
        if (field.at(0) != '"') {
            EXPECT_EQ(s(csv_cell_value(field)), c.value) << c.value;
        }
    }
    EXPECT_EQ(s(csv_cell(str("+4930"), ';', false)), "+4930");
}

TEST_F(page_generators, trunk_password_never_leaves_the_table) {
    int home = add_domain("home.example"), other = add_domain("other.example");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    put(trunks, trunk, "domain", std::to_string(home));
    put(trunks, trunk, "reg_user", "4930123");
    put(trunks, trunk, "reg_pass", "s3cret\"pw");
    int bare = trunks.new_row(false);
    put(trunks, bare, "name", "bare");
    put(trunks, bare, "domain", std::to_string(home));

    http_session admin;
    admin.level = level_administrator;
    load_trunk_into_session(admin, str(trunk, 0));
    EXPECT_EQ(s(admin.get(str("tname"))), "carrier");
    EXPECT_EQ(s(admin.get(str("reg_user"))), "4930123");
    EXPECT_EQ(s(admin.get(str("reg_pass"))), "********");
    load_trunk_into_session(admin, str(bare, 0));
    EXPECT_EQ(s(admin.get(str("reg_pass"))), "") << "no password stored: nothing to keep";

    // A domain session loads its own trunks only.
    http_session stranger;
    stranger.level = level_domain;
    stranger.set(str("domain"), str(other, 0));
    load_trunk_into_session(stranger, str(trunk, 0));
    EXPECT_FALSE(stranger.has(str("tname")));
    EXPECT_FALSE(stranger.has(str("trunk")));
    http_session user;
    user.level = level_user;
    user.set(str("domain"), str(home, 0));
    load_trunk_into_session(user, str(trunk, 0));
    EXPECT_FALSE(user.has(str("tname"))) << "a user's session loads no trunk";
    http_session own;
    own.level = level_domain;
    own.set(str("domain"), str(home, 0));
    load_trunk_into_session(own, str(trunk, 0));
    EXPECT_EQ(s(own.get(str("reg_pass"))), "********");

    std::string text = s(trunk_text_export(trunk));
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("# Trunk " + std::to_string(trunk) + " in domain home.example\r\nName: carrier\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\r\nRegPass: ********\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nRegUser: 4930123\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nColines: \r\nDialogPermission: \r\n"), std::string::npos);
    EXPECT_EQ(s(trunk_text_export(999)), "");
}

TEST_F(page_generators, trunk_lists) {
    int home = add_domain("home.example"), other = add_domain("other.example");
    put(domains, home, "hyper_link", "false");
    struct {
        int domain;
        const char *name, *type, *dis, *status, *minor, *account;
    } rows[] = {
        {home, "b&b <gw>", "gateway", "", "", "", "<img src=x onerror=alert(1)>"},
        {home, "a carrier", "register", "", "200 OK", "", "4930"},
        {home, "old", "register", "true", "", "", ""},
        {other, "a carrier", "register", "", "408 Timeout", "7", ""},
    };
    std::vector<int> ids;
    for (const auto& r : rows) {
        int t = trunks.new_row(false);
        put(trunks, t, "domain", std::to_string(r.domain));
        put(trunks, t, "name", r.name);
        put(trunks, t, "type", r.type);
        put(trunks, t, "dis", r.dis);
        put(trunks, t, "status", r.status);
        put(trunks, t, "minor", r.minor);
        put(trunks, t, "reg_account", r.account);
        ids.push_back(t);
    }
    http_session admin;
    admin.level = level_administrator;
    std::string list = s(html_trunk_list(admin, home, str("trunks.htm"), str("edit.htm"), true));
    std::string id0 = std::to_string(ids[0]), id1 = std::to_string(ids[1]), id2 = std::to_string(ids[2]);
    // Name order, the escaped name with its id; the disabled trunk struck
    // through and, with hyper_link "false", not linked.
    size_t a = list.find("a carrier (" + id1 + ")"), b = list.find("b&#38;b &#60;gw&#62; (" + id0 + ")"),
           old = list.find("<td class=\"name\"><strike>old (" + id2 + ")</strike></td>");
    EXPECT_LT(a, b) << list;
    EXPECT_LT(b, old) << list;
    EXPECT_NE(list.find("<a href=\"edit.htm?trunk=" + id1 + "\">a carrier (" + id1 + ")</a>"), std::string::npos);
    EXPECT_NE(list.find("<td><input type=\"checkbox\" name=register_" + id1 + " id=" + id1 + "/></td>"),
              std::string::npos);
    EXPECT_NE(
        list.find("<td status=\"status\">200 OK</td><td class=\"action\" align=center><a href=\"trunks.htm?trunkreg=" +
                  id1 + "\">REGISTER</a></td>"),
        std::string::npos)
        << list;
    // Each row ends with the trunk's delete link, which asks first.
    EXPECT_NE(list.find("<td class=\"delete\"><a href=\"trunks.htm?trunkdel=" + id0 +
                        "\" onclick=\"return confirm_delete()\">Delete</a></td>"),
              std::string::npos)
        << list;
    EXPECT_EQ(s(html_trunk_list(admin, home, str("trunks.htm"), str("edit.htm"), false)).find("trunkdel="),
              std::string::npos)
        << "no delete link without the right to manage trunks";
    EXPECT_NE(list.find("<td status=\"status\">Disabled</td>"), std::string::npos);
    EXPECT_NE(list.find("<td status=\"status\">Enabled</td>"), std::string::npos);
    EXPECT_EQ(list.find("<img"), std::string::npos) << "stored texts are escaped";
    EXPECT_EQ(list.find("408"), std::string::npos) << "another domain's trunk";
    EXPECT_EQ(s(html_trunk_list(admin, home, str("trunks.htm"), str("edit.htm"), false)).find("<a href=\"edit"),
              std::string::npos);

    // Every domain's, one row per name: the higher id.
    std::string all = s(html_all_trunks(admin, str("t.htm"), str("edit.htm"), true));
    EXPECT_NE(all.find("408 Timeout (7)"), std::string::npos) << all;
    EXPECT_EQ(all.find("200 OK"), std::string::npos) << all;
    EXPECT_NE(all.find("<td><strike>old (" + id2 + ")</strike></td>"), std::string::npos) << all;
}

TEST_F(page_generators, domain_list) {
    int home = add_domain("home.example");
    int alias = domain_alias.new_row(false);
    put(domain_alias, alias, "domain", std::to_string(home));
    put(domain_alias, alias, "name", "a<b>.example");
    int orphan = domain_alias.new_row(false);
    put(domain_alias, orphan, "domain", "99");
    put(domain_alias, orphan, "name", "z.example");
    int ann = add_account(home, "40");
    add_account(home, "41");
    add_registration(ann, ann, "", "c1", expiry_hex(600));
    std::string list = s(html_domain_list(str("p.htm"), str("go.htm"), str("edit.htm")));
    std::string row_start =
        "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" onMouseOut=\"this.className='normal'\">";
    std::string home_link = "<td><a href=\"go.htm?gotodomain=" + std::to_string(home) + "\">home.example</a></td>";
    EXPECT_EQ(list, row_start + "<td><input type=\"checkbox\" name=domain_" + std::to_string(alias) +
                        " /></td><td>a&#60;b&#62;.example</td>" + home_link +
                        "<td>2</td><td>1</td><td align=center><a href=\"edit.htm?domainedit=" + std::to_string(alias) +
                        "\"><img src=\"img/edit.gif\"></a></td></tr>\r\n" + row_start +
                        "<td><input type=\"checkbox\" name=domain_1 /></td><td>home.example</td>" + home_link +
                        "<td>2</td><td>1</td><td align=center><a href=\"edit.htm?domainedit=1\"><img "
                        "src=\"img/edit.gif\"></a></td></tr>\r\n" +
                        row_start + "<td><input type=\"checkbox\" name=domain_" + std::to_string(orphan) +
                        " /></td><td>z.example</td><td><a href=\"go.htm?gotodomain=99\"></a></td><td>0</td><td>0</td>"
                        "<td align=center><a href=\"edit.htm?domainedit=" +
                        std::to_string(orphan) + "\"><img src=\"img/edit.gif\"></a></td></tr>\r\n" +
                        s(html_domain_totals(1, 2, 1)));
    EXPECT_EQ(s(html_domain_totals(1, 2, 1)),
              "<tr class=\"cText\"><td>&nbsp;</td><td class=\"cStatusText\"></td>"
              "<td class=\"cStatusText\">1</td><td class=\"cStatusText\">2</td><td class=\"cStatusText\">1</td>"
              "<td>&nbsp;</td><td>&nbsp;</td></tr>");
    // Only the primary names while aliases are hidden.
    ctrl_write_setting(setting::hide_dom_alias, str("true"));
    list = s(html_domain_list(str("p.htm"), str("go.htm"), str("edit.htm")));
    EXPECT_EQ(list.find("a&#60;b"), std::string::npos);
    EXPECT_EQ(list.find("z.example"), std::string::npos);
    EXPECT_NE(list.find("<td>home.example</td>"), std::string::npos);
}

TEST_F(page_generators, dial_plan_export) {
    int home = add_domain("home.example");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "domain", std::to_string(home));
    struct {
        const char *preference, *trunk, *pattern, *replacement;
    } entries[] = {
        {"100", "carrier", "+49*", "*"},
        {"20", "-", "=cmd|' /C calc'!A0", "1;2"},
        {"100", "deleted", "@x", "-1"},
    };
    for (const auto& e : entries) {
        int row = dial_plan_entry.new_row(false);
        put(dial_plan_entry, row, "id", std::to_string(plan));
        put(dial_plan_entry, row, "preference", e.preference);
        std::string t = e.trunk;
        put(dial_plan_entry, row, "trunk", t == "carrier" ? std::to_string(trunk) : t == "deleted" ? "77" : t);
        put(dial_plan_entry, row, "pattern", e.pattern);
        put(dial_plan_entry, row, "replacement", e.replacement);
        put(dial_plan_entry, row, "dis", "false");
    }
    // Ordered by preference, each LF written for a script string.
    EXPECT_EQ(s(dial_plan_csv(home, str(plan, 0))),
              "20;-;;\\x27=cmd|\\x27 /C calc\\x27!A0;\\x221;2\\x22;;false\\x0a"
              "100;carrier;;\\x27+49*;*;;false\\x0a"
              "100;;;\\x27@x;\\x27-1;;false\\x0a");
    EXPECT_EQ(s(dial_plan_csv(home, str("999"))), "");
}

TEST_F(page_generators, dial_plan_editor) {
    int home = add_domain("home.example"), other = add_domain("other.example");
    int carrier = trunks.new_row(false);
    put(trunks, carrier, "name", "carrier");
    put(trunks, carrier, "domain", std::to_string(home));
    int inbound = trunks.new_row(false);
    put(trunks, inbound, "name", "inbound");
    put(trunks, inbound, "domain", std::to_string(home));
    put(trunks, inbound, "dir", "i");
    int shared = trunks.new_row(false);
    put(trunks, shared, "name", "shared");
    put(trunks, shared, "domain", std::to_string(other));
    put(trunks, shared, "global", "true");
    int night = add_account(home, "900", "srvflags");
    put(srvflags, users.get(night, "id").to_int(), "display", "Night");
    int plan = dial_plan.new_row(false);
    struct {
        const char *preference, *trunk, *pattern, *cmc, *dis;
    } entries[] = {
        {"100", "carrier", "\"><b>", "c", "false"}, {"20", "inbound", "0*", "", "true"}, {"100", "*", "1", "p", ""}};
    std::vector<int> rows;
    for (const auto& e : entries) {
        int row = dial_plan_entry.new_row(false);
        put(dial_plan_entry, row, "id", std::to_string(plan));
        put(dial_plan_entry, row, "preference", e.preference);
        std::string trunk = e.trunk;
        put(dial_plan_entry, row, "trunk",
            trunk == "carrier"   ? std::to_string(carrier)
            : trunk == "inbound" ? std::to_string(inbound)
                                 : trunk);
        put(dial_plan_entry, row, "pattern", e.pattern);
        put(dial_plan_entry, row, "cmc", e.cmc);
        put(dial_plan_entry, row, "dis", e.dis);
        rows.push_back(row);
    }
    std::string page =
        s(html_dial_plan_editor(home, str(plan, 0), str("Minus"), str("Plus"), str("Any"), str("None"), str("dp.htm")));
    // The new entry, then 20, 100 (first row), 100 (third row).
    size_t fresh = page.find("name=dpz0 value=0>"), second = page.find("name=dpz2 value=" + std::to_string(rows[1])),
           first = page.find("name=dpz1 value=" + std::to_string(rows[0])),
           third = page.find("name=dpz3 value=" + std::to_string(rows[2]));
    EXPECT_LT(fresh, second) << page;
    EXPECT_LT(second, first);
    EXPECT_LT(first, third);
    EXPECT_NE(page.find("<input name=\"dpa0\" value=\"100\" style=\"width:50px;\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<input name=\"dpc1\" value=\"&#34;&#62;&#60;b&#62;\">"), std::string::npos) << "escaped";
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The usable trunks, the three signs, and the inbound trunk as the none
    // label, selected.
    EXPECT_NE(page.find("<option value=\"" + std::to_string(carrier) + "\" selected=\"selected\">carrier</option>"),
              std::string::npos);
    EXPECT_NE(page.find("<option value=\"" + std::to_string(shared) + "\">shared</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"" + std::to_string(inbound) + "\" selected=\"selected\">None</option>"),
              std::string::npos);
    EXPECT_NE(page.find("<option value=\"*\" selected=\"selected\">Any</option>"), std::string::npos);
    EXPECT_NE(page.find("name=\"dpe1\" id=\"dpe1\" onclick=\"click_cmc(1)\" checked=\"checked\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"dpf3\" id=\"dpf3\" onclick=\"click_pin(3)\" checked=\"checked\">"), std::string::npos);
    EXPECT_NE(
        page.find("<option value=\"0\">None</option><option value=\"" + std::to_string(night) + "\">Night</option>"),
        std::string::npos);
    EXPECT_NE(page.find("<select name=\"dph2\"  class=\"cCombo\"><option value=\"true\" selected=\"selected\">"),
              std::string::npos);
    EXPECT_NE(page.find("dp.htm?dialentrydel=" + std::to_string(rows[0])), std::string::npos);
    EXPECT_EQ(page.find("dialentrydel=0"), std::string::npos) << "no delete link on the new entry";
}

TEST_F(page_generators, button_editor_reads_only) {
    int home = add_domain("home.example");
    int ann = add_account(home, "40");
    int profile = button_lists.new_row(false);
    put(button_lists, profile, "name", "desk");
    put(button_lists, profile, "domain", std::to_string(home));
    struct {
        const char *number, *type, *parameter, *label;
    } keys[] = {{"10", "line", "40", "Ann \"A\""}, {"9", "speed", "+4930", "=1+1"}, {"dnd", "dnd", "", ""}};
    std::vector<int> rows;
    for (const auto& k : keys) {
        int row = buttons.new_row(false);
        put(buttons, row, "profile", std::to_string(profile));
        put(buttons, row, "number", k.number);
        put(buttons, row, "type", k.type);
        put(buttons, row, "parameter", k.parameter);
        put(buttons, row, "label", k.label);
        rows.push_back(row);
    }
    std::filesystem::path file = std::filesystem::path("buttons") / (std::to_string(rows[0]) + ".xml");
    std::string stored = read_file(file.string());
    (void)ann;

    std::string page = s(html_button_editor(str(profile, 0), {str("line Line"), str("speed Speed <dial>")}));
    // The new key first, then 9, 10 and the word.
    size_t fresh = page.find("name=\"a0\""), nine = page.find("value=\"9\""), ten = page.find("value=\"10\""),
           word = page.find("value=\"dnd\"");
    EXPECT_LT(fresh, nine);
    EXPECT_LT(nine, ten);
    EXPECT_LT(ten, word);
    EXPECT_NE(page.find("value=\"Ann &#34;A&#34;\""), std::string::npos) << page;
    EXPECT_NE(page.find("<option value=\"speed\" selected=\"selected\">Speed &#60;dial&#62;</option>"),
              std::string::npos);
    // Showing the editor wrote nothing.
    EXPECT_EQ(get(buttons, rows[0], "line"), "");
    EXPECT_EQ(get(buttons, rows[0], "user"), "");
    EXPECT_EQ(read_file(file.string()), stored);

    EXPECT_EQ(s(button_profile_csv(home, str(profile, 0))),
              "dnd;dnd;;\\x0a9;speed;\\x27+4930;\\x27=1+1\\x0a10;line;40;\\x22Ann \\x22\\x22A\\x22\\x22\\x22\\x0a");
    // A second key numbered 9 gets a row of its own, after the first.
    int again = buttons.new_row(false);
    put(buttons, again, "profile", std::to_string(profile));
    put(buttons, again, "number", "9");
    put(buttons, again, "label", "second nine");
    page = s(html_button_editor(str(profile, 0), {}));
    size_t first_nine = page.find("value=\"9\"");
    EXPECT_NE(page.find("value=\"9\"", first_nine + 1), std::string::npos) << page;
    EXPECT_LT(page.find("=1+1"), page.find("second nine"));
    EXPECT_LT(page.find("second nine"), page.find("value=\"10\""));
    // A profile that names no row shows only the new key.
    std::string none = s(html_button_editor(str("999"), {}));
    EXPECT_EQ(none.find("<tr"), none.rfind("<tr"));
    EXPECT_NE(none.find("name=\"a0\""), std::string::npos);
}

TEST_F(page_generators, customised_files_and_conferences) {
    load_dictionary_text(str("area\titem\ten\tde\n\tno_change\tNo changes\tKeine\n"));
    int home = add_domain("home.example");
    struct {
        const char *name, *domain, *user;
    } files[] = {{"a'b.htm", "", ""}, {"dom.htm", "1", ""}, {"own.htm", "1", "7"}};
    for (const auto& f : files) {
        int row = webpages.new_row(false);
        put(webpages, row, "name", f.name);
        put(webpages, row, "domain", f.domain);
        put(webpages, row, "user", f.user);
        put(webpages, row, "timestamp", "Tue, 5 3 2024 09:00:00 GMT");
    }
    std::string system = s(html_custom_templates_list(false, false, 1, 7, str("en")));
    EXPECT_NE(system.find("<td>a&#39;b.htm</td><td>Tue, 5 3 2024 09:00:00 GMT</td>"), std::string::npos) << system;
    EXPECT_NE(system.find("modify_template('a\\x27b.htm')"), std::string::npos) << system;
    EXPECT_EQ(system.find("dom.htm"), std::string::npos);
    std::string domain = s(html_custom_templates_list(true, false, 1, 7, str("en")));
    EXPECT_NE(domain.find("dom.htm"), std::string::npos);
    EXPECT_EQ(domain.find("own.htm"), std::string::npos);
    std::string own = s(html_custom_templates_list(true, true, 1, 7, str("en")));
    EXPECT_NE(own.find("own.htm"), std::string::npos);
    EXPECT_EQ(own.find("dom.htm"), std::string::npos);
    EXPECT_NE(s(html_custom_templates_list(true, true, 2, 7, str("en"))).find("<td>No changes</td><td></td>"),
              std::string::npos);

    int room = add_account(home, "800", "conferences");
    int ann = add_account(home, "40");
    put(user_alias, users.get(ann, "alias").to_int(), "display", "Ann <A>");
    struct {
        const char *name, *start, *moderator;
    } schedules_rows[] = {{"late", "1709640000", ""}, {"weekly", "1709629200", "ann"}};
    for (const auto& r : schedules_rows) {
        int row = schedules.new_row(false);
        put(schedules, row, "id", std::to_string(room));
        put(schedules, row, "name", r.name);
        put(schedules, row, "start", r.start);
        put(schedules, row, "end", "1709632800");
        put(schedules, row, "moderator", *r.moderator ? std::to_string(ann) : "");
    }
    std::string rows = s(html_conference_status(home, room, str("en")));
    EXPECT_NE(
        rows.find("<td>weekly</td><td>Ann &#60;A&#62;</td><td>2024/03/05 09:00:00</td><td>2024/03/05 10:00:00</td>"),
        std::string::npos)
        << rows;
    EXPECT_NE(rows.find("<td>late</td><td>Unknown</td>"), std::string::npos);
    EXPECT_LT(rows.find("weekly"), rows.find("late"));
}

// The live calls' XML is parsed by the page: only XML's own references.
TEST_F(page_generators, active_calls_xml_escapes_for_xml) {
    int home = add_domain("home.example");
    int call = cobjs.new_row(false);
    put(cobjs, call, "domain", std::to_string(home));
    put(cobjs, call, "from", "\" Bob <&>\" <sip:0301234@home.example>");
    put(cobjs, call, "to", "<sip:40@home.example>");
    put(cobjs, call, "state", "ringing");
    std::string xml = s(active_calls_xml(false, home));
    EXPECT_EQ(xml.find("&nbsp;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Bob &lt;&amp;&gt;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Total>1</Total></Calls>"), std::string::npos) << xml;
}

TEST_F(page_generators, table_column_viewer) {
    int home = add_domain("home.example");
    for (const char* name : {"40", "<41", "42"}) add_account(home, name);
    EXPECT_EQ(s(html_table_column(str("user_alias"), str("name"), 2, 2)),
              "<tr><td></td><td class=\"cText\">&#60;41</td></tr><tr><td></td><td class=\"cText\">42</td></tr>");
    EXPECT_EQ(s(html_table_column(str("user_alias"), str("name"), 3, 2)),
              "<tr><td></td><td class=\"cText\">42</td></tr><tr><td></td><td class=\"cText\"></td></tr>");
    struct {
        const char *table, *column;
        int first;
        const char* logged;
    } refused[] = {
        {"nosuch", "type", 1, "Table nosuch does not exist"},
        {"users", "nosuch", 1, "Table users does not have column nosuch"},
        {"users", "type", 4, "Table users does not have 4 entires"},
        {"trunks", "name", 1, "Table trunks does not have 1 entires"},
    };
    for (const auto& r : refused) {
        clear_log();
        EXPECT_EQ(s(html_table_column(str(r.table), str(r.column), r.first, 10)), "") << r.logged;
        EXPECT_EQ(count_logged(r.logged), 1) << log_text();
    }
}

TEST_F(page_generators, password_and_pin_strength) {
    struct {
        const char *policy, *text;
        bool password, pin;
    } cases[] = {
        {"medium", "aaaaaaaaaa", false, false},  // one counted letter: 26
        {"medium", "1357", false, true},         // PIN: three steps of 2
        {"high", "1357", false, false},          // fewer than six characters
        {"high", "135797", false, true},         // five steps of 2
        {"medium", "1234", false, false},        // a run scores once
        {"medium", "Ab1;Xy7!Qz", true, true},    //
        {"high", "Ab1;Xy7!", false, true},       // 26+26+10+28+26+26+10+28 = 180
        {"high", "Ab1;Xy7!Q", true, true},       // 206
        {"low", "", true, true},                 // any other policy: strong
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::password_policy, str(c.policy));
        EXPECT_EQ(check_password_strength(str(c.text)), c.password) << c.policy << " " << c.text;
        EXPECT_EQ(check_pin_strength(str(c.text)), c.pin) << c.policy << " " << c.text;
    }
    EXPECT_FALSE(password_strength_of_setting(0, str("password")));
}

}  // namespace
