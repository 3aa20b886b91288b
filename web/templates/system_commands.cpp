// The system information and statistics commands. Most read counters that
// other layers keep; the figures that only the server process knows
// (uptime, threads, the day graphs) come through the hooks that the mail
// reports use as well, so that the page and the report show the same.
// Texts that outside peers chose (the pending SIP packets) are escaped.
#include "web/templates/system_commands.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "callcontrol/call_lifecycle.h"
#include "callport/call_ports.h"
#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/str_pool.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "email/email_hooks.h"
#include "email/report_emails.h"
#include "email/smtp_client.h"
#include "media/audio_file_jobs.h"
#include "net/interfaces.h"
#include "registrar/reg_in.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_transaction.h"
#include "web/pages/account_lists.h"
#include "web/pages/page_rows.h"
#include "web/templates/template_scanner.h"

system_info_hook_table system_info_hooks;

namespace {

const char build_date_text[] = __DATE__ " " __TIME__;

int run_max_calls(const ssi_call& call) {
    int most = email_hooks.max_of_key_graph ? email_hooks.max_of_key_graph(call.session.get(str("trunk"))) : 0;
    call.append(str(most, 0));
    return 0;
}

int run_max_registrations(const ssi_call& call) {
    int most = email_hooks.max_of_registration_graph ? email_hooks.max_of_registration_graph() : 0;
    call.append(str(most, 0));
    return 0;
}

int run_version(const ssi_call& call) {
    call.append(str(version_text) + str(" (Tarvelo mini)"));
    return 0;
}

int run_build_date(const ssi_call& call) {
    call.append(str(build_date_text));
    return 0;
}

int64_t now_seconds() { return static_cast<int64_t>(ms_timestamp().value / 1000); }

str session_text(const ssi_call& call, const char* item, const char* english) {
    return shared_text(item, english, call.session.get(str("langsel")));
}

// A text of the dictionary in the session's language with its {0}, {1}, ...
// filled with the values, each escaped.
str filled_text(const ssi_call& call, const char* item, const char* english, const std::vector<str>& values) {
    std::vector<str> escaped;
    escaped.reserve(values.size());
    for (const str& value : values) escaped.push_back(html_escape_numeric(value));
    return fill_placeholders(session_text(call, item, english), escaped);
}

int run_date(const ssi_call& call) {
    call.append(format_date_time(now_seconds(), system_timezone(), call.session.get(str("langsel")), true, true));
    return 0;
}

// The working directory; empty when the host cannot tell it.
str working_directory() {
    char buffer[1024];
    if (!::getcwd(buffer, sizeof buffer)) return str();
    return str(buffer);
}

int run_cwd(const ssi_call& call) {
    call.append(working_directory());
    return 0;
}

int run_mac(const ssi_call& call) {
    call.append(get_mac_info());
    return 0;
}

int run_http_sessions(const ssi_call& call) {
    performance_figures f;
    if (email_hooks.performance) email_hooks.performance(f);
    call.append(filled_text(call, "status_sessions", "Sessions: PAC={0}, HTTP={1}; Threads: SIP={2}, HTTP={3}",
                            {str(f.pac_sessions, 0), str(f.http_sessions - f.pac_sessions, 0), str(f.sip_threads, 0),
                             str(f.http_threads, 0)}));
    return 0;
}

int run_call_ports(const ssi_call& call) {
    call_port_table_texts texts;
    texts.in_use = session_text(call, "status_ports_in_use", "Number of Call Ports in use");
    texts.active = session_text(call, "status_port_active", "Active");
    texts.disconnected = session_text(call, "status_port_disconnected", "Disconnected");
    call.append(write_call_port_table(call.page, texts));
    return 0;
}

int run_dom_statistics(const ssi_call& call) {
    call.append(filled_text(call, "status_domains", "Total Domains: {0}, Total Accounts: {1}",
                            {str(domains.size(), 0), str(users.size(), 0)}));
    return 0;
}

int run_callstat(const ssi_call& call) {
    call.append(filled_text(
        call, "status_calls", "Total {0}/{1}, Active {2}/{3} Calls",
        {str(calls_ended_answered, 0), str(calls_ended_unanswered, 0), str(cobjs.size(), 0), str(legs.size(), 0)}));
    return 0;
}

int run_cdrstat(const ssi_call& call) {
    str keep = ctrl_read_registry(setting::cdr_keep);
    call.append(filled_text(call, "status_cdrs", "Duration({0}): trunk = {1}, extension = {2}, ivr = {3}",
                            {keep, str(cdrt.size(), 0), str(cdre.size(), 0), str(cdri.size(), 0)}));
    return 0;
}

int run_emailstat(const ssi_call& call) {
    str sent = translate_item(call.connection, call.page, call.word(1));
    str failed = translate_item(call.connection, call.page, call.word(2));
    str out = str_format("%s %d %s %d", &sent, emails_sent, &failed, email_failures);
    if (last_email_failed != 0) out += translate_item(call.connection, call.page, call.word(3));
    call.append(out);
    return 0;
}

int run_fsstat(const ssi_call& call) {
    str directory = working_directory();
    if (directory.empty()) return 0;
    struct statfs status;
    if (::statfs(directory.c_str(), &status) != 0) return 0;
    call.append(free_space_text(status.f_bavail, status.f_blocks));
    return 0;
}

// The pending packets name methods, URIs and reasons that peers sent:
// each line is escaped, its line break kept.
str escaped_packet_list() {
    str list;
    {
        mutex_hold hold(srv_run_mutex, "handle_ssi", __LINE__);
        list = pending_packet_list();
    }
    static const str line_end("<br>\r\n");
    str out;
    for (;;) {
        int at = list.find(line_end);
        if (at < 0) break;
        out += html_escape_numeric(list.left(at)) + line_end;
        list = list.substr(at + line_end.length());
    }
    return out + html_escape_numeric(list);
}

int run_uptime(const ssi_call& call) {
    performance_figures figures;
    if (email_hooks.performance) email_hooks.performance(figures);
    str zone = system_timezone();
    str out = uptime_text(get_localtime3(now_seconds(), zone), figures.uptime_seconds,
                          session_text(call, "status_uptime", "uptime"), session_text(call, "status_days", "days"),
                          call.session.get(str("langsel")), get_parameter(zone, str("ampm"), str()) == "12");
    // The memory figures are named: bare numbers after the uptime mean nothing to a reader.
    out += str(" (") +
           filled_text(call, "status_memory", "memory in KiB: strings {0}, requested {1}, returned {2}",
                       {str_format("%u", static_cast<unsigned>(str::allocated_size) / 1024u),
                        str_format("%u", static_cast<unsigned>(allocated_memory / 1024)),
                        str_format("%u", static_cast<unsigned>(freed_memory / 1024))}) +
           str(")");
    out += str(" ") + filled_text(call, "status_wav_cache", "WAV cache: {0}", {str(wav_cache_count(), 0)});
    str extended = ctrl_read_registry(setting::extended_status);
    if (extended == "true") {
        str info = system_info_hooks.meminfo ? system_info_hooks.meminfo() : str();
        out += str("<br><pre>") + html_escape_numeric(info) + str("</pre>\r\n");
    } else if (extended == "reg_ins") {
        out += str("<br>") + reg_ins_info() + str("\r\n");
    } else if (extended == "pending_packets") {
        out += str("<br>") + escaped_packet_list() + str("\r\n");
    }
    call.append(out);
    return 0;
}

// The list is the administrator's: for any other session the word is no
// command at all.
int run_did_list(const ssi_call& call) {
    if (call.session.level != level_administrator) {
        log_line(log_webserver, level_error, "Unknown SSI command %S", "did_list");
        return 0;
    }
    call.append(html_did_list(call.page));
    return 0;
}

}  // namespace

str free_space_text(uint64_t available, uint64_t total) {
    if (total == 0) return str();
    // In 128 bits: a large file system's block count times 100 overflows.
    auto share = available >= total ? 100 : static_cast<unsigned __int128>(available) * 100 / total;
    return str_format("%d%%", static_cast<int>(share));
}

str uptime_text(const local_time& now, long long up_seconds, const str& uptime_word, const str& days_word,
                const str& language, bool twelve_hour) {
    if (up_seconds < 0) up_seconds = 0;
    int days = static_cast<int>(up_seconds / 86400);
    int rest = static_cast<int>(up_seconds % 86400);
    str when = format_local_date_time(now, twelve_hour, language, true, true);
    return str_format("%s (%s: %d %s %02d:%02d:%02d)", &when, &uptime_word, days, &days_word, rest / 3600,
                      rest / 60 % 60, rest % 60);
}

ssi_handler find_system_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("max_calls"), run_max_calls},
        {str("max_registrations"), run_max_registrations},
        {str("version"), run_version},
        {str("build_date"), run_build_date},
        {str("date"), run_date},
        {str("cwd"), run_cwd},
        {str("mac"), run_mac},
        {str("http_sessions"), run_http_sessions},
        {str("call_ports"), run_call_ports},
        {str("dom_statistics"), run_dom_statistics},
        {str("callstat"), run_callstat},
        {str("cdrstat"), run_cdrstat},
        {str("emailstat"), run_emailstat},
        {str("fsstat"), run_fsstat},
        {str("uptime"), run_uptime},
        {str("did_list"), run_did_list},
    };
    return find_in_commands(commands, word);
}
