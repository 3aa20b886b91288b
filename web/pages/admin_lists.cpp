// The generators of the administration lists that the templates use.
#include "web/pages/admin_lists.h"

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/tables.h"

str html_select_button_profile(const str& domain, const str& current, const str& name, const str& empty_label,
                               const str& nameless_label) {
    str field = html_escape_numeric(name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", &field, &field);
    if (!empty_label.empty()) {
        str shown = html_escape(empty_label);
        out += str_format("<option value=\"\">%s</option>\r\n", &shown);
    }
    int chosen = current.to_int();
    for (int row : button_lists.search(str("domain"), domain, db_table::no_limit, 0, false)) {
        str label = button_lists.get(row, str("name"));
        bool selected = row == chosen;
        if (label.empty() && !selected) continue;
        str shown = html_escape(label.empty() ? nameless_label : label);
        out +=
            str_format("<option value=\"%d\"%S>%s</option>\r\n", row, selected ? " selected=\"selected\"" : "", &shown);
    }
    out += "</select>";
    return out;
}

str html_moh_list(const str&) { return str(); }

str html_audio_list(const str&) { return str(); }
