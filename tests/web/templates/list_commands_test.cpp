// The list commands: the dial plan selection box and loader, the trunk
// loader that masks the password, the rate loader and the lists that span
// every domain, which only the system administrator sees.
#include <gtest/gtest.h>

#include "template_fixture.h"

namespace template_test {
namespace {

class list_commands_test : public template_fixture {
protected:
    int home = 0, other = 0;
    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home.example");
        other = add_domain("other.example");
    }
    int add_plan(const char* name, int domain, bool global) {
        int plan = dial_plan.new_row(false);
        put(dial_plan, plan, "name", name);
        if (domain) put(dial_plan, plan, "domain", std::to_string(domain));
        if (global) put(dial_plan, plan, "global", "true");
        return plan;
    }
};

TEST_F(list_commands_test, dial_plan_selection_box) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tnone\t<none>\tkeiner\n"));
    http_session& s = fresh_session(level_domain, home);
    int office = add_plan("office", home, false), both = add_plan("both & more", home, true);
    int shared = add_plan("shared", other, true);
    add_plan("foreign", other, false);
    std::string head =
        "<select name=\"dp\" size=\"1\" class=\"cCombo\">\r\n<option value=\"\">&#60;none&#62;</option>\r\n";
    auto option = [](int plan, const char* name, bool selected) {
        return "<option value=\"" + std::to_string(plan) + "\"" + (selected ? " selected=\"selected\"" : "") + ">" +
               name + "</option>\r\n";
    };
    // Domain and global plans once each, in row order.
    std::string page = fill("{ssi dialplan_select chosen dp none}");
    EXPECT_EQ(page, head + option(office, "office", false) + option(both, "both &#38; more", false) +
                        option(shared, "shared", false) + "</select>\r\n");
    s.set(str("chosen"), str(both, 0));
    EXPECT_EQ(fill("{ssi dialplan_select chosen dp none}"), head + option(office, "office", false) +
                                                                option(both, "both &#38; more", true) +
                                                                option(shared, "shared", false) + "</select>\r\n");
    // Another domain sees the global plans only; without any plan the box
    // has only the empty option.
    fresh_session(level_domain, 77);
    EXPECT_EQ(fill("{ssi dialplan_select chosen dp none}"),
              head + option(both, "both &#38; more", false) + option(shared, "shared", false) + "</select>\r\n");
    put(dial_plan, both, "global", "");
    put(dial_plan, shared, "global", "");
    EXPECT_EQ(fill("{ssi dialplan_select chosen dp none}"), head + "</select>\r\n");
}

TEST_F(list_commands_test, loaders) {
    http_session& v = fresh_session(level_domain, home);
    int office = add_plan("office", home, false), shared = add_plan("shared", other, true);
    int foreign = add_plan("foreign", other, false);
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    put(trunks, trunk, "domain", std::to_string(home));
    put(trunks, trunk, "reg_pass", "s3cret");
    put(trunks, trunk, "cur", "EUR");
    int foreign_trunk = trunks.new_row(false);
    put(trunks, foreign_trunk, "domain", std::to_string(other));
    put(trunks, foreign_trunk, "reg_pass", "theirs");
    struct {
        int row;
        const char *dname, *global;
    } plans[] = {
        {office, "office", ""},
        {shared, "shared", "true"},
        {foreign, "", ""},  // another domain's own plan
        {999, "", ""},
    };
    for (const auto& p : plans) {
        v.set(str("dialplan"), str(p.row, 0));
        EXPECT_EQ(fill("{ssi load_dialplan dialplan}"), "");
        EXPECT_EQ(s(v.get(str("dname"))), p.dname) << p.row;
        EXPECT_EQ(s(v.get(str("global"))), p.global) << p.row;
    }

    // The trunk form: the password only as the mask.
    v.set(str("trunk"), str(trunk, 0));
    EXPECT_EQ(fill("{ssi load_trunk trunk}<input value=\"{ssi var reg_pass}\">{ssi var tname}"),
              "<input value=\"********\">carrier");
    v.set(str("trunk"), str(foreign_trunk, 0));
    EXPECT_EQ(fill("{ssi load_trunk trunk}{ssi var reg_pass}{ssi var tname}"), "********carrier")
        << "another domain's trunk loads nothing";

    v.set(str("rates"), "kept");
    v.set(str("t"), "999");
    fill("{ssi load_rates t}");
    EXPECT_EQ(s(v.get(str("rates"))), "kept") << "no such trunk";
    v.set(str("t"), str(foreign_trunk, 0));
    fill("{ssi load_rates t}");
    EXPECT_EQ(s(v.get(str("rates"))), "kept") << "another domain's trunk";
    v.set(str("t"), str(trunk, 0));
    fill("{ssi load_rates t}");
    EXPECT_EQ(s(v.get(str("rates"))), "#Currency: EUR\r\n");
}

TEST_F(list_commands_test, lists_of_every_domain_are_the_administrators) {
    fresh_session(level_domain, home);
    for (const char* command : {"{ssi domain_list a.htm b.htm}", "{ssi all_trunks t.htm}"}) {
        clear_log();
        EXPECT_EQ(fill(command), "");
        EXPECT_EQ(count_logged("Unknown SSI command"), 1) << command;
    }
    fresh_session(level_administrator, home);
    clear_log();
    for (const char* command : {"{ssi domain_list a.htm b.htm}", "{ssi all_trunks t.htm}", "{ssi trunk_list t.htm}",
                                "{ssi adrbook_list a.htm}", "{ssi padrbook_list a.htm}", "{ssi dadrbook_list a.htm}",
                                "{ssi pac_adrbook a.htm}", "{ssi pac_adrbook_iphone a.htm}",
                                "{ssi load_adrbook adrbook}", "{ssi user_list extensions ext.htm ext}",
                                "{ssi user_list_xml}", "{ssi user_index}", "{ssi accounts_nav all}"})
        fill(command);
    EXPECT_EQ(count_logged("Unknown SSI command"), 0) << log_text();
}

}  // namespace
}  // namespace template_test
