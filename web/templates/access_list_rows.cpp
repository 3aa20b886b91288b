// The access list rows. Addresses, reasons and comments may come from
// outside (a blocked source, an administrator's note), so every cell is
// escaped for the page.
#include "web/templates/access_list_rows.h"

#include <map>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "webfiles/dictionary.h"

namespace {

// The stored expiry plus the blocking time, as the pages show a time.
str expiry_text(const str& expires, int blocking, const str& zone, const str& language) {
    if (expires.empty()) return str("-");
    return format_date_time(static_cast<int64_t>(expires.to_int()) + blocking, zone, language, true, true);
}

str note_text(const str& comment, const str& reason) {
    if (!comment.empty()) return str_format(" [%s]", &comment);
    if (!reason.empty()) return str_format(" (%s)", &reason);
    return str();
}

}  // namespace

str access_list_rows(const str& page, const str& language) {
    int blocking = ctrl_read_registry(setting::blacklist_expires).to_int();
    str zone = system_timezone();
    std::map<str, str> rows, labels;
    str link = html_escape_numeric(page);
    for (int row : accesslist.list_rows(db_table::no_limit, 0, false)) {
        str adr = accesslist.get(row, "adr"), type = accesslist.get(row, "type");
        int mask = accesslist.get_int(row, "mask");
        auto label = labels.find(type);
        if (label == labels.end())
            label = labels.emplace(type, html_escape_numeric(translate(page, type, language))).first;
        str address = html_escape_numeric(adr);
        str note = html_escape_numeric(note_text(accesslist.get(row, "comment"), accesslist.get(row, "reason")));
        str expiry = expiry_text(accesslist.get(row, "expires"), blocking, zone, language);
        rows[str_format("%02d", mask) + adr] = str_format(
            "<td>%s/%d</td><td>%s%s</td><td>%s</td><td><a href=\"%s?da=%d\"><img "
            "src=\"img/delete.gif\"></a></td>",
            &address, mask, &label->second, &note, &expiry, &link, row);
    }
    str out;
    for (const auto& r : rows) out += str_format("<tr>%s</tr>\r\n", &r.second);
    return out;
}
