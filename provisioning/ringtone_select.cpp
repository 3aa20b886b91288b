// The ring-tone select box of the forms.
#include "provisioning/ringtone_select.h"

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/table_references.h"
#include "provisioning/definitions.h"
#include "settings/settings_registry.h"
#include "webfiles/dictionary.h"

str html_select_ringtone(const http_session& session, const str& name, const str& empty_label, const str& language) {
    str area = ctrl_read_registry(setting::ring_description);
    int id = find_setting(name);
    str current = id != no_setting ? ctrl_read_registry(id) : read_table_reference(session, name);
    str field = html_escape_numeric(name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", &field, &field);
    if (!empty_label.empty()) {
        str shown = html_escape(translate_if_present(area, empty_label, language));
        out += str_format("<option value=\"\">%s</option>\r\n", &shown);
    }
    for (const auto& tone : ringtone_entries) {
        if (intercom_ringtones.count(tone.first)) continue;
        str label = translate_if_present(area, tone.first, language);
        str value = html_escape_numeric(tone.first), shown = html_escape(label.empty() ? tone.first : label);
        out += str_format("<option value=\"%s\"%S>%s</option>\r\n", &value,
                          current == tone.first ? " selected=\"selected\"" : "", &shown);
    }
    out += "</select>";
    return out;
}
