// The scanner that pages and mails share, with a host that shows what it
// is handed: each text of one table scanned in both syntaxes, so that the
// rows show where the pages and the mails differ, and the blocks the two
// count alike.
#include "webfiles/template_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Commands appear as [text], translations as <text>, loops as (head|body).
// "start hide" and "stop hide" open and close a hiding block, "start show"
// and "stop show" one that hides nothing, and "cut" asks to drop the
// attribute it stood in.
struct recording_host {
    str& out;
    int hidden = 0;
    int stray_ends = 0;

    bool output_on() const { return hidden == 0; }
    bool stopped() const { return false; }
    int command(const str& text) {
        str word = text.word(0, str(" "));
        bool hide = text.word(1, str(" ")) == "hide";
        if (word == "start") {
            start_template_block(hidden, hide);
        } else if (word == "stop") {
            if (!end_template_block(hidden, hide)) stray_ends++;
        } else if (output_on()) {
            if (word == "cut") return 1;
            out += str("[") + text + str("]");
        }
        return 0;
    }
    str translate(const str& text) { return str("<") + text + str(">"); }
    void loop(const str& head, const str& body) { out += str("(") + head + str("|") + body + str(")"); }
};

template <template_syntax syntax>
std::string scanned(const char* text, int* stray_ends = nullptr) {
    str out;
    recording_host host{out};
    scan_template<syntax>(host, out, str(text));
    if (stray_ends) *stray_ends = host.stray_ends;
    return std::string(out.data(), static_cast<size_t>(out.length()));
}

TEST(template_scan, pages_and_mails_differ_in_markers_comments_and_loops) {
    const struct {
        const char* text;
        const char* page;
        const char* mail;
    } cases[] = {
        {"a {ssi x y} b", "a [x y] b", "a [x y] b"},
        {"{lng item}", "<item>", "<item>"},
        {"no markup", "no markup", "no markup"},
        // Pages know their markers in lower case only and right at the
        // brace; mails take the first word of the braced text in any case.
        {"{SSI x}", "{SSI x}", "[x]"},
        {"{Lng item}", "{Lng item}", "<item>"},
        {"{ lng item}", "{ lng item}", "<item>"},
        // A page skips the byte after its marker, whatever it is; a mail
        // wants the word "ssi" alone.
        {"{ssix y}", "[y]", "{ssix y}"},
        {"{lng\titem}", "<item>", "{lng\titem}"},
        // A mail's item is the first word after "lng"; a page takes all of
        // it (its further words name the placeholders' values).
        {"{lng item 1}", "<item 1>", "<item>"},
        // An unknown brace: a page copies the "{" and scans on inside, a
        // mail copies the whole braced text.
        {"{a {lng x}}", "{a <x>}", "{a {lng x}}"},
        {"{}", "{}", "{}"},
        // Comments around a command go on pages only.
        {"a<!-- {ssi x} -->b", "a[x]b", "a<!-- [x] -->b"},
        // Loops are the pages'.
        {"{loop start h}b{loop end}", "(h|b)", "{loop start h}b{loop end}"},
        // A command that asks for it drops the attribute it stood in.
        {"<p class=\"{ssi cut}\">", "<p>", "<p class=\"\">"},
        // Unclosed markers: the rest as it is, in both.
        {"x {ssi y", "x {ssi y", "x {ssi y"},
        {"x {lng", "x {lng", "x {lng"},
        // Blocks, which both count alike.
        {"a{ssi start hide}b{lng c}{ssi x}{ssi stop hide}d", "ad", "ad"},
        {"a{ssi start show}b{ssi stop show}c", "abc", "abc"},
        {"a{ssi start hide}{ssi start show}b{ssi stop show}{ssi stop hide}c", "ac", "ac"},
        {"a{ssi start hide}tail", "a", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanned<page_syntax>(c.text), c.page) << c.text;
        EXPECT_EQ(scanned<mail_syntax>(c.text), c.mail) << c.text;
    }
}

TEST(template_scan, an_end_without_its_block_changes_nothing_and_is_told) {
    int page_stray = 0, mail_stray = 0;
    EXPECT_EQ(scanned<page_syntax>("a{ssi stop hide}b{ssi stop show}c", &page_stray), "abc");
    EXPECT_EQ(scanned<mail_syntax>("a{ssi stop hide}b{ssi stop show}c", &mail_stray), "abc");
    EXPECT_EQ(page_stray, 1) << "only the end that would hide";
    EXPECT_EQ(mail_stray, 1);
    int hidden = 0;
    EXPECT_FALSE(end_template_block(hidden, true));
    EXPECT_EQ(hidden, 0);
    start_template_block(hidden, true);
    start_template_block(hidden, false);
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(end_template_block(hidden, false));
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(end_template_block(hidden, true));
    EXPECT_EQ(hidden, 0);
}

}  // namespace
