// The selection list commands. Their choices come from settings, tables
// and account settings (music-on-hold names, service flag names, greeting
// words), so every value and label is escaped for the page.
#include "web/templates/selection_commands.h"

#include <map>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/http_session.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"
#include "web/pages/admin_lists.h"
#include "web/pages/page_rows.h"
#include "web/templates/access_list_rows.h"
#include "web/templates/template_scanner.h"

namespace {

const char* const selected_mark = " selected=\"selected\"";

const char* mark(bool selected) { return selected ? selected_mark : ""; }

// Reading by name creates the variable, as the value commands do.
str& variable(const ssi_call& call, const str& name) { return call.session.variables[name]; }

str translated(const ssi_call& call, const str& item) { return translate_item(call.connection, call.page, item); }

str select_start(const str& name) {
    str field = html_escape_numeric(name);
    return str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", &field, &field);
}

str number_option(int value, bool selected, const str& label) {
    str shown = html_escape_numeric(label);
    return str_format("<option value=\"%d\"%S>%s</option>\r\n", value, mark(selected), &shown);
}

// The empty first choice, marked while nothing is chosen.
str empty_option(bool selected, const str& label) {
    str shown = html_escape_numeric(label);
    return str_format("<option value=\"\"%S>%s</option>\r\n", mark(selected), &shown);
}

int run_list_languages(const ssi_call& call) {
    str name = call.word(1), item = call.word(3);
    str current = variable(call, name);
    call.append(select_start(name));
    if (!item.empty()) call.append(empty_option(current.empty(), translated(call, item)));
    int id = find_setting(call.word(2));
    str languages = id == no_setting ? str() : ctrl_read_registry(id);
    for (int i = 0;; i++) {
        str language = languages.field(i, ' ');
        if (language.empty()) break;
        str value = html_escape_numeric(language), label = html_escape_numeric(translated(call, language));
        call.append(str_format("<option value=\"%s\"%S>%s</option>\r\n", &value, mark(current == language), &label));
    }
    call.append(str("</select>\r\n"));
    return 0;
}

// list_moh and list_ringback: the rows of the table that the session's
// domain may use (those of every domain and its own).
void append_audio_select(const ssi_call& call, db_table& table, bool ringback_only) {
    str source = call.word(1), name = call.word(2), item = call.word(3);
    if (name.empty()) name = source;
    int id = find_setting(source);
    int current = (id != no_setting ? ctrl_read_registry(id) : read_table_reference(call.session, source)).to_int();
    call.append(select_start(name));
    if (!item.empty()) call.append(empty_option(current == 0, translated(call, item)));
    str domain = variable(call, str("domain"));
    for (int row : table.list_rows(db_table::no_limit, 0, false)) {
        if (ringback_only && table.get(row, "atype") != "true") continue;
        str owner = table.get(row, "domain");
        if (!owner.empty() && owner != domain) continue;
        str label = &table == &mohs ? moh_name_shown(row, call.session.get(str("langsel"))) : table.get(row, "name");
        call.append(number_option(row, row == current, label));
    }
    call.append(str("</select>\r\n"));
}

int run_list_moh(const ssi_call& call) {
    append_audio_select(call, mohs, false);
    return 0;
}

int run_list_ringback(const ssi_call& call) {
    append_audio_select(call, audiofiles, true);
    return 0;
}

int run_list_flags(const ssi_call& call) {
    str setting = call.word(1);
    int user = variable(call, str("id")).to_int();
    int domain = user_domain(user);
    str current = get_extension_setting(user, setting);
    int current_number = current.to_int();
    str field = html_escape_numeric(setting), function = html_escape_numeric(call.word(4));
    call.append(str_format("<select id=\"%s\" name=\"%s\" onChange=\"%s(this);\" class=\"cCombo\">\r\n", &field, &field,
                           &function));
    str none = html_escape_numeric(translated(call, call.word(2)));
    call.append(str_format("<option value=\"\">%s</option>\r\n", &none));
    str specify = html_escape_numeric(translated(call, call.word(3)));
    call.append(str_format("<option value=\"specify\"%S>%s</option>\r\n", mark(current == "specify"), &specify));
    for (int flag : users.search("type", str("srvflags"), "domain", str(domain, 0), db_table::no_limit, 0, false)) {
        str display = srvflags.get(users.get_int(flag, "id"), "display");
        call.append(number_option(flag, flag == current_number, display));
    }
    call.append(str("</select>\r\n"));
    return 0;
}

// The access list is the system's: its blocked addresses and notes are
// shown to the system administrator only.
int run_list_access(const ssi_call& call) {
    if (call.session.level != level_administrator) return 0;
    call.append(access_list_rows(call.page, variable(call, str("langsel"))));
    return 0;
}

int run_list_tables(const ssi_call& call) {
    str choose =
        html_escape_numeric(shared_text("choose_table", "Please select an account", call.session.get(str("langsel"))));
    call.append(str_format("<option value=>%s</option>\r\n", &choose));
    for (const char* table :
         {"extensions", "acds", "attendants", "hunts", "hoots", "conferences", "orbits", "ivrnodes"})
        call.append(str_format("<option value=%S>%S</option>\r\n", table, table));
    return 0;
}

int run_list_columns(const ssi_call& call) {
    str table = call.word(1);
    if (!is_table_name(table)) return 0;
    str choose = html_escape_numeric(
        shared_text("choose_column", "Please select the setting", call.session.get(str("langsel"))));
    str text = str_format(
        "<select id=\"col_names\" name=\"col_names\" class=\"cCombo\">\r\n"
        "<option value=>%s</option>\r\n",
        &choose);
    for (const str& column : table_by_name(table).column_names()) {
        str shown = html_escape_numeric(column);
        text += str_format("<option value=\"%s\">%s</option>\r\n", &shown, &shown);
    }
    text += "</select>";
    call.append(octal_escape(text));
    return 0;
}

// The greeting in use is the number after the "-" of `personal` (greet-12
// is greeting 12); without one, the name greeting when the account uses
// it, else the anonymous one.
int run_list_greetings(const ssi_call& call) {
    int user = variable(call, str("id")).to_int();
    call.append(select_start(call.word(1)));
    bool name_use = get_extension_setting(user, "name_use") == "true";
    str personal = get_extension_setting(user, "personal");
    int current = personal.empty() ? 0 : personal.field(1, '-').to_int();
    if (current == 0) current = name_use ? 0 : 9;
    str label = translated(call, str("greet"));
    for (const str& greeting : split_to_set(get_extension_setting(user, "personal_greetings"), ' ')) {
        int value = greeting.to_int();
        call.append(number_option(value, value == current, str_format("%s %s", &label, &greeting)));
    }
    call.append(number_option(0, current == 0, translated(call, str("name"))));
    call.append(number_option(9, current == 9, translated(call, str("anonymous"))));
    call.append(str("</select>\r\n"));
    return 0;
}

}  // namespace

ssi_handler find_selection_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("list_languages"), run_list_languages}, {str("list_moh"), run_list_moh},
        {str("list_ringback"), run_list_ringback},   {str("list_flags"), run_list_flags},
        {str("list_access"), run_list_access},       {str("list_tables"), run_list_tables},
        {str("list_columns"), run_list_columns},     {str("list_greetings"), run_list_greetings},
    };
    return find_in_commands(commands, word);
}
