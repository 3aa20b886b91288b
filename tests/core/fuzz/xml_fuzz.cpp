// libFuzzer target of the XML reader: every input is read as a document
// and as a fragment, the element tree walked by cutting the children off
// each body (with their attributes and texts read), the document's name and
// text written as a value element and read back, and the input cut into
// items as a stream in pieces would be. Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "core/xml.h"

namespace {

// Deep enough for every document the program reads; bounded so that a
// hostile nesting cannot exhaust the stack of the walk itself.
constexpr int max_depth = 64;

void walk(const xml_element& e, int depth) {
    e.text();
    for (const str& item : e.attributes) {
        str name = item.field(0, '=');
        e.attribute(name);
        xml_unquote_attribute(item.substr(name.length() + 1));
    }
    str first, second;
    e.get_texts({{str("Call-ID"), first}, {e.tag(), second}});
    e.get_bodies({{str("Body"), first}});
    if (depth >= max_depth) return;
    str rest = e.body();
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), xml_element::fragment);
        if (!child.tag().empty()) walk(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str text(data, static_cast<int>(size));
    xml_element document(text, xml_element::document);
    walk(document, 0);
    document.to_text(true);
    // A value element written with what was read reads back with the same
    // name and text.
    if (!document.tag().empty()) {
        xml_element value(document.tag(), document.text());
        xml_element again(value.to_text(false), xml_element::fragment);
        if (again.tag() != document.tag() || again.text() != document.text()) __builtin_trap();
    }

    xml_element fragment(text, xml_element::fragment);
    walk(fragment, 0);
    xml_escape(fragment.text());

    str stream = text;
    while (!xml_cut_complete_element(stream).empty()) {
    }
    return 0;
}
