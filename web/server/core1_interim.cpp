// Interim definitions until the answers and sessions are merged.
#include "core/str_format.h"
#include "net/bytes.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_sessions.h"

str server_identification_line() { return str("Server: PBX\r\n"); }
str http_date_text(int) { return str("Thu, 17 Dec 2026 00:00:00 GMT"); }
void send_200_response(http_connection& c, const str& body, const str& type, const str&, bool) {
    send(c, c.version + str_format(" 200 Ok\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n", &type, body.length()) +
                body);
}
void send_page_answer(http_connection& c, const str& type) {
    send_200_response(c, c.body, type, str(), true);
    c.body.clear();
}
void send_answer(http_connection& c, int code, const str& reason, const str& type, const str& body) {
    send(c, c.version + str_format(" %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n", code, &reason, &type,
                                   body.length()) +
                body);
}
void send_redirect(http_connection& c, const str& location, const str& cookie) {
    send(c, c.version + str_format(" 302 Moved Temporarily\r\nLocation: %s\r\nSet-Cookie: session=%s\r\nContent-Length: 0\r\n\r\n",
                                   &location, &cookie));
}
str new_session_id() { return str("abcdefghij0123456789"); }
str choose_web_language(const str& list, const str&) { return list.word(0, str(" ")); }
void schedule_session_removal(http_session&, const str&, int) {}
void store_http_session(http_connection& c, const http_session& s, const str& id) {
    sessions[id] = s;
    c.session_id = id;
}
void rearm_session_timer(http_connection&, const str&) {}
bool authenticate_request(http_connection&, const str&, const str&, int&, int&) { return false; }
void send_401_basic(http_connection& c, const str&) { send(c, c.version + str(" 401 Unauthorized\r\n\r\n")); }
