#include "web/actions/wac_feed.h"

#include "apps/groups/acd_cobj.h"
#include "apps/groups/agent_state.h"
#include "core/html_text.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "presence/notification_sessions.h"
#include "sip/name_addr.h"
#include "web/actions/ajax_actions.h"
#include "web/actions/pac_feed.h"
#include "web/pages/active_calls.h"
#include "web/server/web_sessions.h"

namespace {

str number(int n) { return str(n, 0); }

str element(const char* name, const str& value) {
    str tag(name);
    return str("<") + tag + str(">") + value + str("</") + tag + str(">");
}

http_session* session_of(const str& id) {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
}

int alias_user(const str& domain, const str& name) {
    if (name.empty()) return 0;
    int row = user_alias.find("domain", domain, "name", name);
    return row > 0 ? user_alias.get_int(row, "user") : 0;
}

// The console's own account, its watched extensions and the park orbits
// it names, whose parked calls the partial answers carry.
std::set<int> watch_set(int account, const str& domain) {
    std::set<int> out{account};
    watched_account_map map;
    collect_watched_accounts(domain.to_int(), account, map, str("pacusers"));
    for (const auto& [name, user] : map)
        if (user) out.insert(user);
    for (const watched_name& w : watched_names(account, domain.to_int()))
        if (w.account && users.cell_is(w.account, "type", "orbits")) out.insert(w.account);
    return out;
}

constexpr int console_token_length = 20;

}  // namespace

str console_token(const str& session_id) {
    http_session* s = session_of(session_id);
    if (!s) return str();
    str token = s->get(str("console_token"));
    if (token.empty()) {
        token = random_string(console_token_length);
        s->set(str("console_token"), token);
    }
    return token;
}

str ajax_full_call_update(int account, const str& domain, const str& token) {
    str out("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType>");
    if (!token.empty()) out += element("responseToken", xml_escape(token));
    if (account != 0) {
        out += me_xml(domain, account);
        watched_account_map watched;
        collect_watched_accounts(domain.to_int(), account, watched, str("pacusers"));
        out += calls_xml(domain, watched);
        out += extensions_xml(domain, watched, true);
        out += conferences_xml(domain, account);
        out += queues_xml(domain, account);
        out += park_orbits_xml(domain, account);
    }
    return out + str("</resultSet>\r\n");
}

str me_xml(const str& domain, int account) {
    int row = users.get_int(account, "id");
    str name = user_name(account);
    str out("<me>");
    out += element("account", xml_escape(name));
    out += element("firstName", xml_escape(html_escape(extensions.get(row, "first_name"))));
    out += element("lastName", xml_escape(html_escape(extensions.get(row, "display_name"))));
    out += element("doNotDisturb", xml_escape(extensions.get(row, "dnd")));
    out += element("voicemail", xml_escape(extensions.get(row, "vm_indicator")));
    out += element("credit", xml_escape(users.get(account, "credit")));
    out += element("registered", str(registrations_of_user(account, str()).empty() ? "false" : "true"));
    out += forwarding_element(row);
    out += acd_queues_xml(domain, name);
    return out + str("</me>");
}

str calls_xml(const str& domain, const watched_account_map& watched) {
    str out;
    for (int c : cobjs.search("domain", domain, db_table::no_limit, 0, false)) {
        str from = party_name(cobjs.get(c, "from"));
        str to = party_name(cobjs.get(c, "to"));
        str type = cobjs.get(c, "type");
        int from_user = alias_user(domain, from);
        int to_user = type == "acd" || type == "hunt" ? cobjs.get_int(c, "ia") : alias_user(domain, to);
        for (int leg : legs.search("ref", number(c), db_table::no_limit, 0, false))
            out += leg_xml(c, leg, from_user, to_user, from, to, watched, str());
    }
    return out.empty() ? out : str("<Calls>") + out + str("</Calls>");
}

str conferences_xml(const str& domain, int account) {
    str out;
    int domain_id = domain.to_int();
    for (const watched_name& w : watched_names(account, domain_id)) {
        if (!w.account || !users.cell_is(w.account, "type", "conferences")) continue;
        int row = users.get_int(w.account, "id");
        out += str("<conference>") + element("account", xml_escape(w.name)) +
               element("displayName", xml_escape(conferences.get(row, "name"))) +
               element("type", xml_escape(conferences.get(row, "type")));
        out += conference_participants_xml(domain_id, w.account);
        out += str("</conference>");
    }
    return out.empty() ? out : str("<conferences>") + out + str("</conferences>");
}

str conference_participants_xml(int domain, int room) {
    str out;
    for (int c : cobjs.search("domain", number(domain), "type", str("conference"), db_table::no_limit, 0, false)) {
        name_addr to(cobjs.get(c, "to"));
        if (find_user(domain, number_to_display(domain, to.uri.get_user()), false, false) != room) continue;
        if (out.empty()) out += str("<list>");
        for (int leg : legs.search("ref", number(c), db_table::no_limit, 0, false)) {
            name_addr from(legs.get(leg, "from"));
            out += element("participant", xml_escape(number_to_display(domain, from.uri.get_user()) + str("@") +
                                                     from.uri.get_host().to_lower()));
        }
    }
    if (!out.empty()) out += str("</list>");
    return out;
}

str queues_xml(const str& domain, int account) {
    str out;
    int domain_id = domain.to_int();
    for (const watched_name& w : watched_names(account, domain_id)) {
        if (!w.account || !users.cell_is(w.account, "type", "acds")) continue;
        int row = users.get_int(w.account, "id");
        out += str("<queue>") + element("account", xml_escape(w.name));
        waiting_calls_xml(w.account, out);
        str agents = acds.get(row, "agents"), collected;
        for (int i = 0;; i++) {
            str agent = agents.word(i, str::space).trim(str(" \t\r\n"));
            if (agent.empty()) break;
            collected += str("<agent>") + element("account", xml_escape(agent)) +
                         element("status", acd_agent_state_in_domain(row, agent, domain_id)) + str("</agent>");
        }
        if (!collected.empty()) out += element("agents", collected);
        out += str("</queue>");
    }
    return out.empty() ? out : str("<queues>") + out + str("</queues>");
}

void waiting_calls_xml(int group, str& out) {
    std::set<str> callers = acd_waiting_callers(group);
    if (callers.empty()) return;
    out += str("<waitingCalls>");
    for (const str& c : callers) out += element("call", xml_escape(c));
    out += str("</waitingCalls>");
}

str park_orbits_xml(const str& domain, int account) {
    str out;
    for (const watched_name& w : watched_names(account, domain.to_int())) {
        if (!w.account || !users.cell_is(w.account, "type", "orbits")) continue;
        out += str("<orbit>") + element("account", xml_escape(w.name)) + orbit_status_xml(domain, w.account) +
               str("</orbit>");
    }
    return out.empty() ? out : str("<parkOrbits>") + out + str("</parkOrbits>");
}

str orbit_status_xml(const str& domain, int orbit) {
    for (int c : cobjs.search("domain", domain, "type", str("orbit"), db_table::no_limit, 0, false))
        if (cobjs.get_int(c, "iu") == orbit) return str("<status>oncall</status><call>") + number(c) + str("</call>");
    return str("<status>available</status><call />");
}

str ajax_partial_call_update(const str& session_id) {
    str out("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType>");
    out += element("responseToken", xml_escape(console_token(session_id)));
    http_session* s = session_of(session_id);
    if (s) {
        const notification_content& n = s->notifications;
        if (n.pending) {
            if (!n.calls.empty()) out += element("Calls", n.calls);
            if (!n.extensions.empty()) out += element("Extensions", n.extensions);
            out += n.orbit;
        }
        s->poll_time = rtimestamp::current();
    }
    return out + str("</resultSet>\r\n");
}

str ajax_pac_calls(int account, const str& domain, const str& session_id) {
    http_session* s = session_of(session_id);
    if (s && s->watched_accounts.empty()) s->watched_accounts = watch_set(account, domain);
    str token = console_token(session_id);
    wait_for_state_change(long_poll_limit_ms, domain.to_int(), number(account), session_id);
    // The lock was released meanwhile: the session is looked up again.
    if (session_of(session_id)) session_of(session_id)->poll_time = rtimestamp::current();
    return ajax_pac_users(account, domain, token);
}

str ajax_wac_calls(int account, const str& domain, const str& session_id, const str& token) {
    http_session* s = session_of(session_id);
    if (!s) return str();
    if (token == "start") {
        s->watched_accounts = watch_set(account, domain);
        str answer = ajax_full_call_update(account, domain, console_token(session_id));
        s = session_of(session_id);
        s->poll_time = s->full_answer_time = rtimestamp::current();
        return answer;
    }
    wait_for_state_change(long_poll_limit_ms, domain.to_int(), number(account), session_id);
    return ajax_partial_call_update(session_id);
}

str ajax_call_list(const str& domain_only, const str& domain, const str& token, const str& language) {
    str current = wait_for_call_state_change(long_poll_limit_ms, token);
    return ajax_result_set(element("Token", xml_escape(current)) +
                           active_calls_xml(domain_only == "true", domain.to_int(), language));
}
