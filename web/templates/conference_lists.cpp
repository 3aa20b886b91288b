// The conference lists of the pages.
#include "web/templates/conference_lists.h"

#include "apps/conference/scheduled_conferences.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"

str conference_room_select(int account, const str& name, const str& none_label) {
    str field = html_escape_numeric(name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", &field, &field);
    bool any = false;
    str domain(user_domain(account), 0);
    for (int room : users.search("domain", domain, "type", str("conferences"), db_table::no_limit, 0, false)) {
        int row = users.get_int(room, "id");
        if (!conferences.cell_is(row, "type", "scheduled")) continue;
        str alias = html_escape_numeric(user_name(room));
        str title = html_escape(conferences.get(row, "name"));
        str label = title.empty() ? alias : str_format("%s (%s)", &title, &alias);
        out += str_format("<option value=\"%s\">%s</option>\r\n", &alias, &label);
        any = true;
    }
    if (!any) {
        str shown = html_escape(none_label);
        out += str_format("<option value=\"-\">%s</option>\r\n", &shown);
    }
    out += "</select>\r\n";
    return out;
}

str scheduled_conferences_table(http_session& session, const str& moderator) {
    return scheduled_conferences_table(session.get(str("filename")), moderator.to_int(), session.get(str("langsel")));
}
