// The domain list and the recorded pages (the account list is
// account_table.cpp, the recording, outbound call and number lists
// record_lists.cpp, the address books address_book_pages.cpp).
// Control side, under ctrl_run_mutex.
#include "web/pages/account_lists.h"

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"
#include "webfiles/dictionary.h"

str html_domain_totals(int domain_count, int account_count, int registration_count, const str& language) {
    // The totals follow the last domain at once: a blank row before them
    // reads as an empty domain.
    str out("<tr class=\"cText\"><td>&nbsp;</td>");
    str total = translate(str(), str("total"), language.empty() ? system_web_language() : language);
    out += str_format(
        "<td class=\"cStatusText\">%s</td><td class=\"cStatusText\">%d</td><td class=\"cStatusText\">%d</td>"
        "<td class=\"cStatusText\">%d</td>",
        &total, domain_count, account_count, registration_count);
    return out + str("<td>&nbsp;</td><td>&nbsp;</td></tr>");
}

str html_domain_list(const str&, const str& goto_page, const str& edit_page, const str& language) {
    bool hide = ctrl_read_registry(setting::hide_dom_alias) != "false";
    int domain_count = 0, account_count = 0, registration_count = 0;
    str go = html_escape_numeric(goto_page), edit = html_escape_numeric(edit_page);
    std::map<str, str> rows;
    for (int row : domain_alias.list_rows(db_table::no_limit, 0, false)) {
        str alias = domain_alias.get(row, "name"), domain = domain_alias.get(row, "domain");
        str primary = domains.get(domain.to_int(), "name");
        log_line(log_app, level_packet, "%d(%d): The alias name %s, domain name %s", domain_count + 1, row, &alias,
                 &primary);
        if (hide && alias != primary) continue;
        int accounts = users.count("domain", domain);
        int devices = count_domain_registrations(domain.to_int());
        if (!primary.empty() && alias == primary) {
            domain_count++;
            account_count += accounts;
            registration_count += devices;
        }
        str shown_alias = html_escape(alias), shown_primary = html_escape(primary),
            link = html_escape_numeric(url_encode(domain));
        rows[alias] = str_format(
            "<td><input type=\"checkbox\" name=domain_%d /></td><td>%s</td><td><a href=\"%s?gotodomain=%s\">%s</a></td>"
            "<td>%d</td><td>%d</td><td align=center><a href=\"%s?domainedit=%d\"><img src=\"img/edit.gif\"></a></td>",
            row, &shown_alias, &go, &link, &shown_primary, accounts, devices, &edit, row);
    }
    return html_rows_from_map(rows, true, true, false) +
           html_domain_totals(domain_count, account_count, registration_count, language);
}

str html_recorded_hoots(int account, const str& page, const str& language) {
    str remove = html_escape_numeric(shared_text("icon_delete", "Delete", language));
    str out;
    int domain = user_domain(account);
    for (int row : messages.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        // The same form as the voice-message list's durations.
        str length = format_duration(messages.get(row, "duration"));
        if (length.empty()) continue;
        str caller = html_escape(format_party_for_display(messages.get(row, "from"), domain, str()));
        out += str_format(
            "<tr><td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\"> <a href=\"%s?pagedel=%d\""
            " onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" title=\"%s\" /></a></td></tr>\r\n",
            &caller, &length, &page, row, &remove);
    }
    return out;
}
