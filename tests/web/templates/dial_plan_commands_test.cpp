// The dial plan, button and trunk commands: rows from the page's own
// template, the exports made safe for a script string and a spreadsheet,
// the trunk export without its password, the button editor's type choices
// and the name of the profile an account uses.
#include <gtest/gtest.h>

#include "template_fixture.h"

namespace template_test {
namespace {

const std::string row_start =
    "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" onMouseOut=\"this.className='normal'\">";

class dial_plan_commands_test : public template_fixture {
protected:
    int home = 0, other = 0, ann = 0;
    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home.example");
        other = add_domain("other.example");
        ann = add_account(home, "40");
    }
    int add_row(db_table& t, const char* name, int domain) {
        int row = t.new_row(false);
        put(t, row, "name", name);
        put(t, row, "domain", std::to_string(domain));
        return row;
    }
};

TEST_F(dial_plan_commands_test, link_lists) {
    fresh_session(level_domain, home);
    add_row(dial_plan, "office", home);  // an older plan of the same name
    int office = add_row(dial_plan, "office", home);
    int night = add_row(dial_plan, "<night>", home);
    add_row(dial_plan, "foreign", other);
    int carrier = add_row(trunks, "carrier", home);
    std::string id = std::to_string(office), night_id = std::to_string(night);
    struct {
        const char* text;
        std::string page;
    } cases[] = {
        {"{ssi dial_plan_link_list <td>$2+($1)</td>}", row_start + "<td>&#60;night&#62; (" + night_id +
                                                           ")</td></tr>\r\n" + row_start + "<td>office (" + id +
                                                           ")</td></tr>\r\n"},
        {"{ssi dial_plan_link_list <td>%3D$1$$</td>}",
         row_start + "<td>=" + night_id + "$</td></tr>\r\n" + row_start + "<td>=" + id + "$</td></tr>\r\n"},
        {"{ssi trunk_link_list <td>$2:$1</td>}",
         row_start + "<td>carrier:" + std::to_string(carrier) + "</td></tr>\r\n"},
        {"{ssi dial_plan_list edit.htm}",
         row_start + "<td><input type=\"checkbox\" name=dialplan_" + night_id +
             " /></td><td><a href=\"edit.htm?dialplan=" + night_id + "\">&#60;night&#62;</a></td></tr>\r\n" +
             row_start + "<td><input type=\"checkbox\" name=dialplan_" + id +
             " /></td><td><a href=\"edit.htm?dialplan=" + id + "\">office</a></td></tr>\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;
}

TEST_F(dial_plan_commands_test, text_exports) {
    http_session& s = fresh_session(level_domain, home);
    int plan = add_row(dial_plan, "office", home);
    int entry = dial_plan_entry.new_row(false);
    put(dial_plan_entry, entry, "id", std::to_string(plan));
    put(dial_plan_entry, entry, "preference", "10");
    put(dial_plan_entry, entry, "trunk", "*");
    put(dial_plan_entry, entry, "pattern", "=2+3");
    s.set(str("dialplan"), str(plan, 0));
    EXPECT_EQ(fill("{ssi dial_plan_txt}"), "10;*;;\\x27=2+3;;;\\x0a");
    // The captions in the page's order: "-", "+", no service flag, "*".
    load_dictionary_text(
        str("area\titem\ten\tde\npage.htm\tw1\tMinus\tMinus\n\tw2\tPlus\tPlus\n\tw3\tNone\tKeins\n"
            "\tw4\tAny\tAlle\n"));
    std::string editor = fill("{ssi dial_plan_show w1 w2 w3 w4}");
    EXPECT_NE(editor.find("<option value=\"-\">Minus</option>\r\n<option value=\"+\">Plus</option>\r\n"
                          "<option value=\"*\" selected=\"selected\">Any</option>"),
              std::string::npos)
        << editor;
    EXPECT_NE(editor.find("<option value=\"0\">None</option>"), std::string::npos) << editor;

    int trunk = add_row(trunks, "carrier \"A\"", home);
    put(trunks, trunk, "reg_pass", "s3cret");
    s.set(str("trunk"), str(trunk, 0));
    std::string text = fill("{ssi trunk_txt}");
    EXPECT_EQ(text.rfind("# Trunk " + std::to_string(trunk) +
                             " in domain home.example\\x0d\\x0aName: carrier \\x22A\\x22\\x0d\\x0a",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("RegPass: ********\\x0d\\x0a"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    int profile = add_row(button_lists, "desk", home);
    int key = buttons.new_row(false);
    put(buttons, key, "profile", std::to_string(profile));
    put(buttons, key, "number", "1");
    put(buttons, key, "type", "speed");
    put(buttons, key, "label", "@boss");
    s.set(str("button"), str(profile, 0));
    EXPECT_EQ(fill("{ssi button_profile_txt}"), "1;speed;;\\x27@boss\\x0a");

    // Another domain's trunk and profile, and a session without a domain.
    int foreign_trunk = add_row(trunks, "theirs", other);
    int foreign_profile = add_row(button_lists, "theirs", other);
    s.set(str("trunk"), str(foreign_trunk, 0));
    s.set(str("button"), str(foreign_profile, 0));
    EXPECT_EQ(fill("{ssi trunk_txt}{ssi button_profile_txt}{ssi button_show a x}"), "");
    s.set(str("domain"), "");
    s.set(str("button"), str(profile, 0));
    EXPECT_EQ(fill("{ssi dial_plan_txt}{ssi button_profile_txt}{ssi dial_plan_show a b c d}"), "");
}

TEST_F(dial_plan_commands_test, button_editor_choices) {
    load_dictionary_text(
        str("area\titem\ten\tde\nkeys.htm\tspeed_dial\tSpeed dial\tKurzwahl\n\tpark\tPark <orbit>\tParken\n"));
    http_session& s = fresh_session(level_domain, home);
    int profile = add_row(button_lists, "desk", home);
    s.set(str("button"), str(profile, 0));
    std::string page = fill("{ssi button_show keys.htm speed=speed_dial=2 park=park=x line}");
    EXPECT_NE(
        page.find(
            "<option value=\"speed\">Speed dial 2</option>\r\n<option value=\"park\">Park &#60;orbit&#62; x</option>"
            "\r\n<option value=\"line\">"),
        std::string::npos)
        << page;
    // button_user: the account's profile, choices without the extra word.
    int own = add_row(button_lists, "mine", home);
    put(button_lists, own, "user", std::to_string(ann));
    int key = buttons.new_row(false);
    put(buttons, key, "profile", std::to_string(own));
    put(buttons, key, "number", "3");
    put(buttons, key, "type", "park");
    fresh_session(level_user, home, ann);
    page = fill("{ssi button_user keys.htm speed=speed_dial=2 park}");
    EXPECT_NE(page.find("<option value=\"park\" selected=\"selected\">Park &#60;orbit&#62;</option>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<option value=\"speed\">Speed dial</option>"), std::string::npos) << page;
}

TEST_F(dial_plan_commands_test, button_profile_name) {
    load_dictionary_text(
        str("area\titem\ten\tde\ndom_extb.htm\tnoprofile\tNo profile\tKein Profil\n"
            "\tcustprofile\tOwn profile\tEigenes Profil\n"));
    int bob = add_account(home, "41"), eve = add_account(home, "42");
    int shared = add_row(button_lists, "front <desk>", home);
    int own = add_row(button_lists, "", home);
    put(button_lists, own, "user", std::to_string(ann));
    put(extensions, users.get(ann, "id").to_int(), "profile", std::to_string(shared));
    put(extensions, users.get(bob, "id").to_int(), "profile", std::to_string(shared));
    struct {
        int account;
        const char* name;
    } cases[] = {{ann, "Own profile"}, {bob, "front &#60;desk&#62;"}, {eve, "No profile"}, {0, "No profile"}};
    for (const auto& c : cases) {
        fresh_session(level_user, home, c.account);
        EXPECT_EQ(fill("{ssi button_profile_name}"), c.name) << c.account;
    }
}

}  // namespace
}  // namespace template_test
