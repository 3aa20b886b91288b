// The lists of the status and diagnostics pages. Control side, under
// ctrl_run_mutex.
#include "web/pages/status_lists.h"

#include <map>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "web/pages/page_rows.h"

str html_registration_list() {
    std::map<str, str> rows;
    int number = 0;
    for (int row : registrations.list_rows(db_table::no_limit, 0, false)) {
        str domain = domain_name(registrations.get(row, str("domain")).to_int());
        str account = user_name(registrations.get(row, str("tuser")).to_int());
        str address = registrations.get(row, str("adr"));
        if (address.empty()) address = registrations.get(row, str("contact"));
        str cells[] = {domain, account, address, registrations.get(row, str("user_agent")),
                       registrations.get(row, str("callid"))};
        str text;
        for (const str& cell : cells) text += str("<td>") + html_escape(cell) + str("</td>");
        // The separators sort below every printable byte, so a shorter name
        // comes before a longer one that begins with it.
        rows[domain + str("\x01") + account + str("\x01") + str(++number, 10)] = text;
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_mac_list(int domain) {
    str out;
    for (int account : users.search(str("domain"), str(domain, 0), db_table::no_limit, 0, false)) {
        if (!is_extension(account)) continue;
        str mac = get_extension_setting(account, str("mac"));
        if (mac.empty()) continue;
        str name = html_escape(user_name(account)), shown = html_escape(mac);
        out += str_format("<tr><td>%s</td><td>%s</td></tr>", &name, &shown);
    }
    return out;
}

str html_custom_templates_list(bool, bool, int, int, const str&) { return str(); }

str html_conference_status(int, int) { return str(); }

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
