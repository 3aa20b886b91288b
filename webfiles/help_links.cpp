// The help links: helplinks.txt maps page names and the welcome mail's keys
// to link texts, and gives each language the base address they are relative
// to. Control side, under ctrl_run_mutex; the full look-up reads the file
// again every time, so an edited copy counts from the next page on.
#include "webfiles/help_links.h"

#include <map>

#include "core/constant_strings.h"
#include "settings/branding.h"
#include "webfiles/web_file_store.h"

namespace {

// key -> link text, as last loaded.
std::map<str, str> help_links;
// language -> base path. Never emptied: a language whose "path" line is
// gone keeps the base path it had.
std::map<str, str> help_paths;

// The online help address built into the program.
constexpr int help_address_setting = 188;

}  // namespace

void load_help_links_text(const str& text) {
    help_links.clear();
    const str blanks(" \t\r\n"), colons(":"), spaces(" ");
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line().trim(blanks);
        if (line.empty() || line.at(0) == '#') continue;
        str key = line.word(0, colons).trim(blanks);
        str value = line.words_from(1, colons).trim(blanks);
        if (key.empty()) continue;
        if (key == "path") {
            str base = value.word(0, spaces), language = value.word(1, spaces);
            // A "path" line without an address would make every link relative
            // to the page it is on.
            if (base.empty()) continue;
            help_paths[language.empty() ? str(lang_en) : language] = base;
        } else {
            help_links[key] = value;
        }
    }
}

void load_help_links(const str&) { load_help_links_text(get_web_file(str("helplinks.txt"))); }

str get_help_link(const str& key, const str& language, bool full) {
    if (full) load_help_links(language);
    auto it = help_links.find(key);
    if (it == help_links.end()) return str();
    return full ? help_base_path(language) + it->second : it->second;
}

str help_base_path(const str& language) {
    auto it = help_paths.find(language);
    if (it == help_paths.end()) it = help_paths.find(lang_en);
    if (it != help_paths.end()) return it->second;
    return product_string(help_address_setting);
}
