// The call history: the newest call detail records of a domain or of the
// whole system as table rows, newest first, with their recordings and
// voice quality. Only reads tables and looks at recording files. Control
// side, under ctrl_run_mutex.
#include <map>

#include "core/file.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "web/pages/call_lists.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"
#include "webfiles/dictionary.h"

namespace {

str history_recording_link(const str& file) {
    if (file.empty()) return str();
    str shown = html_escape_numeric(file);
    const char* image = file_size(file) > 0 ? "img/speaker-new.gif" : "img/speaker-err.gif";
    return str_format("<a href=\"playrec.wav?file=%s\" target=\"_blank\"><img src=\"%S\" title=\"%s\"></a>", &shown,
                      image, &shown);
}

// The records keep the listening quality as MOS x 10 ("41" for 4.1), or
// "NR" when the call had none; people read the MOS itself.
str shown_quality(const str& stored) {
    if (!stored.is_integer()) return stored;
    int tenths = stored.to_int();
    if (tenths < 0) return stored;
    return str_format("%d.%d", tenths / 10, tenths % 10);
}

// The records say "I" or "O"; a row that says "in" or "out" reads alike.
bool is_outgoing(const str& direction) { return direction == "O" || direction == "out"; }
bool is_incoming(const str& direction) { return direction == "I" || direction == "in"; }

str shown_direction(const str& direction, const str& language) {
    if (is_incoming(direction)) return translate(str(), str("dir_in"), language);
    if (is_outgoing(direction)) return translate(str(), str("dir_out"), language);
    return direction;
}

// Leading digits only: the milliseconds after the point are cut off.
unsigned long long whole_seconds(const str& stamp) { return stamp.to_unsigned(); }

}  // namespace

void cdr_start_and_duration(int row, str& start, str& duration) {
    start = cdrt.get(row, "s");
    duration = str();
    if (start.empty()) return;
    str connect = cdrt.get(row, "c");
    if (connect.empty()) return;
    unsigned long long end = whole_seconds(cdrt.get(row, "e")), begin = whole_seconds(connect);
    duration = str(static_cast<unsigned>(end >= begin ? end - begin : 0), 0);
}

str html_call_history(bool domain_only, int domain, int max_rows, const str& asked_language) {
    if (max_rows <= 0) return str();
    str zone = domain_only ? domain_timezone(domain) : system_timezone();
    str language = !asked_language.empty() ? asked_language
                   : domain_only           ? domain_web_language(domain)
                                           : system_web_language();
    std::set<int> records =
        domain_only ? cdrt.search("d", str(domain, 0), max_rows, 0, true) : cdrt.list_rows(max_rows, 0, true);
    const str blanks(' ', 27);
    std::map<str, str> rows;
    for (int row : records) {
        str start, duration;
        cdr_start_and_duration(row, start, duration);
        str start_text = format_date_time(start, zone, language, true, true);
        str direction = cdrt.get(row, "o"), local = cdrt.get(row, "l");
        str from_note = is_outgoing(direction) ? local : str();
        str to_note = is_incoming(direction) ? local : str();
        str from = html_escape(format_party_for_display(cdrt.get(row, "f"), domain, from_note));
        str to_text = format_party_for_display(cdrt.get(row, "t"), domain, to_note);
        str extra = cdrt.get(row, "x");
        if (!extra.empty()) to_text += str_format(" (%s)", &extra);
        str to = html_escape(to_text);
        int trunk_row = cdrt.get_int(row, "i");
        str trunk = html_escape(trunk_row != 0 ? trunks.get(trunk_row, "name") : str());
        str shown_duration = html_escape(format_duration(duration));
        str call_id = html_escape(cdrt.get(row, "cid"));
        str direction_text = html_escape(shown_direction(direction, language));
        str address = html_escape(cdrt.get(row, "p"));
        str link = history_recording_link(cdrt.get(row, "rec"));
        str codec = html_escape(cdrt.get(row, "tc"));
        str quality = html_escape(shown_quality(cdrt.get(row, "mos")));
        str row_cells = str_format(
            "<td class=\"start\">%s</td><td class=\"from\">%s</td>%s<td class=\"to\">%s</td>"
            "<td class=\"duration\">%s</td><td class=\"trunk\">%s</td>%s<td class=\"sipid\">%s</td>"
            "<td class=\"dir\">%s</td><td class=\"ip\">%s</td>%s<td class=\"rec\">%s</td>",
            &start_text, &from, &blanks, &to, &shown_duration, &trunk, &blanks, &call_id, &direction_text, &address,
            &blanks, &link);
        if (!domain_only) {
            int record_domain = cdrt.get_int(row, "d");
            str name = html_escape(record_domain != 0 ? domain_name(record_domain) : str());
            row_cells += str_format("<td class=\"dom\">%s</td>", &name);
        }
        row_cells += str_format("<td class=\"codec\">%s</td><td class=\"mos\">%s</td>", &codec, &quality);
        rows[str_format("%09d", row)] = row_cells;
    }
    return html_rows_from_str_map(rows, true, true);
}
