// The AJAX entry: requests for "ajax.htm" with an argument "action" are
// routed to the responder of that action, whose XML text is answered
// "200 Ok" as "text/xml". Control side, under ctrl_run_mutex; a long poll
// releases it inside its responder, so the session is found again by its
// id afterwards.
#pragma once

#include <map>
#include <type_traits>

#include "core/str.h"

class http_connection;
struct http_request;
struct http_session;

// What one action's responder gets: the request's own AJAX arguments and
// the session values the action passes.
struct ajax_call {
    http_session* session = nullptr;
    str session_id;
    std::map<str, str> arguments;
    str body;     // of the request, for the CSTA commands
    str domain;   // the session variable "domain", as text
    int account;  // the session variable "id"
    int queue;    // the session variable "queue"
    // The value of an argument; empty when absent.
    str get(const char* name) const;
};

// A responder: the XML text to answer.
using ajax_responder = str (*)(const ajax_call& call);

// The responders, by action. An empty entry is an action whose responder
// is not there yet: it is answered "501 Not Implemented".
struct ajax_responder_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "web/actions/ajax_responders.def"
#undef HOOK
};

extern ajax_responder_table ajax_responders;

// The AJAX arguments of a URI: its text after the first "?", split at
// "&", each name up to its first "=", the value URL-decoded.
std::map<str, str> ajax_arguments(const str& uri);

// The route of "ajax.htm". Only a logged-in session (levels 0 to 3) gets
// answers; an action that changes state (pacdnd, csta, sendim, a template
// removal) must come as a POST with the session's token. An unknown
// action is answered "400 Bad Request" with an XML error text.
bool handle_ajax_request(http_connection& connection, http_request& request);

// The upper-case answer frame of the web client's feeds: the XML prolog
// line, "<ResultSet>", the items as given, "</ResultSet>" and CR LF.
str ajax_result_set(const str& items);
// The answer of the checks of names: code and explanation, and the name
// (escaped) in <extension> when one is given.
str ajax_params_answer(int code, const str& explanation, const str* name);

// The check of names before a form is sent, in the domain:
// <params><code>..</code><explanation>..</explanation></params>.
str ajax_verify_agents(const ajax_call& call);
str ajax_verify_extension(const ajax_call& call);
str ajax_verify_service_flag(const ajax_call& call);
