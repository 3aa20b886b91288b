#include "web/server/multipart_form.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "net/text_framing.h"
#include "sip/sip_syntax.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"

namespace {

const str blanks(" \t");

// One part: its headers and content, stored under its field name.
void store_part(const str& part, std::map<str, str>& arguments) {
    str headers = get_message_headers(part);
    str disposition = get_header_value(headers, str("content-disposition"), ':', str::lws);
    int semicolon = disposition.find(";");
    str parameters = semicolon < 0 ? str() : disposition.substr(semicolon + 1).trim(str::lws);
    str name = get_text_param(parameters, str("name"), ';');
    str content = get_message_body(part);
    // A file is kept byte for byte: blanks at the ends of audio, archives
    // or certificates are part of the file.
    bool is_file = !get_text_param(parameters, str("filename"), ';').empty();
    str value = is_file ? content : content.trim(blanks);
    if (value.length() != content.length())
        log_line(log_webserver, 6, "Removing whitespace in \"%s\" (field name %s)", &content, &name);
    arguments[name] = value;
}

}  // namespace

bool parse_multipart_body(const str& body, const str& boundary, std::map<str, str>& arguments) {
    if (boundary.empty()) return false;
    str delimiter = str("\r\n--") + boundary;
    int closing = body.find(delimiter + str("--"));
    if (closing < 0) {
        log_line(log_webserver, 3, "multipart/form-data: Could not find end %s in body", &boundary);
        return false;
    }
    str kept = body.left(closing);
    // The opening delimiter and the line break after it; without one
    // (browsers always send it) the whole text is the first part.
    int opening = kept.find(str("--") + boundary);
    if (opening >= 0) kept = kept.substr(opening + boundary.length() + 4);
    std::map<str, str> parts;
    while (!kept.empty()) {
        int next = kept.find(delimiter);
        if (next < 0) {
            store_part(kept, parts);
            break;
        }
        store_part(kept.left(next), parts);
        // The line break after the delimiter stays in front of the next
        // part's headers, which get_message_headers skips.
        kept = kept.substr(next + boundary.length() + 4);
    }
    for (auto& entry : parts) arguments[entry.first] = entry.second;
    return true;
}

bool parse_multipart_request(http_connection& c, http_request& r) {
    str content_type = get_header_value(r.headers, str("Content-Type"), str("c"), ':', str::lws);
    int semicolon = content_type.find(";");
    str boundary = semicolon < 0 ? str() : get_text_param(content_type.substr(semicolon + 1), str("boundary"), ';');
    std::map<str, str> arguments;
    if (!parse_multipart_body(r.body, boundary, arguments)) {
        send_error_page(c, str("400 Bad Request"), str("The upload is incomplete."), str());
        return true;
    }
    // The per-session token was already checked by the dispatcher; the
    // parts join the query's arguments, a part replacing a query value.
    for (auto& entry : arguments) r.arguments[entry.first] = entry.second;
    return web_routes.handle_form_action && web_routes.handle_form_action(c, r);
}
