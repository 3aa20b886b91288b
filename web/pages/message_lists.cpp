// The voice messages and the call log of one account, on the user's pages
// and the console's. Only reads tables; the call logs let the other
// control-side threads in between rows. Control side, under
// ctrl_run_mutex.
#include <map>

#include "core/file.h"
#include "core/html_text.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_template.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "web/pages/call_lists.h"
#include "web/pages/party_text.h"

namespace {

// The pause that lets calls and other pages go on while a long log is built.
constexpr int row_pause_ms = 5;

int call_log_size() {
    str size = ctrl_read_registry(setting::cdr_list_size);
    return size.is_integer() ? size.to_int() : 30;
}

// What a message row shows in both mailbox lists.
struct message_cells {
    str date;
    str party;
    str duration;
};

message_cells message_cells_of(int row, int account) {
    message_cells shown;
    shown.date =
        format_date_time(messages.get(row, "start"), user_timezone(account), user_web_language(account), false, false);
    shown.party = html_escape(format_party_for_display(messages.get(row, "from"), user_domain(account), str()));
    shown.duration = format_duration(messages.get(row, "duration"));
    return shown;
}

str recording_link(const str& file) {
    if (file.empty()) return str();
    str shown = html_escape_numeric(file);
    const char* image = file_size(file) > 0 ? "img/speaker-new.gif" : "img/speaker-err.gif";
    return str_format("<a href=\"playrec.wav?file=%s\" target=\"_blank\"><img src=\"%S\" title=\"%s\"></a>", &shown,
                      image, &shown);
}

// The connect-to-end seconds of a call record; empty when it was not
// answered.
str talk_seconds(int row) {
    str connect = cdre.get(row, "c");
    if (connect.empty()) return str();
    unsigned long long end = cdre.get(row, "e").to_unsigned(), start = connect.to_unsigned();
    return str(static_cast<unsigned>(end >= start ? end - start : 0), 0);
}

bool is_missed(int row) { return cdre.get(row, "ct") == "m"; }

}  // namespace

str html_mailbox(int account, const str& page) {
    str out;
    for (int row : messages.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        if (messages.get(row, "type") == "record") continue;
        message_cells shown = message_cells_of(row, account);
        str content = str_format(
            "<td><input type=\"checkbox\" name=voicemail_%d /></td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>",
            row, &shown.date, &shown.party, &shown.duration);
        content += str_format(
            " <a href=\"%s?msgdel=%d\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" "
            "title=\"Delete\" /></a>",
            &page, row);
        content += str_format(
            " <a href=\"message.wav?msg=%d&amp;format=pcm\"><img src=\"img/speaker.gif\" title=\"Play\" /></a>", row);
        if (messages.get(row, "new") == "true") content += " <img src=\"img/new.gif\" title=\"Unread\" />";
        str urgent = messages.get(row, "urgent");
        if (urgent == "urgent")
            content += " <img src=\"img/urgent.gif\" title=\"Urgent\" />";
        else if (urgent == "private")
            content += " <img src=\"img/private.gif\" title=\"Private\" />";
        if (messages.get(row, "type") == "rec") content += " <img src=\"img/record.gif\" title=\"Recording\" />";
        content += "</td>";
        out += str_format("<tr>%s</tr>\r\n", &content);
    }
    return out;
}

str html_mailbox_legend(int account, const str&) {
    if (messages.find("user", str(account, 0)) == 0) return str();
    static const char* const pieces[] = {
        "<tr><td rowspan=\"4\"><b><i>Legend</i></b></td></tr>",
        "<tr><td><img src=\"img/delete.gif\"><sup>Delete</sup></img></td>",
        "<td><img src=\"img/speaker.gif\"><sup>Play</sup></img></td>",
        "<td><img src=\"img/new.gif\"><sup>Unread</sup></img></td></tr>",
        "<tr><td><img src=\"img/urgent.gif\"><sup>Urgent</sup></img></td>",
        "<td><img src=\"img/private.gif\"><sup>Private</sup></img></td>",
        "<td><img src=\"img/record.gif\"><sup>Recording</sup></img></td></tr>",
    };
    str out;
    for (const char* piece : pieces) {
        if (!out.empty()) out += str(' ', 22);
        out += piece;
    }
    return out;
}

str html_pac_mailbox(int account, const str& page) {
    str out;
    for (int row : messages.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        message_cells shown = message_cells_of(row, account);
        str content =
            str_format("<td>%s</td><td>%s</td><td align=right>%s</td><td>", &shown.date, &shown.party, &shown.duration);
        content += str_format(
            " <a href=\"%s?msgdel=%d\" onclick=\"return confirm_delete();\"><img class=\"multi\" alt=\"delete\" "
            "src=\"img/pac_del_adr.png\"></a>",
            &page, row);
        content += str_format(
            " <a href=\"message.wav?msg=%d&amp;format=pcm\"><img class=\"multi\" alt=\"Play\" "
            "src=\"img/pac_speaker.png\"></a>",
            row);
        if (messages.get(row, "new") == "true")
            content += " <img class=\"multi\" alt=\"New\" src=\"img/pac_new_vm.png\">";
        str urgent = messages.get(row, "urgent");
        if (urgent == "urgent")
            content += " <img class=\"multi\" alt=\"Urgent\" src=\"img/urgent.gif\">";
        else if (urgent == "private")
            content += " <img class=\"multi\" alt=\"Private\" src=\"img/private.gif\">";
        if (messages.get(row, "type") == "rec")
            content += " <img class=\"multi\" alt=\"Record\" src=\"img/record.gif\">";
        content += "</td>";
        out += str_format("<tr>%s</tr>\r\n", &content);
    }
    return out;
}

str html_call_party_cell(int account, int domain, const str& party) {
    name_addr address(party);
    str user = address.get_uri().get_user();
    int found = 0, found_domain = 0;
    find_user_by_uri(party, found, found_domain);
    if (found != 0 && found == account) return url_encode(user);
    // Whatever a caller put into its display name or user part is text here:
    // escaped in the cell, URL-encoded in the links.
    str shown = format_party_for_display(party, domain, str());
    str text = html_escape(shown);
    str call = html_escape_numeric(click_to_dial_url(account, user, false));
    str first = url_encode(shown.word(0, str(" "))), last = url_encode(shown.word(1, str(" ")));
    str number = url_encode(user);
    return str_format(
               "%s <a href=\"%s\" target=\"_blank\"><img class=\"multi\" src=\"img/call.png\" alt=\"call\" /></a>",
               &text, &call) +
           str(' ', 36) +
           str_format(
               "<a "
               "href=\"usr_adrbook.htm?first=%s&amp;last=%s&amp;number=%s&amp;speed=&amp;cmc=&amp;addadrbook=Create\">"
               "<img class=\"multi\" src=\"img/save.png\" alt=\"add to address book\" /></a>",
               &first, &last, &number);
}

str ext_call_log(int account, const str&, bool all) {
    ctrl_run_mutex.must_own("ext_call_log", __LINE__);
    if (account == 0) return str();
    int domain = user_domain(account);
    str zone = user_timezone(account), language = user_web_language(account);
    std::map<str, str> rows;
    int size = call_log_size();
    std::set<int> newest = size > 0 ? cdre.search("u", str(account, 0), size, 0, true) : std::set<int>();
    for (int row : newest) {
        yield_thread(row_pause_ms);
        if (!cdre.has_row(row)) continue;
        if (all == is_missed(row)) continue;
        str start = cdre.get(row, "s");
        str date = format_date_time(start, zone, language, false, false);
        str from = html_call_party_cell(account, domain, cdre.get(row, "f"));
        str to = html_call_party_cell(account, domain, cdre.get(row, "t"));
        str line = str_format("<tr><td>%s</td><td>%s</td><td>%s</td>", &date, &from, &to);
        if (all) {
            str duration = format_duration(talk_seconds(row));
            line += str_format("<td>%s</td>", &duration);
            str link = recording_link(cdre.get(row, "rec"));
            if (!link.empty()) line += str_format("<td>%s</td>", &link);
        }
        line += "</tr>\r\n";
        rows[start.word(0, str(" "))] = line;
    }
    str out;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        yield_thread(row_pause_ms);
        out += it->second;
    }
    return out;
}

str pac_html_missed(int account, const str& page, bool all, int skip) {
    ctrl_run_mutex.must_own("pac_html_missed", __LINE__);
    if (account == 0) return str();
    int domain = user_domain(account);
    str zone = user_timezone(account), language = user_web_language(account);
    // A long history is shown a page at a time, the newest first.
    int size = call_log_size();
    if (size < 1) size = 30;
    if (skip < 0) skip = 0;
    str out;
    int matched = 0;
    bool more = false;
    str key(account, 0);
    for (int row = cdre.find_last("u", key); row;) {
        yield_thread(row_pause_ms);
        // A row removed during the pause: go on below it.
        if (!cdre.has_row(row) || cdre.get(row, "u") != key) {
            int below = 0;
            for (int r = row - 1; r > 0 && !below; r--)
                if (cdre.has_row(r) && cdre.get(r, "u") == key) below = r;
            row = below;
            continue;
        }
        int next = cdre.prev_row_same(row, "u");
        if (all != is_missed(row)) {
            if (matched >= skip + size) {
                more = true;
                break;
            }
            if (matched >= skip) {
                str date = format_date_time(cdre.get(row, "s"), zone, language, false, false);
                str from = html_call_party_cell(account, domain, cdre.get(row, "f"));
                str to = html_call_party_cell(account, domain, cdre.get(row, "t"));
                out += str_format("<tr><td>%s</td><td>%s</td><td>%s</td>", &date, &from, &to);
                if (all && !cdre.get(row, "c").empty()) {
                    str duration = format_duration(talk_seconds(row));
                    out += str_format("<td>%s</td>", &duration);
                }
                out += "</tr>\r\n";
            }
            matched++;
        }
        row = next;
    }
    str link = html_escape_numeric(page.field(0, '?'));
    if (skip > 0) {
        int back = skip > size ? skip - size : 0;
        out += str_format("<tr class=\"cPager\"><td colspan=\"4\"><a href=\"%s?skip=%d\">&lt;&lt;</a></td></tr>\r\n",
                          &link, back);
    }
    if (more)
        out += str_format("<tr class=\"cPager\"><td colspan=\"4\"><a href=\"%s?skip=%d\">&gt;&gt;</a></td></tr>\r\n",
                          &link, skip + size);
    return out;
}
