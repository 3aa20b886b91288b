#include "web/actions/form_actions.h"

#include <vector>

#include "core/log.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "web/actions/form_guards.h"
#include "web/actions/maintenance_actions.h"
#include "web/actions/message_actions.h"
#include "web/server/file_server.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"

str form_context::argument(const char* name) const {
    auto found = arguments.find(str(name));
    return found == arguments.end() ? str() : found->second;
}

bool guard_admin(const form_context& c) { return may_run_admin_action(&c.session); }

bool guard_admin_or_domain(const form_context& c) {
    return c.session.level == level_administrator || c.session.level == level_domain;
}

bool guard_manage_accounts(const form_context& c) { return may_manage_accounts(&c.session); }

bool guard_manage_trunks(const form_context& c) { return may_manage_trunks(&c.session); }

bool guard_manage_dial_plans(const form_context& c) { return may_manage_dial_plans(&c.session); }

namespace {

constexpr form_test any = form_test::any;
constexpr form_test exact = form_test::exact;

// The table in the order tested: where a form carries several names, the
// first whose guard holds runs; a guard marked true is the action's own
// check, whose refusal ends the walk. An action whose guard is null checks the
// rows it touches itself (they must be of the session's domain, or the
// session's own for users).
std::vector<form_action> make_table() {
    return {
        {"save", any, guard_admin, nullptr, false},
        {"adddomain", any, guard_admin, nullptr, false},
        {"savetar", any, guard_admin, nullptr, false},
        {"savepnp", any, guard_admin, nullptr, false},
        {"importcert", any, guard_admin, nullptr, false},
        {"savemoh", any, guard_admin, nullptr, false},
        {"newmoh", any, guard_admin, nullptr, false},
        {"editmoh", exact, guard_admin, nullptr, false},
        {"saveaudio", any, guard_admin, nullptr, false},
        {"restart", any, guard_admin, nullptr, false},
        {"shutdown", any, guard_admin, nullptr, false},
        {"pbxstop", any, guard_admin, nullptr, false},
        {"pbxrestart", any, guard_admin, nullptr, false},
        {"upgradepbx", any, guard_admin, nullptr, false},
        {"restartsysservice", any, guard_admin, nullptr, false},
        {"swupdate", any, guard_admin, nullptr, false},
        {"restore", any, guard_admin, nullptr, false},
        {"upload", any, guard_admin, nullptr, false},
        {"dump", any, guard_admin, run_dump, false},
        {"quickdump", any, guard_admin, run_quickdump, false},
        {"templates", any, guard_admin_or_domain, nullptr, true},
        {"translation", any, guard_admin, nullptr, true},
        {"editdomainname", any, guard_admin, nullptr, false},
        {"getconfig", any, guard_admin, nullptr, false},
        {"adddialplan", any, guard_manage_dial_plans, nullptr, false},
        {"addtrunk", any, guard_manage_trunks, nullptr, false},
        {"setrates", any, guard_manage_trunks, nullptr, false},
        {"addbutton", any, nullptr, nullptr, false},
        {"addconf", any, nullptr, nullptr, false},
        {"searchadrbook", any, nullptr, nullptr, false},
        {"addadrbook", any, nullptr, nullptr, false},
        {"loadadrbook", any, nullptr, nullptr, false},
        {"deletetrunk", any, guard_manage_trunks, nullptr, false},
        {"deletewav", any, nullptr, nullptr, false},
        {"clear_wavcache", any, guard_admin, nullptr, false},
        {"clear_callport", any, guard_admin, nullptr, false},
        {"start_pcap", any, guard_admin, nullptr, false},
        {"stop_pcap", any, guard_admin, nullptr, false},
        {"write_file", any, guard_admin, nullptr, true},
        {"deletepic", any, nullptr, nullptr, false},
        {"deletecert", any, guard_admin, nullptr, false},
        {"editaccount", any, nullptr, nullptr, false},
        {"bulkupdate", exact, guard_manage_accounts, nullptr, false},
        {"editfiles", any, nullptr, nullptr, false},
        {"addacc", any, guard_manage_accounts, nullptr, true},
        {"editdomain", any, guard_admin_or_domain, nullptr, false},
        // A trunk or dial plan is saved by those who manage them.
        {"savedial", any, guard_manage_dial_plans, nullptr, false},
        {"savetrunk", any, guard_manage_trunks, nullptr, false},
        {"savebutton", any, nullptr, nullptr, false},
        {"editbutton", any, nullptr, nullptr, false},
        // A registration added by hand is the administrators' business.
        {"addreg", any, guard_admin_or_domain, run_addreg, false},
        {"sendim", any, nullptr, nullptr, false},
        {"clearlog", exact, guard_admin, run_clearlog, false},
        {"clearreg", exact, nullptr, nullptr, false},
        {"welcome", exact, nullptr, nullptr, false},
        {"testemail", exact, guard_admin, nullptr, false},
        {"checksync", exact, nullptr, nullptr, false},
        {"trunkdel", exact, guard_manage_trunks, nullptr, true},
        {"trunkreg", exact, guard_manage_trunks, nullptr, true},
        {"adrbookdel", exact, nullptr, nullptr, false},
        {"domaindel", exact, guard_admin, nullptr, false},
        {"gotodomain", exact, guard_admin, nullptr, false},
        {"domainedit", exact, guard_admin, nullptr, false},
        {"dialplanedit", exact, guard_manage_dial_plans, nullptr, false},
        {"dialplandel", exact, guard_manage_dial_plans, nullptr, false},
        {"dialentrydel", exact, guard_manage_dial_plans, nullptr, false},
        {"bd", exact, nullptr, nullptr, false},
        {"send_cdr", exact, nullptr, nullptr, false},
        {"sq", exact, nullptr, nullptr, false},
        {"addaccess", exact, guard_admin, nullptr, false},
        {"da", exact, guard_admin, nullptr, false},
        {"bc", exact, nullptr, nullptr, false},
        {"msgdel", exact, nullptr, nullptr, false},
        {"pagedel", exact, nullptr, run_pagedel, false},
        {"delete_conf", exact, nullptr, nullptr, false},
        {"sched_conf", exact, nullptr, nullptr, false},
        {"load_conf", exact, nullptr, nullptr, false},
        {"delete_call", exact, nullptr, nullptr, false},
        {"delete_selected", any, guard_manage_accounts, nullptr, false},
        {"reboot_selected", any, guard_manage_accounts, nullptr, false},
        {"disable_selected", any, guard_manage_accounts, nullptr, false},
        {"enable_selected", any, guard_manage_accounts, nullptr, false},
        {"delete_trunks", any, guard_manage_trunks, nullptr, false},
        {"disable_trunks", any, guard_manage_trunks, nullptr, false},
        {"enable_trunks", any, guard_manage_trunks, nullptr, false},
        {"delete_address", any, nullptr, nullptr, false},
        {"white_list", any, nullptr, nullptr, false},
        {"black_list", any, nullptr, nullptr, false},
        {"clear_reg", any, guard_manage_accounts, nullptr, false},
        {"remove_cellphone", any, guard_manage_accounts, nullptr, false},
        {"remove_email", any, guard_manage_accounts, nullptr, false},
        {"remove_mac", any, guard_manage_accounts, nullptr, false},
        {"delete_voicemail", any, nullptr, nullptr, false},
        {"delete_recording", any, guard_manage_accounts, nullptr, false},
        {"delete_outbound", any, guard_manage_accounts, nullptr, false},
        {"reset_outbound", any, guard_manage_accounts, nullptr, false},
        {"delete_dialplan", any, guard_manage_accounts, nullptr, false},
        {"delete_domain", any, guard_admin, nullptr, false},
        {"deletemoh", any, guard_admin, nullptr, false},
        {"deleteaudio", any, guard_admin, nullptr, false},
        {"acc_action", exact, guard_manage_accounts, nullptr, false},
        {"addob", any, guard_manage_accounts, nullptr, true},
    };
}

std::vector<form_action>& table() {
    static std::vector<form_action> entries = make_table();
    return entries;
}

form_action* find_entry(const char* name) {
    for (form_action& entry : table())
        if (str(entry.name) == name) return &entry;
    return nullptr;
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

bool set_form_action(const char* name, form_action_run run, form_guard guard) {
    form_action* entry = find_entry(name);
    if (!entry) return false;
    entry->run = run;
    if (guard) entry->guard = guard;
    return true;
}

void add_form_action(const form_action& entry, const char* before) {
    std::vector<form_action>& entries = table();
    if (form_action* same = find_entry(entry.name)) {
        *same = entry;
        return;
    }
    auto at = entries.end();
    for (auto it = entries.begin(); before && it != entries.end(); ++it)
        if (str(it->name) == before) {
            at = it;
            break;
        }
    entries.insert(at, entry);
}

const form_action* find_form_action(const char* name) { return find_entry(name); }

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

bool is_cross_site_request(const str& headers) {
    str host = host_without_default_port(get_header_value(headers, str("Host"), ':', str::lws));
    str origin = get_header_value(headers, str("Origin"), ':', str::lws);
    if (!origin.empty()) return origin == "null" || authority_of(origin) != host;
    str referer = get_header_value(headers, str("Referer"), ':', str::lws);
    return !referer.empty() && authority_of(referer) != host;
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
        const form_action* entry = may_run ? choose_form_action(context) : nullptr;
        if (entry && entry->run) entry->run(context);
        if (context.answered) return true;
    }
    str page = r.page.empty() ? str("reg_index.htm") : r.page;
    // A page after an action is rendered afresh, never answered "304".
    serve_web_file(c, page, r.may_change_state ? str() : r.if_modified_since, 0, 0);
    return true;
}
