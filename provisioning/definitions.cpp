// The plug-and-play and ring-tone definitions and the filling of their
// braced variables.
#include "provisioning/definitions.h"

#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/tables.h"

std::map<str, pnp_entry> pnp_entries;
std::vector<str> pnp_ua;
std::map<str, str> pnp_ua_vendors;
std::map<str, str> pnp_mac_ranges;
std::map<str, std::vector<ringtone_entry>> ringtone_entries;
std::set<str> intercom_ringtones;

int pnp_entries_size() { return static_cast<int>(pnp_entries.size()); }
int pnp_ua_size() { return static_cast<int>(pnp_ua.size()); }
int ringtone_entries_size() { return static_cast<int>(ringtone_entries.size()); }

namespace {

const str blanks(" \t\r\n");

// Calls f on each child element of the body, in document order.
template <typename F>
void for_each_child(const str& body, F f) {
    str rest = body;
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        if (!e.tag().empty()) f(e);
    }
}

// A parameter element of a file: a row of pnp_parms that an administrator
// may change; an existing row keeps the value it was given. The rows the
// definitions name are collected in `named`.
void load_parameter(const xml_element& parameter, const str& vendor, std::set<int>& named) {
    str name = parameter.attribute(str("name"));
    if (name.empty()) return;
    int row = pnp_parms.find("name", name);
    if (row) {
        named.insert(row);
        return;
    }
    str value, display;
    for_each_child(parameter.body(), [&](const xml_element& child) {
        str tag = child.tag().to_lower();
        if (tag == "value") value = child.text();
        if (tag == "display") display = child.text();
    });
    if (display.empty()) return;
    if (vendor.empty()) {
        log_line(log_general, level_warning, "No vendor specified for parameter %s", &display);
        return;
    }
    row = pnp_parms.new_row(false);
    if (!row) return;
    pnp_parms.set_row(row, {{str("name"), name},
                            {str("value"), value},
                            {str("display"), display},
                            {str("vendor"), vendor},
                            {str("active"), str("true")}});
    pnp_parms.write_row(row, false);
    named.insert(row);
}

void load_file_entry(const xml_element& file, std::set<int>& named) {
    pnp_entry entry;
    entry.encoding = file.attribute(str("encoding"));
    for_each_child(file.body(), [&entry, &named](const xml_element& child) {
        str tag = child.tag().to_lower();
        if (tag == "pattern")
            entry.pattern = child.text();
        else if (tag == "vendor")
            entry.vendor = child.text();
        else if (tag == "pnp-vendor")
            entry.pnp_vendor = child.text();
        else if (tag == "pnp-model")
            entry.pnp_model = child.text();
        else if (tag == "pnp-version")
            entry.pnp_version = child.text();
        else if (tag == "pnp-url")
            entry.pnp_url = child.text();
        else if (tag == "pnp-content-type")
            entry.pnp_content_type = child.text();
        else if (tag == "anonymous")
            entry.anonymous = child.text().equals_nocase("true");
        else if (tag == "protocol") {
            entry.tftp = entry.http = entry.https = false;
            str list = child.text();
            for (int i = 0;; i++) {
                str item = list.field(i, ',');
                if (item.empty()) break;
                item = item.trim(blanks);
                if (item.equals_nocase("tftp")) entry.tftp = true;
                if (item.equals_nocase("http")) entry.http = true;
                if (item.equals_nocase("https")) entry.https = true;
            }
        } else if (tag == "parameter") {
            load_parameter(child, entry.vendor, named);
        }
    });
    pnp_entries[file.attribute(str("name"))] = entry;
}

}  // namespace

void load_pnp_definitions(const str& text) {
    if (text.empty()) return;
    xml_element root(text, xml_element::document);
    if (!(root.tag() == "plug-and-play")) return;
    pnp_ua.clear();
    pnp_ua_vendors.clear();
    pnp_mac_ranges.clear();
    std::set<int> named;
    for_each_child(root.body(), [&named](const xml_element& child) {
        str tag = child.tag().to_lower();
        if (tag == "file") {
            load_file_entry(child, named);
        } else if (tag == "http") {
            for_each_child(child.body(), [](const xml_element& ua) {
                if (!(ua.tag().to_lower() == "ua")) return;
                pnp_ua.push_back(ua.text());
                str vendor = ua.attribute(str("vendor"));
                if (!vendor.empty()) pnp_ua_vendors[ua.text()] = vendor;
            });
        } else if (tag == "mac-range") {
            str vendor = child.attribute(str("vendor"));
            if (vendor.empty()) return;
            str words = child.text();
            for (int i = 0;; i++) {
                str word = words.word(i, str(" \r\n"));
                if (word.empty()) break;
                pnp_mac_ranges[word] = vendor;
            }
        }
    });
    // Each row once, after the whole file: a row whose flag stays as it was
    // is not written again, so an unchanged start writes none of them.
    const str active("active");
    for (int row = pnp_parms.first_row(); row; row = pnp_parms.next_row(row))
        pnp_parms.set(row, active, named.count(row) ? str("true") : str("false"), db_table::to_file,
                      db_table::silently);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool matches_pnp_pattern(const str& name, const str& pattern) {
    if (name.length() != pattern.length()) return false;
    for (int i = 0; i < name.length(); i++) {
        char p = pattern.at(i), c = name.at(i);
        if (p == '?') continue;
        if (p == '#') {
            if (!is_hex_digit(c)) return false;
        } else if (p != c) {
            return false;
        }
    }
    return true;
}

str find_pnp_template(const str& name, const str& protocol, bool& authentication_required, const str& vendor) {
    auto matches = [&name](const pnp_entry& entry) {
        return !entry.pattern.empty() && matches_pnp_pattern(name, entry.pattern);
    };
    bool vendor_matches = false;
    if (!vendor.empty())
        for (const auto& [entry_name, entry] : pnp_entries)
            if (entry.vendor == vendor && matches(entry)) vendor_matches = true;
    for (const auto& [entry_name, entry] : pnp_entries) {
        if (!matches(entry) || (vendor_matches && !(entry.vendor == vendor))) continue;
        authentication_required = !entry.anonymous;
        bool allowed = protocol == "tftp" ? entry.tftp : protocol == "http" ? entry.http : entry.https;
        return allowed ? entry_name : str();
    }
    return str();
}

void load_ringtones(const str& text) {
    if (text.empty()) return;
    xml_element root(text, xml_element::document);
    if (!(root.tag() == "ringtones")) return;
    for_each_child(root.body(), [](const xml_element& tone) {
        if (!(tone.tag() == "tone")) return;
        str name = tone.attribute(str("name"));
        if (name.empty()) return;
        if (tone.attribute(str("type")) == "intercom")
            intercom_ringtones.insert(name);
        else
            intercom_ringtones.erase(name);
        std::vector<ringtone_entry> entries;
        for_each_child(tone.body(), [&entries](const xml_element& vendor) {
            if (!(vendor.tag() == "vendor")) return;
            ringtone_entry entry;
            entry.user_agent = vendor.attribute(str("ua"));
            str type = vendor.attribute(str("type"));
            entry.kind = type.equals_nocase("call-info") ? 1 : type.equals_nocase("answer-mode") ? 2 : 0;
            entry.value = vendor.text().trim(str::lws);
            entries.push_back(entry);
        });
        ringtone_entries[name] = entries;
    });
}

bool find_pnp_tag(const str& text, str& before, str& inner, str& after) {
    int open = -1;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c == '{') open = i;
        if (c == '}' && open >= 0) {
            before = text.left(open);
            inner = text.substr(open + 1, i - open - 1).trim(blanks);
            after = text.substr(i + 1);
            return true;
        }
    }
    return false;
}

str expand_braced_variables(const str& text, const std::map<str, str>& values) {
    str out, rest = text, before, inner, after;
    while (find_pnp_tag(rest, before, inner, after)) {
        out += before;
        auto it = values.find(inner.to_lower());
        if (it != values.end()) out += it->second;
        rest = after;
    }
    out += rest;
    return out;
}
