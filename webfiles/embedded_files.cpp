// The registry of built-in files: the names and bytes compiled in (the
// generated embedded_file_data.cpp), entered once at start-up on the main
// thread, and the cleaning of the definition files and text tables.
// Read-only once the worker threads run.
#include "webfiles/embedded_files.h"

#include "webfiles/web_file_store.h"

std::map<str, embedded_file> embedded_files;

namespace {

// The cleaned texts, owned here for as long as the registry points at them.
std::map<str, str> cleaned_texts;

// A comment line of the script texts ("//" as its first word, section
// markers written after it included), or a section marker
// "<!-- vendor <vendor> <state> -->"; words compared in lower case.
bool dropped_line(const str& line) {
    str words = line.trim(str(" \t\r\n")).to_lower();
    if (words.field(0, ' ') == "//") return true;
    return words.field(0, ' ') == "<!--" && words.field(1, ' ') == "vendor" && words.field(4, ' ') == "-->";
}

}  // namespace

void register_embedded_files() {
    register_email_templates();
    register_user_pages();
    register_domain_pages();
    register_admin_pages();
    register_dictionary_files();
    register_images();
    register_phone_menus();
    register_provisioning_files();
    // The definition files and text tables carry comments and per-vendor
    // sections for their editors; what the program reads is the bare text.
    static const char* const cleaned[] = {"pnp.xml",       "ringtones.xml", "dialplans.xml",
                                          "reg_texts.htm", "dom_texts.htm", "dom_usr_texts.htm"};
    for (const char* name : cleaned) filter_embedded_file(str(name));
}

// The bytes are kept as they are, so entering them needs no restoring.
void register_embedded_file(const str& name, const char* bytes, int length) {
    embedded_files[name] = embedded_file{bytes, length};
}

void filter_embedded_file(const str& name) {
    str text = get_web_file(name);
    str kept;
    while (!text.empty()) {
        str line = text.cut_line();
        if (dropped_line(line)) continue;
        kept += line;
        kept += str::crlf;
    }
    // data() pins the block: its bytes stay where the entry points.
    str& owned = cleaned_texts[name];
    owned = kept;
    embedded_files[name] = owned.empty() ? embedded_file{} : embedded_file{owned.data(), owned.length()};
}

str find_embedded_file(const str& name) {
    auto it = embedded_files.find(name);
    if (it == embedded_files.end() || !it->second.bytes || it->second.length <= 0) return str();
    return str(it->second.bytes, it->second.length);
}
