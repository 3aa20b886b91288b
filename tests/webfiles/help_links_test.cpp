// The help links: the lines of helplinks.txt, the base path of each
// language and its fallbacks, the two forms of the look-up, and the shipped
// helplinks.txt holding every key the system asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings/branding.h"
#include "tests/test_text.h"
#include "webfiles/help_links.h"

namespace {

std::string link(const char* key) { return s(get_help_link(str(key), str(), false)); }
std::string base(const char* language) { return s(help_base_path(str(language))); }

// First, while nothing has been loaded in this program.
TEST(help_links, plain_form_before_any_load_is_empty_and_the_base_is_built_in) {
    EXPECT_EQ(link("getting_start_link"), "");
    EXPECT_EQ(link("reg_index.htm"), "");
    EXPECT_EQ(base("en"), s(product_string(188)));
    EXPECT_EQ(base("de"), s(product_string(188)));
    EXPECT_TRUE(base("en").empty()) << "no online help is built in";
}

TEST(help_links, lines_of_the_file) {
    load_help_links_text(
        str("# a comment\n"
            "   # a comment after blanks\n"
            "\r\n"
            "page.htm: page.html\r\n"
            "  spaced.htm  :   spaced.html  \n"
            "full: https://help.example/x.html#top\n"
            "::colons.htm:: colons.html\n"
            "  :  : empty-key.html\n"
            "twice.htm: first.html\n"
            "twice.htm: second.html\r"
            "last.htm: last.html"));
    struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"page.htm", "page.html"},
        {"spaced.htm", "spaced.html"},
        {"full", "https://help.example/x.html#top"},  // a value with ":" stays whole
        {"colons.htm", "colons.html"},
        {"twice.htm", "second.html"},
        {"last.htm", "last.html"},
        {"# a comment", ""},
        {"", ""},
        {"empty-key.html", ""},
        {"missing.htm", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(link(k.key), k.expected) << k.key;
}

TEST(help_links, base_paths_by_language) {
    load_help_links_text(str("path: https://help.example/en/\npath: https://help.example/de/ de\n"));
    EXPECT_EQ(base("en"), "https://help.example/en/") << "a path without a language is English";
    EXPECT_EQ(base("de"), "https://help.example/de/");
    EXPECT_EQ(base("fr"), "https://help.example/en/") << "a language without a path uses English";

    // A reload that lost the lines keeps the base paths; the links go.
    load_help_links_text(str("page.htm: page.html\npath: https://help.example/neu/ de\n"));
    EXPECT_EQ(base("en"), "https://help.example/en/");
    EXPECT_EQ(base("de"), "https://help.example/neu/");
    load_help_links_text(str());
    EXPECT_EQ(base("de"), "https://help.example/neu/");
    EXPECT_EQ(link("page.htm"), "");
}

TEST(help_links, full_form_reads_the_file_again) {
    load_help_links_text(str("page.htm: page.html\n"));
    EXPECT_EQ(link("page.htm"), "page.html");
    // The web file store has no helplinks.txt here: the full form loads
    // nothing, gives nothing and leaves nothing for the plain form.
    EXPECT_EQ(s(get_help_link(str("page.htm"), str("en"), true)), "");
    EXPECT_EQ(link("page.htm"), "");
}

// ---- the shipped file -----------------------------------------------------

// There is no online help to point to: the shipped file gives no link (base
// paths are never forgotten, so they are not looked at here), and
// its example, once the lines are taken out of their comment, names every
// key the system asks for with a base path for each language.
TEST(help_links, shipped_file_names_no_help_and_its_example_every_key) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/../../webfiles/files/helplinks.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    ASSERT_FALSE(all.str().empty());
    const char* asked[] = {
        "getting_start_link", "pbx_uguide_link", "pw_pin_change_link",  // the welcome mail
        "login.htm",          "reg_index.htm",   "dom_index.htm",       // the start pages
        "usr_index.htm",      "usr_monitor.htm",
    };
    load_help_links_text(z(all.str()));
    for (const char* key : asked) EXPECT_TRUE(link(key).empty()) << key;
    EXPECT_EQ(all.str().find("tarvelo.example"), std::string::npos);

    std::string example, line;
    for (std::istringstream lines(all.str()); std::getline(lines, line);)
        if (line.rfind("#: ", 0) == 0) example += line.substr(3) + "\n";
    load_help_links_text(z(example));
    for (const char* key : asked) EXPECT_FALSE(link(key).empty()) << key;
    for (const char* language : {"en", "de"}) EXPECT_EQ(base(language).rfind("https://", 0), 0u) << language;
    EXPECT_NE(base("en"), base("de"));
}

}  // namespace
