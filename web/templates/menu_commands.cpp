// The menu header commands. An entry is a pair of words of the command
// text: the entry word (a name, optionally "/" and a condition of
// template_condition) and its link. The labels come from the dictionary
// area "menu"; account entries ("#") and the entries that markers ("$")
// add come from account settings and a file, so every label and link is
// escaped for the page. Control side, under ctrl_run_mutex.
#include "web/templates/menu_commands.h"

#include <map>
#include <set>
#include <vector>

#include "core/file.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/http_session.h"
#include "web/templates/template_scanner.h"

namespace {

struct menu_pair {
    str word;
    str link;
    bool external = false;  // the external application's entry
};

// The entry word's name (before the first "/") and whether its condition,
// when it has one, holds.
bool entry_shown(const ssi_call& call, const str& word, str& name) {
    int slash = word.find("/");
    name = slash < 0 ? word : word.left(slash);
    str condition = slash < 0 ? str() : word.substr(slash + 1);
    return condition.empty() || template_condition(call.connection, condition, str());
}

// The selection variable names the entry (an absent variable names none).
bool plain_selected(const ssi_call& call, const str& variable, const str& name) {
    return call.session.has(variable) && call.session.get(variable) == name;
}

// An agent group's entry is selected while no menu entry is and the
// session's queue is that group's account in the session's domain.
bool account_selected(const ssi_call& call, const str& variable, const str& name, int domain, int queue) {
    if (!call.session.get(variable).empty() || queue == 0) return false;
    return find_user(domain, name, false, false) == queue;
}

// The label of a plain entry; with fallback the name when the dictionary
// has nothing for it.
str plain_label(const ssi_call& call, const str& name, bool fallback) {
    str label = translate_item(call.connection, str("menu"), name);
    return label.empty() && fallback ? name : label;
}

// header1 and header2 share the tab form; they differ in their images
// and classes.
struct tab_style {
    const char* prefix;  // "main" or "sub"
    const char* text_class;
};

str tab_cells(const tab_style& style, bool selected, bool previous, const str& link, const str& label) {
    int left = selected && !previous ? 1 : !selected && previous ? 2 : 0;
    str image = str_format("img/%S_sel%d.gif", style.prefix, left);
    str slice = str_format("img/%S_slice%d.gif", style.prefix, selected ? 2 : 1);
    str text_class = str_format("%S%d", style.text_class, selected ? 2 : 1);
    str href = html_escape_numeric(link), shown = html_escape_numeric(label);
    return str_format(
        "<td><img src=\"%s\"></td><td background=\"%s\"><a href=\"%s\"><span class=\"%s\"><nobr>%s</nobr>"
        "</span></a></td>",
        &image, &slice, &href, &text_class, &shown);
}

str closing_cell(const tab_style& style) { return str_format("<td><img src=\"img/%S_sel2.gif\"></td>", style.prefix); }

const tab_style main_tabs{"main", "menuText"};
const tab_style sub_tabs{"sub", "submenuText"};

// header1 and header1_v4: the pairs of the command text, walked by position.
template <typename Cell>
void walk_pairs(const ssi_call& call, Cell cell) {
    str variable = call.word(1);
    for (int index = 2;; index += 2) {
        str name;
        if (!entry_shown(call, call.word(index), name)) continue;
        str link = call.word(index + 1);
        if (name.empty() || link.empty()) return;
        cell(plain_selected(call, variable, name), name, link);
    }
}

int run_header1(const ssi_call& call) {
    bool previous = false;
    walk_pairs(call, [&](bool selected, const str& name, const str& link) {
        call.append(tab_cells(main_tabs, selected, previous, link, plain_label(call, name, false)));
        previous = selected;
    });
    if (previous) call.append(closing_cell(main_tabs));
    return 0;
}

int run_header1_v4(const ssi_call& call) {
    const str gap(' ', 30);
    walk_pairs(call, [&](bool selected, const str& name, const str& link) {
        str base = link.find(".") < 0 ? link : link.left(link.find("."));
        str icon = html_escape_numeric(str_format(selected ? "img/sel_%s.gif" : "img/%s.gif", &base));
        const char* state = selected ? "sel_" : "";
        str href = html_escape_numeric(link), label = html_escape_numeric(plain_label(call, name, true));
        str end = str_format("img/%Stab_end.gif", state);
        call.append(
            str_format("<td class=\"%Stab_menu_start\"><img border=\"0\" src=\"%s\" valign=\"bottom\" /></td>"
                       "%s<td class=\"%Stab_menu_middle\"><a class=\"top_nav\" href=\"%s\"><nobr>%s</nobr></a>"
                       "</td>%s<td class=\"%Stab_menu_end\"><img src=\"%s\" /></td>",
                       state, &icon, &gap, state, &href, &label, &gap, state, &end));
    });
    return 0;
}

// The vendor and the link of the external application; false unless the
// file gives both.
bool read_external_application(str& vendor, str& url) {
    str file(external_application_file);
    if (!file.file_exists()) return false;
    str text = load_file(file, 1);
    const str blanks(" \t\r\n");
    while (!text.empty() && (vendor.empty() || url.empty())) {
        str line = text.cut_line();
        str first = line.field(0, ' ').trim(blanks), second = line.field(1, ' ').trim(blanks);
        if (first == "vendor")
            vendor = second;
        else if (first == "url")
            url = second;
    }
    return !vendor.empty() && !url.empty();
}

// A marker's entries, added at the end of the pending list.
void expand_marker(const ssi_call& call, const str& name, const str& link, bool v4, std::vector<menu_pair>& pending) {
    int account = call.session.get(str("id")).to_int();
    if (name == "acds") {
        if (account == 0 || !is_extension(account)) return;
        std::set<str> groups;
        str names = get_extension_setting(account, "showacd");
        for (int i = 0;; i++) {
            str group = names.field(i, ' ');
            if (group.empty()) break;
            groups.insert(group);
        }
        for (const str& group : groups) {
            str encoded = url_encode(group);
            pending.push_back(menu_pair{str("#") + group, str_format("%s?sq=%s", &link, &encoded)});
        }
        return;
    }
    if (!v4) return;
    str preference = get_extension_setting(account, "adrbook_pref");
    if (name == "wac") {
        if (get_extension_setting(account, "show_wac") == "true") pending.push_back(menu_pair{str("#WAC"), link});
    } else if (name == "adrbook2") {
        if (preference != "personal") pending.push_back(menu_pair{str("adrbook2"), link});
    } else if (name == "adrbook" || name == "personal") {
        if (preference != "domain") pending.push_back(menu_pair{name, link});
    } else if (name == "pstngw") {
        str vendor, url;
        if (read_external_application(vendor, url)) pending.push_back(menu_pair{str("#") + vendor, url, true});
    }
}

// header2 and header2_v4: the pending list of pairs, to which markers add.
template <typename Cell>
void walk_list(const ssi_call& call, bool v4, Cell cell) {
    std::vector<menu_pair> pending;
    for (int index = 2;; index += 2) {
        str word = call.word(index), link = call.word(index + 1);
        if (word.empty()) break;
        pending.push_back(menu_pair{word, link});
        if (link.empty()) break;
    }
    str variable = call.word(1);
    int domain = call.session.get(str("domain")).to_int();
    int queue = call.session.get(str("queue")).to_int();
    for (size_t i = 0; i < pending.size(); i++) {
        menu_pair pair = pending[i];
        if (pair.word.empty() || pair.link.empty()) return;
        str name;
        if (!entry_shown(call, pair.word, name)) continue;
        char first = static_cast<char>(pair.word.at(0));
        if (first == '$') {
            expand_marker(call, pair.word.substr(1), pair.link, v4, pending);
            continue;
        }
        if (first == '#') {
            str account_name = pair.word.substr(1);
            cell(account_selected(call, variable, account_name, domain, queue), account_name, pair);
        } else {
            cell(plain_selected(call, variable, name), plain_label(call, name, true), pair);
        }
    }
}

int run_header2(const ssi_call& call) {
    bool previous = false;
    walk_list(call, false, [&](bool selected, const str& label, const menu_pair& pair) {
        call.append(tab_cells(sub_tabs, selected, previous, pair.link, label));
        previous = selected;
    });
    if (previous) call.append(closing_cell(sub_tabs));
    return 0;
}

int run_header2_v4(const ssi_call& call) {
    walk_list(call, true, [&](bool, const str& label, const menu_pair& pair) {
        str href = html_escape_numeric(pair.link), shown = html_escape_numeric(label);
        const char* target = pair.external ? " target=\"_blank\"" : "";
        call.append(
            str_format("<a class=\"subnav\" href=\"%s\"%S><img src=\"img/pointer.png\" height=\"8\" "
                       "width=\"7\" />%s</a>",
                       &href, target, &shown));
    });
    return 0;
}

}  // namespace

ssi_handler find_menu_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("header1"), run_header1},
        {str("header1_v4"), run_header1_v4},
        {str("header2"), run_header2},
        {str("header2_v4"), run_header2_v4},
    };
    return find_in_commands(commands, word);
}
