// The form action dispatcher: every form the pages submit, and every page
// request with arguments, passes through handle_form_action. It walks the
// registered actions in their order, runs the first one present in the
// form whose guard the session passes, and answers with the requested page
// rendered afresh, so the page shows the result. Actions say nothing to
// the browser themselves: refusals go to the log, results to session
// variables. Control side, under ctrl_run_mutex.
//
// Only a POST that carried the session's token (the request dispatcher
// checks it) and that comes from a page of this server (an Origin or a
// Referer of another site is refused) runs an action; a GET with
// arguments only gets its page, except for the choice of the domain the
// session works in (choose_navigation_action).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

class http_connection;
struct http_request;
struct http_session;

// What an action works with: the session, its domain and account as they
// were when the dispatch began (an action that changes the variable
// `domain` does not change the copy), and the arguments, which an action
// may change.
struct form_context {
    http_connection& connection;
    http_request& request;
    http_session& session;
    std::map<str, str>& arguments;
    int domain = 0;   // the session variable "domain"
    int account = 0;  // the session variable "id": the account shown
    str page;         // the requested page
    // Set by an action that answered the request itself.
    bool answered = false;

    // The argument's value; empty when absent.
    str argument(const char* name) const;
};

// How an entry's name is looked for: in the field or its ".x" (any), or
// in the field alone (exact).
enum class form_test { any, exact };

// Whether the session may run the entry; checked only when the test held.
using form_guard = bool (*)(const form_context& context);
using form_action_run = void (*)(form_context& context);

// One action as its family declares it, beside its run function; the
// server's wiring registers each at start-up.
struct form_action {
    const char* name;
    form_test test;
    form_guard guard;     // null: every logged-in session
    form_action_run run;  // null: the name is taken but nothing runs yet
    // Where the dispatcher tests the name: lower first. Where a form carries
    // several names, the first whose guard holds runs.
    int order;
    // The guard is the action's own check: when it fails, nothing runs and
    // the walk ends, instead of going on to the next name.
    bool checked_inside = false;
};

// The guards of the actions. The last three admit only sessions of level 0
// or 1 before they look at the system-wide switch. An action whose guard is
// null checks the rows it touches itself (they must be of the session's
// domain, or the session's own for users).
bool guard_admin(const form_context& context);
bool guard_admin_or_domain(const form_context& context);
bool guard_manage_accounts(const form_context& context);
bool guard_manage_trunks(const form_context& context);
bool guard_manage_dial_plans(const form_context& context);

// Enters the action at its order. An action without a name, or with the
// name or the order of one registered already, is refused: false, and
// noted with the refused registrations (core/registrations.h), so that the
// server does not start with an action silently lost or shadowed.
bool register_form_action(const form_action& action);
// Empties the registrations (the wiring fills them afresh; the tests).
void clear_form_actions();
// The action of that name; null when none.
const form_action* find_form_action(const char* name);

// The route of the request dispatcher for a form or a page request with
// arguments; always answers (true).
bool handle_form_action(http_connection& connection, http_request& request);

// The entry that the dispatch would run for these arguments, or null;
// the table walk on its own, for the tests and handle_form_action.
const form_action* choose_form_action(const form_context& context);

// The action a GET may run: only one that changes nothing but the
// session's view (the domain it works in), present with its guard passed;
// null otherwise.
const form_action* choose_navigation_action(const form_context& context);

// An Origin or Referer header that names another host than the request's
// Host header: a form sent from another site.
bool is_cross_site_request(const str& headers);

// What a saving form shows on the page rendered after it (the page
// headers show both through the dictionary): "saved" once every value
// was stored, "form_error" the value that was refused (its text is the
// dictionary item "form_error_" and that name). A refusal outweighs the
// success of the other values. The dispatcher empties both before an
// action runs.
void note_form_saved(http_session& session);
void note_form_error(http_session& session, const char* item);

// A text for the page in the session's language: the dictionary's text of
// the item in the shared area (the English text given when the dictionary
// lacks it), with {0}, {1}, ... filled with the values as they are (the
// pages escape what they show).
str session_message(const http_session& session, const char* item, const char* english,
                    const std::vector<str>& values = {});
// What an action came to, for the page after it: a success worth saying in
// "action_result", a refusal in "action_error" (each empties the other),
// in the words of session_message.
void report_text(http_session& session, bool ok, const str& text);
void report_result(http_session& session, const char* item, const char* english, const std::vector<str>& values = {});
void report_error(http_session& session, const char* item, const char* english, const std::vector<str>& values = {});
