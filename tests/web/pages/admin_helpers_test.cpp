// The helpers every administration page shares: extension settings with
// the language chains and pictures, durations, the HTML fragments and the
// renewal of weak credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/html_text.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "email/email_client.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"
#include "web/pages/password_strength.h"

namespace {

using namespace db_test;

class admin_helpers : public root_fixture_on<logging_test> {
protected:
    int office = 0, alice = 0;
    void SetUp() override {
        root_fixture_on<logging_test>::SetUp();
        office = add_domain("office.example");
        alice = add_account(office, "alice");
    }
};

// A hunt group numbered 5 in its own table reads nothing of extension 5.
TEST_F(admin_helpers, extension_settings_follow_the_users_row) {
    int hunt = add_account(office, "sales", "hunts");
    put(users, hunt, "id", "5");
    while (!extensions.has_row(5)) extensions.new_row(true);
    put(extensions, 5, "dnd", "true");
    put(extensions, std::stoi(get(users, alice, "id")), "dnd", "false");
    int no_id = add_account(office, "bare");
    put(users, no_id, "id", "");
    struct {
        int account;
        const char *column, *value;
    } cases[] = {
        {alice, "dnd", "false"},       {hunt, "dnd", ""}, {0, "dnd", ""}, {no_id, "dnd", ""},
        {alice, "no_such_column", ""}, {9999, "dnd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(get_extension_setting(c.account, str(c.column))), c.value) << c.account << " " << c.column;
    EXPECT_TRUE(is_account_table(str("orbits")));
    for (const char* name : {"mailbox", "Extensions", "users", ""}) EXPECT_FALSE(is_account_table(str(name))) << name;
}

TEST_F(admin_helpers, language_chains_stop_at_the_first_value) {
    int ext = std::stoi(get(users, alice, "id"));
    ctrl_write_setting(setting::language_audio, str(""));
    ctrl_write_setting(setting::language_tones, str(""));
    EXPECT_EQ(s(get_audio_language(alice, office)), "en");
    EXPECT_EQ(s(get_domain_tone_language(office)), "en");
    ctrl_write_setting(setting::language_audio, str("es"));
    ctrl_write_setting(setting::language_tones, str("uk"));
    EXPECT_EQ(s(get_domain_audio_language(0)), "es");
    EXPECT_EQ(s(get_account_domain_audio_language(0)), "es");
    EXPECT_EQ(s(get_domain_tone_language(office)), "uk");
    put(domains, office, "lang_audio", "fr");
    put(domains, office, "lang_tones", "de");
    EXPECT_EQ(s(get_audio_language(alice, office)), "fr");
    EXPECT_EQ(s(get_account_domain_audio_language(alice)), "fr");
    EXPECT_EQ(s(get_domain_tone_language(office)), "de");
    put(extensions, ext, "lang_audio", "de");
    EXPECT_EQ(s(get_audio_language(alice, office)), "de");
}

TEST_F(admin_helpers, numbers_are_normalised_for_the_domain) {
    put(domains, office, "country_code", "49");
    put(domains, office, "area_code", "030");
    int bare = add_domain("bare.example");
    struct {
        int domain;
        const char *typed, *stored;
    } cases[] = {
        {office, "+49 (30) 1234-567", "+49301234567"}, {office, "*67 123", "*67 123"}, {office, "12 34", "1234"},
        {office, "030/1234567", "+49301234567"},       {office, " +49 30", " +49 30"}, {0, "030/1234567", "0301234567"},
        {bare, "030/1234567", "0301234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(normalize_number(c.domain, str(c.typed))), c.stored) << c.typed;
}

TEST_F(admin_helpers, pictures_get_the_request_host) {
    int ext = std::stoi(get(users, alice, "id"));
    struct {
        const char *stored, *host, *url;
    } cases[] = {
        {"http://{x-pre-http}/images/a.jpg", "10.0.0.5:8080", "http://10.0.0.5:8080/images/a.jpg"},
        {"http://{x-pre-http}/{x-pre-http}.jpg", "h", "http://h/{x-pre-http}.jpg"},
        {"http://cdn.example/a.jpg", "h", "http://cdn.example/a.jpg"},
        {"http://{x-pre-http}/images/a.jpg", "", "http:///images/a.jpg"},
    };
    for (const auto& c : cases) {
        put(extensions, ext, "picture", c.stored);
        EXPECT_EQ(s(picture_url(str(c.host), alice)), c.url) << c.stored;
    }
    put(extensions, ext, "picture", "http://{x-pre-http}/images/a.jpg");
    EXPECT_EQ(s(picture_img_tag(str("h\"><script>"), alice)),
              "<img src=\"http://h&#34;&#62;&#60;script&#62;/images/a.jpg\" class=\"tiny\" "
              "onMouseOver=\"this.className='thumbnail'\" onMouseOut=\"this.className='tiny'\">");
    put(extensions, ext, "picture", "");
    EXPECT_EQ(s(picture_img_tag(str("h"), alice)), "");
}

TEST(display_formats, durations_and_local_users) {
    struct {
        const char *seconds, *text;
    } cases[] = {
        {"", ""},         {"0", "00:00"},      {"59", "00:59"},
        {"61", "01:01"},  {"3600", "1:00:00"}, {"90061", "25:01:01"},
        {"abc", "00:00"}, {" 75s", "01:15"},   {"-61", "-01:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(format_duration(str(c.seconds))), c.text) << c.seconds;
}

TEST(html_fragments, rows_and_groups) {
    const std::map<str, str> rows = {{str("b"), str("<td>B</td>")}, {str("a"), str("<td>A</td>")}};
    const std::string hover =
        "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
        "onMouseOut=\"this.className='normal'\">";
    EXPECT_EQ(s(html_rows_from_map({}, true, true, true)), "");
    EXPECT_EQ(s(html_rows_from_map(rows, true, true, true)),
              hover + "<td>1</td><td>A</td></tr>\r\n" + hover + "<td>2</td><td>B</td></tr>\r\n");
    EXPECT_EQ(s(html_rows_from_map(rows, false, false, true)), "<td>1</td><td>A</td>\r\n<td>2</td><td>B</td>\r\n");
    EXPECT_EQ(s(html_rows_from_map(rows, true, false, false)), "<tr><td>A</td></tr>\r\n<tr><td>B</td></tr>\r\n");
    const std::map<str, str> dates = {{str("20240305"), str("old")}, {str("20240306"), str("new")}};
    EXPECT_EQ(s(html_rows_from_str_map(dates, true, false)), "<tr>new</tr>\r\n<tr>old</tr>\r\n");
    EXPECT_EQ(s(html_rows_from_str_map(dates, false, false)), "new\r\nold\r\n");
    EXPECT_EQ(s(html_rows_from_str_map(dates, true, true)), hover + "new</tr>\r\n" + hover + "old</tr>\r\n");

    const std::map<str, str> names = {{str("Bob"), str("1")}, {str("anna"), str("2")}, {str("bert"), str("3")}};
    EXPECT_EQ(s(html_letter_grouping(names)),
              "<div class=\"letter_grouping\">B</div>1<div class=\"letter_grouping\">A</div>2"
              "<div class=\"letter_grouping\">B</div>3");
    EXPECT_EQ(s(html_letter_grouping({{str("0a"), str("x")}})), "x");
    EXPECT_EQ(s(html_letter_grouping({{str("+1"), str("x")}, {str("0a"), str("y")}})),
              "<div class=\"letter_grouping\">+</div>x<div class=\"letter_grouping\">0</div>y");

    // Two rows of one name stay apart under their row ids.
    std::map<str, str> same;
    same[row_key(str("Smith"), 12)] = str("a");
    same[row_key(str("Smith"), 3)] = str("b");
    EXPECT_EQ(s(html_rows_from_map(same, false, false, false)), "b\r\na\r\n");
}

TEST(html_fragments, elements_and_script_strings) {
    EXPECT_EQ(s(substitute_dollar_args(str("a$$b$1c$2d$3e$"), str("X"), str("Y"))), "a$bXcYde");
    EXPECT_EQ(s(html_option(str("7"), str("a<b"), str("7"))),
              "<option value=\"7\" selected=\"selected\">a&#60;b</option>\r\n");
    EXPECT_EQ(s(html_option(str("7"), str("x"), str())), "<option value=\"7\">x</option>\r\n");
    EXPECT_EQ(s(html_option(str("\"><x"), str("x"), str("-"))), "<option value=\"&#34;&#62;&#60;x\">x</option>\r\n");
    EXPECT_EQ(s(html_input(str("dpa1"), str("5"), 50)), "<input name=\"dpa1\" value=\"5\" style=\"width:50px;\">");
    EXPECT_EQ(s(html_input(str("n"), str("\"'"), 0)), "<input name=\"n\" value=\"&#34;&#39;\">");
    EXPECT_EQ(s(html_input(str("n"), str(""), -3)), "<input name=\"n\" value=\"\">");
}

TEST_F(admin_helpers, character_class_scores) {
    EXPECT_EQ(char_class_score(str("1357"), "0123456789"), 40);
    EXPECT_EQ(char_class_score(str("abcdef"), "abcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(char_class_score(str("a,b"), ";:-_=+\\|/?^&!.@#*()%~<$>{}[]"), 0);
    ctrl_write_setting(setting::password_policy, str("medium"));
    EXPECT_TRUE(check_password_strength(str("135792468024")));  // twelve digits, 120
    EXPECT_FALSE(check_password_strength(str("aaaaaaaaaaaaaaaa")));
    EXPECT_FALSE(check_password_strength(str("")));
}

// The renewal never mails a credential: the mail says what changed, the
// new values come back once for the administrator's page.
TEST_F(admin_helpers, renewal_replaces_weak_credentials_without_mailing_them) {
    static std::vector<queued_email> mails;
    mails.clear();
    email_recorders.queued = [](const queued_email& m) { mails.push_back(m); };
    int ext = std::stoi(get(users, alice, "id"));
    ctrl_write_setting(setting::password_policy, str("medium"));
    put(extensions, ext, "password", "Ab1;Xy7!Qz");
    put(extensions, ext, "web_pass", "Zq8!mK2#pW");
    put(extensions, ext, "mb_pin", "1111");
    put(extensions, ext, "email_address", "alice@office.example");

    put(users, alice, "disabled", "true");
    EXPECT_EQ(s(secure_extension_credentials(alice)), "");
    EXPECT_EQ(get(extensions, ext, "mb_pin"), "1111");
    EXPECT_TRUE(log_capture::has("User alice@office.example is disabled"));
    put(users, alice, "disabled", "false");

    str shown = secure_extension_credentials(alice);
    std::string pin = get(extensions, ext, "mb_pin");
    EXPECT_EQ(pin.size(), 10u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(get(extensions, ext, "password"), "Ab1;Xy7!Qz");
    EXPECT_EQ(s(shown), "The SIP Password is: Ab1;Xy7!Qz and Web Password is: Zq8!mK2#pW and Mailbox PIN is: " + pin);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(s(mails[0].subject), "The security settings for your phone has been updated");
    EXPECT_EQ(s(mails[0].body).find(pin), std::string::npos);
    EXPECT_EQ(s(mails[0].body).find("Ab1;Xy7!Qz"), std::string::npos);

    EXPECT_EQ(s(secure_extension_credentials(alice)), "");
    EXPECT_TRUE(log_capture::has("User alice@office.example already has secure password and PIN"));
    EXPECT_EQ(mails.size(), 1u);
    email_recorders.queued = nullptr;
}

}  // namespace
