// Tests of the XML layer: escaping both ways, attribute quoting, cutting
// items off a text, parsing, building and byte-exact serialisation, the
// child getters, and malformed input that must give empty or partial results.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/xml.h"

namespace {

std::string xml_bytes(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }
str make(const std::string& s) { return str(s.data(), static_cast<int>(s.size())); }

std::vector<std::string> items_of(const xml_element& e) {
    std::vector<std::string> v;
    for (const str& a : e.attributes) v.push_back(xml_bytes(a));
    return v;
}

// ---- escaping -----------------------------------------------------------

TEST(xml_escape, replaces_the_five_characters_only) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"\"x\">", "&quot;x&quot;&gt;"},
        {"plain text", "plain text"},
        {"", ""},
        {"&#60; stays", "&amp;#60; stays"},
        {std::string("\0\x01\x7f\x80\xff<", 6), std::string("\0\x01\x7f\x80\xff&lt;", 9)},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_bytes(xml_escape(make(c.in))), c.out) << c.in;
}

TEST(xml_unescape, known_entities_in_one_pass) {
    struct {
        std::string in, out;
    } cases[] = {
        {"&aquot;", "\""},
        {"&quot;&apos;&amp;&lt;&gt;", "\"'&<>"},
        {"&#34;", "&#34;"},
        {"&#60;", "&#60;"},
        {"&AMP;", "&AMP;"},
        {"&amp;lt;", "&lt;"},
        {"a & b", "a & b"},
        {"&", "&"},
        {"&&lt;", "&<"},
        {"&unknown;x", "&unknown;x"},
        {"&amplifier;", "&amplifier;"},
        {"&;amp;", "&;amp;"},
        // The byte after the name goes with it, whatever it is.
        {"&lt\r\nx", "<\nx"},
        {"x&gt", "x>"},
        {"no entities", "no entities"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_bytes(xml_unescape(make(c.in))), c.out) << c.in;
}

TEST(xml_unescape, reads_only_the_bytes_of_its_view) {
    // The view ends inside an entity; the bytes after it must not count.
    str whole("&lt;&amp;");
    EXPECT_EQ(xml_bytes(xml_unescape(whole.left(2))), "&l");
    EXPECT_EQ(xml_bytes(xml_unescape(whole.substr(4, 3))), "&am");
}

TEST(xml_escape, unescape_gives_back_any_text) {
    const char* table[] = {"", "&", "&amp;", "&lt;&gt;", "'\"'", "<a x=\"1\">&apos;</a>", "&aquot;", ";&;"};
    for (const char* t : table) EXPECT_EQ(xml_bytes(xml_unescape(xml_escape(str(t)))), t) << t;

    std::mt19937 rng(12345);
    const char alphabet[] = "&;<>'\"aqumpltgos\r\n\0 #";
    for (int round = 0; round < 200; round++) {
        std::string s;
        int n = static_cast<int>(rng() % 64);
        for (int i = 0; i < n; i++) {
            // Half the bytes from an alphabet rich in entity pieces, half arbitrary.
            if (rng() % 2)
                s += alphabet[rng() % (sizeof(alphabet) - 1)];
            else
                s += static_cast<char>(rng() & 0xFF);
        }
        EXPECT_EQ(xml_bytes(xml_unescape(xml_escape(make(s)))), s);
    }
}

TEST(xml_attribute_quoting, quote_and_unquote) {
    EXPECT_EQ(xml_bytes(xml_quote_attribute(str("a&b"))), "\"a&b\"");
    EXPECT_EQ(xml_bytes(xml_quote_attribute(str("<x>"))), "\"<x>\"");
    EXPECT_EQ(xml_bytes(xml_quote_attribute(str("say \"hi\" & <go>"))), "\"say &quot;hi&quot; &amp; &lt;go&gt;\"");
    EXPECT_EQ(xml_bytes(xml_quote_attribute(str())), "\"\"");

    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},   {"\"v\"", "v"},   {"'v'", "v"}, {"\"\"", ""},       {"\"a &amp; b\"", "a & b"}, {"'&lt;'", "<"},
        {"v", "v"}, {"\"v'", "\"v'"}, {"\"", "\""}, {"&amp;", "&amp;"},  // not quoted: returned as it is
    };
    for (const auto& c : cases) EXPECT_EQ(xml_bytes(xml_unquote_attribute(make(c.in))), c.out) << c.in;
}

TEST(xml_character_classes, space_and_name_bytes) {
    for (int c = 0; c < 256; c++) {
        char b = static_cast<char>(c);
        bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == ':' || c == '_';
        EXPECT_EQ(is_xml_space(b), space) << c;
        EXPECT_EQ(is_xml_name_char(b), name) << c;
    }
}

// ---- cutting ------------------------------------------------------------

TEST(xml_cut_element, takes_one_item_at_a_time) {
    struct {
        std::string in, item, rest;
    } cases[] = {
        {"  <a>1</a>\r\n<b/>", "  <a>1</a>", "\r\n<b/>"},
        {"\r\n<b/>", "\r\n<b/>", ""},
        {"<a/>tail", "<a/>", "tail"},
        {"<a><b><c/></b>x</a><d/>", "<a><b><c/></b>x</a>", "<d/>"},
        {"<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>", "<r/>"},
        {"<!-- note --><r/>", "<!-- note -->", "<r/>"},
        // The angle brackets of a comment's text nest nothing.
        {"<!-- a <b> or </c> --><r/>", "<!-- a <b> or </c> -->", "<r/>"},
        {"<a><!-- <x> --><b/></a><c/>", "<a><!-- <x> --><b/></a>", "<c/>"},
        {"<a>x->y</a>", "<a>x->", "y</a>"},
        {"<a>x/>y</a>", "<a>x/>", "y</a>"},
        {"<a>x?>y</a>", "<a>x?>", "y</a>"},
        {"text > more", "text >", " more"},
    };
    for (const auto& c : cases) {
        str text = make(c.in);
        EXPECT_EQ(xml_bytes(xml_cut_element(text)), c.item) << c.in;
        EXPECT_EQ(xml_bytes(text), c.rest) << c.in;
    }
}

TEST(xml_cut_element, incomplete_items) {
    const char* incomplete[] = {"<a><b/>", "<a", "<",       "<!DOCTYPE x><r>1</r>",
                                "plain",   "  ", "<a>1</a", "<!-- <a> open"};
    for (const char* t : incomplete) {
        str text(t);
        EXPECT_EQ(xml_bytes(xml_cut_complete_element(text)), "") << t;
        EXPECT_EQ(xml_bytes(text), t) << t;
        EXPECT_EQ(xml_bytes(xml_cut_element(text)), t) << t;
        EXPECT_TRUE(text.empty()) << t;
    }
    str empty;
    EXPECT_TRUE(xml_cut_element(empty).empty());
    EXPECT_TRUE(xml_cut_complete_element(empty).empty());

    // Pieces arriving one after the other: nothing until the item is whole.
    str stream("<msg><a>1</a>");
    EXPECT_TRUE(xml_cut_complete_element(stream).empty());
    stream += "</msg><next";
    EXPECT_EQ(xml_bytes(xml_cut_complete_element(stream)), "<msg><a>1</a></msg>");
    EXPECT_EQ(xml_bytes(stream), "<next");
}

TEST(xml_cut_element, stops_at_the_end_of_its_view) {
    str whole("<a><b/></a>");
    str view = whole.left(7);  // "<a><b/>": the end tag lies outside the view
    EXPECT_TRUE(xml_cut_complete_element(view).empty());
    EXPECT_EQ(xml_bytes(view), "<a><b/>");
}

// ---- parsing --------------------------------------------------------------

TEST(xml_element_parse, start_tags_attributes_and_bodies) {
    struct {
        std::string in, tag;
        std::vector<std::string> items;
        std::string body;
    } cases[] = {
        {"<name/>", "name", {}, ""},
        {"<name></name>", "name", {}, ""},
        {"<a x=\"1 2\" y='3 4'>v</a>", "a", {"x=\"1 2\"", "y='3", "4'"}, "v"},
        {"<a.b>x</a.b>", "a", {".b"}, "x"},
        {"<a b=x/>", "a", {"b=x"}, ""},
        {"  \r\n< a  k=\"v\"\t>  body  </a>  ", "a", {"k=\"v\""}, "  body  "},
        {"<a x=\"/>\">in</a>", "a", {"x=\"/>\""}, "in"},
        {"<r><c>1</c><d/></r>", "r", {}, "<c>1</c><d/>"},
        {"<a>x", "a", {}, ""},
        {"<a>x<", "a", {}, "x"},
        {"<a b=\"1\" c", "a", {"b=\"1\"", "c"}, ""},
        {"<a b=\"unterminated>x</a>", "a", {"b=\"unterminated>x</a>"}, ""},
        {"<?xml version=\"1.0\"?>", "", {}, ""},
        {"<!-- c -->", "", {}, ""},
        {"<!DOCTYPE r>", "", {}, ""},
        {"text<a/>", "", {}, ""},
        {"", "", {}, ""},
        {"<", "", {}, ""},
        {"</a>", "", {}, ""},
    };
    for (const auto& c : cases) {
        xml_element e(make(c.in), 0);
        EXPECT_EQ(xml_bytes(e.tag()), c.tag) << c.in;
        EXPECT_EQ(items_of(e), c.items) << c.in;
        EXPECT_EQ(xml_bytes(e.body()), c.body) << c.in;
    }
}

TEST(xml_element_parse, document_mode_skips_declarations_and_comments) {
    xml_element doc(str("<?xml version=\"1.0\"?>\r\n<!-- made by hand -->\r\n<root a=\"1\"><v>x</v></root>\r\n"), 1);
    EXPECT_EQ(xml_bytes(doc.tag()), "root");
    EXPECT_EQ(xml_bytes(doc.attribute(str("a"))), "1");
    EXPECT_EQ(xml_bytes(doc.body()), "<v>x</v>");

    // A fragment parse does not look past the declaration.
    xml_element fragment(str("<?xml version=\"1.0\"?><root/>"), 0);
    EXPECT_TRUE(fragment.tag().empty());

    // A DOCTYPE is not an item of its own, so nothing is found behind it.
    xml_element doctype(str("<!DOCTYPE root>\r\n<root>1</root>"), 1);
    EXPECT_TRUE(doctype.tag().empty());
    EXPECT_TRUE(doctype.attributes.empty());
    EXPECT_TRUE(doctype.body().empty());

    // A comment that names an element does not hide the document behind it.
    xml_element after(str("<!-- the <ua> patterns follow -->\r\n<root><ua/></root>"), 1);
    EXPECT_EQ(xml_bytes(after.tag()), "root");
    EXPECT_EQ(xml_bytes(after.body()), "<ua/>");

    xml_element nothing(str("<?xml version=\"1.0\"?>  <!-- only -->  "), 1);
    EXPECT_TRUE(nothing.tag().empty());
}

TEST(xml_element_parse, reads_only_the_bytes_of_its_view) {
    str whole("<a b=\"1\">xyz</a>");
    xml_element cut_in_tag(whole.left(5), 0);  // "<a b="
    EXPECT_EQ(xml_bytes(cut_in_tag.tag()), "a");
    EXPECT_EQ(items_of(cut_in_tag), std::vector<std::string>{"b="});
    EXPECT_TRUE(cut_in_tag.body().empty());

    xml_element cut_in_body(whole.left(12), 0);  // "<a b="1">xyz": no "<" after the start tag
    EXPECT_TRUE(cut_in_body.body().empty());

    xml_element cut_in_name(whole.left(2), 0);
    EXPECT_EQ(xml_bytes(cut_in_name.tag()), "a");
}

// ---- building and serialising ---------------------------------------------

TEST(xml_element_build, value_elements) {
    EXPECT_EQ(xml_bytes(xml_element(str("name"), str()).to_text(false)), "<name/>");
    xml_element v(str("v"), str("a<b"));
    EXPECT_EQ(xml_bytes(v.body()), "a&lt;b");
    EXPECT_EQ(xml_bytes(v.text()), "a<b");
    EXPECT_EQ(xml_bytes(v.to_text(false)), "<v>a&lt;b</v>");

    xml_element back(v.to_text(false), 0);
    EXPECT_EQ(xml_bytes(back.tag()), "v");
    EXPECT_EQ(xml_bytes(back.text()), "a<b");
}

TEST(xml_element_build, empty_tag_serialises_to_nothing) {
    xml_element e(true);
    e.add_attribute(str("a"), str("1"));
    e.add_text(str("body"));
    EXPECT_TRUE(e.to_text(false).empty());
    EXPECT_TRUE(e.to_text(true).empty());

    // Adding such an element still counts as a child.
    xml_element parent(false);
    parent.set_tag(str("p"));
    parent.add_child(e);
    EXPECT_TRUE(parent.has_children);
    EXPECT_EQ(xml_bytes(parent.to_text(false)), "<p/>");
}

TEST(xml_element_build, indenting_document_byte_exact) {
    xml_element root(true);
    root.set_tag(str("root"));
    root.add_child(xml_element(str("a"), str("1")));
    root.add_child(xml_element(str("b"), str()));
    EXPECT_EQ(xml_bytes(root.to_text(true)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<root>\r\n  <a>1</a>\r\n  <b/>\r\n</root>");
    EXPECT_EQ(xml_bytes(root.to_text(false)), "<root>\r\n  <a>1</a>\r\n  <b/>\r\n</root>");
}

TEST(xml_element_build, nested_indenting_children_go_one_level_deeper) {
    xml_element inner(true);
    inner.set_tag(str("inner"));
    inner.add_attribute(str("id"), str("7"));
    inner.add_child(xml_element(str("leaf"), str("x")));

    xml_element middle(true);
    middle.set_tag(str("middle"));
    middle.add_child(inner);
    middle.add_child(xml_element(str("v"), str("y")));

    xml_element outer(true);
    outer.set_tag(str("outer"));
    outer.add_child(middle);
    EXPECT_EQ(xml_bytes(outer.to_text(false)),
              "<outer>\r\n"
              "  <middle>\r\n"
              "    <inner id=\"7\">\r\n"
              "      <leaf>x</leaf>\r\n"
              "    </inner>\r\n"
              "    <v>y</v>\r\n"
              "  </middle>\r\n"
              "</outer>");

    // Read back, the tree is there again level by level.
    xml_element o(outer.to_text(true), 1);
    str m, v, in;
    o.get_bodies({{"middle", m}});
    xml_element mid(str("<middle>") + m + str("</middle>"), 0);
    mid.get_texts({{"v", v}});
    EXPECT_EQ(xml_bytes(v), "y");
    str rest = mid.body();
    xml_element first(xml_cut_element(rest), 0);
    EXPECT_EQ(xml_bytes(first.tag()), "inner");
    EXPECT_EQ(xml_bytes(first.attribute(str("id"))), "7");
}

TEST(xml_element_build, multi_line_values_are_reindented) {
    xml_element root(true);
    root.set_tag(str("r"));
    root.add_child(xml_element(str("v"), str("one\r\ntwo\nthree\rfour\n\rfive\r\n")));
    EXPECT_EQ(xml_bytes(root.to_text(false)),
              "<r>\r\n  <v>one\r\n  two\r\n  three\r\n  four\r\n  five\r\n  </v>\r\n</r>");
}

TEST(xml_element_build, without_indent_children_and_text_are_appended_as_they_are) {
    xml_element e(false);
    e.set_tag(str("e"));
    e.add_attribute(str("q"), str("say \"x\""));
    e.add_attribute(str("amp"), str("a&b"));
    e.add_text(str("t<"));
    e.add_child(xml_element(str("c"), str("1")));
    e.add_text(str(">"));
    EXPECT_FALSE(e.has_children);
    EXPECT_EQ(xml_bytes(e.to_text(false)), "<e q=\"say &quot;x&quot;\" amp=\"a&b\">t&lt;<c>1</c>&gt;</e>");

    // Text added after a child: no line end before the end tag.
    xml_element ind(true);
    ind.set_tag(str("i"));
    ind.add_child(xml_element(str("c"), str()));
    ind.add_text(str("z"));
    EXPECT_EQ(xml_bytes(ind.to_text(false)), "<i>\r\n  <c/>z</i>");
}

// ---- reading values -------------------------------------------------------

TEST(xml_element_read, get_texts_and_get_bodies) {
    xml_element e(str("<r>\r\n  <v>1</v>\r\n  <w>a&amp;b</w>\r\n  <v>2</v>\r\n  <x><y/></x> trailing</r>"), 0);
    str v, w, x, missing("preset");
    e.get_texts({{"v", v}, {"w", w}, {"none", missing}});
    EXPECT_EQ(xml_bytes(v), "2");
    EXPECT_EQ(xml_bytes(w), "a&b");
    EXPECT_EQ(xml_bytes(missing), "preset");

    str raw_w;
    e.get_bodies({{"w", raw_w}, {"x", x}});
    EXPECT_EQ(xml_bytes(raw_w), "a&amp;b");
    EXPECT_EQ(xml_bytes(x), "<y/>");

    // Only the first pair with a matching name receives the value.
    str first, second;
    e.get_texts({{"w", first}, {"w", second}});
    EXPECT_EQ(xml_bytes(first), "a&b");
    EXPECT_TRUE(second.empty());

    // Five pairs at once.
    xml_element five(str("<r><a>1</a><b>2</b><c>3</c><d>4</d><e>5</e></r>"), 0);
    str a, b, c, d, f;
    five.get_texts({{"a", a}, {"b", b}, {"c", c}, {"d", d}, {"e", f}});
    EXPECT_EQ(xml_bytes(a + b + c + d + f), "12345");
    str b4, c4, d4, e4;
    five.get_bodies({{"b", b4}, {"c", c4}, {"d", d4}, {"e", e4}});
    EXPECT_EQ(xml_bytes(b4 + c4 + d4 + e4), "2345");
}

TEST(xml_element_read, attribute_lookup) {
    xml_element e(str("<a id=\"1\" name='x&amp;y' id=\"2\" bare data==\"z\" =lead=\"q\" empty=\"\">"), 0);
    struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"id", "1"},   {"name", "x&y"}, {"bare", ""}, {"data", "z"},
        {"lead", "q"}, {"empty", ""},   {"none", ""}, {"i", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_bytes(e.attribute(str(c.name))), c.value) << c.name;

    xml_element built(false);
    built.set_tag(str("t"));
    built.add_attribute(str("k"), str("\"quoted\" <v>"));
    xml_element back(built.to_text(false), 0);
    EXPECT_EQ(xml_bytes(back.attribute(str("k"))), "\"quoted\" <v>");
}

// ---- malformed input -------------------------------------------------------

// Every reading entry point over a text; results are ignored, the point is
// that they finish without touching memory they do not own.
void read_everything(const str& text) {
    for (int mode = 0; mode < 2; mode++) {
        xml_element e(text, mode);
        str a, b;
        e.get_texts({{"a", a}, {"b", b}});
        e.get_bodies({{"a", a}});
        e.attribute(str("a"));
        e.text();
        e.to_text(true);
    }
    str rest = text;
    int guard = 0;
    while (!rest.empty() && guard++ <= text.length()) xml_cut_element(rest);
    EXPECT_TRUE(rest.empty());
    str pending = text;
    while (!xml_cut_complete_element(pending).empty() && guard++ <= 2 * text.length() + 2) {
    }
    xml_unescape(text);
    xml_unquote_attribute(text);
}

TEST(xml_malformed, garbage_gives_empty_or_partial_results) {
    std::vector<std::string> inputs = {
        "",
        "<",
        ">",
        "<<<<",
        ">>>>",
        "</",
        "/>",
        "<a",
        "<a ",
        "<a b",
        "<a b=\"",
        "<a b=\"1",
        "<a>",
        "<a></",
        "<a>x</b>",
        "<?",
        "<!--",
        "&",
        "&amp",
        "\"'\"'",
        "<a b='>'>c</a>",
        "<a/><b",
        "< / >",
        "<\r\n>",
        std::string("<a\0b>\0</a>", 10),
        std::string("\0\0\0", 3),
        std::string("<a>\0", 4),
    };
    std::mt19937 rng(99);
    const char alphabet[] = "<>/?!-=\"' \r\nab&;";
    for (int round = 0; round < 300; round++) {
        std::string s;
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) s += alphabet[rng() % (sizeof(alphabet) - 1)];
        inputs.push_back(s);
    }
    for (const std::string& s : inputs) {
        read_everything(make(s));
        // The same text as a view ending inside a longer block.
        str longer = make(s + "<z a=\"1\">tail</z>");
        read_everything(longer.left(static_cast<int>(s.size())));
    }

    xml_element nul(make(std::string("<a\0b>x</a>", 10)), 0);
    EXPECT_EQ(xml_bytes(nul.tag()), "a");
    EXPECT_EQ(items_of(nul), std::vector<std::string>{std::string("\0b", 2)});
    EXPECT_EQ(xml_bytes(nul.body()), "x");
}

TEST(xml_malformed, deep_nesting) {
    const int depth = 100000;
    std::string open, close;
    for (int i = 0; i < depth; i++) {
        open += "<a>";
        close += "</a>";
    }
    str whole = make(open + "x" + close + "<b/>");
    str rest = whole;
    EXPECT_EQ(xml_cut_element(rest).length(), static_cast<int>(open.size() + 1 + close.size()));
    EXPECT_EQ(xml_bytes(rest), "<b/>");

    xml_element e(whole, 1);
    EXPECT_EQ(xml_bytes(e.tag()), "a");
    EXPECT_EQ(e.body().length(), static_cast<int>(open.size() - 3 + 1 + close.size() - 4));

    // Unclosed nesting: nothing complete.
    str unclosed = make(open);
    EXPECT_TRUE(xml_cut_complete_element(unclosed).empty());
    EXPECT_EQ(unclosed.length(), static_cast<int>(open.size()));
}

TEST(xml_malformed, huge_attribute_counts) {
    const int count = 50000;
    std::string s = "<a";
    for (int i = 0; i < count; i++) s += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    xml_element e(make(s + "/>"), 0);
    EXPECT_EQ(static_cast<int>(e.attributes.size()), count);
    EXPECT_EQ(xml_bytes(e.attribute(str("k49999"))), "49999");
    EXPECT_TRUE(e.body().empty());

    // The same start tag never closed: every item read, no body.
    xml_element open(make(s), 0);
    EXPECT_EQ(static_cast<int>(open.attributes.size()), count);
    EXPECT_TRUE(open.body().empty());

    // Serialised again, byte for byte the same start tag.
    EXPECT_EQ(xml_bytes(e.to_text(false)), s + "/>");
}

}  // namespace
