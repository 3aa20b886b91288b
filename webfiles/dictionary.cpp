// The translation dictionary: three numbering tables (areas, items,
// languages) that turn names into the bits of a 32-bit key, and the map from
// key to text, loaded from dict.txt. Control side, under ctrl_run_mutex or
// at start-up; it has no lock of its own and must never be used from the
// server side.
#include "webfiles/dictionary.h"

#include <map>
#include <vector>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

namespace {

// One numbering table: lower-cased name -> number, handed out from 1 in the
// order names are first entered and never taken back. The limit is what
// the table's bits in a key can hold; a name past it is refused, so two
// names never share a key.
struct name_numbers {
    const char* kind;
    uint32_t limit;
    std::map<str, uint32_t> numbers;
    bool full_logged = false;
};

name_numbers area_numbers{"area", 4095, {}};
name_numbers item_numbers{"item", 16383, {}};
name_numbers language_numbers{"language", 63, {}};

// key -> text; "{}" stands for an empty translation.
std::map<uint32_t, str> dictionary;

// The number of a name; 0 when it has none and may not (or, being past the
// table's limit, cannot) get one.
uint32_t name_number(name_numbers& table, const str& name, bool lookup_only) {
    str key = name.to_lower();
    auto it = table.numbers.find(key);
    if (it != table.numbers.end()) return it->second;
    if (lookup_only) return 0;
    uint32_t next = static_cast<uint32_t>(table.numbers.size()) + 1;
    if (next > table.limit) {
        if (!table.full_logged) {
            table.full_logged = true;
            log_line(log_webserver, level_warning, "Dictionary: More than %d %S names, %s and later ones are left out",
                     static_cast<int>(table.limit), table.kind, &name);
        }
        return 0;
    }
    // An own copy: the name may be a view of a whole file.
    table.numbers.emplace(str_own_copy(key), next);
    return next;
}

// The entry of a key made in look-up mode, or null.
const str* find_entry(const str& area, const str& item, const str& language) {
    uint32_t key = make_dictionary_key(area, item, language, true);
    if (key == 0) return nullptr;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

str unless_empty_marker(const str& text) { return text == lang_empty_str ? str() : text; }

// ---- dict.txt ---------------------------------------------------------------

// The next line of the text from pos: it ends at a line feed outside double
// quotes (a pair of quotes is a literal quote and changes nothing); CR and
// LF are removed from both ends.
str next_line(const str& text, int& pos) {
    const char* p = text.data();
    int n = text.length();
    int from = pos;
    bool quoted = false;
    int i = from;
    for (; i < n; i++) {
        if (p[i] == '"') {
            if (i + 1 < n && p[i + 1] == '"')
                i++;
            else
                quoted = !quoted;
        } else if (p[i] == '\n' && !quoted) {
            break;
        }
    }
    pos = i < n ? i + 1 : n;
    return text.substr(from, i - from).trim(str("\r\n"));
}

// The next tab-separated field of the line from pos. A field that begins
// with a quote runs to the next single quote, "" standing for one quote,
// and what follows it up to the tab is dropped.
str next_field(const str& line, int& pos) {
    const char* p = line.data();
    int n = line.length();
    if (pos >= n) return str();
    str field;
    int i = pos;
    if (p[i] == '"') {
        int start = ++i;
        bool pairs = false;
        for (; i < n; i++) {
            if (p[i] != '"') continue;
            if (i + 1 < n && p[i + 1] == '"') {
                pairs = true;
                i++;
                continue;
            }
            break;
        }
        if (!pairs) {
            field = line.substr(start, i - start);
        } else {
            for (int k = start; k < i; k++) {
                field.append_char(p[k]);
                if (p[k] == '"') k++;
            }
        }
        while (i < n && p[i] != '\t') i++;
    } else {
        int start = i;
        while (i < n && p[i] != '\t') i++;
        field = line.substr(start, i - start);
    }
    pos = i < n ? i + 1 : n;
    return field;
}

}  // namespace

void load_dictionary() { load_dictionary_text(get_web_file(str("dict.txt"))); }

void load_dictionary_text(const str& text) {
    int pos = 0;
    str header = next_line(text, pos);
    int field_pos = 0;
    next_field(header, field_pos);
    next_field(header, field_pos);
    std::vector<str> languages;
    str language_list;
    while (field_pos < header.length()) {
        str code = next_field(header, field_pos);
        if (code.empty()) continue;
        languages.push_back(code);
        if (!language_list.empty()) language_list += " ";
        language_list += code;
    }
    ctrl_write_registry(setting::languages_web, language_list, true);

    dictionary.clear();
    str area;
    while (pos < text.length()) {
        str line = next_line(text, pos);
        field_pos = 0;
        str first = next_field(line, field_pos);
        if (!first.empty()) area = first;
        str item = next_field(line, field_pos);
        if (item.empty()) continue;
        for (const str& language : languages) {
            str translation = next_field(line, field_pos);
            uint32_t key = make_dictionary_key(area, item, language, false);
            if (key != 0 && !translation.empty()) dictionary[key] = translation;
        }
    }
}

uint32_t make_dictionary_key(const str& area, const str& item, const str& language, bool lookup_only) {
    uint32_t a = name_number(area_numbers, area, lookup_only);
    uint32_t i = name_number(item_numbers, item, lookup_only);
    uint32_t l = name_number(language_numbers, language, lookup_only);
    if (a == 0 || i == 0 || l == 0) return 0;
    return (a << 20) | (i << 6) | l;
}

str dictionary_lookup(const str& area, const str& item, const str& language) {
    if (const str* text = find_entry(area, item, language)) return unless_empty_marker(*text);
    const str hashes("#");
    str page = item.word(0, hashes), page_item = item.word(1, hashes);
    if (!page_item.empty())
        if (const str* text = find_entry(page, page_item, language)) return *text;
    if (const str* text = find_entry(str(), item, language)) return unless_empty_marker(*text);
    if (const str* text = find_entry(area, item, lang_en)) return *text;
    if (const str* text = find_entry(str(), item, lang_en)) return *text;
    if (!page_item.empty())
        if (const str* text = find_entry(page, page_item, lang_en)) return *text;
    log_line(log_webserver, level_event, "Dictionary: Item %s %s %s not found", &area, &item, &language);
    return str();
}

str translate(const str& area, const str& item, const str& language) {
    return dictionary_lookup(area, item, language.empty() ? str(lang_en) : language);
}

str translate_if_present(const str& area, const str& item, const str& language) {
    const str* text = find_entry(area, item, language.empty() ? str(lang_en) : language);
    return text ? unless_empty_marker(*text) : str();
}

void set_dictionary_item(const str& area, const str& item, const str& language, const str& text) {
    uint32_t key = make_dictionary_key(area, item, language, false);
    if (key == 0) return;
    if (text.empty())
        dictionary.erase(key);
    else
        dictionary[key] = text;
}
