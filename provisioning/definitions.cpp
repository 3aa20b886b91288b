// The ring-tone definitions and the filling of their templates.
#include "provisioning/definitions.h"

#include "core/xml.h"

std::map<str, std::vector<ringtone_entry>> ringtone_entries;
std::set<str> intercom_ringtones;

int ringtone_entries_size() { return static_cast<int>(ringtone_entries.size()); }

namespace {

// Calls f on each child element of the body, in document order.
template <typename F>
void for_each_child(const str& body, F f) {
    str rest = body;
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        if (!e.tag().empty()) f(e);
    }
}

}  // namespace

void load_ringtones(const str& text) {
    ringtone_entries.clear();
    intercom_ringtones.clear();
    if (text.empty()) return;
    xml_element root(text, xml_element::document);
    for_each_child(root.body(), [](const xml_element& tone) {
        if (!(tone.tag() == "tone")) return;
        str name = tone.attribute(str("name"));
        if (name.empty()) return;
        if (tone.attribute(str("type")) == "intercom") intercom_ringtones.insert(name);
        std::vector<ringtone_entry>& entries = ringtone_entries[name];
        for_each_child(tone.body(), [&entries](const xml_element& vendor) {
            if (!(vendor.tag() == "vendor")) return;
            ringtone_entry entry;
            entry.user_agent = vendor.attribute(str("ua"));
            str type = vendor.attribute(str("type"));
            entry.kind = type.equals_nocase("call-info") ? 1 : type.equals_nocase("answer-mode") ? 2 : 0;
            entry.value = vendor.text().trim(str::lws);
            entries.push_back(entry);
        });
    });
}

str expand_braced_variables(const str& text, const std::map<str, str>& values) {
    str out;
    int i = 0, n = text.length();
    while (i < n) {
        char c = text.at(i);
        if (c == '{') {
            str rest = text.substr(i + 1);
            int close = rest.find(str("}"));
            if (close >= 0) {
                auto it = values.find(rest.left(close));
                if (it != values.end()) out += it->second;
                i += close + 2;
                continue;
            }
        }
        out += str(&c, 1);
        i++;
    }
    return out;
}
