// The generators of the administration lists that the templates use.
#include "web/pages/admin_lists.h"

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "web/pages/page_rows.h"
#include "webfiles/dictionary.h"

str html_select_button_profile(const str& domain, const str& current, const str& name, const str& empty_label,
                               const str& nameless_label) {
    str field = html_escape_numeric(name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", &field, &field);
    if (!empty_label.empty()) {
        str shown = html_escape(empty_label);
        out += str_format("<option value=\"\">%s</option>\r\n", &shown);
    }
    int chosen = current.to_int();
    for (int row : button_lists.search("domain", domain, db_table::no_limit, 0, false)) {
        str label = button_lists.get(row, "name");
        bool selected = row == chosen;
        if (label.empty() && !selected) continue;
        str shown = html_escape(label.empty() ? nameless_label : label);
        out +=
            str_format("<option value=\"%d\"%S>%s</option>\r\n", row, selected ? " selected=\"selected\"" : "", &shown);
    }
    out += "</select>";
    return out;
}

namespace {

// The domain a row is for: "all" for every domain, else the primary name
// (empty when the domain is gone).
str domain_label(const str& domain, const str& language) {
    if (domain.empty()) return translate(str(), str("all"), language);
    return domain_name(domain.to_int());
}

// The language given, else the system's.
str list_language(const str& language) { return language.empty() ? system_web_language() : language; }

// An upload's time as stored ("2026/3/7 09:05:00", the system's local
// time) in the form the pages show times; any other text as stored.
str upload_time_shown(const str& stored, const str& language) {
    str date = stored.field(0, ' '), clock = stored.field(1, ' ');
    str parts[] = {date.field(0, '/'),  date.field(1, '/'),  date.field(2, '/'),
                   clock.field(0, ':'), clock.field(1, ':'), clock.field(2, ':')};
    for (const str& part : parts)
        if (part.empty() || part.length() > 4 || !part.is_integer()) return stored;
    local_time t;
    t.year = parts[0].to_int(), t.month = parts[1].to_int(), t.day = parts[2].to_int();
    t.hour = parts[3].to_int(), t.minute = parts[4].to_int(), t.second = parts[5].to_int();
    bool twelve_hour = get_parameter(ctrl_read_registry(setting::timezone), str("ampm"), str()) == "12";
    return format_local_date_time(t, twelve_hour, language, true, true);
}

}  // namespace

str moh_name_shown(int row, const str& language) {
    str name = mohs.get(row, "name"), file = mohs.get(row, "file");
    if (file.empty() || name != str("File ") + file) return name;
    return fill_placeholders(shared_text("moh_file_name", "File {0}", language), {file});
}

str html_moh_list(const str& page, const str& asked_language) {
    str language = list_language(asked_language);
    std::map<str, str> rows;
    str link = html_escape_numeric(page);
    for (int row : mohs.list_rows(db_table::no_limit, 0, false)) {
        // The kind as the form's choice names it; a kind the form does not
        // offer is shown as stored.
        str kind = mohs.get(row, "type"), label = translate_if_present(page, str("type_") + kind, language);
        str name = html_escape(moh_name_shown(row, language)), type = html_escape(label.empty() ? kind : label);
        str file = html_escape(mohs.get(row, "file"));
        str domain = html_escape(domain_label(mohs.get(row, "domain"), language));
        rows[mohs.get(row, "name") + str(row, 0)] = str_format(
            "<td><input type=\"checkbox\" name=moh_%d /></td><td><a href=\"%s?editmoh=%d\">%s</a></td><td>%s</td>"
            "<td>%s</td><td>%s</td>",
            row, &link, row, &name, &type, &file, &domain);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_audio_list(const str&, const str& asked_language) {
    str language = list_language(asked_language);
    std::map<str, str> rows;
    str yes = html_escape(translate(str(), str("yes"), language));
    str no = html_escape(translate(str(), str("no"), language));
    for (int row : audiofiles.list_rows(db_table::no_limit, 0, false)) {
        str name = html_escape(audiofiles.get(row, "name")), atype = audiofiles.get(row, "atype");
        str flag = atype.empty() || atype == "false" ? no : yes;
        str desc = html_escape(audiofiles.get(row, "desc"));
        str domain = html_escape(domain_label(audiofiles.get(row, "domain"), language));
        str date = html_escape(upload_time_shown(audiofiles.get(row, "date"), language)),
            who = html_escape(audiofiles.get(row, "who"));
        rows[audiofiles.get(row, "name") + str(row, 0)] = str_format(
            "<td><input type=\"checkbox\" name=audio_%d /></td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%s</td><td><a href=\"playback.wav?file=audiofile_%d\" target=\"_blank\"><img "
            "src=\"img/speaker.gif\"/></a></td>",
            row, &name, &flag, &desc, &domain, &date, &who, row);
    }
    return html_rows_from_map(rows, true, true, false);
}

void load_moh_into_session(http_session& session, int row) {
    bool none = row == 0;
    session.set(str("moh_id"), none ? str() : str(row, 0));
    for (const char* column : {"name", "type", "file", "domain"})
        session.set(str("moh_") + str(column), none ? str() : mohs.get(row, str(column)));
}
