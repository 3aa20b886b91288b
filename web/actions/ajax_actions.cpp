#include "web/actions/ajax_actions.h"

#include "bus/bus.h"
#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "presence/csta_calls.h"
#include "presence/csta_frames.h"
#include "settings/settings_registry.h"
#include "web/actions/ajax_lookups.h"
#include "web/actions/pac_feed.h"
#include "web/actions/wac_feed.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"

ajax_responder_table ajax_responders{
    .verify_agents = ajax_verify_agents,
    .verify_extension = ajax_verify_extension,
    .verify_service_flag = ajax_verify_service_flag,
    .suggest_extensions = [](const ajax_call& c) { return ajax_suggest_extensions(c.get("extension"), c.domain); },
    .suggest_attendants = [](const ajax_call& c) { return ajax_suggest_attendants(c.get("autoattendant"), c.domain); },
    .suggest_conferences = [](const ajax_call& c) { return ajax_suggest_conferences(c.get("conference"), c.domain); },
    .suggest_service_flags =
        [](const ajax_call& c) { return ajax_suggest_service_flags(c.get("serviceflag"), c.domain); },
    .suggest_ivr_nodes = [](const ajax_call& c) { return ajax_suggest_ivr_nodes(c.get("ivr"), c.domain); },
    .suggest_speed_dials = [](const ajax_call& c) { return ajax_suggest_speed_dials(c.get("speed"), c.domain); },
    .suggest_address_book =
        [](const ajax_call& c) {
            return ajax_suggest_address_book(c.get("adrbook"), c.domain, c.session->get(str("id")));
        },
    .suggest_accounts = [](const ajax_call& c) { return ajax_suggest_accounts(c.get("accounts"), c.domain); },
    .acd_agents = [](const ajax_call& c) { return ajax_acd_agents(c.queue, c.domain); },
    .acd_calls =
        [](const ajax_call& c) { return ajax_acd_calls(c.queue, c.domain, c.get("c"), c.get("r"), c.get("w")); },
    .pac_users = [](const ajax_call& c) { return ajax_pac_users(c.account, c.domain, c.get("token")); },
    .pac_queues = [](const ajax_call& c) { return ajax_pac_queues(c.account, c.domain); },
    .pac_conferences = [](const ajax_call& c) { return ajax_pac_conferences(c.account, c.domain); },
    .pac_toggle_dnd = [](const ajax_call& c) { return ajax_pac_toggle_dnd(c.account); },
    .pac_calls = [](const ajax_call& c) { return ajax_pac_calls(c.account, c.domain, c.session_id); },
    .wac_calls = [](const ajax_call& c) { return ajax_wac_calls(c.account, c.domain, c.session_id, c.get("token")); },
    .wait_for_im = [](const ajax_call& c) { return ajax_wait_for_im(c.domain, c.account); },
    .get_user_id = [](const ajax_call& c) { return ajax_get_user_id(c.domain, c.get("user")); },
    .get_user_type = [](const ajax_call& c) { return ajax_get_user_type(c.domain, c.get("user")); },
    // Every domain's calls are for the system administrator only.
    .call_list =
        [](const ajax_call& c) {
            bool all = c.session->level == level_administrator && c.get("domain") != "true";
            return ajax_call_list(str(all ? "false" : "true"), c.domain, c.get("token"),
                                  c.session->get(str("langsel")));
        },
    .dialplan_test = [](const ajax_call& c) { return ajax_dialplan_test(c.domain, c.get("dialplan"), c.get("input")); },
    .send_instant_message = send_instant_message,
};

str ajax_call::get(const char* name) const {
    auto found = arguments.find(str(name));
    return found == arguments.end() ? str() : found->second;
}

std::map<str, str> ajax_arguments(const str& uri) {
    std::map<str, str> arguments;
    int query = uri.find("?");
    if (query < 0) return arguments;
    str rest = uri.substr(query).trim_left('?');
    int start = 0;
    while (start <= rest.length()) {
        int end = start;
        while (end < rest.length() && rest.at(end) != '&') end++;
        str item = rest.substr(start, end - start).trim_left('=');
        start = end + 1;
        int equals = item.find("=");
        str name = equals < 0 ? item : item.left(equals);
        if (name.empty()) continue;
        arguments[name] = equals < 0 ? str() : url_decode(item.substr(equals).trim_left('='));
    }
    return arguments;
}

namespace {

const str xml_type("text/xml");

void send_xml(http_connection& c, const str& body) { send_answer(c, 200, str("Ok"), xml_type, body); }

// An answer the page's script can show: the status, and the reason as XML.
void send_xml_error(http_connection& c, int code, const char* reason, const str& explanation) {
    str body = str("<?xml version=\"1.0\"?>\r\n<error><code>") + str(code, 0) + str("</code><explanation>") +
               xml_escape(explanation) + str("</explanation></error>\r\n");
    send_answer(c, code, str(reason), xml_type, body);
}

// A state change needs a POST that carries the session's own token, in
// the form, the query or the header, as for the form actions.
bool may_change_state(const http_request& r, const http_session& s) {
    if (r.method != "POST") return false;
    str token = s.get(str("token"));
    if (token.empty()) return false;
    auto argument = r.arguments.find("token");
    if (argument != r.arguments.end() && argument->second == token) return true;
    return get_header_value(r.headers, str("X-Tarvelo-Token"), ':', str::lws) == token;
}

// Runs the responder and answers its text; a missing one is answered as
// not implemented.
void answer_with(http_connection& c, ajax_responder responder, const ajax_call& call) {
    if (!responder) {
        send_xml_error(c, 501, "Not Implemented", str("This action is not available"));
        return;
    }
    send_xml(c, responder(call));
}

void answer_suggestion(http_connection& c, ajax_call& call) {
    struct suggestion {
        const char* argument;
        ajax_responder ajax_responder_table::*responder;
    };
    static const suggestion suggestions[] = {
        {"extension", &ajax_responder_table::suggest_extensions},
        {"autoattendant", &ajax_responder_table::suggest_attendants},
        {"conference", &ajax_responder_table::suggest_conferences},
        {"serviceflag", &ajax_responder_table::suggest_service_flags},
        {"ivr", &ajax_responder_table::suggest_ivr_nodes},
        {"speed", &ajax_responder_table::suggest_speed_dials},
        {"adrbook", &ajax_responder_table::suggest_address_book},
        {"accounts", &ajax_responder_table::suggest_accounts},
    };
    for (const suggestion& s : suggestions) {
        if (call.get(s.argument).empty()) continue;
        answer_with(c, ajax_responders.*s.responder, call);
        return;
    }
    // Nothing typed yet: nothing to suggest.
    send_xml(c, str());
}

// The console feeds run only while web_console_disabled is exactly "false".
bool console_feed_allowed(http_connection& c) {
    if (ctrl_read_registry(setting::web_console_disabled) == "false") return true;
    send_answer(c, 503, str("Service Unavailable"), xml_type,
                str("PBX is running in a problem finding mode. Please contact the PBX administrator for detials"));
    return false;
}

// A long poll: the responder may release ctrl_run_mutex, so the session
// is looked at again only through its id.
void answer_feed(http_connection& c, ajax_responder responder, const ajax_call& call) {
    if (call.account == 0) {
        send_xml(c, str());
        return;
    }
    answer_with(c, responder, call);
    if (responder && ajax_responders.clear_notification_content)
        ajax_responders.clear_notification_content(call.session_id);
}

// ---- whom a web client's CSTA request may act for ---------------------------

// Whether the session may act for the account: a user or console login only
// for its own, a domain administrator for the accounts of its domain, the
// system administrator for any.
bool may_act_for(const ajax_call& call, int account) {
    if (account <= 0) return false;
    if (call.session->level == level_administrator) return true;
    if (call.session->level == level_domain) return user_domain(account) == call.domain.to_int();
    return account == call.account;
}

// A device as the CSTA handlers read it: without a domain it stands for the
// default domain's.
int device_account(const str& device) {
    int at = device.find("@");
    bool has_domain = at >= 0 && at + 1 < device.length();
    return find_user_by_address(has_domain ? device : device + str("@localhost"), false);
}

// ClearCall: the call must have a leg of an account the session may act
// for, or, for a console, of an account its feed watches.
bool may_clear(const ajax_call& call, const str& call_id) {
    int leg = csta_leg_by_call_id(call_id);
    if (!leg) return true;  // the handler answers the unknown call itself
    str call_object = legs.get(leg, "ref");
    for (int other : legs.search("ref", call_object, db_table::no_limit, 0, false)) {
        int owner = legs.get_int(other, "ext");
        if (may_act_for(call, owner) || call.session->watched_accounts.count(owner)) return true;
    }
    return false;
}

bool csta_element_allowed(const ajax_call& call, const str& command, const str& request) {
    if (command == "MakeCall") return may_act_for(call, device_account(csta_child_text(request, "callingDevice")));
    if (command == "DirectedPickup")
        return may_act_for(call, device_account(csta_child_text(request, "requestingDevice")));
    return may_clear(call, csta_child_text(request, "callToBeCleared"));
}

// Every request element of the envelope that the command names (the only
// ones carried out) must act for an account the session may act for.
bool csta_request_allowed(const ajax_call& call, const str& command, const str& body) {
    xml_element root(body, xml_element::document);
    str children = root.body();
    while (!children.empty()) {
        xml_element child(xml_cut_element(children), xml_element::fragment);
        if (!strip_namespace_prefix(child.tag()).equals_nocase("Body")) continue;
        str requests = child.body();
        while (!requests.empty()) {
            xml_element request(xml_cut_element(requests), xml_element::fragment);
            if (!strip_namespace_prefix(request.tag()).equals_nocase(command)) continue;
            if (!csta_element_allowed(call, command, request.body())) return false;
        }
    }
    return true;
}

bool is_state_changing(const str& action, const ajax_call& call) {
    return action == "pacdnd" || action == "csta" || action == "sendim" ||
           (action == "load_template" && call.get("remove") == "true");
}

void run_action(http_connection& c, http_request& r, const str& action, ajax_call& call) {
    const ajax_responder_table& t = ajax_responders;
    if (action == "verify_agents") return answer_with(c, t.verify_agents, call);
    if (action == "verify_extension") return answer_with(c, t.verify_extension, call);
    if (action == "verify_service_flag") return answer_with(c, t.verify_service_flag, call);
    if (action == "search_suggest") return answer_suggestion(c, call);
    if (action == "acd_agents" || action == "acd_calls") {
        if (call.queue == 0) return send_xml_error(c, 404, "Not Found", str("No queue is selected"));
        answer_with(c, action == "acd_agents" ? t.acd_agents : t.acd_calls, call);
        // Watching a queue keeps the session alive.
        if (bound_session(c)) rearm_session_timer(c, call.session_id);
        return;
    }
    if (action == "pacusers") return answer_with(c, t.pac_users, call);
    if (action == "pacqueue") return answer_with(c, t.pac_queues, call);
    if (action == "pacconf") return answer_with(c, t.pac_conferences, call);
    if (action == "pacdnd") return answer_with(c, t.pac_toggle_dnd, call);
    if (action == "paccalls" || action == "waccalls") {
        if (!console_feed_allowed(c)) return;
        return answer_feed(c, action == "paccalls" ? t.pac_calls : t.wac_calls, call);
    }
    if (action == "csta") {
        str command = call.get("cmd");
        if (!(command == "MakeCall" || command == "ClearCall" || command == "DirectedPickup") || r.body.empty())
            return send_xml_error(c, 400, "Bad Request", str("Unknown CSTA command"));
        if (!csta_request_allowed(call, command, r.body))
            return send_xml_error(c, 403, "Forbidden", str("This phone or call is not yours"));
        int status = 501;
        str reason("Not Implemented"), answer;
        // A user's session may not reach the rest of the SOAP API (the
        // table store, accounts, domains) through this entry.
        if (web_routes.handle_csta_request) {
            status = 200, reason = str("OK");
            web_routes.handle_csta_request(*call.session, r.body, status, reason, answer, command);
        }
        send_answer(c, status, reason, str("application/xml"), answer);
        return;
    }
    if (action == "sendim") {
        int account = find_user(call.domain.to_int(), call.get("im_dest"), false, false);
        if (account == 0) return send_xml_error(c, 404, "Not Found", str("No such account"));
        if (!t.send_instant_message)
            return send_xml_error(c, 501, "Not Implemented", str("This action is not available"));
        // A user's session speaks for its own account; an administrator's
        // "id" names the account being edited, not the sender.
        int sender = call.session->level >= level_user ? call.account : 0;
        t.send_instant_message(sender, account, call.get("im_msg"));
        send_xml(c, str());
        return;
    }
    if (action == "wait_for_im") {
        if (call.account == 0) return send_xml(c, str());
        return answer_with(c, t.wait_for_im, call);
    }
    if (action == "get_user_id") return answer_with(c, t.get_user_id, call);
    if (action == "get_user_type") return answer_with(c, t.get_user_type, call);
    if (action == "call_list") return answer_with(c, t.call_list, call);
    if (action == "dialplan_test") return answer_with(c, t.dialplan_test, call);
    if (action == "load_template") return answer_with(c, t.load_template, call);
    if (action == "load_translation") return answer_with(c, t.load_translation, call);
    send_xml_error(c, 400, "Bad Request", str("Unknown action"));
}

}  // namespace

bool handle_ajax_request(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    if (s->level < level_administrator || s->level >= level_login) {
        send_xml_error(c, 403, "Forbidden", str("Please log in"));
        return true;
    }
    ajax_call call;
    call.session = s;
    call.session_id = c.session_id;
    call.arguments = ajax_arguments(r.uri);
    call.body = r.body;
    call.domain = s->get(str("domain"));
    call.account = s->get(str("id")).to_int();
    call.queue = s->get(str("queue")).to_int();
    str action = call.get("action");
    if (is_state_changing(action, call) && !may_change_state(r, *s)) {
        send_xml_error(c, 403, "Forbidden", str("This action needs a POST with the session's token"));
        return true;
    }
    run_action(c, r, action, call);
    return true;
}

// ---- the checks of names ---------------------------------------------------

str ajax_result_set(const str& items) {
    return str("<?xml version=\"1.0\"?>\r\n<ResultSet>") + items + str("</ResultSet>\r\n");
}

str ajax_params_answer(int code, const str& explanation, const str* name) {
    str body = str("<?xml version=\"1.0\"?>\r\n<params><code>") + str(code, 0) + str("</code><explanation>") +
               xml_escape(explanation) + str("</explanation>");
    if (name) body += str("<extension>") + xml_escape(*name) + str("</extension>");
    return body + str("</params>\r\n");
}

namespace {

int find_in_domain(const ajax_call& call, const str& name) {
    return find_user(call.domain.to_int(), name.trim(str::lws), false, false);
}

}  // namespace

str ajax_verify_agents(const ajax_call& call) {
    str list = call.get("accounts");
    for (int i = 0;; i++) {
        str name = list.word(i, str::space).trim(str::lws);
        if (name.empty()) break;
        if (find_in_domain(call, name) == 0) return ajax_params_answer(404, c_not_found, &name);
    }
    return ajax_params_answer(200, c_ok, nullptr);
}

str ajax_verify_extension(const ajax_call& call) {
    return find_in_domain(call, call.get("extension")) ? ajax_params_answer(200, c_already_exists, nullptr)
                                                       : ajax_params_answer(404, c_not_found, nullptr);
}

str ajax_verify_service_flag(const ajax_call& call) {
    int account = find_in_domain(call, call.get("service_flag"));
    return account && users.cell_is(account, "type", "srvflags") ? ajax_params_answer(200, c_ok, nullptr)
                                                                 : ajax_params_answer(404, c_not_found, nullptr);
}
