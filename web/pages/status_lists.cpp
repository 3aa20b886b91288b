// The lists of the status and diagnostics pages. Control side, under
// ctrl_run_mutex.
#include "web/pages/status_lists.h"

#include <cstdint>
#include <map>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/secret_columns.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "web/pages/page_rows.h"
#include "webfiles/dictionary.h"

str html_registration_list() {
    std::map<str, str> rows;
    int number = 0;
    for (int row : registrations.list_rows(db_table::no_limit, 0, false)) {
        str domain = domain_name(registrations.get_int(row, "domain"));
        str account = user_name(registrations.get_int(row, "tuser"));
        str address = registrations.get(row, "adr");
        if (address.empty()) address = registrations.get(row, "contact");
        str row_cells[] = {domain, account, address, registrations.get(row, "user_agent"),
                           registrations.get(row, "callid")};
        str text;
        for (const str& cell : row_cells) text += str("<td>") + html_escape(cell) + str("</td>");
        // The separators sort below every printable byte, so a shorter name
        // comes before a longer one that begins with it.
        rows[domain + str("\x01") + account + str("\x01") + str(++number, 10)] = text;
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_mac_list(int domain) {
    str out;
    for (int account : users.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        if (!is_extension(account)) continue;
        str mac = get_extension_setting(account, "mac");
        if (mac.empty()) continue;
        str name = html_escape(user_name(account)), shown = html_escape(mac);
        out += str_format("<tr><td>%s</td><td>%s</td></tr>", &name, &shown);
    }
    return out;
}

str html_custom_templates_list(bool domain_given, bool user_given, int domain, int account, const str& language) {
    str domain_text = domain_given || user_given ? str(domain, 0) : str();
    str user_text = user_given ? str(account, 0) : str();
    std::map<str, str> rows;
    for (int row : webpages.list_rows(db_table::no_limit, 0, false)) {
        if (webpages.get(row, "domain") != domain_text) continue;
        if ((domain_given || user_given) && webpages.get(row, "user") != user_text) continue;
        str name = webpages.get(row, "name");
        // The name goes into a script string inside an attribute.
        str shown = html_escape(name), stamp = html_escape(webpages.get(row, "timestamp"));
        str in_script = html_escape_numeric(octal_escape(name));
        str gap("                                  ");
        rows[name + str(row, 0)] =
            str_format("<td>%s</td><td>%s</td>", &shown, &stamp) + gap +
            str_format("<td><img src=\"img/edit.gif\" onclick=\"return modify_template('%s');\"></td>", &in_script) +
            gap +
            str_format("<td><img src=\"img/revert.gif\" onclick=\"return revert_to_default('%s');\"></td>", &in_script);
    }
    if (rows.empty()) {
        str none = html_escape(translate(str(), str("no_change"), language));
        rows[str("none")] = str_format("<td>%s</td><td></td><td></td><td></td>", &none);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_conference_status(int domain, int account, const str& language) {
    str zone = domain_timezone(domain);
    std::map<str, str> rows;
    for (int row : schedules.search("id", str(account, 0), db_table::no_limit, 0, false)) {
        str moderator = shared_text("unknown_moderator", "Unknown", language);
        int who = schedules.get_int(row, "moderator");
        int alias = who ? users.get_int(who, "alias") : 0;
        if (alias) moderator = user_alias.get(alias, "display");
        str row_cells[] = {schedules.get(row, "name"),
                           moderator,
                           format_date_time(schedules.get(row, "start"), zone, language, true, true),
                           format_date_time(schedules.get(row, "end"), zone, language, true, true),
                           schedules.get(row, "status"),
                           schedules.get(row, "record")};
        str text;
        for (const str& cell : row_cells) text += str("<td>") + html_escape(cell) + str("</td>");
        rows[schedules.get(row, "start") + str(row, 0)] = text;
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_table_column(const str& table, const str& column, int first, int count) {
    if (!is_table_name(table)) {
        log_line(log_webserver, level_event, "Table %s does not exist", &table);
        return str();
    }
    db_table& t = table_by_name(table);
    if (!t.has_column(column)) {
        log_line(log_webserver, level_event, "Table %s does not have column %s", &table, &column);
        return str();
    }
    if (is_secret_column(table, column)) {
        log_line(log_webserver, level_event, "Table %s: the column %s holds secrets and is not shown", &table, &column);
        return str();
    }
    int rows = t.size();
    if (rows == 0 || rows < first) {
        log_line(log_webserver, level_event, "Table %s does not have %d entires", &table, first);
        return str();
    }
    str out;
    int position = 1;
    int row = t.first_row();
    for (; position < first && row > 0; position++) row = t.next_row(row);
    for (int i = 0; i < count; i++) {
        str value = row > 0 ? html_escape(t.get(row, column)) : str();
        out += str_format("<tr><td></td><td class=\"cText\">%s</td></tr>", &value);
        if (row > 0) row = t.next_row(row);
    }
    return out;
}
