// The log, cache, registration, call and mailbox commands. The log rows
// and the audio cache rows are built here; the others count rows or hand
// the work to a generator.
#include "web/templates/status_commands.h"

#include <list>
#include <map>

#include "callcontrol/call_diagnostics.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/registrations.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "media/audio_file_jobs.h"
#include "web/pages/call_lists.h"
#include "web/pages/page_rows.h"
#include "web/templates/command_values.h"
#include "web/templates/template_scanner.h"

namespace {

// The log tells of every domain: the system administrator's only.
// A log line may quote a template ("check {ssi load ...}"): its braces
// are written as references, so the page shows the text and holds no
// marker.
str log_line_text(const str& text) {
    str escaped = html_escape(text), out;
    const char* bytes = escaped.data();
    for (int i = 0; i < escaped.length(); i++) {
        if (bytes[i] == '{')
            out += "&#123;";
        else
            out += bytes[i];
    }
    return out;
}

// The text with its blanks as no-break spaces: a log time stays on one line.
str unbroken(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) == ' ')
            out += "&nbsp;";
        else
            out += static_cast<char>(text.at(i));
    }
    return out;
}

int run_rlog(const ssi_call& call) {
    if (call.session.level != level_administrator) return unknown_command(call);
    str zone = system_timezone(), language = call.session.get(str("langsel"));
    std::list<log_entry> entries;
    {
        mutex_hold hold(log_mutex, "handle_ssi", __LINE__);
        entries = log_entries;
    }
    str out;
    for (const log_entry& e : entries) {
        str when = unbroken(format_date_time(static_cast<int64_t>(e.time.seconds()), zone, language, true, true));
        str message = log_line_text(e.message);
        out += str_format("<tr><td>[%d]&nbsp;%s:</td><td class=\"cText\">%s</td></tr>\r\n", e.level, &when, &message);
        if (!e.extra.empty()) {
            str extra = log_line_text(e.extra);
            out += str_format("<tr><td colspan=2 class=\"attachmentText\">%s</td></tr>\r\n", &extra);
        }
    }
    call.append(out);
    return 0;
}

int run_audio_cache_files(const ssi_call& call) {
    call.append(audio_cache_rows(get_cache_filenames(), call.page));
    return 0;
}

int run_num_regs(const ssi_call& call) {
    int account = session_number(call, "id");
    if (account == 0) return 0;
    call.append(str(static_cast<int>(registrations_of_user(account, str()).size()), 0));
    return 0;
}

int run_registrations(const ssi_call& call) {
    int account = session_number(call, "id");
    if (account == 0) return 0;
    str labels[6];
    for (int i = 0; i < 5; i++) labels[i] = translate_item(call.connection, call.page, call.word(i + 1));
    if (!call.word(6).empty()) labels[5] = translate_item(call.connection, call.page, call.word(6));
    call.append(
        html_registrations_table(account, call.page, labels[0], labels[1], labels[2], labels[3], labels[4], labels[5]));
    return 0;
}

int run_dom_user_count(const ssi_call& call) {
    str domain = session_variable(call, "domain"), type = call.word(1);
    int count = type == "total" ? users.count("domain", domain) : users.count("domain", domain, "type", type);
    call.append(str(count, 0));
    return 0;
}

int run_dom_reg_count(const ssi_call& call) {
    call.append(str(count_domain_registrations(session_number(call, "domain")), 0));
    return 0;
}

// The calls of every domain only for the system administrator.
int run_call_list(const ssi_call& call) {
    bool domain_only = !call.word(1).empty() || call.session.level != level_administrator;
    call.append(
        html_active_calls(domain_only, call.page, session_number(call, "domain"), call.session.get(str("langsel"))));
    return 0;
}

int run_call_objects(const ssi_call& call) {
    if (call.session.level != level_administrator) return unknown_command(call);
    call.append(write_call_debug_table());
    return 0;
}

// The session's account when it has a `users` row; else 0.
int mailbox_owner(const ssi_call& call) {
    int account = session_number(call, "id");
    return account > 0 && users.has_row(account) ? account : 0;
}

int run_mailbox(const ssi_call& call) {
    if (int account = mailbox_owner(call))
        call.append(html_mailbox(account, call.page, call.session.get(str("langsel"))));
    return 0;
}

int run_mailbox_legend(const ssi_call& call) {
    if (int account = mailbox_owner(call))
        call.append(html_mailbox_legend(account, call.page, call.session.get(str("langsel"))));
    return 0;
}

}  // namespace

// The names come from the files the system plays; they are escaped for the
// page and encoded for the removal link all the same.
str audio_cache_rows(const str& names, const str& page) {
    std::map<str, str> rows;
    str target = html_escape_numeric(page);
    for (int i = 0;; i++) {
        str field = names.field(i, ',');
        if (field.empty()) break;
        str name = field.trim(str(" "));
        if (name.empty()) continue;
        str shown = html_escape(name), link = html_escape_numeric(url_encode(name));
        rows[name] = str_format(
            "<td></td><td class=\"cText\">%s</td><td><a href=\"%s?clear_wavcache=true&file=%s\" "
            "onclick=\"return confirm_clear();\"><img src=\"img/delete.gif\"></a></td>",
            &shown, &target, &link);
    }
    return html_rows_from_map(rows, true, true, false);
}

ssi_handler find_status_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("rlog"), run_rlog},
        {str("audio_cache_files"), run_audio_cache_files},
        {str("num_regs"), run_num_regs},
        {str("registrations"), run_registrations},
        {str("dom_user_count"), run_dom_user_count},
        {str("dom_reg_count"), run_dom_reg_count},
        {str("call_list"), run_call_list},
        {str("call_objects"), run_call_objects},
        {str("mailbox"), run_mailbox},
        {str("mailbox_legend"), run_mailbox_legend},
    };
    return find_in_commands(commands, word);
}
