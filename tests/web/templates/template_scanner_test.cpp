// The template scanner and the command frame: markup replaced and
// everything else copied, comments around commands dropped, the attribute
// cut of a failed test, blocks with their counter, translations with
// escaped arguments, included files with their depth bound, and what a
// page without a session gets.
#include <gtest/gtest.h>

#include "template_fixture.h"
#include "webfiles/web_file_store.h"

namespace template_test {
namespace {

class scanner_test : public template_fixture {};

TEST_F(scanner_test, markup_replaced_and_the_rest_copied) {
    http_session& s = bind_session(level_user);
    s.set(str("x"), "1");
    struct {
        const char *text, *page;
    } cases[] = {
        {"no markup at all", "no markup at all"},
        {"function f() { return {a: 1}; }", "function f() { return {a: 1}; }"},
        // The attribute of a check box: kept when the test holds, else cut
        // back to the blank before it, the closing quote dropped as well.
        {"<input type=\"checkbox\" checked=\"{ssi check x 1}\">", "<input type=\"checkbox\" checked=\"checked\">"},
        {"<input type=\"checkbox\" checked=\"{ssi check x 2}\">", "<input type=\"checkbox\">"},
        // Comments around a command go, with or without the blanks.
        {"a<!-- {ssi set y 1} -->b", "ab"},
        {"a<!--{ssi set y 1}-->b", "ab"},
        {"a {ssi set y 1}  -->b", "a b"},
        // Unclosed markers: the rest of the page once, literally.
        {"before {ssi var x", "before {ssi var x"},
        {"a {loop start missed} body", "a {loop start missed} body"},
        {"a{lng", "a{lng"},
        // What a command appends is not scanned again.
        {"<{ssi var code}>", "<{ssi var x}>"},
        // Markers in lower case right at the brace, the byte after them
        // skipped; a brace that starts none is copied and scanned inside
        // (the mails differ in all three).
        {"{SSI var x}", "{SSI var x}"},
        {"{ssi\tvar x}", "1"},
        {"{a {ssi var x}}", "{a 1}"},
    };
    s.set(str("code"), "{ssi var x}");
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;
    EXPECT_EQ(s.get(str("y")), "1");
}

TEST_F(scanner_test, blocks_hide_their_commands_and_balance_the_counter) {
    http_session& s = bind_session(level_user);
    s.set(str("x"), "1");
    struct {
        const char *text, *page;
    } cases[] = {
        {"a{ssi start_enabled root}b{ssi set hidden 1}{ssi end_enabled root}c", "ac"},
        // A hidden outer block hides a shown inner one.
        {"a{ssi start_enabled root}{ssi start_enabled linux}b{ssi end_enabled linux}{ssi end_enabled root}c", "ac"},
        {"{ssi if x 1}shown{ssi fi x 1}{ssi if x 2}hidden{ssi fi x 2}", "shown"},
        {"{ssi ifn x 1}hidden{ssi fin x 1}{ssi ifn x 2}shown{ssi fin x 2}", "shown"},
        {"{ssi if absent}empty{ssi fi absent}", "empty"},
        {"{ssi lang_on de}Deutsch{ssi lang_off de}{ssi lang_on en}English{ssi lang_off en}", "English"},
        {"{ssi start_enabled nosuch}hidden{ssi end_enabled nosuch}shown", "shown"},
        // A page that ends inside a hidden block does not show its tail.
        {"a{ssi start_enabled root}tail", "a"},
        // A translation inside a hidden block is not looked up.
        {"{ssi start_enabled windows}{lng missing_item}{ssi end_enabled windows}", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill(c.text), c.page) << c.text;
        if (std::string(c.text).find("tail") == std::string::npos) {
            EXPECT_EQ(connection->suppress_depth, 0) << c.text;
        }
    }
    EXPECT_FALSE(s.has(str("hidden")));
    EXPECT_EQ(count_logged("missing_item"), 0);
    s.set(str("langsel"), "de");
    EXPECT_EQ(fill("{ssi lang_on de}Deutsch{ssi lang_off de}"), "Deutsch");
}

TEST_F(scanner_test, an_unbalanced_block_end_is_logged_and_hides_nothing) {
    bind_session(level_user);
    EXPECT_EQ(fill("a{ssi end_enabled root}b{ssi fi x 1}c"), "abc");
    EXPECT_EQ(connection->suppress_depth, 0);
    EXPECT_EQ(count_logged("1 Template page.htm: {ssi end_enabled root} ends no block"), 1) << log_text();
    EXPECT_EQ(count_logged("{ssi fi x 1} ends no block"), 1);
}

TEST_F(scanner_test, translations_in_the_session_language_with_escaped_arguments) {
    load_dictionary_text(
        str("area\titem\ten\tde\npage.htm\ttitle\tTitle\tTitel\n\tgreet\tHello {0} and {1}\tHallo {0} und {1}\n"
            "\tonly_second\tSee {1}\t\n"));
    http_session& s = bind_session(level_user);
    s.set(str("who"), "<script>alert(1)</script>");
    s.set(str("other"), "Bob");
    EXPECT_EQ(fill("{lng title}|{ssi li title}"), "Title|Title");
    EXPECT_EQ(fill("{lng greet who other}"), "Hello &#60;script&#62;alert(1)&#60;/script&#62; and Bob");
    EXPECT_EQ(fill("{lng only_second who other}"), "See {1}");
    s.set(str("langsel"), "de");
    EXPECT_EQ(fill("{lng title}"), "Titel");
    EXPECT_EQ(fill("[{lng}]"), "[]");
}

TEST_F(scanner_test, commands_need_a_session_and_a_known_word) {
    EXPECT_EQ(fill("a{ssi li title}b{ssi start_enabled root}c{ssi end_enabled root}{ssi lang_on en}d{ssi lang_off en}"),
              "abd");
    EXPECT_EQ(count_logged("0 Need a session"), 1) << log_text();
    bind_session(level_administrator);
    EXPECT_EQ(fill("a{ssi no_such_command 1}b{ssi}c"), "abc");
    EXPECT_EQ(count_logged("1 Unknown SSI command no_such_command"), 1);
    EXPECT_EQ(count_logged("1 Unknown SSI command "), 2);
    // An unknown command in a hidden block says nothing.
    clear_log();
    fill("{ssi start_enabled windows}{ssi no_such_command}{ssi end_enabled windows}");
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

TEST_F(scanner_test, included_files_share_the_blocks_and_end_at_the_depth_bound) {
    http_dir = str("html/");
    put_file("html/part.htm", "[{ssi var x}{ssi start_enabled root}");
    put_file("html/self.htm", "s{ssi file self.htm}");
    http_session& s = bind_session(level_user);
    s.set(str("x"), "1");
    // The block opened in the included file hides the rest of the page.
    EXPECT_EQ(fill("a{ssi file part.htm}b{ssi set after 1}"), "a[1");
    EXPECT_FALSE(s.has(str("after")));
    EXPECT_EQ(fill("{ssi file self.htm}"), std::string(template_depth_limit - 1, 's'));
    EXPECT_EQ(count_logged("1 Template self.htm: included files and loops nested too deeply"), 1) << log_text();
}

TEST_F(scanner_test, plain_commands) {
    http_session& session = bind_session(level_user);
    session.set(str("lang"), "en");
    EXPECT_EQ(fill("{ssi oem copyright}|{ssi oem other}"), s(ctrl_read_registry(setting::app_footer)) + "|");
    // The configuration export holds the passwords: not for a user.
    EXPECT_EQ(fill("{ssi xml-config}"), "");
    session.level = level_administrator;
    EXPECT_NE(fill("{ssi xml-config}").find("&#60;"), std::string::npos);
    EXPECT_EQ(fill("{ssi help no_such_page icon.gif label}"), "");
}

}  // namespace
}  // namespace template_test
