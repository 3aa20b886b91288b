// What the web pages show of an agent group's queue. Control side, under
// ctrl_run_mutex.
#include "apps/groups/acd_tables.h"

#include "core/clock.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "sip/name_addr.h"

namespace {

// The party as the queue shows it: its display name, else its user.
str party(const str& text) {
    if (text.empty()) return str();
    name_addr parsed(text);
    str shown = parsed.get_display_name();
    if (shown.empty()) shown = parsed.get_uri().get_user();
    return shown.empty() ? text : shown;
}

}  // namespace

str acd_calls_table(int, int acd, const str& page, const str& connected, const str& ringing, const str& other,
                    bool delete_link) {
    str out;
    if (acd <= 0) return out;
    ms_timestamp now;
    for (int call : cobjs.search(str("iu"), str(acd, 0), str("type"), str("acd"), db_table::no_limit, 0, false)) {
        str state = cobjs.get(call, str("is"));
        const str& text = state == "connected" ? connected : state == "ringing" ? ringing : other;
        str start = cobjs.get(call, str("ss"));
        int seconds = start.empty() ? 0 : now.ms_since(ms_timestamp(start)) / 1000;
        if (seconds < 0) seconds = 0;
        str from = html_escape(party(cobjs.get(call, str("from"))));
        str to = html_escape(party(cobjs.get(call, str("to"))));
        str shown = html_escape(text), two_digits(seconds % 60, 2);
        str row_cells = str_format(
            "<td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\">%s</td>"
            "<td class=\"cText\">%d:%s</td>",
            &from, &to, &shown, seconds / 60, &two_digits);
        if (delete_link) {
            str target = html_escape(page);
            row_cells +=
                str_format("<td><a href=\"%s?delete_call=%d\"><img src=\"img/delete.gif\"></a></td>", &target, call);
        } else {
            row_cells += "<td></td>";
        }
        out += str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s</tr>\r\n",
            &row_cells);
    }
    return out;
}

str acd_recordings_table(int, int) { return str(); }

str acd_statistics_report(int, std::map<str, str>&, bool, bool) { return str(); }
