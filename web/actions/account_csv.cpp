// The CSV export and import of a domain's accounts, the field rules of the
// account editor and the uniqueness of speed dials.
#include "web/actions/account_csv.h"

#include <vector>

#include "apps/starcode/star_codes.h"
#include "core/csv_cells.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/account_settings.h"
#include "db/caller_identity.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/actions/form_actions.h"
#include "web/pages/page_rows.h"

namespace {

bool is_plain_number(const str& text) {
    if (text.length() < 2) return false;
    for (int i = 1; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// The text between the fixed quotes of the last two cells.
str doubled_quotes(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        out += static_cast<char>(text.at(i));
        if (text.at(i) == '"') out += '"';
    }
    return out;
}

}  // namespace

str csv_quote(const str& cell) {
    str text = cell;
    int first = text.at(0);
    if ((first == '=' || first == '+' || first == '-' || first == '@') && !is_plain_number(text))
        text = str("'") + text;
    bool quote = false;
    for (int i = 0; i < text.length() && !quote; i++) {
        int c = text.at(i);
        quote = c == ';' || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) return text;
    str inner = doubled_quotes(text);
    return str_format("\"%s\"", &inner);
}

str get_users_csv(int domain, const std::map<str, str>& labels) {
    ctrl_run_mutex.must_own("get_users_csv", __LINE__);
    std::map<str, str> lines;
    for (int account : users.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        // A long list lends the lock to threads that wait for it; an account
        // removed meanwhile is left out.
        ctrl_run_mutex.give_way("get_users_csv", __LINE__);
        if (!users.has_row(account)) continue;
        str name = user_name(account), type = users.get(account, "type");
        str shown_name = csv_quote(name), shown_display = csv_quote(display_name(account));
        auto label = labels.find(type);
        str shown_label = label == labels.end() ? str() : label->second;
        str mac, epid;
        if (type == "extensions") {
            mac = doubled_quotes(get_extension_setting(account, "mac"));
            epid = doubled_quotes(users.get(account, "epid"));
        }
        str key = name.length() < 10 ? str(' ', 10 - name.length()) + name : name;
        lines[key] = str_format("%s;%s;%s;\"%s\";\"%s\"\r\n", &shown_name, &shown_display, &shown_label, &mac, &epid);
    }
    std::vector<str> pieces;
    for (const auto& line : lines) pieces.push_back(line.second);
    return join_texts(pieces);
}

// ---- import ------------------------------------------------------------------

namespace {

struct csv_table {
    char separator = ';';
    std::vector<str> columns;
    std::vector<std::vector<str>> lines;
};

csv_table parse_csv(const str& text) {
    csv_table t;
    str rest = text;
    t.separator = csv_detect_separator(rest);
    str header = csv_take_line(rest);
    while (!header.empty()) t.columns.push_back(csv_take_field(header, t.separator).trim(str(" \t")));
    while (!rest.empty()) {
        str line = csv_take_line(rest);
        if (line.empty()) continue;
        std::vector<str> fields;
        for (size_t i = 0; i < t.columns.size(); i++)
            fields.push_back(csv_cell_value(csv_take_field(line, t.separator)));
        t.lines.push_back(fields);
    }
    return t;
}

str column_value(const csv_table& t, const std::vector<str>& line, const char* name) {
    for (size_t i = 0; i < t.columns.size(); i++)
        if (t.columns[i] == name) return line[i];
    return str();
}

std::vector<str> names_of(const str& aliases) {
    std::vector<str> names;
    for (int i = 0;; i++) {
        str name = aliases.word(i, str(" \t"));
        if (name.empty()) break;
        names.push_back(name);
    }
    return names;
}

// The columns an import never writes: they tie the account to its
// domain, table and names, and the endpoint id must stay unique.
bool is_identity_column(const str& column) {
    return column == "type" || column == "alias" || column == "domain" || column == "id" || column == "epid";
}

str row_by_name(db_table& table, const str& name) { return str(name.empty() ? 0 : table.find("name", name), 0); }

// Writes the line's columns to the account's `users` row and its type row,
// through the editor's rules for the level.
void write_account_columns(const csv_table& t, const std::vector<str>& line, int account, const str& type,
                           http_session& session) {
    int level = session.level;
    db_table& type_table = table_by_name(type);
    int row = users.get_int(account, "id");
    for (size_t i = 0; i < t.columns.size(); i++) {
        const str& column = t.columns[i];
        if (column.empty() || is_identity_column(column)) continue;
        str value = line[i];
        if (users.has_column(column)) {
            if (column == "dial_plan") value = row_by_name(dial_plan, value);
            if (!apply_account_field_rules(level, str("users"), account, column, value))
                users.set(account, column, value, db_table::to_file, db_table::notify);
        } else if (row != 0 && type_table.has_column(column)) {
            if (type == "extensions" && column == "profile") value = row_by_name(button_lists, value);
            // A PIN the rule refuses is not stored; the page says why.
            pin_fault fault = type == "extensions" ? account_pin_fault(account, column, value) : pin_fault::none;
            if (fault != pin_fault::none) note_form_error(session, pin_fault_word(fault));
            if (!apply_account_field_rules(level, type, account, column, value))
                type_table.set(row, column, value, db_table::to_file, db_table::notify);
        }
    }
}

}  // namespace

void create_accounts_from_csv(const str& text, http_session& session) {
    csv_table t = parse_csv(text);
    // New accounts: the session's account (the one shown) must not be
    // renamed by the creation.
    str shown = session.get(str("id"));
    session.erase(str("id"));
    for (const auto& line : t.lines) {
        str type = column_value(t, line, "type");
        std::vector<str> names = names_of(column_value(t, line, "alias"));
        if (type.empty() || names.empty()) continue;
        int account = create_user(session, names, type);
        if (account == 0 || !is_table_name(type)) continue;
        int row = table_by_name(type).new_row(true);
        if (type == "extensions") users.set(account, "epid", new_epid(), db_table::to_file, db_table::notify);
        users.set(account, "id", str(row, 0), db_table::to_file, db_table::notify);
        write_account_columns(t, line, account, type, session);
    }
    if (!shown.empty()) session.set(str("id"), shown);
}

void update_accounts_from_csv(const str& text, http_session& session) {
    csv_table t = parse_csv(text);
    int domain = session.get(str("domain")).to_int();
    if (domain == 0) return;
    str domain_text = domain_name(domain);
    for (const auto& line : t.lines) {
        str type = column_value(t, line, "type");
        std::vector<str> names = names_of(column_value(t, line, "alias"));
        if (type.empty() || names.empty() || !is_table_name(type)) continue;
        for (const str& name : names) {
            int account = find_user(domain, name, false, false);
            if (account == 0) {
                log_line(log_app, level_event, "Account %s not found in domain %s for the update", &name, &domain_text);
                continue;
            }
            if (users.get(account, "type") != type) {
                log_line(log_app, level_event, "Account %s is not of the type %s; not updated", &name, &type);
                continue;
            }
            write_account_columns(t, line, account, type, session);
        }
    }
}

// ---- the editor's field rules ---------------------------------------------

namespace {

bool within(const str& limit, const str& value) {
    return limit.is_integer() && value.is_integer() && value.to_int() <= limit.to_int();
}

}  // namespace

pin_fault account_pin_fault(int account, const str& column, const str& value) {
    if (column != "mb_pin" || value.empty() || value == get_extension_setting(account, column)) return pin_fault::none;
    return new_pin_fault(account, value);
}

bool apply_account_field_rules(int level, const str& table, int account, const str& column, const str& value) {
    if (table == "extensions") {
        if (account_pin_fault(account, column, value) != pin_fault::none) return true;
        // A user's own forwarding opens no route his dial plan refuses, as
        // with the star code; an administrator sets what he chooses.
        if ((level == level_user || level == level_console) && !forward_setting_allowed(account, column, value, "Web"))
            return true;
        if (column == "max_regs") {
            bool allowed = level == level_administrator;
            str system_limit = ctrl_read_registry(setting::max_regs);
            if (level == level_domain) allowed = within(system_limit, value);
            if (level == level_user || level == level_console) {
                str limit = domains.get(user_domain(account), "max_regs");
                allowed = within(limit.is_integer() ? limit : system_limit, value);
            }
            if (allowed) set_extension_value(account, column, value);
            return true;
        }
        if (column == "admin") {
            if (level == level_administrator || (level == level_domain && value != "system"))
                set_extension_value(account, column, value);
            return true;
        }
        set_extension_value(account, column, value);
        return true;
    }
    if (table == "users" && column == "epid") {
        if (value == "*") {
            users.set(account, column, new_epid(), db_table::to_file, db_table::notify);
        } else {
            int holder = users.find(column, value);
            if (value.empty() || holder == 0 || holder == account)
                users.set(account, column, value, db_table::to_file, db_table::notify);
        }
        return true;
    }
    if (table == "users" && column == "ani") {
        if (level == level_administrator) return false;
        return ctrl_read_registry(setting::ani_dom_admin) == "false";
    }
    return false;
}

// ---- speed dials -----------------------------------------------------------

void claim_domain_speed_dial(const str& domain, int entry, const str& speed) {
    if (speed.empty()) return;
    for (int row : adrbook.search("domain", domain, "speed", speed, db_table::no_limit, 0, false)) {
        if (row == entry) continue;
        log_line(log_webserver, level_event, "Setting speed dial number: %s is ambiguous, erasing old entry", &speed);
        adrbook.set(row, "speed", str(), db_table::to_file, db_table::notify);
    }
}

bool claim_user_speed_dial(const str& domain, const str& user, int entry, const str& speed) {
    if (speed.empty()) return false;
    for (int row : adrbook.search("domain", domain, "speed", speed, db_table::no_limit, 0, false)) {
        if (row != entry && adrbook.get(row, "user").empty()) {
            log_line(log_webserver, level_event, "Speed dial %s is already set under this domain. Don't overwrite it",
                     &speed);
            return true;
        }
    }
    for (int row : adrbook.search("domain", domain, "speed", speed, db_table::no_limit, 0, false)) {
        if (row == entry || adrbook.get(row, "user") != user) continue;
        log_line(log_webserver, level_event, "Setting speed dial number: %s is already set, erasing old entry", &speed);
        adrbook.set(row, "speed", str(), db_table::to_file, db_table::notify);
    }
    return false;
}
