// The e-mail template language: tokens and commands, the escaping of every
// value in HTML templates, blocks that cannot silence a later mail, the
// click-to-dial links, and the built-in templates in both languages.
#include "email/email_template.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/tables.h"
#include "email/email_hooks.h"
#include "net/web_address.h"
#include "settings/settings_registry.h"
#include "tests/email/mail_templates.h"
#include "webfiles/dictionary.h"
#include "webfiles/web_file_store.h"

namespace {

using db_test::put;
using mail_test::expand;

class email_template : public mail_test::template_fixture {};

TEST_F(email_template, tokens_and_commands) {
    set_dictionary_item(str("t.htm"), str("hello"), str("en"), str("Hello"));
    set_dictionary_item(str("t.htm"), str("hello"), str("de"), str("Hallo"));
    email_variables base{{str("name"), str("Ann")}, {str("dnd"), str("True")}, {str("empty"), str()}};
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{SSI variable name}", "Ann"},
        {"{Lng hello}", "Hello"},
        {"{ssi Variable name}", ""},  // command names keep their case
        {"a { note } b", "a { note } b"},
        {"{}", "{}"},
        {"x {ssi variable name", "x {ssi variable name"},  // no closing brace: the rest as it is
        {"{ssi variable missing}.", "."},
        {"{ssi start dnd true}hidden{ssi stop dnd true}.", "."},  // values compared byte for byte
        {"{ssi start dnd True}shown{ssi stop dnd True}", "shown"},
        {"{ssi start nothing x}a{ssi start dnd True}b{ssi stop dnd True}c{ssi stop nothing x}.", "."},
        {"{ssi start empty}e{ssi stop empty}", "e"},
        {"{ssi enum dnd true=On false=Off}", "On"},  // keys without regard to case
        {"{ssi enum dnd false=Off}", ""},
        {"{ssi enum empty de=Hallo =Hello+you}", "Hello you"},
        {"{ssi oem nothing}", ""},
        {"{ssi max_registrations}", "0"},
        {"{ssi c2d name}", ""},  // no user variable
        // The first word of the braced text names the kind; any other braced
        // text stays whole, and neither comments nor loops mean anything
        // (the pages differ in all of these).
        {"{ ssi variable name}", "Ann"},
        {"{ssix name}", "{ssix name}"},
        {"{a {lng hello}}", "{a {lng hello}}"},
        {"<!-- {ssi variable name} -->", "<!-- Ann -->"},
        {"{loop start x}y{loop end}", "{loop start x}y{loop end}"},
    };
    for (const auto& c : cases) {
        email_variables v = base;
        EXPECT_EQ(expand(c.text, v), c.expected) << c.text;
    }
    email_variables german{{str("lang"), str("de")}};
    EXPECT_EQ(expand("{lng hello}", german), "Hallo");
}

TEST_F(email_template, every_value_is_escaped_in_an_html_template) {
    email_variables v{{str("x"), str("<b>\"Eve\" & co</b>")}, {str("regtable"), str("<tr><td>1</td></tr>")}};
    EXPECT_EQ(expand("{ssi variable x}", v), "&#60;b&#62;&#34;Eve&#34; &#38; co&#60;/b&#62;");
    EXPECT_EQ(expand("{ssi htmvar x}", v), "&#60;b&#62;&#34;Eve&#34; &#38; co&#60;/b&#62;");
    EXPECT_EQ(expand("{ssi c2dcode x}", v), "") << "no user";
    v[str("user")] = str("0");
    EXPECT_EQ(expand("{ssi c2dcode x}", v), "&#60;b&#62;&#34;Eve&#34; &#38; co&#60;/b&#62;");
    EXPECT_EQ(expand("{ssi c2d x}", v), "&#60;b&#62;&#34;Eve&#34; &#38; co&#60;/b&#62;");
    // The rows the mail code builds from escaped parts stay markup.
    EXPECT_EQ(expand("{ssi variable regtable}", v), "<tr><td>1</td></tr>");
    // A text template (a calendar text, an instant message) takes the value whole.
    EXPECT_EQ(expand("{ssi variable x}", v, "t.txt"), "<b>\"Eve\" & co</b>");
}

TEST_F(email_template, an_unbalanced_block_hides_nothing_of_the_next_mail) {
    email_variables v;
    EXPECT_EQ(expand("a{ssi start v x}b", v), "a");
    EXPECT_EQ(expand("next", v), "next");
    EXPECT_EQ(expand("{ssi stop v x}{ssi stop v x}shown", v), "shown") << "a stray stop hides nothing either";
}

TEST_F(email_template, click_to_dial_links_encode_their_parts) {
    int domain = db_test::add_domain("office.example");
    int account = db_test::add_account(domain, "41");
    int ext = users.get(account, "id").to_int();
    put(extensions, ext, "first_name", "Ann & \"Bo\"");
    put(extensions, ext, "display_name", "O'Neil<x>");
    ctrl_write_registry(setting::c2d_root, str("https://pbx.example:8443"), false);
    email_variables v{{str("user"), str(account, 0)}, {str("dest"), str("+49 30&x=\"1\"")}};
    std::string out = expand("{ssi c2d dest}", v);
    std::string head =
        "<a href=\"https://pbx.example:8443/remote_call.htm?user=41%40office.example&#38;dest=%2b49+30%26x%3d%221%22"
        "&#38;exp=";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("&#38;sig="), std::string::npos) << out;
    std::string tail = "\">+49 30&#38;x=&#34;1&#34;</a>";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    out = expand("{ssi c2d dest c2d.png adr.png}", v);
    EXPECT_EQ(s(v[str("images")]), "c2d.png adr.png");
    EXPECT_NE(out.find("<img src=\"cid:c2d.png\">"), std::string::npos) << out;
    EXPECT_NE(out.find("https://pbx.example:8443/usr_adrbook.htm?first=Ann+%26+%22Bo%22&#38;last=O%27Neil%3cx%3e&#38;"
                       "number=41&#38;"),
              std::string::npos)
        << out;
    ctrl_write_registry(setting::c2d_root, str("-"), false);
    std::string link = s(click_to_dial_url(account, str("40")));
    std::string relative = "remote_call.htm?user=41%40office.example&dest=40&exp=";
    ASSERT_EQ(link.substr(0, relative.size()), relative);
    EXPECT_EQ(s(click_to_dial_url(account, str("40"), true)).substr(0, 32), "pac_remote_call.htm?dest=40&exp=");
}

// The base address: c2d_root as it is, else HTTPS where the server offers
// it (with its port when that is not 443), else HTTP.
TEST_F(email_template, the_web_base_address_prefers_an_open_https_port) {
    ctrl_write_registry(setting::c2d_root, str(), false);
    ctrl_write_registry(setting::pref_http_scheme, str(), false);
    const stream_kind web = stream_kind::undecided;
    struct {
        std::vector<web_listener_view> listeners;
        const char* scheme;
        const char* start;
        const char* end;
    } cases[] = {
        {{{0, web, 8080, 4}}, "", "http://", ":8080"},
        {{{0, web, 8080, 4}, {1, web, 8443, 4}}, "", "https://", ":8443"},
        {{{0, web, 8080, 4}, {1, web, 8443, 4}}, "https", "https://", ":8443"},
        {{{0, web, 8080, 4}, {1, web, 8443, 4}}, "http", "http://", ":8080"},
        {{{0, web, 8080, 4}, {1, stream_kind::ldap, 636, 4}},
         "",
         "http://",
         ":8080"},  // an LDAP listener is no web port
    };
    for (const auto& k : cases) {
        set_web_listener_views(k.listeners);
        ctrl_write_registry(setting::pref_http_scheme, str(k.scheme), false);
        std::string base = s(web_base_url());
        EXPECT_EQ(base.rfind(k.start, 0), 0u) << base;
        EXPECT_EQ(base.substr(base.size() - std::string(k.end).size()), k.end) << base;
    }
    set_web_listener_views({});
    ctrl_write_registry(setting::pref_http_scheme, str(), false);
    ctrl_write_registry(setting::c2d_root, str("https://pbx.example"), false);
    EXPECT_EQ(s(web_base_url()), "https://pbx.example");
    ctrl_write_registry(setting::c2d_root, str(), false);
}

// A link's signature holds for its account and number until it expires.
TEST_F(email_template, click_to_dial_signatures_name_account_number_and_expiry) {
    const int64_t now = 1800000000;
    std::string signed_part = s(click_to_dial_signature(7, str("40"), now));  // "&exp=...&sig=..."
    size_t sig_at = signed_part.find("&sig=");
    ASSERT_EQ(signed_part.rfind("&exp=", 0), 0u);
    ASSERT_NE(sig_at, std::string::npos);
    str expires(signed_part.substr(5, sig_at - 5).c_str()), sig(signed_part.substr(sig_at + 5).c_str());
    EXPECT_EQ(s(expires), std::to_string(now + click_to_dial_link_seconds));
    EXPECT_TRUE(click_to_dial_signature_valid(7, str("40"), expires, sig, now));
    EXPECT_FALSE(click_to_dial_signature_valid(7, str("900"), expires, sig, now)) << "another number";
    EXPECT_FALSE(click_to_dial_signature_valid(8, str("40"), expires, sig, now)) << "another account";
    EXPECT_FALSE(click_to_dial_signature_valid(7, str("40"), expires, sig, now + click_to_dial_link_seconds + 1));
    EXPECT_FALSE(click_to_dial_signature_valid(7, str("40"), str("9999999999"), sig, now)) << "a later expiry";
    EXPECT_FALSE(click_to_dial_signature_valid(7, str("40"), expires, str(), now));
}

TEST_F(email_template, the_subject_is_the_title_as_text) {
    EXPECT_EQ(s(subject_from_html(str("<title>Call from &#60;Eve&#62; &#38; &#228;\r\n x</title>"))),
              "Call from <Eve> & \xC3\xA4 x");
}

TEST_F(email_template, a_domain_copy_replaces_the_built_in_template_for_that_domain_only) {
    int domain = db_test::add_domain("office.example");
    int other = db_test::add_domain("other.example");
    int row = webpages.new_row(false);
    put(webpages, row, "name", "email_missed.htm");
    put(webpages, row, "domain", std::to_string(domain));
    put(webpages, row, "content", "\xEF\xBB\xBF<title>Own</title>");
    EXPECT_EQ(s(load_email_template(str("email_missed.htm"), domain)), "<title>Own</title>");
    std::string built_in = s(load_email_template(str("email_missed.htm"), other));
    EXPECT_NE(built_in.find("{lng subject}"), std::string::npos);
    EXPECT_EQ(built_in, s(load_email_template(str("email_missed.htm"), 0)));
}

// Every built-in mail template: a title in both languages, every text in
// the dictionary in both, nothing a mail client would fetch or run.
TEST_F(email_template, built_in_templates_read_well_in_english_and_german) {
    const char* names[] = {"email_cdr.htm",       "email_queue.htm",       "email_conference.txt",
                           "email_confstat.htm",  "email_extstatus.htm",   "email_acd_connect.htm",
                           "email_missed.htm",    "email_performance.htm", "email_trace.htm",
                           "email_welcome.htm",   "email_dom_status.htm",  "email_voicemail.htm",
                           "email_mb_full.htm",   "email_black_call.htm",  "email_dom_black_call.htm",
                           "im_queue_status.txt", "email_ivr_cdr.htm",     "email_usr_cdr.htm"};
    std::regex lng("\\{lng ([a-z_]+)\\}");
    for (const char* name : names) {
        std::string text = s(load_email_template(str(name), 0));
        ASSERT_FALSE(text.empty()) << name;
        for (std::sregex_iterator it(text.begin(), text.end(), lng), end; it != end; ++it)
            for (const char* language : {"en", "de"})
                EXPECT_FALSE(translate_if_present(str(name), z((*it)[1]), str(language)).empty())
                    << name << " " << (*it)[1] << " " << language;
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("<script"), std::string::npos) << name;
        EXPECT_EQ(lower.find("src=\"http"), std::string::npos) << name;
        EXPECT_EQ(lower.find("<link"), std::string::npos) << name;
        std::string n(name);
        if (n.substr(n.size() - 4) != ".htm") continue;
        for (const char* language : {"en", "de"}) {
            email_variables v{{str("lang"), str(language)}};
            EXPECT_FALSE(subject_from_html(expand_email_template(z(text), v, str(name))).empty())
                << name << " " << language;
        }
    }
}

}  // namespace
