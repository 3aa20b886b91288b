// The AJAX entry: requests for "ajax.htm" with an argument "action" are
// routed to the responder of that action, whose XML text is answered
// "200 Ok" as "text/xml". Control side, under ctrl_run_mutex; a long poll
// releases it inside its responder, so the session is found again by its
// id afterwards.
#pragma once

#include <map>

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
    ajax_responder verify_agents = nullptr;
    ajax_responder verify_extension = nullptr;
    ajax_responder verify_service_flag = nullptr;
    ajax_responder suggest_extensions = nullptr;
    ajax_responder suggest_attendants = nullptr;
    ajax_responder suggest_conferences = nullptr;
    ajax_responder suggest_service_flags = nullptr;
    ajax_responder suggest_ivr_nodes = nullptr;
    ajax_responder suggest_speed_dials = nullptr;
    ajax_responder suggest_address_book = nullptr;
    ajax_responder suggest_accounts = nullptr;
    ajax_responder acd_agents = nullptr;
    ajax_responder acd_calls = nullptr;
    ajax_responder pac_users = nullptr;
    ajax_responder pac_queues = nullptr;
    ajax_responder pac_conferences = nullptr;
    ajax_responder pac_toggle_dnd = nullptr;
    ajax_responder pac_calls = nullptr;    // long poll
    ajax_responder wac_calls = nullptr;    // long poll
    ajax_responder wait_for_im = nullptr;  // long poll
    ajax_responder get_user_id = nullptr;
    ajax_responder get_user_type = nullptr;
    ajax_responder call_list = nullptr;  // long poll
    ajax_responder dialplan_test = nullptr;
    ajax_responder load_template = nullptr;
    ajax_responder load_translation = nullptr;
    // An instant message from the sender (the session's own account; 0 for
    // an administrator) to the account; false when it was not delivered.
    bool (*send_instant_message)(int sender, int account, const str& message) = nullptr;
    // Forgets what the console feed of the session still had to push.
    void (*clear_notification_content)(const str& session_id) = nullptr;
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
