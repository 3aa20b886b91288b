// The routes of the web server: what each request may be, in the fixed
// order the dispatcher tries them, and the table through which the
// subsystems that answer them (logins, downloads, AJAX, SOAP, provisioning,
// form actions, the template language) plug in. server/wiring.cpp fills
// the table; an empty entry is a route that does not apply.
#pragma once

#include <map>
#include <type_traits>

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
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "web/server/web_routes.def"
#undef HOOK
};

extern web_route_table web_routes;
