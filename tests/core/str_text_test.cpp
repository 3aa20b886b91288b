// Text operations on strings: number parsing, words and fields, lines and
// folding, header lines, trimming, case, hex text and bit operations, and
// that results are views of the input block rather than copies.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/byte_scan.h"
#include "core/str.h"

namespace {

std::string bytes(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }
str text(const std::string& s) { return str(s.data(), static_cast<int>(s.size())); }

// A short view that holds the only reference to a much larger block:
// compress() moves its bytes to a small block and frees the large one.
str compactable_view(const std::string& s) {
    std::string padded = s + std::string(400, 'z');
    str big = text(padded);
    str v = big.substr(0, static_cast<int>(s.size()));
    big.clear();
    return v;
}

TEST(str_text_test, to_int_and_to_unsigned) {
    struct row {
        const char* t;
        int value;
    };
    const row rows[] = {
        {" 42abc", 42},
        {"-42", -42},
        {"+-7", -7},
        {"-+7", 0},
        {"abc", 0},
        {"", 0},
        {"4294967296", 0},
        {"4294967297", 1},
        {"2147483648", INT_MIN},
        {"\t 7 8", 7},
        {"-2147483648", INT_MIN},
        {"--1", 0},
        {"0012", 12},
        {" \n5", 0},
    };
    for (const row& r : rows) EXPECT_EQ(str(r.t).to_int(), r.value) << r.t;
    EXPECT_EQ(str("4294967295").to_unsigned(), 4294967295u);
    EXPECT_EQ(str(" +17x").to_unsigned(), 17u);
    EXPECT_EQ(str("-5").to_unsigned(), 0u);
    EXPECT_EQ(str("4294967296").to_unsigned(), 0u);
    // Bytes above 0x7F and NUL stop the digits like any other byte.
    EXPECT_EQ(text(std::string("12\0"
                               "3",
                               4))
                  .to_int(),
              12);
    EXPECT_EQ(str("9\xB9").to_int(), 9);
}

TEST(str_text_test, integer_validation) {
    struct row {
        const char* t;
        bool integer;
        bool signed_integer;
    };
    const row rows[] = {
        {" -12 ", true, true}, {"+12", false, true},  {" +-3", false, true}, {"1 2", false, false},
        {"12a", false, false}, {"--1", false, false}, {"-", false, false},   {"", false, false},
        {"  ", false, false},  {"+", false, false},   {"++1", false, false}, {"-+1", false, false},
        {"0", true, true},     {"\t7\t", true, true}, {"- 1", false, false}, {"+ 1", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(str(r.t).is_integer(), r.integer) << r.t;
        EXPECT_EQ(str(r.t).is_signed_integer(), r.signed_integer) << r.t;
    }
    EXPECT_FALSE(text(std::string("1\0", 2)).is_integer());
}

TEST(str_text_test, sets_search_containment) {
    EXPECT_TRUE(char_in_set(',', str::cws));
    EXPECT_FALSE(char_in_set('x', str::cws));
    EXPECT_FALSE(char_in_set('a', str::null));
    EXPECT_TRUE(char_in_set('\0', str::x_00));
    EXPECT_TRUE(char_in_set('\xFF', str::x_ff));
    EXPECT_TRUE(str("a\xE4").contains('\xE4'));
    EXPECT_FALSE(str().contains('\0'));

    struct row {
        str hay;
        str needle;
        int pos;
    };
    const row rows[] = {
        {"hello", "lo", 3},  {"", "", -1},          {"abc", "", 0},
        {"abc", "abcd", -1}, {"abc", "abc", 0},     {"aab", "ab", 1},
        {"abc", "x", -1},    {"ab\xE4", "\xE4", 2}, {text(std::string("a\0b", 3)), text(std::string("\0b", 2)), 1},
        {"", "a", -1},       {"ababc", "abc", 2},   {"abab", "abc", -1},
        {"xxa", "a", 2},     {"axxa", "xa", 2},     {"aaa", "aa", 0},
        {"ab", "b", 1},      {"ab", "ba", -1},
    };
    for (const row& r : rows) EXPECT_EQ(r.hay.find(r.needle), r.pos) << bytes(r.hay) << "/" << bytes(r.needle);
}

TEST(str_text_test, words) {
    const str s("  a, b  c");
    const str delims(" ,");
    EXPECT_EQ(bytes(s.word(0, delims)), "a");
    EXPECT_EQ(bytes(s.word(1, delims)), "b");
    EXPECT_EQ(bytes(s.word(2, delims)), "c");
    EXPECT_TRUE(s.word(3, delims).empty());
    EXPECT_TRUE(s.word(-1, delims).empty());
    EXPECT_EQ(bytes(s.words_from(1, delims)), "b  c");
    EXPECT_EQ(bytes(str("a b ,").words_from(1, delims)), "b ,");
    EXPECT_TRUE(s.words_from(3, delims).empty());
    EXPECT_TRUE(str().word(0, delims).empty());
    EXPECT_TRUE(str(" , ").word(0, delims).empty());
    // An empty delimiter set makes the whole text one word.
    EXPECT_EQ(bytes(s.word(0, str())), "  a, b  c");
}

TEST(str_text_test, fields) {
    struct row {
        str t;
        int n;
        char sep;
        const char* field;
        const char* from;
    };
    const row rows[] = {
        {"a  b\r\nc", 1, ' ', "b", "b\r\nc"},
        {"a b\r\nc d", 2, ' ', "d", "d"},  // the CR LF inside a skipped field does not separate
        {"x=1=2", 1, '=', "1", "1=2"},
        {"==x=1", 0, '=', "x", "x=1"},
        {"a.b.c", 3, '.', "", ""},
        {"a;b;", 2, ';', "", ""},
        {"", 0, ';', "", ""},
        {"\r\nab", 0, ' ', "", "\r\nab"},  // a field that starts with a break is empty
        {"k v\nw", 1, ' ', "v", "v\nw"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bytes(r.t.field(r.n, r.sep)), r.field) << bytes(r.t) << " " << r.n;
        EXPECT_EQ(bytes(r.t.fields_from(r.n, r.sep)), r.from) << bytes(r.t) << " " << r.n;
    }
    EXPECT_TRUE(str("a b").field(-1, ' ').empty());
}

TEST(str_text_test, results_are_views_of_the_input) {
    const str s("name=value; other=thing\r\n");
    EXPECT_EQ(s.count_references(), 1);
    {
        str f = s.field(1, '=');
        str w = s.word(1, str::space);
        str t = s.trim(str::lws);
        str l = s.line(0);
        str lower = s.to_lower();  // nothing to change: no copy
        EXPECT_EQ(f.block, s.block);
        EXPECT_EQ(w.block, s.block);
        EXPECT_EQ(t.block, s.block);
        EXPECT_EQ(l.block, s.block);
        EXPECT_EQ(lower.block, s.block);
        EXPECT_EQ(s.count_references(), 6);
        EXPECT_EQ(bytes(f), "value; other");
    }
    EXPECT_EQ(s.count_references(), 1);
    // Empty results carry no block.
    EXPECT_EQ(s.field(9, '=').block, nullptr);
    EXPECT_EQ(str::crlf.trim(str::lws).block, nullptr);
}

TEST(str_text_test, trimming) {
    struct row {
        str t;
        const char* both;
        const char* left;
        const char* right;
    };
    const row rows[] = {
        {" \t abc\r\n", "abc", "abc\r\n", " \t abc"},
        {"\r\n", "", "", ""},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
        {" a b ", "a b", "a b ", " a b"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bytes(r.t.trim(str::lws)), r.both) << bytes(r.t);
        EXPECT_EQ(bytes(r.t.trim_left(str::lws)), r.left) << bytes(r.t);
        EXPECT_EQ(bytes(r.t.trim_right(str::lws)), r.right) << bytes(r.t);
    }
    EXPECT_EQ(bytes(str(" a ").trim(str())), " a ");
    EXPECT_EQ(bytes(str("--a-b--").trim('-')), "a-b");
    EXPECT_EQ(bytes(str("--a-").trim_left('-')), "a-");
    EXPECT_EQ(bytes(str("--a-").trim_right('-')), "--a");
    EXPECT_TRUE(str("----").trim('-').empty());
    EXPECT_EQ(bytes(text(std::string("\0a\0", 3)).trim(str::x_00)), "a");
}

TEST(str_text_test, case_and_slashes_copy_on_first_change) {
    const str mixed("Hello \xC4World\xE4 [@`{]");
    EXPECT_EQ(bytes(mixed.to_lower()), "hello \xC4world\xE4 [@`{]");
    EXPECT_EQ(bytes(mixed.to_upper()), "HELLO \xC4WORLD\xE4 [@`{]");
    EXPECT_EQ(bytes(mixed), "Hello \xC4World\xE4 [@`{]");  // the input keeps its bytes

    str changed = mixed.to_upper();
    EXPECT_NE(changed.block, mixed.block);
    EXPECT_EQ(changed.count_references(), 1);
    EXPECT_EQ(mixed.count_references(), 1);

    const str path("C:\\dir\\file.txt");
    EXPECT_EQ(bytes(to_forward_slashes(path)), "C:/dir/file.txt");
    EXPECT_EQ(bytes(path), "C:\\dir\\file.txt");
    const str clean("/already/forward");
    EXPECT_EQ(to_forward_slashes(clean).block, clean.block);
    EXPECT_TRUE(str().to_lower().empty());
    EXPECT_TRUE(to_forward_slashes(str()).empty());
}

TEST(str_text_test, case_change_leaves_the_input_where_it_is) {
    // The result takes bytes of its own at the first change; the input, a
    // short view alone on a large block, keeps its block and its bytes.
    str in = compactable_view("MiXeD\\Case");
    str_block* before = in.block;
    str lower = in.to_lower();
    EXPECT_EQ(in.block, before);
    EXPECT_EQ(in.count_references(), 1);
    EXPECT_EQ(bytes(lower), "mixed\\case");
    EXPECT_EQ(bytes(in), "MiXeD\\Case");
    str in2 = compactable_view("a\\b\\c");
    str slashes = to_forward_slashes(in2);
    EXPECT_EQ(bytes(slashes), "a/b/c");
    EXPECT_EQ(bytes(in2), "a\\b\\c");
}

TEST(str_text_test, skip_lines_state_machine) {
    struct row {
        std::string t;
        int n;
        bool folding;
        int pos;
    };
    const row rows[] = {
        {"a\rb", 1, false, 2},
        {"a\n\rb", 1, false, 3},
        {"a\r\n b", 1, false, 3},
        {"a\r\n b\r\nc", 1, true, 7},
        {"a\n b", 1, true, 2},     // no folding after a lone LF
        {"a\n\r b", 1, true, 3},   // nor after LF CR
        {"a\r\tb", 1, true, 2},    // nor after a lone CR
        {"a\r\n\tb", 1, true, 5},  // tab folds like space; no further break
        {"a\r\r", 1, false, 2},    // CR CR is two breaks
        {"a\n\n\nb", 2, false, 3},
        {"a\r\n\r\nb", 2, false, 5},
        {"a\r\n", 1, false, 3},  // a break at the end is not
                                 // counted
        {"a\r\nb", 0, false, 0},
        {"a\r\nb", -3, false, 0},
        {"a\r\nb", 5, false, 4},
        {"", 1, false, 0},
        {"\r\n\r\n", 1, false, 2},
    };
    for (const row& r : rows) EXPECT_EQ(text(r.t).skip_lines(r.n, r.folding), r.pos) << r.t << " " << r.n;
}

// Skipping one line has a path of its own: line by line it must reach where
// skipping several lines at once does, for every short text of breaks,
// blanks and letters.
TEST(str_text_test, skipping_lines_one_at_a_time_agrees) {
    const char alphabet[] = {'a', ' ', '\r', '\n', '\t'};
    for (int length = 0; length <= 7; length++) {
        int combinations = 1;
        for (int k = 0; k < length; k++) combinations *= 5;
        for (int code = 0; code < combinations; code++) {
            std::string t;
            for (int k = 0, c = code; k < length; k++, c /= 5) t += alphabet[c % 5];
            str whole = text(t);
            for (bool folding : {false, true}) {
                int at = 0;
                for (int n = 1; n <= 4; n++) {
                    if (at < whole.length()) at += whole.substr(at).skip_lines(1, folding);
                    ASSERT_EQ(whole.skip_lines(n, folding), at) << "n=" << n << " folding=" << folding;
                }
            }
        }
    }
}

TEST(str_text_test, line_end_and_line) {
    const str t = text("first\r\nsecond\n\r\r\nfourth");
    EXPECT_EQ(t.line_end(0, false), 5);
    EXPECT_EQ(t.line_end(1, false), 13);
    EXPECT_EQ(bytes(t.line(0)), "first");
    EXPECT_EQ(bytes(t.line(1)), "second");
    EXPECT_TRUE(t.line(2).empty());                           // the empty line between LF CR and CR LF
    EXPECT_EQ(t.line_end(2, false), t.skip_lines(2, false));  // an empty line ends where it starts
    EXPECT_EQ(bytes(t.line(3)), "fourth");
    EXPECT_TRUE(t.line(4).empty());
    EXPECT_TRUE(t.line(-1).empty());
    EXPECT_EQ(t.line_end(-1, false), 0);

    const str folded = text("A: 1\r\n 2\r\nB: 3\r\n");
    EXPECT_EQ(folded.line_end(0, true), 8);
    EXPECT_EQ(folded.line_end(0, false), 4);
    EXPECT_EQ(folded.line_end(1, true), 14);
    EXPECT_EQ(folded.line_end(2, true), 16);  // past the last line: the end
}

TEST(str_text_test, cut_line_walks_and_changes_its_input) {
    struct row {
        std::string t;
        const char* line;
        const char* rest;
    };
    const row rows[] = {
        {"abc\r\ndef", "abc", "def"}, {"abc\r\n", "abc", ""}, {"\r\nabc", "", "abc"}, {"abc", "abc", ""},
        {"abc\n\n", "abc", "\n"},     {"\n", "", ""},         {"a\n\rb", "a", "b"},   {"", "", ""},
    };
    for (const row& r : rows) {
        str s = text(r.t);
        str l = s.cut_line();
        EXPECT_EQ(bytes(l), r.line) << r.t;
        EXPECT_EQ(bytes(s), r.rest) << r.t;
    }

    // Walking a text line by line: the lines and the remainder stay views of
    // one block, and the last line comes out without its break.
    str all = text("one\ntwo\r\n\r\nfour\r\n");
    const str keep(all);
    std::string seen;
    while (!all.empty()) {
        str l = all.cut_line();
        if (!l.empty()) {
            EXPECT_EQ(l.block, keep.block);
        }
        seen += bytes(l) + "|";
    }
    EXPECT_EQ(seen, "one|two||four|");
    EXPECT_EQ(all.block, nullptr);
    EXPECT_EQ(bytes(keep), "one\ntwo\r\n\r\nfour\r\n");
}

TEST(str_text_test, header_lines) {
    const str head = text("subject :  hi \r\nX: y\r\n\r\nFrom: after-empty\r\n");
    EXPECT_EQ(bytes(get_header_value(head, "Subject", ':', str::lws)), "hi");
    EXPECT_EQ(bytes(find_header_line(head, "Subject", ':', str::lws)), "subject :  hi ");
    EXPECT_EQ(bytes(get_header_value(head, "x", ':', str::lws)), "y");
    // The search passes empty lines and runs to the end.
    EXPECT_EQ(bytes(get_header_value(head, "from", ':', str::lws)), "after-empty");
    EXPECT_TRUE(get_header_value(head, "To", ':', str::lws).empty());
    EXPECT_TRUE(find_header_line(head, "To", ':', str::lws).empty());
    // The value is a view into the text.
    EXPECT_EQ(get_header_value(head, "x", ':', str::lws).block, head.block);

    // Folded continuation lines stay in the value with their breaks.
    const str folded = text("Subject: a\r\n b\r\n\tc\r\nNext: n\r\n");
    EXPECT_EQ(bytes(get_header_value(folded, "Subject", ':', str::lws)), "a\r\n b\r\n\tc");
    EXPECT_EQ(bytes(find_header_line(folded, "Subject", ':', str::lws)), "Subject: a\r\n b\r\n\tc");
    EXPECT_EQ(bytes(get_header_value(folded, "next", ':', str::lws)), "n");
    EXPECT_EQ(bytes(get_header_value(text("Subject: a\r\n b"), "Subject", ':', str::lws)), "a\r\n b");

    // The alternative name serves compact forms; an empty one matches nothing.
    const str compact = text("f: <sip:a@b>\r\nv: SIP/2.0\r\n");
    EXPECT_EQ(bytes(get_header_value(compact, "From", "f", ':', str::lws)), "<sip:a@b>");
    EXPECT_EQ(bytes(get_header_value(compact, "Via", "V", ':', str::lws)), "SIP/2.0");
    EXPECT_TRUE(get_header_value(compact, "From", str(), ':', str::lws).empty());
    EXPECT_TRUE(find_header_line(compact, "", ':', str::lws).empty());

    // Other separators, lines without a value, and an empty text.
    EXPECT_EQ(bytes(get_header_value(text("a=1\nb = 2\n"), "b", '=', str::lws)), "2");
    EXPECT_TRUE(get_header_value(text("Flag\r\n"), "flag", ':', str::lws).empty());
    EXPECT_EQ(bytes(find_header_line(text("Flag\r\n"), "flag", ':', str::lws)), "Flag");
    EXPECT_TRUE(get_header_value(str(), "x", ':', str::lws).empty());
}

TEST(str_text_test, header_lookup_on_a_compactable_text) {
    str head = compactable_view("Subject: hi\r\nX: y\r\n");
    int before = head.buffer_size();
    str other = head;  // a second view, dropped below
    other.clear();
    head.compress();
    EXPECT_LT(head.buffer_size(), before);  // the text did move
    EXPECT_EQ(bytes(get_header_value(head, "x", ':', str::lws)), "y");
    EXPECT_EQ(bytes(get_header_value(head, "subject", ':', str::lws)), "hi");
    EXPECT_EQ(bytes(set_header_value(head, "X", "z", ':', str::space)), "Subject: hi\r\nX: z\r\n");
}

TEST(str_text_test, set_header_value_cases) {
    struct row {
        std::string t;
        const char* name;
        const char* alternative;
        const char* want;
    };
    const row rows[] = {
        // Replaces the line, its continuation lines included; keeps the
        // line's own spelling of the name.
        {"Subject: old\r\n more\r\nX: y\r\n\r\nbody", "subject", "", "Subject: new\r\nX: y\r\n\r\nbody"},
        // Inserts before the empty line that ends the header block.
        {"X: y\r\n\r\nSubject: body\r\n", "Subject", "", "X: y\r\nSubject: new\r\n\r\nSubject: body\r\n"},
        // Or at the end.
        {"X: y\r\n", "Subject", "", "X: y\r\nSubject: new\r\n"},
        {"", "Subject", "", "Subject: new\r\n"},
        // A last line without a break gets one before the new line.
        {"X: y", "Subject", "", "X: y\r\nSubject: new\r\n"},
        // The alternative name matches and its spelling is kept.
        {"s: old\r\n\r\n", "Subject", "s", "s: new\r\n\r\n"},
        // The name part is compared untrimmed: "Subject " is another name.
        {"Subject : old\r\n", "Subject", "", "Subject : old\r\nSubject: new\r\n"},
        // The matched last line without a break.
        {"Subject: old", "Subject", "", "Subject: new\r\n"},
    };
    for (const row& r : rows) {
        const str t = text(r.t);
        EXPECT_EQ(bytes(set_header_value(t, r.name, r.alternative, "new", ':', str::space)), r.want) << r.t;
        EXPECT_EQ(bytes(t), r.t);  // the input is unchanged
    }
    EXPECT_EQ(bytes(set_header_value(text("a=1\n"), "b", "2", '=', str())), "a=1\nb=2\r\n");
}

TEST(str_text_test, hex_text) {
    struct row {
        unsigned value;
        int digits;
        const char* want;
    };
    const row rows[] = {
        {26, 4, "001A"},
        {70000, 4, "1170"},
        {0, 0, "0"},
        {0, 3, "000"},
        {0xDEADBEEF, 0, "DEADBEEF"},
        {0xDEADBEEF, 2, "EF"},
        {26, 10, "000000001A"},
        {26, 20, "000000001A"},
        {0xFFFFFFFF, 12, "0000FFFFFFFF"},
        {0xFFFFFFFF, 16, "00000000FFFFFFFF"},
        {255, -1, "FF"},
    };
    for (const row& r : rows) EXPECT_EQ(bytes(str_hex(r.value, r.digits)), r.want) << r.value << "/" << r.digits;
}

TEST(str_text_test, bit_operations) {
    const str a = text("\x0F\xF0\xAA");
    const str b = text("\xFF\xFF");
    EXPECT_EQ(bytes(a ^ b), std::string("\xF0\x0F\x00", 3));
    EXPECT_EQ(bytes(b ^ a), std::string("\xF0\x0F\x00", 3));
    EXPECT_EQ(bytes(a & b), std::string("\x0F\xF0\x00", 3));
    EXPECT_EQ(bytes(a | b), std::string("\xFF\xFF\x00", 3));
    EXPECT_EQ(bytes(str() | a), std::string("\x00\x00\x00", 3));
    EXPECT_TRUE((str() ^ str()).empty());
    str x = a ^ a;
    EXPECT_NE(x.block, a.block);
    EXPECT_EQ(bytes(!text(std::string("\0\x01\0\xFF", 4))), std::string("\x01\0\x01\0", 4));
    EXPECT_TRUE((!str()).empty());
    EXPECT_EQ(bytes(a), "\x0F\xF0\xAA");
}

TEST(str_text_test, xor_byte_pads_and_copies_on_write) {
    std::string key(20, '\0');
    for (int i = 0; i < 20; i++) key[static_cast<size_t>(i)] = static_cast<char>(i * 13 + 1);
    const str original = text(key);
    str pad = original;  // shares the block
    pad.xor_byte(0x36, 64);
    ASSERT_EQ(pad.length(), 64);
    std::string want = key;
    for (char& c : want) c = static_cast<char>(c ^ 0x36);
    want += std::string(44, '\x36');
    EXPECT_EQ(bytes(pad), want);
    EXPECT_EQ(bytes(original), key);  // the other view is unchanged
    EXPECT_NE(pad.block, original.block);
    EXPECT_EQ(original.count_references(), 1);

    // A shared view that needs no extension still gets its own block.
    str view = original.substr(0, 4);
    view.xor_byte('\xFF', 2);
    EXPECT_EQ(bytes(view), std::string("\xFE\xF1", 2) + key.substr(2, 2));
    EXPECT_EQ(bytes(original), key);

    str empty;
    empty.xor_byte(0x5C, 3);
    EXPECT_EQ(bytes(empty), "\\\\\\");
    empty.xor_byte(0x5C, 0);
    EXPECT_EQ(bytes(empty), "\\\\\\");
}

}  // namespace

// The scans that read several bytes at a time must find the first break
// wherever it lies, in every step of sixteen and of eight and in the
// bytes left over, next to bytes just above CR and to bytes with the high
// bit set.
TEST(byte_scan, finds_the_first_break_or_bracket_at_every_position) {
    struct scan_case {
        int (*scan)(const char*, int, int);
        std::vector<char> targets, fillers;
    };
    const scan_case cases[] = {
        {skip_to_break, {'\r', '\n'}, {'a', '\x0e', '\x0b', '\xff', '\x80', ' ', '<'}},
        {skip_to_angle, {'<', '>'}, {'a', '=', '?', '\x3d', '\x3f', '\xbc', '\xbe', '\x01', '\xff', '\r'}},
        {[](const char* p, int n, int i) { return skip_to_mark(p, n, i, '"', '\\', '=', ','); },
         {'"', '\\', '=', ','},
         {'a', ';', '!', '#', '<', '>', '[', ']', '-', '\xa2', '\xbd', '\xdc', '\xff', ' '}},
    };
    for (const scan_case& c : cases) {
        for (char target : c.targets) {
            for (char filler : c.fillers) {
                for (int n = 0; n <= 40; n++) {
                    for (int at = 0; at <= n; at++) {
                        std::string text(static_cast<size_t>(n), filler);
                        if (at < n) text[static_cast<size_t>(at)] = target;
                        for (int from = 0; from <= at; from++)
                            ASSERT_EQ(c.scan(text.data(), n, from), at)
                                << "target " << int(target) << " filler " << int(filler) << " length " << n << " from "
                                << from;
                    }
                }
            }
        }
    }
}

// The search by pairs of bytes must give the first place a plain search
// gives, for needles at every place of a step of sixteen and in the bytes
// after the last step, overlapping themselves or not, and for needles
// that are not there or longer than the text.
TEST(byte_scan, finds_the_first_place_of_a_needle_as_a_plain_search_does) {
    auto plain = [](const std::string& hay, const std::string& needle) -> long {
        if (needle.size() > hay.size()) return -1;
        for (size_t i = 0; i + needle.size() <= hay.size(); i++)
            if (hay.compare(i, needle.size(), needle) == 0) return static_cast<long>(i);
        return -1;
    };
    const std::string needles[] = {"a",      "ab", "aab", "aba", "abab", "bbbb", "ab\xff", std::string("a\0b", 3),
                                   "Call-ID"};
    for (const std::string& needle : needles) {
        for (size_t n = 0; n <= 50; n++) {
            for (size_t at = 0; at <= n; at++) {
                // The needle, cut short at the text's end, over a text of its
                // own first bytes, which puts near misses all around it.
                std::string hay(n, needle[0]);
                for (size_t k = 1; k < n; k += 3) hay[k] = needle.size() > 1 ? needle[1] : 'x';
                hay.replace(at, std::min(needle.size(), n - at), needle, 0, std::min(needle.size(), n - at));
                const char* found = find_bytes(hay.data(), hay.size(), needle.data(), needle.size());
                ASSERT_EQ(found ? found - hay.data() : -1, plain(hay, needle))
                    << "needle " << needle.size() << " bytes, text " << n << " bytes, placed at " << at;
            }
        }
    }
}
