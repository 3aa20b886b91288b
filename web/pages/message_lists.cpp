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
#include "web/pages/page_rows.h"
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

// The dates in the language of the page (the account's when none is given).
message_cells message_cells_of(int row, int account, const str& language) {
    message_cells shown;
    shown.date = format_date_time(messages.get(row, "start"), user_timezone(account),
                                  language.empty() ? user_web_language(account) : language, false, false);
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

bool is_missed(int row) { return cdre.cell_is(row, "ct", "m"); }

// A text of the shared area of the dictionary, escaped for an attribute or
// a cell.
str caption_of(const char* item, const char* english, const str& language) {
    return html_escape_numeric(shared_text(item, english, language));
}

// The icons' captions of the mailbox lists and their legend.
struct mailbox_texts {
    str legend, remove, play, unread, urgent, secret, recording;
    explicit mailbox_texts(const str& language)
        : legend(caption_of("icon_legend", "Legend", language)),
          remove(caption_of("icon_delete", "Delete", language)),
          play(caption_of("icon_play", "Play", language)),
          unread(caption_of("icon_unread", "Unread", language)),
          urgent(caption_of("icon_urgent", "Urgent", language)),
          secret(caption_of("icon_private", "Private", language)),
          recording(caption_of("icon_recording", "Recording", language)) {}
};

}  // namespace

str html_mailbox(int account, const str& page, const str& language) {
    mailbox_texts caption(language);
    str out;
    for (int row : messages.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        if (messages.cell_is(row, "type", "record")) continue;
        message_cells shown = message_cells_of(row, account, language);
        str content = str_format(
            "<td><input type=\"checkbox\" name=voicemail_%d /></td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>",
            row, &shown.date, &shown.party, &shown.duration);
        content += str_format(
            " <a href=\"%s?msgdel=%d\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" "
            "title=\"%s\" /></a>",
            &page, row, &caption.remove);
        content += str_format(
            " <a href=\"message.wav?msg=%d&amp;format=pcm\"><img src=\"img/speaker.gif\" title=\"%s\" /></a>", row,
            &caption.play);
        if (messages.cell_is(row, "new", "true"))
            content += str_format(" <img src=\"img/new.gif\" title=\"%s\" />", &caption.unread);
        str urgent = messages.get(row, "urgent");
        if (urgent == "urgent")
            content += str_format(" <img src=\"img/urgent.gif\" title=\"%s\" />", &caption.urgent);
        else if (urgent == "private")
            content += str_format(" <img src=\"img/private.gif\" title=\"%s\" />", &caption.secret);
        if (messages.cell_is(row, "type", "rec"))
            content += str_format(" <img src=\"img/record.gif\" title=\"%s\" />", &caption.recording);
        content += "</td>";
        out += str_format("<tr>%s</tr>\r\n", &content);
    }
    return out;
}

str html_mailbox_legend(int account, const str&, const str& language) {
    if (messages.find("user", str(account, 0)) == 0) return str();
    mailbox_texts caption(language);
    const str pieces[] = {
        str_format("<tr><td rowspan=\"4\"><b><i>%s</i></b></td></tr>", &caption.legend),
        str_format("<tr><td><img src=\"img/delete.gif\"><sup>%s</sup></img></td>", &caption.remove),
        str_format("<td><img src=\"img/speaker.gif\"><sup>%s</sup></img></td>", &caption.play),
        str_format("<td><img src=\"img/new.gif\"><sup>%s</sup></img></td></tr>", &caption.unread),
        str_format("<tr><td><img src=\"img/urgent.gif\"><sup>%s</sup></img></td>", &caption.urgent),
        str_format("<td><img src=\"img/private.gif\"><sup>%s</sup></img></td>", &caption.secret),
        str_format("<td><img src=\"img/record.gif\"><sup>%s</sup></img></td></tr>", &caption.recording),
    };
    str out;
    for (const str& piece : pieces) {
        if (!out.empty()) out += str(' ', 22);
        out += piece;
    }
    return out;
}

str html_pac_mailbox(int account, const str& page, const str& language) {
    mailbox_texts caption(language);
    str fresh = caption_of("icon_new", "New", language);
    str out;
    for (int row : messages.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        message_cells shown = message_cells_of(row, account, language);
        str content =
            str_format("<td>%s</td><td>%s</td><td align=right>%s</td><td>", &shown.date, &shown.party, &shown.duration);
        content += str_format(
            " <a href=\"%s?msgdel=%d\" onclick=\"return confirm_delete();\"><img class=\"multi\" alt=\"%s\" "
            "src=\"img/pac_del_adr.png\"></a>",
            &page, row, &caption.remove);
        content += str_format(
            " <a href=\"message.wav?msg=%d&amp;format=pcm\"><img class=\"multi\" alt=\"%s\" "
            "src=\"img/pac_speaker.png\"></a>",
            row, &caption.play);
        if (messages.cell_is(row, "new", "true"))
            content += str_format(" <img class=\"multi\" alt=\"%s\" src=\"img/pac_new_vm.png\">", &fresh);
        str urgent = messages.get(row, "urgent");
        if (urgent == "urgent")
            content += str_format(" <img class=\"multi\" alt=\"%s\" src=\"img/urgent.gif\">", &caption.urgent);
        else if (urgent == "private")
            content += str_format(" <img class=\"multi\" alt=\"%s\" src=\"img/private.gif\">", &caption.secret);
        if (messages.cell_is(row, "type", "rec"))
            content += str_format(" <img class=\"multi\" alt=\"%s\" src=\"img/record.gif\">", &caption.recording);
        content += "</td>";
        out += str_format("<tr>%s</tr>\r\n", &content);
    }
    return out;
}

str html_call_party_cell(int account, int domain, const str& party, const str& language) {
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
    str dial = caption_of("icon_call", "call", language);
    str keep = caption_of("icon_add_adrbook", "add to address book", language);
    return str_format("%s <a href=\"%s\" target=\"_blank\"><img class=\"multi\" src=\"img/call.png\" alt=\"%s\" /></a>",
                      &text, &call, &dial) +
           str(' ', 36) +
           str_format(
               "<a "
               "href=\"usr_adrbook.htm?first=%s&amp;last=%s&amp;number=%s&amp;speed=&amp;cmc=&amp;addadrbook=Create\">"
               "<img class=\"multi\" src=\"img/save.png\" alt=\"%s\" /></a>",
               &first, &last, &number, &keep);
}

str ext_call_log(int account, const str&, bool all, const str& asked_language) {
    ctrl_run_mutex.must_own("ext_call_log", __LINE__);
    if (account == 0) return str();
    int domain = user_domain(account);
    str zone = user_timezone(account), language = asked_language.empty() ? user_web_language(account) : asked_language;
    std::map<str, str> rows;
    int size = call_log_size();
    std::set<int> newest = size > 0 ? cdre.search("u", str(account, 0), size, 0, true) : std::set<int>();
    for (int row : newest) {
        yield_thread(row_pause_ms);
        if (!cdre.has_row(row)) continue;
        if (all == is_missed(row)) continue;
        str start = cdre.get(row, "s");
        str date = format_date_time(start, zone, language, false, false);
        str from = html_call_party_cell(account, domain, cdre.get(row, "f"), language);
        str to = html_call_party_cell(account, domain, cdre.get(row, "t"), language);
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

str pac_html_missed(int account, const str& page, bool all, int skip, const str& asked_language) {
    ctrl_run_mutex.must_own("pac_html_missed", __LINE__);
    if (account == 0) return str();
    int domain = user_domain(account);
    str zone = user_timezone(account), language = asked_language.empty() ? user_web_language(account) : asked_language;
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
                str from = html_call_party_cell(account, domain, cdre.get(row, "f"), language);
                str to = html_call_party_cell(account, domain, cdre.get(row, "t"), language);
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
