// The routes of the web server: what each request may be, in the fixed
// order the dispatcher tries them, and the table through which the
// subsystems that answer them (logins, downloads, AJAX, SOAP, provisioning,
// form actions, the template language) plug in. server/wiring.cpp fills
// the table; an empty entry is a route that does not apply.
#pragma once

#include <map>

#include "core/str.h"

class http_connection;
struct http_session;

// What the dispatcher derived from one request. (Not "web_request": the
// web client's outgoing request has that name.)
struct http_request {
    str text;     // the whole request
    str headers;  // the header block
    str body;
    str content_type;  // lower case, parameters cut off
    str method;
    str uri;            // without its leading "/"
    str path;           // the URI up to "?" or "&"
    str first_segment;  // the path up to its first "/"
    str user_agent;
    str session_id;  // from the cookie "session"
    str page;        // the path, or the default page of the level
    str if_modified_since;
    std::map<str, str> arguments;
    // Set for a POST whose per-session token matched: only such a request
    // may change state. A GET never does.
    bool may_change_state = false;
};

// true: the route answered the request; false: go on with the next route.
using web_route = bool (*)(http_connection& connection, http_request& request);

struct web_route_table {
    // A SOAP body; sets status, reason and the answer body.
    void (*handle_soap_request)(http_session& session, const str& body, int& status, str& reason,
                                str& answer) = nullptr;
    // The same for the web client's call control: only the request element
    // named by the last argument is carried out.
    void (*handle_csta_request)(http_session& session, const str& body, int& status, str& reason, str& answer,
                                const str& only) = nullptr;
    web_route serve_tftp_file = nullptr;  // small files of "tftp/"
    web_route serve_recording = nullptr;  // "images/..."
    web_route serve_bar_image = nullptr;  // "performance/..."
    web_route handle_provisioning_request = nullptr;
    web_route handle_post_command = nullptr;
    bool (*is_phone_user_agent)(const str& user_agent) = nullptr;
    web_route serve_phone_file = nullptr;
    web_route handle_logout = nullptr;
    web_route handle_pac_logout = nullptr;
    web_route handle_ajax_request = nullptr;
    web_route login_trusted_administrator = nullptr;
    web_route restore_session_from_cookie = nullptr;
    web_route handle_remote_call = nullptr;
    web_route handle_play_page = nullptr;
    web_route handle_pac_login = nullptr;
    web_route handle_basic_access = nullptr;
    web_route start_login_session = nullptr;
    web_route serve_session_download = nullptr;
    web_route handle_login_page = nullptr;
    web_route parse_multipart_request = nullptr;
    web_route handle_form_action = nullptr;
    // A call from the account's own phone to the destination (auto_answer:
    // the phone is asked to answer by itself and then connected); false
    // when none was started.
    bool (*click_to_dial)(int account, const str& source, const str& destination, bool auto_answer) = nullptr;
    // The recording control that a page's "rec" argument asks for.
    void (*web_recording_control)(int account, const str& command) = nullptr;
    // Fills a page template: appends to the connection's body and may set
    // its status. Empty: the template's text is taken as it is.
    void (*expand_template)(http_connection& connection, const str& content, const str& name) = nullptr;
};

extern web_route_table web_routes;
