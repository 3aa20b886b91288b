// The spool's files: numbering, the file format, queueing and the renaming
// for a further attempt.
#include "email/mail_spool.h"

#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"

mutex spool_mutex;
semaphore email_semaphore;

namespace {

const char* const index_path = "spool/index.txt";

// The highest sequence number of the files in the folder, 0 for none.
int highest_queued_number() {
    int highest = 0;
    str listing = list_directory(str("spool"), false);
    while (!listing.empty()) {
        str name = listing.cut_line().trim(str(" \t\r\n"));
        if (name.length() <= 4 || !name.right(4).equals(".msg")) continue;
        str number = name.field(0, '-');
        if (number.is_integer() && number.to_int() > highest) highest = number.to_int();
    }
    return highest;
}

// The next sequence number, written back at once. A missing or broken
// index counts as 0; a number that a queued file holds already is never
// handed out again (the index may have been lost or restored from an older
// backup while mails stayed queued). The caller holds spool_mutex.
int take_sequence_number() {
    str text = load_file(str(index_path), 1).trim(str(" \t\r\n"));
    int n = text.is_integer() ? text.to_int() : 0;
    if (n < 0) n = 0;
    int highest = highest_queued_number();
    if (highest > n) n = highest;
    n++;
    write_file(str_format("%d", n), str(index_path));
    return n;
}

// A header value as one line: a line break inside it would end the line in
// the spool file and let the rest pass for another header (a second To:).
str one_line(const str& value) {
    if (!value.contains('\r') && !value.contains('\n')) return value;
    str out;
    for (int i = 0; i < value.length(); i++) {
        char c = static_cast<char>(value.at(i));
        out.append_char(c == '\r' || c == '\n' ? ' ' : c);
    }
    return out;
}

str spool_path(int sequence, int attempt) { return str_format("spool/%07d-%02d.msg", sequence, attempt); }

}  // namespace

str spool_message::to_text() const {
    str text = str_format("From: %s\r\nTo: %s\r\n", &from, &to);
    if (domain != 0) text += str_format("Domain: %d\r\n", domain);
    text += str_format("Subject: %s\r\nContent-Type: %s\r\n", &subject, &content_type);
    if (!transfer_encoding.empty()) text += str_format("Content-Transfer-Encoding: %s\r\n", &transfer_encoding);
    if (delete_message_when_sent > 0)
        text += str_format("Delete-When-Sent: %d %s\r\n", delete_message_when_sent, &delete_file_when_sent);
    text += "\r\n";
    text += body;
    return text;
}

spool_message spool_message::from_text(const str& text) {
    spool_message m;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line().trim(str(" \t\r\n"));
        if (line.empty()) {
            m.body = rest;
            break;
        }
        int colon = line.find(":");
        if (colon < 0) continue;
        str name = line.left(colon);
        str value = line.substr(colon + 1).trim_left(':').trim(str(" \t\r\n"));
        if (name.equals("From"))
            m.from = value;
        else if (name.equals("To"))
            m.to = value;
        else if (name.equals("Subject"))
            m.subject = value;
        else if (name.equals("Content-Type"))
            m.content_type = value;
        else if (name.equals("Content-Transfer-Encoding"))
            m.transfer_encoding = value;
        else if (name.equals("Domain"))
            m.domain = value.is_integer() ? value.to_int() : 0;
        else if (name.equals("Delete-When-Sent")) {
            m.delete_message_when_sent = value.field(0, ' ').to_int();
            m.delete_file_when_sent = value.fields_from(1, ' ');
        }
        // "User" and "Password" of old files are accepted and never used:
        // the credentials come from the settings when the mail is sent.
    }
    return m;
}

bool send_email(int domain, const str& from, const str& to, const str& subject, const str& content_type,
                const str& transfer_encoding, const str& body, int delete_message_when_sent,
                const str& delete_file_when_sent) {
    if (from.empty() || to.empty()) {
        log_line(log_email, level_trace, str("Dont send email because To/From header is empty"));
        return false;
    }
    spool_message m;
    m.domain = domain;
    m.from = one_line(from);
    m.to = one_line(to);
    m.subject = one_line(subject);
    m.content_type = one_line(content_type);
    m.body = body;
    m.transfer_encoding = one_line(transfer_encoding);
    if (delete_message_when_sent > 0 && !delete_file_when_sent.empty()) {
        m.delete_message_when_sent = delete_message_when_sent;
        m.delete_file_when_sent = one_line(delete_file_when_sent);
    }
    str text = m.to_text();
    {
        mutex_hold hold(spool_mutex, "send_email", __LINE__);
        int n = take_sequence_number();
        write_file(text, spool_path(n, 0));
    }
    email_semaphore.signal();
    return true;
}

str next_spool_file() {
    str listing = list_directory(str("spool"), false);
    while (!listing.empty()) {
        str name = listing.cut_line().trim(str(" \t\r\n"));
        if (name.length() > 4 && name.right(4).equals(".msg")) return str("spool/") + name;
    }
    return str();
}

int spool_attempt_number(const str& path) {
    int slash = path.find("/");
    str name = slash >= 0 ? path.substr(slash + 1) : path;
    int dot = name.find(".");
    if (dot >= 0) name = name.left(dot);
    int dash = name.find("-");
    if (dash < 0) return 0;
    str number = name.substr(dash + 1);
    return number.is_integer() ? number.to_int() : 0;
}

bool requeue_spool_file(const str& path) {
    int attempt = spool_attempt_number(path);
    if (attempt >= 50) return false;
    int n = take_sequence_number();
    rename_file(path, spool_path(n, attempt + 1));
    return true;
}
