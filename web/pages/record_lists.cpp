// An account's recordings and scheduled outbound calls, the system's
// telephone-number aliases, and the account selection of the bulk update.
// Control side, under ctrl_run_mutex.
#include <map>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "web/pages/account_lists.h"
#include "web/pages/account_selection.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"

namespace {

bool known_table(const str& table) {
    if (is_table_name(table)) return true;
    log_line(log_webserver, level_warning, "Table %s does not exist", &table);
    return false;
}

}  // namespace

str html_recording_list(const str& table, int account, const str& language) {
    if (!known_table(table)) return str();
    str play = html_escape_numeric(shared_text("icon_play", "Play", language));
    std::map<str, str> rows;
    for (int row : messages.search("type", str("record"), "user", str(account, 0), db_table::no_limit, 0, false)) {
        str text = str_format("<td><input type=\"checkbox\" name=rec_%d /></td><td>", row);
        for (const char* column : {"from", "to", "duration", "filename"})
            text += html_escape(messages.get(row, str(column))) + str("</td><td>");
        // The link carries the name as stored, made safe for the attribute.
        str file = html_escape_numeric(url_encode(messages.get(row, "filename")));
        text += str_format(
            " <a href=\"playrec.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker-new.gif\" title=\"%s\" /></a>"
            "</td>",
            &file, &play);
        rows[str(row, 9)] = text;
    }
    return html_rows_from_str_map(rows, true, true);
}

str html_did_list(const str&) {
    std::map<str, str> rows;
    for (int row : user_alias.list_rows(db_table::no_limit, 0, false)) {
        str name = user_alias.get(row, "name");
        if (name.length() < 7 || !name.is_signed_integer()) continue;
        str domain = domain_name(user_alias.get_int(row, "domain"));
        int account = user_alias.get_int(row, "user");
        str who = user_name(account), display = display_name(account);
        if (!display.empty()) who = display + str("(") + who + str(")");
        rows[domain + name] = str("<td>") + html_escape(name) + str("</td><td>") + html_escape(domain) +
                              str("</td><td>") + html_escape(who) + str("</td>");
    }
    return html_rows_from_map(rows, true, true, true);
}

str html_outbound_list(const str& table, int account, int domain, const str& asked_language) {
    if (!known_table(table)) return str();
    str zone = domain_timezone(domain),
        language = asked_language.empty() ? domain_web_language(domain) : asked_language;
    std::map<str, str> rows;
    for (int row : outbounds.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        str time = outbounds.get(row, "time");
        str when = time.empty() ? str() : format_date_time(time, zone, language, true, true);
        rows[str(row, 9)] = str_format("<td><input type=\"checkbox\" name=ob_%d /></td>", row) + str("<td>") +
                            html_escape(outbounds.get(row, "number")) + str("</td><td>") +
                            html_escape(outbounds.get(row, "status")) + str("</td><td>") + html_escape(when) +
                            str("</td>");
    }
    return html_rows_from_map(rows, true, true, false);
}

namespace {

void add_if_of_type(std::set<int>& selected, int account, const str& type) {
    if (account != 0 && users.get(account, "type") == type) selected.insert(account);
}

// An integer text without "+": optional blanks, an optional "-", digits.
bool plain_integer(const str& text) { return text.is_integer(); }

}  // namespace

void select_accounts_in_range(std::set<int>& selected, int domain, int first, int last, const str& type) {
    if (domain == 0 || last < first) return;
    if (static_cast<long long>(last) - first >= max_selection_range) {
        log_line(log_webserver, level_event, "Bulk update: the range %d-%d is too long", first, last);
        return;
    }
    for (int number = first; number <= last; number++)
        add_if_of_type(selected, find_user(domain, str(number, 0), false, false), type);
}

void select_accounts_by_spec(std::set<int>& selected, const str& selection, int domain, const str& type) {
    str word = selection.trim_left(str(" \t")).word(0, str(" \t"));
    if (word.empty()) return;
    if (word == "*") {
        for (int account : users.search("domain", str(domain, 0), "type", type, db_table::no_limit, 0, false))
            selected.insert(account);
        return;
    }
    str rest = word.trim_left('-');
    int dash = rest.find("-");
    if (dash > 0) {
        str from = rest.left(dash), to = rest.substr(dash).trim_left('-');
        int end = to.find("-");
        if (end >= 0) to = to.left(end);
        if (plain_integer(from) && plain_integer(to)) {
            select_accounts_in_range(selected, domain, from.to_int(), to.to_int(), type);
            return;
        }
    }
    add_if_of_type(selected, find_user(domain, word, false, false), type);
}
