// The report mails: the performance report, the call-record reports with
// their delivery rule, the queue report and the domain status report.
#include "email/report_emails.h"

#include <unistd.h>

#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/party_display.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/call_emails.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "email/email_template.h"
#include "email/mail_spool.h"
#include "email/mime_builder.h"
#include "email/smtp_client.h"
#include "net/bytes.h"
#include "net/interfaces.h"
#include "net/text_list.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_receive.h"
#include "webfiles/web_file_store.h"

namespace {

uint64_t now_ms() { return ms_timestamp().value; }

// The domain as the report names it: "display (name)", or the name alone.
str shown_domain_name(int domain) {
    str name = domain_name(domain);
    str display = domains.get(domain, "display");
    return display.empty() ? name : str_format("%s (%s)", &display, &name);
}

// "yyyy/mm/dd" of the local date of t (seconds) in the zone.
str local_date(int64_t t, const str& zone) {
    str text = local_time_text(t, zone);
    str year = text.field(0, ' '), month = text.field(1, ' '), day = text.field(2, ' ');
    return str_format("%s/%s/%s", &year, &month, &day);
}

// The day a report covers: the one of twelve hours ago, so that a report
// sent at midnight names the day that has just ended.
str report_date(const str& zone) { return local_date(static_cast<int64_t>(now_ms() / 1000) - 43200, zone); }

str decimal(long long n) { return str_format("%d", static_cast<int>(n)); }

int64_t seconds_of(const str& ms_text) { return static_cast<int64_t>(ms_timestamp(ms_text).value / 1000); }

str two_digit_time(const str& zone, const str& ms_text) {
    local_time t = get_localtime3(seconds_of(ms_text), zone);
    return str_format("%02d:%02d", t.hour, t.minute);
}

str party(const str& value, int domain) { return format_party_for_display(value, domain, str()); }

// Hands the lock to other threads for a moment while a long table is read.
void yield_between_rows() { yield_thread(5); }

}  // namespace

// ---- performance report ----------------------------------------------------

str sessions_stat_text() {
    performance_figures f;
    if (email_hooks.performance) email_hooks.performance(f);
    return str_format("Sessions: PAC=%d, HTTP=%d; Threads: SIP=%d, HTTP=%d", f.pac_sessions,
                      f.http_sessions - f.pac_sessions, f.sip_threads, f.http_threads);
}

void send_performance_email(const str& recipients, const str& performance_bmp, const str& calls_bmp,
                            const str& registrations_bmp, const str& mos_bmp) {
    str from = normalize_mail_address(ctrl_read_registry(setting::email_from));
    if (from.empty()) {
        log_line(log_email, level_trace, str("No from address for sending performance email"));
        return;
    }
    performance_figures f;
    if (email_hooks.performance) email_hooks.performance(f);
    email_variables v;
    v[str("date")] = report_date(system_timezone());
    v[str("lang")] = system_web_language();
    long long up = f.uptime_seconds;
    v[str("uptime")] =
        str_format("%d %02d:%02d:%02d", static_cast<int>(up / 86400), static_cast<int>(up % 86400 / 3600),
                   static_cast<int>(up % 3600 / 60), static_cast<int>(up % 60));
    v[str("mem_usage")] = str_format("%uMB ", static_cast<unsigned>(static_cast<unsigned>(str::allocated_size) >> 20));
    v[str("version")] = str(version_text);
    v[str("build_date")] = build_time_text();
    char cwd[1024];
    v[str("cwd")] = getcwd(cwd, sizeof cwd) ? str(cwd) : str();
    v[str("mac")] = get_mac_info();
    v[str("callstat")] =
        str_format("%d/%d (CDR: %d/%d/%d) %d/%d Calls", f.calls_ended_connected, f.calls_ended_unconnected, cdrt.size(),
                   cdre.size(), cdri.size(), cobjs.size(), legs.size());
    v[str("packet_stat")] = str_format("Tx: %d Rx: %d", static_cast<int>(static_cast<uint32_t>(sip_transmit)),
                                       static_cast<int>(static_cast<uint32_t>(sip_receive)));
    v[str("email_stat")] = str_format("%d / %d", emails_sent, email_failures);
    v[str("wavstat")] = f.audio_stat;
    v[str("sessions_stat")] = sessions_stat_text();
    str subject, document;
    if (!expand_template_mail("email_performance.htm", 0, v, subject, document)) return;
    str name = ctrl_read_registry(setting::sys_name);
    if (!name.empty()) subject = str_format("%s: %s", &name, &subject);

    str boundary = mime_make_boundary();
    str content_type = str_format("multipart/related;boundary=\"%s\"", &boundary);
    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(body, str(c_text_html_utf8), encoded_html_body(document), true);
    const struct {
        const char* id;
        const str& image;
    } images[] = {{"performance.bmp", performance_bmp},
                  {"calls.bmp", calls_bmp},
                  {"registrations.bmp", registrations_bmp},
                  {"mos.bmp", mos_bmp}};
    for (const auto& image : images) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Id"), str_format("<%S>", image.id));
        mime_add_part_body(body, str("image/bmp"), base64_encode(image.image, 18), true);
    }
    mime_add_final_boundary(body, boundary);
    for (const str& item : split_to_list(recipients, ';')) {
        str display_name, address;
        if (!parse_mail_address(item, display_name, address)) continue;
        str to = format_mail_address(display_name, address);
        log_line(log_email, level_detail, "Sending performance email to %s", &to);
        send_email(0, from, to, subject, content_type, str(), body);
    }
}

// ---- call-record reports ---------------------------------------------------

uint64_t report_window_start(uint64_t now) {
    uint64_t t = now / 1000 - 86400;
    return (t - t % 3600) * 1000;
}

str local_hour_minute_text(const str& zone, uint64_t ms) {
    local_time t = get_localtime3(static_cast<int64_t>(ms / 1000), zone);
    return str_format("%d:%02d", t.hour, t.minute);
}

str format_seconds_hms(int seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds >= 3600) return str_format("%d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return str_format("%02d:%02d", seconds / 60, seconds % 60);
}

str cdr_party_display(int domain, const str& text) {
    name_addr na(text);
    str display = na.get_display_name();
    const sip_uri& uri = na.get_uri();
    str user = uri.get_user();
    str host = uri.get_host().to_lower();
    str p;
    if (uri.get_param(str("user")).equals("phone") || host.equals(domain_name(domain).to_lower()))
        p = user;
    else
        p = str_format("%s@%s", &user, &host);
    if (p == display) return display;
    if (display.empty()) return p;
    return str_format("%s (%s)", &display, &p);
}

std::set<int> collect_trunk_cdr_rows(uint64_t now, int domain) {
    std::set<int> rows;
    uint64_t start = report_window_start(now);
    for (int row = cdrt.last_row(); row; row = cdrt.prev_row(row)) {
        if (ms_timestamp(cdrt.get(row, "s")).value < start) break;
        if (cdrt.get_int(row, "d") != domain) continue;
        rows.insert(row);
    }
    return rows;
}

void deliver_report(int domain, const str& recipients, const str& subject, const str& html, const str& notice,
                    const str& mode, const char* log_text) {
    bool attached = mode.equals("html") || mode.equals("txt");
    str body = attached ? notice : encoded_html_body(html);
    for (const str& item : split_to_list(recipients, ';')) {
        str display_name, address;
        if (!parse_mail_address(item, display_name, address)) continue;
        str to = format_mail_address(display_name, address);
        log_line(log_email, level_detail, log_text, &to);
        if (attached)
            send_email_with_attachment(to, subject, notice, str(c_text_html_utf8), html,
                                       mode.equals("html") ? c_text_html_utf8 : str("text/plain"));
        else
            send_email_to_address(domain, to, subject, str(c_text_html_utf8), str("base64"), body);
    }
}

void send_cdr_report_email(int domain, const str& recipients, const str& mode) {
    str zone = domain_timezone(domain);
    str history;
    int count = 0, total = 0;
    for (int row : collect_trunk_cdr_rows(now_ms(), domain)) {
        str start = local_hour_minute_text(zone, ms_timestamp(cdrt.get(row, "s")).value);
        str direction = html_escape(cdrt.get(row, "o"));
        str from = html_escape(party(cdrt.get(row, "f"), domain));
        str to = html_escape(party(cdrt.get(row, "t"), domain));
        str remote = html_escape(cdrt.get(row, "r"));
        str local = html_escape(cdrt.get(row, "l"));
        str connect = cdrt.get(row, "c");
        str duration;
        if (!connect.empty()) {
            int seconds =
                static_cast<int>((ms_timestamp(cdrt.get(row, "e")).value - ms_timestamp(connect).value) / 1000);
            if (seconds < 0) seconds = 0;
            duration = format_seconds_hms(seconds);
            total += seconds;
        }
        str cost = html_escape(cdrt.get(row, "u"));
        history += str_format(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
            &start, &direction, &from, &to, &remote, &local, &duration, &cost);
        count++;
    }
    email_variables v;
    v[str("date")] = report_date(zone);
    v[str("lang")] = domain_web_language(domain);
    v[str("history")] = history;
    v[str("total_calls")] = decimal(count);
    v[str("total_duration")] = format_seconds_hms(total);
    str subject, document;
    if (!expand_template_mail("email_cdr.htm", domain, v, subject, document)) return;
    str display = domains.get(domain, "display");
    if (!display.empty()) {
        str name = domain_name(domain);
        subject = str_format("%s (%s): %s", &display, &name, &subject);
    }
    deliver_report(domain, recipients, subject, document, str("Please find the attachment for the trunk call records"),
                   mode, "Sending CDR email to %s");
}

namespace {

// The records of one account of the reference day, newest first; each row
// through row_of.
struct account_rows {
    str history;
    int count = 0;
    int total = 0;

    // One call of the report: its time, the two parties (escaped) and how
    // long it lasted.
    void add(const str& time, const str& from, const str& to, int seconds) {
        str duration = format_seconds_hms(seconds);
        history +=
            str_format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n", &time, &from, &to, &duration);
        count++;
        total += seconds;
    }
};

void fill_account_report(email_variables& v, const str& date, const str& language, const account_rows& rows) {
    v[str("date")] = date;
    v[str("lang")] = language;
    v[str("history")] = rows.history;
    v[str("acd")] = str("false");
    v[str("total_calls")] = decimal(rows.count);
    v[str("total_duration")] = format_seconds_hms(rows.total);
}

}  // namespace

void send_user_cdr_email(int domain, int account, const str& recipients, bool midnight, const str& mode) {
    if (account == 0) return;
    if (midnight && !users.get(account, "cdr_time").empty()) return;
    if (is_acd(account)) {
        send_queue_email(account, recipients, mode);
        return;
    }
    if (!is_extension(account)) {
        send_internal_cdr_email(account, recipients, mode);
        return;
    }
    str zone = user_timezone(account);
    str date = report_date(zone);
    account_rows rows;
    str id = decimal(account);
    for (int row = cdre.find_last("u", id); row; row = cdre.prev_row_same(row, "u")) {
        yield_between_rows();
        if (!cdre.has_row(row)) break;
        str connect = cdre.get(row, "c");
        if (connect.empty()) continue;
        str end = cdre.get(row, "e");
        str day = local_date(seconds_of(end), zone);
        if (day < date) break;
        if (date < day) continue;
        str start = two_digit_time(zone, cdre.get(row, "s"));
        str from = html_escape(cdr_party_display(domain, cdre.get(row, "f")));
        str to = html_escape(cdr_party_display(domain, cdre.get(row, "t")));
        int seconds = static_cast<int>((ms_timestamp(end).value - ms_timestamp(connect).value) / 1000);
        if (seconds < 0) seconds = 0;
        rows.add(start, from, to, seconds);
    }
    email_variables v;
    fill_account_report(v, date, user_web_language(account), rows);
    str last_modified;
    str text = get_web_file(str("email_usr_cdr.htm"), last_modified, domain, account);
    if (text.empty()) {
        log_line(log_email, level_event, str("E-mail template email_usr_cdr.htm not found: no mail sent"));
        return;
    }
    str document = expand_email_template(text, v, str("email_usr_cdr.htm"));
    str address = user_address(account);
    str title = subject_from_html(document);
    deliver_report(domain, recipients, str_format("%s: %s", &address, &title), document,
                   str("Please find the attachment for the extension call records"), mode, "Sending CDR email to %s");
}

void send_internal_cdr_email(int account, const str& recipients, const str& mode) {
    int domain = user_domain(account);
    str zone = domain_timezone(domain);
    str date = report_date(zone);
    account_rows rows;
    str id = decimal(account);
    for (int row = cdri.find_last("u", id); row; row = cdri.prev_row_same(row, "u")) {
        yield_between_rows();
        if (!cdri.has_row(row)) break;
        int64_t ended = seconds_of(cdri.get(row, "s")) + ms_text_to_seconds(cdri.get(row, "di")) +
                        ms_text_to_seconds(cdri.get(row, "dr")) + ms_text_to_seconds(cdri.get(row, "dt"));
        str day = local_date(ended, zone);
        if (day < date) break;
        if (date < day) continue;
        str time = two_digit_time(zone, cdri.get(row, "s"));
        str from = html_escape(cdr_party_display(domain, cdri.get(row, "f")));
        str to = html_escape(cdr_party_display(domain, cdri.get(row, "t")));
        rows.add(time, from, to, ms_text_to_seconds(cdri.get(row, "dt")));
    }
    email_variables v;
    fill_account_report(v, date, domain_web_language(domain), rows);
    str subject, document;
    if (!expand_template_mail("email_ivr_cdr.htm", domain, v, subject, document)) return;
    str address = user_address(account);
    deliver_report(domain, recipients, str_format("%s: %s", &address, &subject), document,
                   str("Please find the attachment for the internal call records"), mode, "Sending CDR email to %s");
}

void send_queue_email(int account, const str& recipients, const str& mode) {
    if (recipients.empty()) return;
    int domain = user_domain(account);
    email_variables v;
    if (email_hooks.acd_statistics_report) email_hooks.acd_statistics_report(account, v, true, true);
    // The day the statistics cover, also while no statistics are kept: the
    // one of half an hour ago.
    if (!v.count("date"))
        v[str("date")] = local_date(static_cast<int64_t>(now_ms() / 1000) - 1800, domain_timezone(domain));
    v[str("lang")] = domain_web_language(domain);
    str name = acds.get(users.get_int(account, "id"), "display");
    v[str("name")] = name.empty() ? user_name(account) : name;
    str subject, document;
    if (!expand_template_mail("email_queue.htm", domain, v, subject, document)) return;
    str display = domains.get(domain, "display");
    if (!display.empty()) subject = str_format("%s: %s", &display, &subject);
    deliver_report(domain, recipients, subject, document, str("Please find the attachment for the ACD call records"),
                   mode, "Sending queue email to %s");
}

// ---- domain status report --------------------------------------------------

str domain_status_text(int domain, const str& date) {
    str id(domain, 0);
    auto count_type = [&id](const char* type) { return users.count("domain", id, "type", str(type)); };
    str name = shown_domain_name(domain);
    str subject = str_format("Status of %s", &name);
    str text = str_format("%s on %s\n\n", &subject, &date);
    text += str_format("Domain Name: %s\r\n\r\n", &name);
    text += str_format("Total: %d\r\n\r\n", users.count("domain", id));
    // One line per account type, in the catalogue's order; a blank line
    // after them.
    for (int i = 0; i < account_type_count; i++) {
        const account_type& t = account_type_catalogue[i];
        text += str_format("%S: %d\r\n", t.label, count_type(t.type));
    }
    text += str("\r\n");
    text += str_format("Registrations: %d\r\n", count_domain_registrations(domain));
    return text;
}

void send_domain_status_email(int domain, const str& recipients) {
    str date = report_date(domain_timezone(domain));
    str name = shown_domain_name(domain);
    str subject = str_format("Status of %s", &name);
    str body = str_format("Please find the attached text file for the accounts & registration status on %s", &date);
    str status = domain_status_text(domain, date);
    for (const str& item : split_to_list(recipients, ';')) {
        str display_name, address;
        if (!parse_mail_address(item, display_name, address)) continue;
        str recipient = format_mail_address(display_name, address);
        log_line(log_email, level_detail, "Sending CDR email to %s", &recipient);
        send_text_email(recipient, subject, body, status);
    }
}
