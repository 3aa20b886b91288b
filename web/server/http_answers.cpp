// The web server's answers with a status line of their own (200, filled
// page, any status, redirect, download head) and the HTTP date forms. Each
// answer is built as one text and sent once. Control side, under
// ctrl_run_mutex; send_redirect releases it for its pause.
#include "web/server/http_answers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "core/clock.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "settings/branding.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"

namespace {

const char* const weekday_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

str two_digits(int n) { return str(n, 2); }

// A target on this server: the path only, without scheme, host, backslashes
// or line breaks; a target that cannot be made safe is the login page.
str local_location(const str& location);

}  // namespace

str server_identification_line() {
    // The same for every answer: each thread makes it once.
    thread_local str line = str("Server: PBX/") + str(version_text) + str(" (Tarvelo mini)\r\n");
    return line;
}

str http_date_text_at(int64_t now, int offset_seconds) {
    // The zone is GMT by definition, so the system's UTC breakdown serves
    // without the time-zone table (and its lock).
    time_t t = static_cast<time_t>(now + (offset_seconds > 0 ? offset_seconds : 0));
    struct tm parts;
    gmtime_r(&t, &parts);
    str weekday = str(weekday_names[parts.tm_wday]) + str(", ");
    str month(month_names[parts.tm_mon]);
    str time_of_day = two_digits(parts.tm_hour) + str(":") + two_digits(parts.tm_min) + str(":") +
                      two_digits(parts.tm_sec) + str(" GMT");
    str year(parts.tm_year + 1900, 0);
    str day = two_digits(parts.tm_mday);
    if (offset_seconds <= 0) return weekday + day + str(" ") + month + str(" ") + year + str(" ") + time_of_day;
    return weekday + day + str("-") + month + str("-") + year + str(" ") + time_of_day;
}

str http_date_text(int offset_seconds) {
    time_t now = ::time(nullptr);
    if (offset_seconds > 0) return http_date_text_at(static_cast<int64_t>(now), offset_seconds);
    // The Date of every answer changes once a second: each thread keeps
    // the last it made.
    thread_local time_t made_at = -1;
    thread_local str made;
    if (now != made_at) {
        made = http_date_text_at(static_cast<int64_t>(now), 0);
        made_at = now;
    }
    return made;
}

void report_web_success(http_connection& c) {
    // Clears the count of the source's unanswered requests, not its failed
    // logins: a page served is no proof of a password.
    authentication_result(rtimestamp::current(), c.connection.get_remote_address().address, true, false, str("http"),
                          str(), str(), str(), false);
}

str session_cookie_attributes(const http_connection& c) {
    str attributes("; Path=/; HttpOnly; SameSite=Lax");
    if (c.tls_flag) attributes += "; Secure";
    return attributes;
}

void send_200_response(http_connection& c, const str& body, const str& content_type, const str& last_modified,
                       bool keep_alive) {
    report_web_success(c);
    send(c, http_200_head(c.version, body.length(), content_type, last_modified, keep_alive) + body);
}

str http_200_head(const str& version, int length, const str& content_type, const str& last_modified, bool keep_alive) {
    // Made for every file a browser fetches: appended piece by piece into
    // the one text, without a text for each join.
    str head = version;
    head += " 200 Ok\r\nDate: ";
    head += http_date_text(0);
    head += "\r\nContent-Length: ";
    head += str(length, 0);
    head += "\r\n";
    head += server_identification_line();
    if (keep_alive) head += "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
    if (!last_modified.empty()) {
        head += "Last-Modified: ";
        head += last_modified;
        head += "\r\nCache-Control: public\r\n";
    } else {
        head += "Cache-Control: no-cache\r\n";
    }
    if (!content_type.empty()) {
        head += "Content-Type: ";
        head += content_type;
        head += "\r\n";
    }
    head += security_headers;
    head += "\r\n";
    return head;
}

namespace {

// The Set-Cookie line of a session cookie; empty for an empty value. A
// value that brings its own attributes (the remembered login) is sent as it
// is; a bare session id gets the session's attributes.
str session_cookie_line(const http_connection& c, const str& value) {
    if (value.empty()) return str();
    str cookie;
    for (int i = 0; i < value.length(); i++) {
        char ch = static_cast<char>(value.at(i));
        if (ch != '\r' && ch != '\n') cookie += ch;
    }
    if (!cookie.contains(';')) cookie += session_cookie_attributes(c);
    return str("Set-Cookie: session=") + cookie + str("\r\n");
}

}  // namespace

void send_page_answer(http_connection& c, const str& content_type) {
    str cookie = session_cookie_line(c, c.page_cookie);
    c.page_cookie.clear();
    str head = c.version + str(" 200 Ok\r\nDate: ") + http_date_text(0) + str("\r\nContent-Type: ") + content_type +
               str("\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n") + server_identification_line() +
               str(security_headers) + cookie + str("Content-Length: ") + str(c.body.length(), 0) + str("\r\n\r\n");
    str page = head + c.body;
    c.body.clear();
    send(c, page);
}

void send_answer(http_connection& c, int code, const str& reason, const str& content_type, const str& body) {
    if (code >= 200 && code < 300) report_web_success(c);
    str head = c.version + str(" ") + str(code, 0) + str(" ") + reason + str("\r\nContent-Type: ") + content_type +
               str("\r\n") + str(security_headers) + str("Content-Length: ") + str(body.length(), 0) + str("\r\n\r\n");
    send(c, head + body);
}

void send_redirect(http_connection& c, const str& location, const str& cookie_value) {
    slowdown(c, 1);
    c.suppress_depth = 0;
    str target = local_location(location);
    str body = str("<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\n"
                   "If you don't get redirected automatically, please click <a href=\"") +
               html_escape(target) + str("\">here</a>\r\n</body></html>\r\n");
    str head = c.version + str(" 302 Moved Temporarily\r\nLocation: ") + target +
               str("\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n") +
               str(security_headers);
    head += session_cookie_line(c, cookie_value);
    head += str("Content-Length: ") + str(body.length(), 0) + str("\r\n\r\n");
    send(c, head + body);
}

bool send_file_download(http_connection& c, const str& path, const str& content_type) {
    str name = path;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Only a regular file has a length to announce and an end to reach.
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    close_download_file(c);
    c.download_file = fd;
    int64_t size = static_cast<int64_t>(status.st_size);
    if (log_enabled(log_webserver, 6)) log_add_message(log_webserver, 6, str_format("HTTP Request %s", &path), str());
    report_web_success(c);
    str head = c.version + str(" 200 Ok\r\nDate: ") + http_date_text(0) + str("\r\nContent-Length: ") +
               str(std::to_string(size).c_str()) + str("\r\n") + server_identification_line() + str(security_headers) +
               str("Content-Type: ") + content_type + str("\r\n\r\n");
    send(c, head);
    return true;
}

namespace {

str local_location(const str& location) {
    str clean;
    for (int i = 0; i < location.length(); i++) {
        char ch = static_cast<char>(location.at(i));
        if (ch == '\r' || ch == '\n' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) continue;
        // Quotes and blanks would end the attribute or the header value.
        if (ch == '"' || ch == ' ' || ch == '<' || ch == '>') {
            clean += '%';
            clean += "0123456789ABCDEF"[(ch >> 4) & 15];
            clean += "0123456789ABCDEF"[ch & 15];
        } else {
            clean += ch;
        }
    }
    // A scheme ("http:", "javascript:") before any "/", "?" or "#", or a
    // leading "//host", names another place: only the path after it stays,
    // looked at again until neither is left.
    for (;;) {
        int colon = -1;
        for (int i = 0; i < clean.length(); i++) {
            char ch = static_cast<char>(clean.at(i));
            if (ch == '/' || ch == '?' || ch == '#') break;
            if (ch == ':') {
                colon = i;
                break;
            }
        }
        if (colon >= 0) {
            clean = clean.substr(colon + 1);
        } else if (clean.left(2).equals("//")) {
            int slash = 2;
            while (slash < clean.length() && clean.at(slash) != '/') slash++;
            clean = clean.substr(slash);
        } else {
            break;
        }
    }
    return clean.empty() ? str("login.htm") : clean;
}

}  // namespace
