// The answers of the web server with a status line of their own: the plain
// 200, the filled page, any status, the redirect and the head of a file
// download, with the HTTP dates. Each is built as one text and sent once.
// Control side, with ctrl_run_mutex held.
#pragma once

#include <cstdint>

#include "core/str.h"

class http_connection;

// "Server: PBX/<version> (Tarvelo mini)\r\n".
str server_identification_line();
// Offset 0 or less: the Date form of now ("Thu, 17 Dec 2026 11:51:34 GMT");
// above 0: the cookie form of now plus the offset ("Thu, 17-Dec-2026 ...").
str http_date_text(int offset_seconds);
// The same for a given time (seconds since 1970).
str http_date_text_at(int64_t now, int offset_seconds);
// Tells the access lists that the peer behaved (clears its failures); the
// access lists have a lock of their own.
void report_web_success(http_connection& connection);
// The attributes of the session cookie: "; Path=/; HttpOnly; SameSite=Lax",
// and "; Secure" over TLS.
str session_cookie_attributes(const http_connection& connection);

void send_200_response(http_connection& connection, const str& body, const str& content_type, const str& last_modified,
                       bool keep_alive);
// The head send_200_response sends for a body of the length.
str http_200_head(const str& version, int length, const str& content_type, const str& last_modified, bool keep_alive);
// The connection's body as a page; empties it.
void send_page_answer(http_connection& connection, const str& content_type);
void send_answer(http_connection& connection, int code, const str& reason, const str& content_type, const str& body);
// After a one-second pause; the location is kept on this server.
void send_redirect(http_connection& connection, const str& location, const str& cookie_value);
// False (nothing sent) when the file cannot be opened.
bool send_file_download(http_connection& connection, const str& path, const str& content_type);
