// The mail thread and its SMTP dialogue. The thread holds neither side lock
// while it waits, resolves or talks to a server; it takes ctrl_run_mutex
// only around table reads and the removal of a mailed recording, and never
// while it holds spool_mutex. Credentials are never logged.
#include "email/smtp_client.h"

#include <time.h>
#include <unistd.h>

#include <set>

#include "core/file.h"
#include "core/host_port.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "db/voicemail_files.h"
#include "email/email_hooks.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "net/tcp.h"
#include "settings/settings_registry.h"
#include "sip/sip_syntax.h"

int emails_sent = 0;
int email_failures = 0;
int last_email_failed = 0;

namespace {

enum smtp_states {
    smtp_greeting = 1,
    smtp_ehlo = 2,
    smtp_ehlo_again = 3,
    smtp_starttls_sent = 4,
    smtp_ehlo_tls = 5,
    smtp_auth = 6,
    smtp_mail_from = 7,
    smtp_rcpt_to = 8,
    smtp_data = 9,
    smtp_text = 10,
    smtp_quit = 11,
    smtp_failed = 12,    // permanent: the file is removed
    smtp_deferred = 13,  // transient: the file is kept for a later attempt
    smtp_sent = 14,
};

// The current dialogue; the mail thread's alone.
int smtp_state = 0;
str smtp_reply_buffer;

const str blanks(" \t\r\n");

bool is_2xx(int code) { return code >= 200 && code <= 299; }
bool is_3xx(int code) { return code >= 300 && code <= 399; }
bool is_4xx(int code) { return code >= 400 && code <= 499; }
bool is_5xx(int code) { return code >= 500 && code <= 599; }

bool finished() { return smtp_state == smtp_failed || smtp_state == smtp_deferred || smtp_state == smtp_sent; }

void smtp_send(spool_message& message, tcp_connection& connection, const str& text, const str& log_text) {
    if (log_text.empty())
        log_line(log_email, level_trace, "SMTP: Send %s", &text);
    else
        log_line(log_email, level_trace, "SMTP: Send %s\r\n[...]", &log_text);
    if (message.tls_active)
        connection.send(message.secure.send(text));
    else
        connection.send(text);
}

// A reply the dialogue does not expect. A 4xx code is the server's word
// that the failure is transient (the mail is kept for a later attempt);
// every other code refuses the mail for good.
void fail(int code) {
    log_line(log_email, level_event, "SMTP Server returned %d", code);
    smtp_state = is_4xx(code) ? smtp_deferred : smtp_failed;
}

void send_auth(spool_message& m, tcp_connection& c) {
    if (m.auth_mechanism.equals("PLAIN")) {
        str response = auth_plain_response(m);
        smtp_send(m, c, str_format("AUTH PLAIN %s\r\n", &response), str("AUTH PLAIN"));
    } else {
        smtp_send(m, c, str_format("AUTH %s\r\n", &m.auth_mechanism), str());
    }
    smtp_state = smtp_auth;
}

void send_mail_from(spool_message& m, tcp_connection& c) {
    smtp_send(m, c, str("MAIL FROM:") + smtp_path(m.from) + str("\r\n"), str());
    smtp_state = smtp_mail_from;
}

// AUTH when the server offers a mechanism we speak and there is a user, else
// MAIL FROM. The credentials go out in the clear only when the administrator
// allows it (smtp_plain_auth); otherwise a server without TLS gets the mail
// unauthenticated, and may refuse it.
void authenticate_or_send(spool_message& m, tcp_connection& c) {
    if (!m.auth_mechanism.empty() && !m.user.empty()) {
        if (m.tls_active || ctrl_read_registry(setting::smtp_plain_auth).equals("true")) return send_auth(m, c);
        log_line(log_email, level_event, str("SMTP: No AUTH without TLS (smtp_plain_auth is not \"true\")"));
    }
    send_mail_from(m, c);
}

// The credentials of AUTH LOGIN go out unlogged.
void send_secret(spool_message& m, tcp_connection& c, const str& text) {
    str line = base64_encode(text, 0) + str("\r\n");
    if (m.tls_active)
        c.send(m.secure.send(line));
    else
        c.send(line);
}

void smtp_on_reply(spool_message& m, tcp_connection& c, const str& text) {
    log_line(log_email, level_trace, "SMTP: Received %s", &text);
    smtp_reply_buffer += text;
    str reply_text = smtp_reply_buffer.word(1, str(" \r\n"));
    str mechanism;
    bool starttls = false;
    int code = parse_smtp_reply(smtp_reply_buffer, mechanism, starttls);
    if (!mechanism.empty()) m.auth_mechanism = mechanism;
    if (starttls) m.use_starttls = true;
    if (code == 0) return;
    switch (smtp_state) {
    case smtp_greeting:
        if (!is_2xx(code)) return fail(code);
        smtp_send(m, c, ehlo_line(), str());
        smtp_state = smtp_ehlo;
        return;
    case smtp_ehlo:
        if (is_2xx(code)) {
            if (m.use_starttls) {
                smtp_send(m, c, str("STARTTLS\r\n"), str());
                smtp_state = smtp_starttls_sent;
                return;
            }
            return authenticate_or_send(m, c);
        }
        if (is_5xx(code)) {
            smtp_send(m, c, ehlo_line(), str());
            smtp_state = smtp_ehlo_again;
            return;
        }
        return fail(code);
    case smtp_ehlo_again:
        if (!is_2xx(code)) return fail(code);
        return send_mail_from(m, c);
    case smtp_starttls_sent:
        m.tls_active = true;
        m.auth_mechanism.clear();
        m.secure.connect();
        smtp_send(m, c, ehlo_line(), str());
        smtp_state = smtp_ehlo_tls;
        return;
    case smtp_ehlo_tls: return authenticate_or_send(m, c);
    case smtp_auth:
        if (is_2xx(code)) return send_mail_from(m, c);
        if (is_3xx(code)) {
            if (!m.auth_mechanism.equals("LOGIN")) {
                log_line(log_email, level_event, "SMTP Server returned unexpected authentication result %d", code);
                smtp_state = smtp_failed;
                return;
            }
            if (reply_text.equals("VXNlcm5hbWU6"))
                send_secret(m, c, m.user);
            else if (reply_text.equals("UGFzc3dvcmQ6"))
                send_secret(m, c, m.password);
            return;
        }
        return fail(code);
    case smtp_mail_from:
        if (!is_2xx(code)) return fail(code);
        smtp_send(m, c, str("RCPT TO:") + smtp_path(m.to) + str("\r\n"), str());
        smtp_state = smtp_rcpt_to;
        return;
    case smtp_rcpt_to:
        if (!is_2xx(code)) return fail(code);
        smtp_send(m, c, str("DATA\r\n"), str());
        smtp_state = smtp_data;
        return;
    case smtp_data: {
        if (!is_3xx(code)) return fail(code);
        str head;
        str message = smtp_message_text(m, static_cast<long long>(::time(nullptr)), head);
        smtp_send(m, c, message, head);
        smtp_state = smtp_text;
        return;
    }
    case smtp_text:
        if (!is_2xx(code)) return fail(code);
        smtp_send(m, c, str("QUIT\r\n"), str());
        smtp_state = smtp_quit;
        return;
    case smtp_quit:
        if (!is_2xx(code)) return fail(code);
        log_line(log_email, level_trace, "Sucessfully sent email to %s", &m.to);
        smtp_state = smtp_sent;
        return;
    default:
        log_line(log_email, level_always, str("SMTP: Illegal state"));
        smtp_state = smtp_failed;
        return;
    }
}

// The header block of a part: from its first character that is not blank
// or a line break up to and with the first empty line.
bool split_part(const str& part, str& header, str& body) {
    int from = 0;
    while (from < part.length()) {
        int c = part.at(from);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0) break;
        from++;
    }
    str rest = part.substr(from);
    int end = rest.find("\r\n\r\n");
    int skip = 4;
    int lf = rest.find("\n\n");
    if (end < 0 || (lf >= 0 && lf < end)) {
        end = lf;
        skip = 2;
    }
    if (end < 0) return false;
    header = rest.left(end + skip);
    body = rest.substr(end + skip);
    return true;
}

bool is_wav_part(const str& header) {
    str rest = header;
    while (!rest.empty()) {
        str line = rest.cut_line();
        int colon = line.find(":");
        if (colon < 0) continue;
        if (!line.left(colon).trim(blanks).equals_nocase("Content-Type")) continue;
        return line.substr(colon + 1).field(0, ';').trim(blanks).equals_nocase("audio/wav");
    }
    return false;
}

// Puts the recordings a multipart/mixed message names by row in place of
// the row ids; returns the row of a copy made only for the mail (type
// "email"), to be deleted once the mail is finished, or 0.
int prepare_attachments(spool_message& m) {
    if (!m.content_type.field(0, ';').trim(blanks).equals_nocase("multipart/mixed")) return 0;
    int semicolon = m.content_type.find(";");
    str params = semicolon >= 0 ? m.content_type.substr(semicolon + 1) : str();
    str boundary = get_text_param(params, str("boundary"), ';').trim(blanks);
    if (boundary.empty()) return 0;
    std::list<str> parts = split_multipart(m.body, boundary);
    int remove_row = 0;
    str body;
    bool first = true;
    for (const str& part : parts) {
        if (!first) mime_add_boundary(body, boundary);
        bool was_first = first;
        first = false;
        str header, content;
        if (was_first || !split_part(part, header, content) || !is_wav_part(header)) {
            body += part;
            continue;
        }
        int row = content.trim(blanks).to_int();
        str file, type;
        if (row > 0) {
            mutex_hold hold(ctrl_run_mutex, "prepare_attachments", __LINE__);
            file = messages.get(row, "filename");
            type = messages.get(row, "type");
        }
        if (type.equals("email")) remove_row = row;
        if (file.empty()) {
            body += part;
            continue;
        }
        sleep(1);
        body += header;
        body += base64_encode(load_file(file, 1), 18);
        body += "\r\n";
    }
    mime_add_final_boundary(body, boundary);
    m.body = body;
    return remove_row;
}

// Server, sender, credentials and TLS mode of the attempt.
void choose_server(spool_message& m, bool global, str& server, bool& tls_start) {
    tls_start = ctrl_read_registry(setting::smtp_starttls).equals("tls");
    if (m.domain != 0 && !global) {
        mutex_hold hold(ctrl_run_mutex, "choose_server", __LINE__);
        server = domains.get(m.domain, "email_smtp").trim(blanks);
        // Without a sender of its own the domain keeps the one its mail was
        // spooled with (the system's).
        str from = domains.get(m.domain, "email_from");
        if (!from.trim(blanks).empty()) m.from = from;
        if (!server.empty()) {
            m.user = domains.get(m.domain, "email_user");
            m.password = domains.get(m.domain, "email_pass");
        }
        if (domains.get(m.domain, "email_starttls").equals("tls")) tls_start = true;
    }
    // A domain without a server of its own sends through the system's,
    // with the system's credentials.
    bool system_server = server.empty();
    if (system_server) server = ctrl_read_registry(setting::email_smtp).trim(blanks);
    if (global) m.from = ctrl_read_registry(setting::email_from);
    if (global || m.domain == 0 || system_server) {
        m.user = ctrl_read_registry(setting::email_user);
        m.password = ctrl_read_registry(setting::email_pass);
    }
}

// Connects and runs the dialogue until it ends.
void run_attempt(spool_message& m, const str& server, bool tls_start) {
    str host = host_port_get_host(server);
    int port = host_port_get_port(server).to_int();
    if (port <= 0 || port > 65535) port = tls_start ? 465 : 25;
    str literal = gethostbyname(host);
    if (!literal.empty() && literal.at(0) == '[') literal = host_part(literal);
    str bytes = parse_ip_adr(literal);
    bool zero = true;
    for (int i = 0; i < bytes.length(); i++)
        if (bytes.at(i) != 0) zero = false;
    if ((bytes.length() != 4 && bytes.length() != 16) || zero) {
        log_line(log_email, level_notice, "SMTP: Cannot resolve %s", &server);
        smtp_state = smtp_deferred;
        return;
    }
    ip_port destination(bytes, port);
    str address_text = destination.to_text();
    log_line(log_email, level_trace, "SMTP: Connect to %s", &address_text);
    tcp_connection connection;
    connection.connect(destination, false, true);
    smtp_state = smtp_greeting;
    smtp_reply_buffer.clear();
    m.secure.set_log_prefix(str("SMTP ") + server);
    // The server's certificate must chain to a trusted certificate and name
    // the host the settings give.
    m.secure.set_server_name(host);
    m.secure.set_check_server_name(true);
    if (tls_start) {
        m.tls_active = true;
        m.secure.connect();
        connection.send(m.secure.send(str()));
    }
    while (!finished()) {
        int fd = connection.get_socket();
        poll_set set;
        if (fd >= 0) set.add(fd, true, connection.has_pending_output());
        int ready = fd >= 0 ? set.wait(120000) : (sleep(120), 0);
        if (ready < 0) {
            log_line(log_email, level_event, str("SMTP: Socket error"));
            smtp_state = smtp_deferred;
            break;
        }
        if (ready == 0) {
            log_line(log_email, level_event, str("SMTP: Timeout"));
            smtp_state = smtp_deferred;
            break;
        }
        if (set.readable(fd)) {
            str data = connection.receive();
            if (data.empty()) {
                log_line(log_email, level_event, "SMTP: Connection refused on %s", &address_text);
                smtp_state = smtp_state == smtp_quit ? smtp_sent : smtp_deferred;
                break;
            }
            if (m.tls_active) {
                str plain = m.secure.receive(data);
                if (!plain.empty()) smtp_on_reply(m, connection, plain);
                str out = m.secure.send(str());
                if (!out.empty()) connection.send(out);
            } else {
                smtp_on_reply(m, connection, data);
            }
        }
        if (set.writable(fd) && connection.has_pending_output()) connection.send(str());
    }
}

// Updates the file and the counters; the caller holds spool_mutex.
void finish_attempt(const str& path) {
    if (smtp_state == smtp_sent) {
        remove_file(path, 1);
        emails_sent++;
        last_email_failed = 0;
        return;
    }
    email_failures++;
    last_email_failed = 1;
    if (smtp_state == smtp_deferred && requeue_spool_file(path)) return;
    remove_file(path, 1);
}

}  // namespace

str cut_reply_line(str& buffer) {
    int end = buffer.find("\r\n");
    if (end < 0) return str();
    str line = buffer.left(end);
    buffer = buffer.substr(end + 2);
    return line;
}

int parse_smtp_reply(str& buffer, str& mechanism, bool& use_starttls) {
    for (;;) {
        str line = cut_reply_line(buffer);
        if (line.empty()) return 0;
        if (line.length() >= 5 && line.left(3) == "250") {
            str rest = line.substr(4);
            str keyword = rest.word(0, str(" "));
            if (keyword.equals("AUTH")) {
                std::set<str> offered;
                for (int i = 1;; i++) {
                    str w = rest.word(i, str(" ")).to_upper();
                    if (w.empty()) break;
                    offered.insert(w);
                }
                if (offered.count("PLAIN"))
                    mechanism = str("PLAIN");
                else if (offered.count("LOGIN"))
                    mechanism = str("LOGIN");
                else
                    mechanism.clear();
            } else if (keyword.equals("STARTTLS")) {
                use_starttls = ctrl_read_registry(setting::smtp_starttls).equals("true");
            }
        }
        // A final line is the code and a blank, or the code alone: some
        // servers end a reply with a bare "250".
        if ((line.length() >= 4 && line.at(3) == ' ') || (line.length() == 3 && line.is_integer()))
            return line.word(0, str(" ")).to_int();
    }
}

str ehlo_line() {
    str name = ctrl_read_registry(setting::email_domain);
    if (name.empty()) name = str("localhost");
    return str_format("EHLO %s\r\n", &name);
}

str auth_plain_response(const spool_message& message) {
    const str nul("", 1);
    str text = nul;
    text += message.user;
    text += nul;
    text += message.password;
    return base64_encode(text, 0);
}

str angle_bracket(const str& text) {
    if (text.empty() || text.at(0) == '<') return text;
    return str("<") + text + str(">");
}

str smtp_path(const str& value) {
    if (value.empty()) return str();
    if (value.at(0) == '"') {
        int last = -1;
        for (int i = 1; i < value.length(); i++)
            if (value.at(i) == '"') last = i;
        if (last > 0) return angle_bracket(value.substr(last + 1).trim(blanks));
    }
    int open = -1;
    for (int i = 0; i < value.length(); i++)
        if (value.at(i) == '<') open = i;
    if (open >= 0) {
        int close = value.substr(open).find(">");
        if (close >= 0) return value.substr(open, close + 1);
    }
    return angle_bracket(value);
}

str smtp_data_body(const str& body) {
    str out;
    bool line_start = true;
    for (int i = 0; i < body.length(); i++) {
        int c = body.at(i);
        if (line_start && c == '.') out.append_char('.');
        out.append_char(static_cast<char>(c));
        line_start = c == '\n' || (c == '\r' && body.at(i + 1) != '\n');
    }
    return out;
}

str smtp_message_text(const spool_message& m, long long now, str& head) {
    head = encode_header_line(str("From:"), m.from, true) + str("\r\n");
    head += encode_header_line(str("To:"), m.to, true) + str("\r\n");
    head += encode_header_line(str("Subject:"), m.subject, false) + str("\r\n");
    head += str("Date: ") + mail_date_text(now) + str("\r\n");
    head += "MIME-Version: 1.0\r\n";
    head += str_format("Content-Type: %s\r\n", &m.content_type);
    if (!m.transfer_encoding.empty()) head += str_format("Content-Transfer-Encoding: %s\r\n", &m.transfer_encoding);
    head += str_format("Content-Length: %d\r\n", m.body.length());
    str text = head;
    text += "\r\n";
    text += smtp_data_body(m.body);
    text += "\r\n.\r\n";
    return text;
}

void run_email_client() {
    ctrl_run_mutex.must_not_own("run_email_client", __LINE__);
    spool_mutex.lock("run_email_client", __LINE__);
    for (;;) {
        spool_mutex.unlock("run_email_client", __LINE__);
        email_semaphore.wait(60000);
        spool_mutex.lock("run_email_client", __LINE__);
        for (;;) {
            str path = next_spool_file();
            if (path.empty()) break;
            bool global = ctrl_read_registry(setting::email_global).equals("true");
            spool_message m = spool_message::from_text(load_file(path, 1));
            spool_mutex.unlock("run_email_client", __LINE__);
            int remove_row = prepare_attachments(m);
            str server;
            bool tls_start = false;
            choose_server(m, global, server, tls_start);
            if (server.empty()) {
                log_line(log_email, level_event, str("SMTP: No email server specified"));
                spool_mutex.lock("run_email_client", __LINE__);
                break;
            }
            run_attempt(m, server, tls_start);
            bool deferred = smtp_state == smtp_deferred;
            bool sent = smtp_state == smtp_sent;
            spool_mutex.lock("run_email_client", __LINE__);
            ctrl_run_mutex.must_not_own("run_email_client", __LINE__);
            bool kept = deferred && spool_attempt_number(path) < 50;
            finish_attempt(path);
            spool_mutex.unlock("run_email_client", __LINE__);
            if (remove_row > 0 && !kept) {
                mutex_hold hold(ctrl_run_mutex, "run_email_client", __LINE__);
                delete_message_and_file(remove_row);
            }
            if (sent && m.delete_message_when_sent > 0 && email_hooks.delete_mailed_message) {
                mutex_hold hold(ctrl_run_mutex, "run_email_client", __LINE__);
                email_hooks.delete_mailed_message(m.delete_message_when_sent, m.delete_file_when_sent);
            }
            if (deferred) sleep(5);
            spool_mutex.lock("run_email_client", __LINE__);
        }
    }
}
