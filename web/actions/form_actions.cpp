#include "web/actions/form_actions.h"

#include <vector>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/registrations.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "web/actions/form_guards.h"
#include "web/pages/page_rows.h"
#include "web/server/file_server.h"
#include "web/server/http_connection.h"
#include "web/server/session_tests.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"

str form_context::argument(const char* name) const {
    auto found = arguments.find(str(name));
    return found == arguments.end() ? str() : found->second;
}

bool guard_admin(const form_context& c) { return may_run_admin_action(&c.session); }

bool guard_admin_or_domain(const form_context& c) { return is_admin_or_domain_session(c.session); }

bool guard_manage_accounts(const form_context& c) { return may_manage_accounts(&c.session); }

bool guard_manage_trunks(const form_context& c) { return may_manage_trunks(&c.session); }

bool guard_manage_dial_plans(const form_context& c) { return may_manage_dial_plans(&c.session); }

namespace {

// The registered actions in their order.
std::vector<form_action>& table() {
    static std::vector<form_action> entries;
    return entries;
}

bool present(const form_action& entry, const std::map<str, str>& arguments) {
    str name(entry.name);
    return entry.test == form_test::any ? form_has_action(arguments, name) : form_has_value(arguments, name);
}

// "scheme://host[:port]..." as the host and port the browser sent it to,
// in lower case and without the scheme's default port.
str authority_of(const str& url) {
    int mark = url.find("://");
    if (mark < 0) return str();
    str scheme = url.left(mark).to_lower();
    str rest = url.substr(mark + 3);
    int end = rest.length();
    for (const char* stop : {"/", "?", "#"}) {
        int at = rest.find(str(stop));
        if (at >= 0 && at < end) end = at;
    }
    str authority = rest.left(end).to_lower();
    if (scheme == "http" && authority.right(3) == ":80") return authority.left(authority.length() - 3);
    if (scheme == "https" && authority.right(4) == ":443") return authority.left(authority.length() - 4);
    return authority;
}

str host_without_default_port(const str& host) {
    str h = host.to_lower();
    if (h.right(3) == ":80") return h.left(h.length() - 3);
    if (h.right(4) == ":443") return h.left(h.length() - 4);
    return h;
}

}  // namespace

bool register_form_action(const form_action& action) {
    if (!action.name || !*action.name) {
        note_refused_registration(str_format("form action: an action without a name (order %d)", action.order));
        return false;
    }
    std::vector<form_action>& entries = table();
    for (const form_action& entry : entries) {
        if (str(entry.name) == action.name) {
            note_refused_registration(str_format("form action: %S is registered twice", action.name));
            return false;
        }
        if (entry.order == action.order) {
            note_refused_registration(
                str_format("form action: %S has the order %d of %S", action.name, action.order, entry.name));
            return false;
        }
    }
    auto at = entries.begin();
    while (at != entries.end() && at->order < action.order) ++at;
    entries.insert(at, action);
    return true;
}

void clear_form_actions() { table().clear(); }

const form_action* find_form_action(const char* name) {
    for (const form_action& entry : table())
        if (str(entry.name) == name) return &entry;
    return nullptr;
}

const form_action* choose_form_action(const form_context& context) {
    for (const form_action& entry : table()) {
        if (!present(entry, context.arguments)) continue;
        // A guard that fails counts as an absent name: the walk goes on.
        if (entry.guard && !entry.guard(context)) {
            // A check the action makes itself ends the walk: nothing runs.
            if (entry.checked_inside) return nullptr;
            continue;
        }
        return &entry;
    }
    return nullptr;
}

const form_action* choose_navigation_action(const form_context& context) {
    // Choosing the domain to work in changes only what the session looks
    // at, so the domain list's plain link (a GET) may do it.
    static const char* const navigation[] = {"gotodomain"};
    for (const char* name : navigation) {
        const form_action* entry = find_form_action(name);
        if (entry && present(*entry, context.arguments) && (!entry->guard || entry->guard(context))) return entry;
    }
    return nullptr;
}

bool is_cross_site_request(const str& headers) {
    str host = host_without_default_port(get_header_value(headers, str("Host"), ':', str::lws));
    str origin = get_header_value(headers, str("Origin"), ':', str::lws);
    if (!origin.empty()) return origin == "null" || authority_of(origin) != host;
    str referer = get_header_value(headers, str("Referer"), ':', str::lws);
    return !referer.empty() && authority_of(referer) != host;
}

void note_form_saved(http_session& session) {
    if (session.get(str("form_error")).empty()) session.set(str("saved"), "true");
}

void note_form_error(http_session& session, const char* item) {
    session.erase(str("saved"));
    session.set(str("form_error"), item);
}

bool handle_form_action(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    // Without a session (or in the login dialogue) nothing runs; the file
    // server answers the page by its own rules.
    if (s && s->level >= level_administrator && s->level < level_login) {
        form_context context{c, r, *s, r.arguments, 0, 0, str(), false};
        context.domain = s->variables[str("domain")].to_int();
        context.account = s->variables[str("id")].to_int();
        context.page = r.page;
        bool may_run = r.may_change_state;
        if (may_run && is_cross_site_request(r.headers)) {
            str who = session_user_name(*s);
            log_line(log_webserver, level_warning, "Web form: refused a form from another site for %s", &who);
            may_run = false;
        }
        const form_action* entry = nullptr;
        if (may_run)
            entry = choose_form_action(context);
        else if (r.method == "GET" && !is_cross_site_request(r.headers))
            entry = choose_navigation_action(context);
        if (entry && entry->run) {
            // The messages of an earlier form go with the page they were
            // shown on.
            s->erase(str("saved"));
            s->erase(str("form_error"));
            entry->run(context);
        }
        if (context.answered) return true;
    }
    str page = r.page.empty() ? str("reg_index.htm") : r.page;
    // A page after an action is rendered afresh, never answered "304".
    serve_web_file(c, page, r.may_change_state ? str() : r.if_modified_since, 0, 0);
    return true;
}

str session_message(const http_session& session, const char* item, const char* english,
                    const std::vector<str>& values) {
    return fill_placeholders(shared_text(item, english, session.get(str("langsel"))), values);
}

void report_text(http_session& session, bool ok, const str& text) {
    session.erase(str(ok ? "action_error" : "action_result"));
    session.set(str(ok ? "action_result" : "action_error"), text);
}

void report_result(http_session& session, const char* item, const char* english, const std::vector<str>& values) {
    report_text(session, true, session_message(session, item, english, values));
}

void report_error(http_session& session, const char* item, const char* english, const std::vector<str>& values) {
    report_text(session, false, session_message(session, item, english, values));
}
