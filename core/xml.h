// The program's XML layer: escaping, the `xml_element` record used both to
// build and to read documents, and the cutter that takes complete elements
// off the front of a text. Every reader and writer of XML goes through here.
// Malformed input gives empty or partial results; nothing here reports
// errors, throws, or reads beyond the bytes a `str` shows.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/str.h"

// White space: TAB, LF, CR, SP.
bool is_xml_space(char c);
// Name bytes: letters, digits, "-", ":" and "_" (not ".", nothing above 127).
bool is_xml_name_char(char c);

// The text with ' " & < > replaced by their entities.
str xml_escape(const str& text);
// The text with &apos; &quot; &aquot; &amp; &lt; &gt; replaced, in one pass.
// Numeric references and unknown entities stay as they are.
str xml_unescape(const str& text);
// The value between double quotes, escaped only when it holds a double quote.
str xml_quote_attribute(const str& value);
// The value without its surrounding pair of double quotes or apostrophes,
// unescaped when it holds "&"; any other value comes back unchanged.
str xml_unquote_attribute(const str& value);

// Removes the next complete item (element, declaration or comment) from the
// front of text and returns it, with the white space in front of it. When no
// complete item is left, returns the whole text and empties it.
str xml_cut_element(str& text);
// The same, but when no complete item is left returns an empty `str` and
// leaves text as it was (for input that arrives in pieces).
str xml_cut_complete_element(str& text);

// One element. Children are kept as serialised text inside the body; a
// reader cuts them off body() one at a time with xml_cut_element.
// One (child name, output) pair of xml_element::get_texts and get_bodies.
struct xml_field {
    str name;
    str& out;
};

struct xml_element {
    // Modes of the text constructor.
    static constexpr int fragment = 0;  // one element, surrounding white space ignored
    static constexpr int document = 1;  // declarations and comments before it skipped

    str tag_;                     // element name; empty: no element (serialises to nothing)
    std::vector<str> attributes;  // items as written in the start tag: name=value with its quotes
    str body_;                    // raw text between start and end tag: escaped text and children
    bool indent;                  // children added later go on their own line, two spaces in
    bool has_children;            // the last thing added to the body was a child, not text

    // An empty element to build on.
    explicit xml_element(bool indent = false);
    // A value element: the tag with the text, escaped, as its body.
    xml_element(const str& tag, const str& text);
    // Parses one element out of text (mode fragment or document).
    xml_element(const str& text, int mode);

    // Replaces tag, attributes and body by the first element of text.
    void parse(const str& text);

    void set_tag(const str& name) { tag_ = name; }
    str tag() const { return tag_; }
    void add_attribute(const str& name, const str& value);
    void add_text(const str& text);
    void add_child(const xml_element& child);
    // The element as text, optionally behind the XML declaration and CR LF.
    str to_text(bool declaration) const;

    // The body as it stands: escaped, children included.
    str body() const { return body_; }
    // The body unescaped: the value of a value element.
    str text() const { return xml_unescape(body_); }
    // The unquoted value of the first attribute with this name; empty if none.
    str attribute(const str& name) const;

    // For each child whose tag equals one of the names (the first such name),
    // the matching output receives the child's text; the last such child wins
    // and outputs of names without a child keep their value.
    // Called with one to five pairs: e.get_texts({{"name", name}, {"port", port}}).
    void get_texts(std::initializer_list<xml_field> fields) const { get_children(fields, false); }
    // The same, the outputs receiving the raw bodies (for values that are XML).
    void get_bodies(std::initializer_list<xml_field> fields) const { get_children(fields, true); }

private:
    void get_children(std::initializer_list<xml_field> fields, bool raw) const;
};
