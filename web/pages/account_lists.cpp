#include "web/pages/account_lists.h"

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "web/pages/party_text.h"

str html_recording_list(const str&, int) { return str(); }

str html_outbound_list(const str&, int, int) { return str(); }

str html_did_list(const str&) { return str(); }

namespace {

// "m:ss", or "h:mm:ss" from an hour on.
str duration_text(int seconds) {
    if (seconds >= 3600) return str_format("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return str_format("%d:%02d", seconds / 60, seconds % 60);
}

}  // namespace

str html_recorded_hoots(int account, const str& page) {
    str out;
    int domain = user_domain(account);
    for (int row : messages.search(str("user"), str(account, 0), db_table::no_limit, 0, false)) {
        str duration = messages.get(row, str("duration"));
        if (duration.empty()) continue;
        str caller = html_escape(format_party_for_display(messages.get(row, str("from")), domain, str()));
        str length = duration_text(duration.to_int());
        out += str_format(
            "<tr><td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\"> <a href=\"%s?pagedel=%d\""
            " onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" title=\"Delete\" /></a></td></tr>\r\n",
            &caller, &length, &page, row);
    }
    return out;
}
