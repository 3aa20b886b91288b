// The page element commands. What they insert from settings, tables and
// the request (the account's picture, the Host header, the requested
// path, the button's translated caption) is escaped or checked for the
// page; the rows of the page generators come as they are. `wait` streams the
// page: each part leaves at once, then the connection handles the same
// page again for the session; the stream is bounded in time and ends when
// the peer goes or sends anything more.
#include "web/templates/page_element_commands.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <map>

#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_delete.h"
#include "db/account_settings.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "email/mime_builder.h"
#include "settings/settings_registry.h"
#include "web/actions/recording_state.h"
#include "web/pages/account_lists.h"
#include "web/server/http_connection.h"
#include "web/server/login_checks.h"
#include "web/server/web_sessions.h"
#include "webfiles/dictionary.h"

namespace {

// The session variable as an account or domain number; 0 when not one.
int variable_number(const ssi_call& call, const char* name) { return call.session.get(str(name)).to_int(); }

// ---- button, userphoto, link, web_width ------------------------------------

int run_button(const ssi_call& call) {
    // A caption stands in a quoted attribute: a quote in a translation must
    // not end it.
    str caption = html_escape_numeric(translate(str("button"), call.word(1), call.session.get(str("langsel"))));
    str name = call.word(2), tabindex = call.word(3), onclick = call.word(4);
    str out = str_format("<input type=\"submit\" class=\"cSubmit\" value=\"%s\" name=\"%s\" id=\"%s\"", &caption, &name,
                         &name);
    if (!tabindex.empty()) out += str_format(" tabindex=\"%s\"", &tabindex);
    if (!onclick.empty()) {
        if (onclick.right(1) == ")")
            out += str_format(" onclick=\"return %s;\"", &onclick);
        else
            out += str_format(" onclick=\"return %s();\"", &onclick);
    }
    call.append(out + str(" />"));
    return 0;
}

// The address the page shows for this server: the Host header when it is
// an address, else the address the request came in on.
str shown_host(const ssi_call& call) {
    str host = displayable_host(call.session.get(str("host")));
    if (!host.empty()) return host;
    return call.connection.connection.get_local_address().to_text();
}

int run_userphoto(const ssi_call& call) {
    int account = variable_number(call, "id");
    if (account == 0) return 0;
    str picture = get_extension_setting(account, "picture");
    if (picture.empty()) return 0;
    static const str placeholder("{x-pre-http}");
    int at = picture.find(placeholder);
    if (at >= 0) picture = picture.left(at) + shown_host(call) + picture.substr(at + placeholder.length());
    str source = html_escape_numeric(picture);
    call.append(str_format("<img class=\"thumbnail\" src=\"%s\">", &source));
    return 0;
}

// scheme, host, "/", the file (the requested one by default), "?auth=basic"
// and the template's suffix. The host is only shown: the link leads the
// browser back to the address it used.
str link_text(const ssi_call& call) {
    str target = call.word(1);
    if (target.empty()) target = requested_path(call.session);
    str scheme = call.session.get(str("scheme")) == "https://" ? str("https://") : str("http://");
    str host = shown_host(call), path = link_safe_path(target), suffix = call.word(2);
    return str_format("%s%s/%s?auth=basic%s", &scheme, &host, &path, &suffix);
}

int run_link(const ssi_call& call) {
    call.append(link_text(call));
    return 0;
}

int run_xml_link(const ssi_call& call) {
    call.append(xml_escape(link_text(call)));
    return 0;
}

int run_web_width(const ssi_call& call) {
    int width = ctrl_read_registry(setting::web_width).to_int() - call.word(1).to_int();
    call.append(str(width, 0));
    return 0;
}

// ---- the account's state and lists -----------------------------------------

int run_recording(const ssi_call& call) {
    // A user's own session names its account by id alone.
    if (call.session.get(str("user")).empty() &&
        (call.session.level == level_user || call.session.level == level_console))
        call.session.set(str("user"), call.session.get(str("id")));
    load_recording_state_into_session(call.session.variables);
    return 0;
}

int run_list_recordings(const ssi_call& call) {
    int account = variable_number(call, "id");
    if (account != 0) call.append(html_recording_list(call.word(1), account, call.session.get(str("langsel"))));
    return 0;
}

int run_list_outbounds(const ssi_call& call) {
    int account = variable_number(call, "id");
    if (account != 0)
        call.append(html_outbound_list(call.word(1), account, variable_number(call, "domain"),
                                       call.session.get(str("langsel"))));
    return 0;
}

int run_permission(const ssi_call& call) {
    if (!permission_passes(call.session.level, call.word(1))) call.connection.status = 403;
    return 0;
}

// A page run by a plain GET must not delete: the alias goes only when the
// request carries the session's token, and only when the session may
// still reach that alias. The variable is consumed either way.
int run_delete_user_alias(const ssi_call& call) {
    static const str name("delalias"), token("token");
    if (!call.session.has(name)) return 0;
    str alias = call.session.get(name);
    call.session.erase(name);
    auto given = call.session.arguments.find(token);
    str own = call.session.get(token);
    if (own.empty() || given == call.session.arguments.end() || given->second != own) {
        log_line(log_webserver, level_warning, "Template %s: alias %s not deleted without the session's token",
                 &call.page, &alias);
        return 0;
    }
    std::map<str, str> asked = {{name, alias}};
    if (!check_session_domain(asked, call.session, name)) {
        log_line(log_webserver, level_warning, "Template %s: alias %s is not the session's to delete", &call.page,
                 &alias);
        return 0;
    }
    delete_alias(alias.to_int());
    return 0;
}

// ---- wait ------------------------------------------------------------------

constexpr int stream_slice_ms = 200;

int64_t now_ms() { return rtimestamp::current().value / 1000000; }

str peer_of(const http_connection& c) { return peer_address_text(c); }

// Ends the stream: the closing delimiter, and the connection closes once
// it has gone; nothing more is handled on it. A peer that has closed is
// sent nothing: its end would only answer with a reset.
void end_stream(http_connection& c, const char* why, bool peer_closed = false) {
    str peer = peer_of(c);
    log_line(log_webserver, level_detail, "Pushed page to %s ends: %S", &peer, why);
    end_pushed_page(c, peer_closed);
}

// The request that builds the page again for the session: its path without
// the query (the arguments of the first request ran their actions once),
// and the Host the browser used when it is a plain address. Empty when the
// path cannot travel in a request line.
str repeated_request(const http_session& s, const str& session_id) {
    str path = requested_path(s);
    for (int i = 0; i < path.length(); i++)
        if (path.at(i) <= ' ' || path.at(i) >= 127) return str();
    str host = displayable_host(s.get(str("host")));
    if (host.empty()) host = str("localhost");
    return str("GET /") + path + str(" HTTP/1.1\r\nHost: ") + host + str("\r\nCookie: session=") + session_id +
           str("\r\n\r\n");
}

enum class wait_end { changed, peer_sent_input, peer_closed };

// Whether readable input on the socket is the peer's end (its close or a
// reset) rather than bytes of a further request.
bool peer_has_closed(int fd, short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// What a TLS peer's readable input was: only the session tells its
// close_notify from a further request's data, so the records are read
// through it (nothing else reads the session while its page waits). A part
// of a record, or a record such as a key update, carries neither.
enum class tls_seen { nothing, data, closed };

tls_seen read_tls_input(http_connection& c, short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return tls_seen::closed;
    // Readable: the bytes are there, or the end of the stream.
    str bytes = c.connection.receive();
    if (bytes.empty()) return tls_seen::closed;
    str plain = c.tls_state.receive(bytes);
    if (c.tls_state.closed) return tls_seen::closed;
    str out = c.tls_state.send(str());
    if (!out.empty()) c.connection.send(out);
    return plain.empty() ? tls_seen::nothing : tls_seen::data;
}

// Waits, without ctrl_run_mutex, until the semaphore is signalled or the
// time is up, writing what the peer did not take yet. Ends early when the
// peer closed or sent more input: nothing on a pushed page reads it.
wait_end wait_for_change(http_connection& c, int ms) {
    int fd = c.connection.get_socket();
    int64_t end = now_ms() + ms;
    for (;;) {
        pollfd p = {fd, static_cast<short>(POLLIN | (c.connection.has_pending_output() ? POLLOUT : 0)), 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno != EINTR) return wait_end::peer_closed;
        if (ready > 0) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                if (!c.tls_flag)
                    return peer_has_closed(fd, p.revents) ? wait_end::peer_closed : wait_end::peer_sent_input;
                tls_seen seen = read_tls_input(c, p.revents);
                if (seen == tls_seen::closed) return wait_end::peer_closed;
                if (seen == tls_seen::data) return wait_end::peer_sent_input;
            }
            if (p.revents & POLLOUT) c.connection.send(str());
        }
        int64_t left = end - now_ms();
        if (left <= 0) return wait_end::changed;
        if (c.wakeup.wait(static_cast<int>(std::min<int64_t>(left, stream_slice_ms))) == 2) return wait_end::changed;
    }
}

// The connection's session while it may still see pages: a session that
// was removed, or returned to the login, ends the stream.
http_session* streaming_session(http_connection& c) {
    http_session* s = bound_session(c);
    return s && s->level != level_login ? s : nullptr;
}

int run_wait(const ssi_call& call) {
    http_connection& c = call.connection;
    int seconds = wait_seconds(call.word(1));
    bool first = c.stream_boundary.empty();
    // A stream that has ended takes no more parts.
    if (!first && c.close) return 0;
    str out;
    if (first) {
        // Every connection that streams begins its own answer, whatever
        // other connections of the session stream.
        c.stream_boundary = mime_make_boundary();
        c.stream_started_ms = now_ms();
        out = c.version + str(" 200 Ok\r\nContent-Type: multipart/x-mixed-replace;boundary=") + c.stream_boundary +
              str("\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n") + str(security_headers) + str("\r\n");
    }
    out += pushed_page_part(c, c.body);
    c.body.clear();
    c.stream_parts++;
    send(c, out);
    // Input behind the page's request would have to be answered inside the
    // stream: it is not taken, and the connection ends after this part.
    if (!c.request.trim(str::lws).empty()) {
        int unread = c.request.length();
        str peer = peer_of(c);
        log_line(log_webserver, level_info, "Pushed page to %s: %d bytes of further requests are not answered", &peer,
                 unread);
        end_stream(c, "input behind the page");
        return 0;
    }
    int64_t left_ms = c.stream_started_ms + int64_t(session_lifetime_seconds()) * 1000 - now_ms();
    if (left_ms <= 0) {
        end_stream(c, "time limit");
        return 0;
    }
    // Sending may have let other threads run: the session is found again.
    http_session* session = streaming_session(c);
    if (!session) {
        end_stream(c, "the session has ended");
        return 0;
    }
    // The page is the session's account's: a change of that account's
    // state ends the wait early, as do those of the accounts it showed.
    int own = session->get(str("id")).to_int();
    if (own > 0) c.watched_now.insert(own);
    str again = repeated_request(*session, c.session_id);
    if (again.empty()) {
        end_stream(c, "the page's path cannot be requested again");
        return 0;
    }
    c.request = again;
    // The stream closes the connection when it ends; until then each part
    // is the answer to the request made here.
    c.close = false;
    update_account_watchers(&c.wakeup, c.watched_now, c.watched_before);
    int wait_ms = static_cast<int>(std::min<int64_t>(int64_t(seconds) * 1000, left_ms));
    ctrl_run_mutex.unlock("handle_ssi", __LINE__);
    wait_end ended = wait_for_change(c, wait_ms);
    ctrl_run_mutex.lock("handle_ssi", __LINE__);
    if (ended == wait_end::peer_closed)
        end_stream(c, "the peer closed", true);
    else if (ended == wait_end::peer_sent_input)
        end_stream(c, "the peer sent input");
    else if (!streaming_session(c))
        end_stream(c, "the session has ended");
    return 0;
}

}  // namespace

str requested_path(const http_session& session) {
    str target = session.get(str("filename"));
    int cut = target.length();
    for (const char* mark : {"?", "&"}) {
        int at = target.find(str(mark));
        if (at >= 0 && at < cut) cut = at;
    }
    return target.left(cut);
}

int wait_seconds(const str& argument) {
    int n = argument.to_int();
    return n < 1 ? 30 : n;
}

bool permission_passes(int level, const str& area) {
    if (level == level_administrator) return true;
    if (area == "domain") return level == level_domain;
    if (area == "user") return level == level_domain || level == level_user;
    if (area == "console") return level == level_console;
    return false;
}

void update_account_watchers(semaphore* wakeup, std::set<int>& watched_now, std::set<int>& watched_before) {
    int id = wakeup->get_id();
    for (int account : watched_before) {
        if (watched_now.count(account)) continue;
        auto it = account_watchers.find(account);
        if (it == account_watchers.end()) continue;
        it->second.erase(id);
        if (it->second.empty()) account_watchers.erase(it);
    }
    for (int account : watched_now) account_watchers[account].insert(id);
    watched_before = watched_now;
    watched_now.clear();
}

str displayable_host(const str& host) {
    if (host.empty() || host.length() > 255) return str();
    for (int i = 0; i < host.length(); i++) {
        int b = host.at(i);
        bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '-' ||
                  b == ':' || b == '[' || b == ']' || b == '_';
        if (!ok) return str();
    }
    return host;
}

str link_safe_path(const str& path) {
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < path.length(); i++) {
        int b = path.at(i);
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     (b != 0 && std::strchr("-._~/?&=%+,;:@!$*()", b) != nullptr);
        if (plain) {
            out.append_char(static_cast<char>(b));
        } else {
            out.append_char('%');
            out.append_char(hex[b >> 4]);
            out.append_char(hex[b & 15]);
        }
    }
    return out;
}

ssi_handler find_page_element_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("button"), run_button},
        {str("userphoto"), run_userphoto},
        {str("wait"), run_wait},
        {str("link"), run_link},
        {str("xml-link"), run_xml_link},
        {str("web_width"), run_web_width},
        {str("recording"), run_recording},
        {str("list_recordings"), run_list_recordings},
        {str("list_outbounds"), run_list_outbounds},
        {str("permission"), run_permission},
        {str("delete_user_alias"), run_delete_user_alias},
    };
    return find_in_commands(commands, word);
}
