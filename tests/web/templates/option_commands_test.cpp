// The option list commands: the prompts of the session's language, the
// domains, the button profiles, ring tones and conference rooms, and the
// select boxes of time zones and dial plans, with table texts escaped.
#include <gtest/gtest.h>

#include "db/prompts_moh.h"
#include "provisioning/definitions.h"
#include "template_fixture.h"

namespace template_test {
namespace {

class option_commands_test : public template_fixture {};

TEST_F(option_commands_test, available_prompts) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tp_one\tOne <1>\tEins\n"));
    for (const char* name : {"p_one", "p_three"}) {
        put_file(std::string("audio_en/") + name + ".wav", "RIFF");
        add_prompt_file(str(name), str("en"));
    }
    put_file("audio_de/p_two.wav", "RIFF");
    add_prompt_file(str("p_two"), str("de"));
    http_session& s = bind_session(level_domain, 1);
    ctrl_write_setting(setting::language_web, str());
    struct {
        const char *lang, *selected, *command;
        std::string page;
    } cases[] = {
        {"", "p_three", "{ssi list_avail_prompts prompt p_one p_two p_three}",
         "<option value=\"p_one\">One &#60;1&#62;</option>\r\n<option value=\"p_three\" selected></option>\r\n"},
        {"de", "", "{ssi list_avail_prompts prompt p_one p_two p_three}", "<option value=\"p_two\"></option>\r\n"},
        {"", "", "{ssi list_avail_prompts prompt}", ""},
    };
    for (const auto& c : cases) {
        s.set(str("lang"), str(c.lang));
        s.set(str("prompt"), str(c.selected));
        EXPECT_EQ(fill(c.command), c.page) << c.command;
    }
    // The system's web language when the session has none.
    ctrl_write_setting(setting::language_web, str("de"));
    s.set(str("lang"), str());
    EXPECT_EQ(fill("{ssi list_avail_prompts prompt p_one p_two}"), "<option value=\"p_two\"></option>\r\n");
}

TEST_F(option_commands_test, domains) {
    int home = add_domain("home.example");
    int other = add_domain("o<ther>.example");
    http_session& s = bind_session(level_administrator, home);
    std::string both = "<option value=\"" + std::to_string(home) + "\">home.example</option>\r\n<option value=\"" +
                       std::to_string(other) + "\">o&#60;ther&#62;.example</option>\r\n";
    EXPECT_EQ(fill("{ssi list_domains chosen}"), both);
    s.set(str("chosen"), str(home, 0));
    std::string page = fill("{ssi list_domains chosen}");
    EXPECT_NE(page.find("value=\"" + std::to_string(home) + "\" selected>"), std::string::npos) << page;
    EXPECT_EQ(page.find("selected"), page.rfind("selected")) << page;
    // A domain administrator sees the own domain only.
    s.level = level_domain;
    EXPECT_EQ(fill("{ssi list_domains chosen}"),
              "<option value=\"" + std::to_string(home) + "\" selected>home.example</option>\r\n");
}

TEST_F(option_commands_test, button_profiles) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tnone\tNo profile\tKein\n\tnameless\tUnnamed\tOhne\n"));
    int home = add_domain("home.example");
    int desk = button_lists.new_row(false), blank = button_lists.new_row(false), foreign = button_lists.new_row(false);
    put(button_lists, desk, "domain", std::to_string(home));
    put(button_lists, desk, "name", "Desk <A>");
    put(button_lists, blank, "domain", std::to_string(home));
    put(button_lists, foreign, "domain", "99");
    put(button_lists, foreign, "name", "Foreign");
    http_session& s = bind_session(level_domain, home);
    std::string start = "<select id=\"profile\" name=\"profile\" class=\"cCombo\">\r\n";
    std::string desk_option = "<option value=\"" + std::to_string(desk) + "\"%s>Desk &#60;A&#62;</option>\r\n";
    auto with = [&](const char* mark) { return std::string(desk_option).replace(desk_option.find("%s"), 2, mark); };
    s.set(str("chosen"), str(desk, 0));
    EXPECT_EQ(fill("{ssi list_profiles chosen profile none nameless}"),
              start + "<option value=\"\">No profile</option>\r\n" + with(" selected=\"selected\"") + "</select>");
    s.set(str("chosen"), str(blank, 0));
    EXPECT_EQ(fill("{ssi list_profiles chosen profile}"), start + with("") + "<option value=\"" +
                                                              std::to_string(blank) +
                                                              "\" selected=\"selected\"></option>\r\n</select>");
    EXPECT_EQ(fill("{ssi list_profiles chosen profile none nameless}"),
              start + "<option value=\"\">No profile</option>\r\n" + with("") + "<option value=\"" +
                  std::to_string(blank) + "\" selected=\"selected\">Unnamed</option>\r\n</select>");
}

TEST_F(option_commands_test, ring_tones) {
    load_ringtones(
        str("<ringtones><tone name=\"outside\"><vendor>x</vendor></tone>"
            "<tone name=\"intercom\" type=\"intercom\"><vendor>y</vendor></tone>"
            "<tone name=\"inside&lt;\"><vendor>z</vendor></tone></ringtones>"));
    http_session& s = bind_session(level_domain, 1);
    ctrl_write_setting(setting::ring_description, str("ringtones.xml"));
    load_dictionary_text(str("area\titem\ten\tde\nringtones.xml\toutside\tFrom outside\tVon außen\n"));
    s.set(str("lang"), "en");
    ctrl_write_setting(setting::timezone, str("outside"));
    EXPECT_EQ(fill("{ssi list_melodies timezone}"),
              "<select id=\"timezone\" name=\"timezone\" class=\"cCombo\">"
              "<option value=\"inside&#60;\">inside&#60;</option>\r\n"
              "<option value=\"outside\" selected=\"selected\">From outside</option>\r\n</select>");
    ringtone_entries.clear();
    intercom_ringtones.clear();
}

TEST_F(option_commands_test, conference_rooms) {
    load_dictionary_text(str("area\titem\ten\tde\npage.htm\tno_room\tNo <room>\tKein Raum\n"));
    int home = add_domain("home.example");
    int other = add_domain("other.example");
    int ann = add_account(home, "40");
    int stranger = add_account(other, "50");
    int room = add_account(home, "800", "conferences");
    int adhoc = add_account(home, "801", "conferences");
    put(conferences, users.get(room, "id").to_int(), "type", "scheduled");
    put(conferences, users.get(room, "id").to_int(), "name", "Board & staff");
    put(conferences, users.get(adhoc, "id").to_int(), "type", "adhoc");
    http_session& s = bind_session(level_domain, home, ann);
    std::string start = "<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n";
    s.set(str("who"), str(ann, 0));
    EXPECT_EQ(fill("{ssi list_confrooms who room no_room}"),
              start + "<option value=\"800\">Board &#38; staff (800)</option>\r\n</select>\r\n");
    // A user for the own account.
    s.level = level_user;
    EXPECT_NE(fill("{ssi list_confrooms who room no_room}").find("Board &#38; staff (800)"), std::string::npos);
    s.level = level_domain;
    put(conferences, users.get(room, "id").to_int(), "type", "");
    EXPECT_EQ(fill("{ssi list_confrooms who room no_room}"),
              start + "<option value=\"-\">No &#60;room&#62;</option>\r\n</select>\r\n");
    // No account, or one of another domain: nothing at all.
    for (const char* who : {"", "x", "0"}) {
        s.set(str("who"), str(who));
        EXPECT_EQ(fill("{ssi list_confrooms who room no_room}"), "") << who;
    }
    s.set(str("who"), str(stranger, 0));
    EXPECT_EQ(fill("{ssi list_confrooms who room no_room}"), "");
}

TEST_F(option_commands_test, time_zones_and_dial_plans) {
    bind_session(level_domain, 1);
    std::string zones = fill("{ssi list_timezones timezone}");
    EXPECT_EQ(zones.rfind("<select id=\"timezone\" name=\"timezone\" class=\"cCombo\">", 0), 0u) << zones;
    EXPECT_EQ(zones.find("<option value=\"\">"), std::string::npos) << zones;
    EXPECT_NE(fill("{ssi list_timezones timezone none}").find("<option value=\"\">"), std::string::npos);
    std::string plans = fill("{ssi list_dialplans extensions:dial_plan_template plan_none}");
    EXPECT_EQ(plans.rfind("<select id=\"dial_plan_template\" name=\"dial_plan_template\" class=\"cCombo\">", 0), 0u)
        << plans;
}

}  // namespace
}  // namespace template_test
