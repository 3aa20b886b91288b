// The menu header commands: entries with conditions, the selected entry's
// images and classes, the layout with icons, and the sub-menu markers that
// add the account's agent groups, address books and the external
// application; labels and links from settings and files are escaped.
#include <gtest/gtest.h>

#include "template_fixture.h"
#include "web/templates/menu_commands.h"

namespace template_test {
namespace {

class menu_commands_test : public template_fixture {
protected:
    void SetUp() override {
        template_fixture::SetUp();
        load_dictionary_text(
            str("area\titem\ten\tde\nmenu\tusers\tUsers\tBenutzer\n\thome\tHome\tStart\n"
                "\ttrunks\tTrunks\tLeitungen\n\tadrbook\tBook\tBuch\n"));
    }
    // One tab of header1 or header2.
    static std::string tab(const char* prefix, int left, bool selected, const char* link, const char* label) {
        std::string p = prefix, sel = selected ? "2" : "1";
        std::string text = std::string(prefix) == "main" ? "menuText" : "submenuText";
        return "<td><img src=\"img/" + p + "_sel" + std::to_string(left) + ".gif\"></td><td background=\"img/" + p +
               "_slice" + sel + ".gif\"><a href=\"" + link + "\"><span class=\"" + text + sel + "\"><nobr>" + label +
               "</nobr></span></a></td>";
    }
    static std::string closing(const char* prefix) {
        return std::string("<td><img src=\"img/") + prefix + "_sel2.gif\"></td>";
    }
    static std::string v4_link(const char* link, const char* label, bool external = false) {
        return std::string("<a class=\"subnav\" href=\"") + link + "\"" + (external ? " target=\"_blank\"" : "") +
               "><img src=\"img/pointer.png\" height=\"8\" width=\"7\" />" + label + "</a>";
    }
};

TEST_F(menu_commands_test, main_tabs) {
    http_session& s = bind_session(level_domain, 1);
    struct {
        const char* selection;  // nullptr: the variable is absent
        const char* command;
        std::string page;
    } cases[] = {
        // The entry whose condition is false is skipped.
        {"users", "{ssi header1 menu home/root home.htm users users.htm}",
         tab("main", 1, true, "users.htm", "Users") + closing("main")},
        {"trunks", "{ssi header1 menu home home.htm trunks trunks.htm users users.htm}",
         tab("main", 0, false, "home.htm", "Home") + tab("main", 1, true, "trunks.htm", "Trunks") +
             tab("main", 2, false, "users.htm", "Users")},
        // A skipped entry does not count as the previous one.
        {"home", "{ssi header1 menu home home.htm trunks/root t.htm users users.htm}",
         tab("main", 1, true, "home.htm", "Home") + tab("main", 2, false, "users.htm", "Users")},
        // The walk ends at an entry without a link, or with an empty name.
        {nullptr, "{ssi header1 menu home home.htm users}", tab("main", 0, false, "home.htm", "Home")},
        {nullptr, "{ssi header1 menu /tarvelo x.htm home home.htm}", ""},
        {nullptr, "{ssi header1 menu /windows x.htm home home.htm}", tab("main", 0, false, "home.htm", "Home")},
        // A name the dictionary lacks: no label in header1, the name in header2.
        {nullptr, "{ssi header1 menu other o.htm}", tab("main", 0, false, "o.htm", "")},
        {nullptr, "{ssi header2 menu other o.htm}", tab("sub", 0, false, "o.htm", "other")},
        {"other", "{ssi header2 menu home h.htm other o.htm}",
         tab("sub", 0, false, "h.htm", "Home") + tab("sub", 1, true, "o.htm", "other") + closing("sub")},
        // Links are escaped like every other inserted text.
        {nullptr, "{ssi header2 menu home h.htm?a=1&b=\"2\"}",
         tab("sub", 0, false, "h.htm?a=1&#38;b=&#34;2&#34;", "Home")},
    };
    for (const auto& c : cases) {
        s.erase(str("menu"));
        if (c.selection) s.set(str("menu"), str(c.selection));
        EXPECT_EQ(fill(c.command), c.page) << c.command;
    }
    s.set(str("langsel"), "de");
    EXPECT_EQ(fill("{ssi header1 menu users users.htm}"), tab("main", 0, false, "users.htm", "Benutzer"));
}

TEST_F(menu_commands_test, main_tabs_with_icons) {
    http_session& s = bind_session(level_domain, 1);
    s.set(str("menu"), "home");
    const std::string gap(30, ' ');
    std::string selected =
        "<td class=\"sel_tab_menu_start\"><img border=\"0\" src=\"img/sel_reg_index.gif\" "
        "valign=\"bottom\" /></td>" +
        gap +
        "<td class=\"sel_tab_menu_middle\"><a class=\"top_nav\" href=\"reg_index.htm\"><nobr>Home"
        "</nobr></a></td>" +
        gap + "<td class=\"sel_tab_menu_end\"><img src=\"img/sel_tab_end.gif\" /></td>";
    std::string plain =
        "<td class=\"tab_menu_start\"><img border=\"0\" src=\"img/trunks.gif\" valign=\"bottom\" /></td>" + gap +
        "<td class=\"tab_menu_middle\"><a class=\"top_nav\" href=\"trunks\"><nobr>other</nobr></a>"
        "</td>" +
        gap + "<td class=\"tab_menu_end\"><img src=\"img/tab_end.gif\" /></td>";
    EXPECT_EQ(fill("{ssi header1_v4 menu home reg_index.htm other trunks}"), selected + plain);
}

TEST_F(menu_commands_test, sub_menu_markers) {
    int domain = add_domain("home.example");
    int ann = add_account(domain, "40");
    int sales = add_account(domain, "500", "acds");
    add_account(domain, "501", "acds");
    int flag = add_account(domain, "600", "srvflags");
    int row = users.get(ann, "id").to_int();
    put(extensions, row, "showacd", "501 500 501");
    put(extensions, row, "show_wac", "true");
    http_session& s = bind_session(level_user, domain, ann);
    s.set(str("queue"), str(sales, 0));
    std::string acd500 = v4_link("q.htm?sq=500", "500"), acd501 = v4_link("q.htm?sq=501", "501");
    struct {
        const char* preference;
        const char* command;
        std::string page;
    } cases[] = {
        // The groups come after every entry of the command text, in order.
        {"", "{ssi header2 menu $acds q.htm home h.htm}",
         tab("sub", 0, false, "h.htm", "Home") + tab("sub", 1, true, "q.htm?sq=500", "500") +
             tab("sub", 2, false, "q.htm?sq=501", "501")},
        {"", "{ssi header2_v4 menu $acds q.htm $wac w.htm}", acd500 + acd501 + v4_link("w.htm", "WAC")},
        // A marker with a condition is a marker of another name.
        {"", "{ssi header2 menu $acds/tarvelo q.htm}", ""},
        // An account entry keeps its whole word as the label.
        {"", "{ssi header2_v4 menu #500/tarvelo x.htm #500/windows y.htm}", v4_link("x.htm", "500/tarvelo")},
        {"", "{ssi header2_v4 menu $adrbook2 a2.htm $adrbook a.htm $personal p.htm}",
         v4_link("a2.htm", "adrbook2") + v4_link("a.htm", "Book") + v4_link("p.htm", "personal")},
        {"personal", "{ssi header2_v4 menu $adrbook2 a2.htm $adrbook a.htm $personal p.htm}",
         v4_link("a.htm", "Book") + v4_link("p.htm", "personal")},
        {"domain", "{ssi header2_v4 menu $adrbook2 a2.htm $adrbook a.htm $personal p.htm}",
         v4_link("a2.htm", "adrbook2")},
        // header2 knows only the agent groups.
        {"", "{ssi header2 menu $wac w.htm $adrbook a.htm}", ""},
    };
    for (const auto& c : cases) {
        put(extensions, row, "adrbook_pref", c.preference);
        EXPECT_EQ(fill(c.command), c.page) << c.command;
    }
    // A selected menu entry leaves the groups unselected.
    s.set(str("menu"), "home");
    EXPECT_EQ(fill("{ssi header2 menu $acds q.htm}"),
              tab("sub", 0, false, "q.htm?sq=500", "500") + tab("sub", 0, false, "q.htm?sq=501", "501"));
    // Not an extension: no groups.
    s.set(str("id"), str(flag, 0));
    EXPECT_EQ(fill("{ssi header2 menu $acds q.htm}"), "");
}

TEST_F(menu_commands_test, names_from_settings_and_files_are_escaped) {
    int domain = add_domain("home.example");
    int ann = add_account(domain, "40");
    put(extensions, users.get(ann, "id").to_int(), "showacd", "<b>\"x\"&y");
    bind_session(level_user, domain, ann);
    EXPECT_EQ(fill("{ssi header2_v4 menu $acds q.htm}"),
              v4_link("q.htm?sq=%3cb%3e%22x%22%26y", "&#60;b&#62;&#34;x&#34;&#38;y"));
    put_file(external_application_file, "url http://gw.example/?a=1&b=<2>\r\nvendor Gate\"way\n");
    EXPECT_EQ(fill("{ssi header2_v4 menu home h.htm $pstngw x.htm other o.htm}"),
              v4_link("h.htm", "Home") + v4_link("o.htm", "other") +
                  v4_link("http://gw.example/?a=1&#38;b=&#60;2&#62;", "Gate&#34;way", true));
    // One of the two lines alone gives no entry.
    put_file(external_application_file, "vendor Gateway\n");
    EXPECT_EQ(fill("{ssi header2_v4 menu $pstngw x.htm}"), "");
}

}  // namespace
}  // namespace template_test
