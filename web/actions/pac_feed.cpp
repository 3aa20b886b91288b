#include "web/actions/pac_feed.h"

#include <set>

#include "apps/groups/acd_cobj.h"
#include "apps/groups/agent_state.h"
#include "core/html_text.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "web/actions/ajax_actions.h"
#include "web/actions/leg_content.h"

namespace {

const str blanks(" \t\r\n");

str number(int n) { return str(n, 0); }

str element(const char* name, const str& value) {
    str tag(name);
    return str("<") + tag + str(">") + value + str("</") + tag + str(">");
}

std::vector<str> words_of(const str& list) {
    std::vector<str> out;
    for (int i = 0;; i++) {
        str w = list.word(i, str::space);
        if (w.empty()) return out;
        out.push_back(w.trim(blanks));
    }
}

// <Me> or <Ex> of the account: own (with the substitutes of <Me>) or
// watched.
str account_element(const char* tag, int account, const str& name, const str& domain, bool own) {
    int row = users.get_int(account, "id");
    str vm = extensions.get(row, "vm_indicator");
    str credit = users.get(account, "credit");
    if (own && vm.empty()) vm = str("0/0");
    if (own && credit.empty()) credit = str("0");
    str out = str("<") + str(tag) + str(">");
    out += element("Account", xml_escape(name));
    out += element("F", xml_escape(html_escape(extensions.get(row, "first_name"))));
    out += element("D", xml_escape(html_escape(extensions.get(row, "display_name"))));
    out += element("DND", xml_escape(extensions.get(row, "dnd")));
    out += element("VM", xml_escape(vm));
    out += element("Credit", xml_escape(credit));
    out += element("R", str(registrations_of_user(account, str()).empty() ? "0" : "1"));
    out += str("<ParkOrbit>0</ParkOrbit>");
    out += forwarding_element(row);
    out += pac_calls_element(domain, name);
    out += pac_acd_states_element(domain, name);
    return out + str("</") + str(tag) + str(">");
}

str call_element(const str& to, const str& type, const str& state, const str& id, const str& start, const str& trunk,
                 bool display) {
    return str("<Call>") + element("To", xml_escape(to)) + element("Type", xml_escape(type)) +
           element("State", xml_escape(state)) + element("Id", xml_escape(id)) + element("Start", xml_escape(start)) +
           element("Trunk", xml_escape(trunk)) + element("Display", str(display ? "yes" : "no")) + str("</Call>");
}

// The queue or hunt call of a group: seen by the caller, the group or the
// agent (member) handling it.
str group_call_item(int call_object, const str& name, bool display, bool acd) {
    str state = cobjs.get(call_object, str(acd ? "is" : "state"));
    if (state.empty() || state == "idle") return str();
    str caller = party_name(cobjs.get(call_object, "from"));
    str target = party_name(cobjs.get(call_object, "to"));
    int agent_user = cobjs.get_int(call_object, "ia");
    str agent = agent_user ? user_name(agent_user) : str();
    if (name != caller && name != target && name != agent) return str();
    str to = target;
    if (name == target || name == agent)
        to = caller;
    else if (acd && state == "connected")
        to = target + str("(") + agent + str(")");
    int leg = cobjs.get_int(call_object, "leg");
    return call_element(to, str(acd ? "acd" : "hunt"), legs.get(leg, "state"), legs.get(leg, "cid"),
                        cobjs.get(call_object, "ss"), legs.get(leg, "trunk"), display);
}

}  // namespace

std::vector<watched_name> watched_names(int account, int domain) {
    std::vector<watched_name> out;
    if (account == 0) return out;
    for (const str& name : words_of(get_extension_setting(account, "pacusers")))
        out.push_back(watched_name{name, find_user(domain, name, false, false)});
    return out;
}

str ajax_pac_users(int account, const str& domain, const str& token) {
    str items;
    if (account != 0) {
        items += account_element("Me", account, user_name(account), domain, true);
        watched_account_map watched;
        collect_watched_accounts(domain.to_int(), account, watched, str("pacusers"));
        for (const auto& [name, user] : watched)
            if (users.cell_is(user, "type", "extensions")) items += account_element("Ex", user, name, domain, false);
    }
    if (!token.empty()) items += element("Token", xml_escape(token));
    return ajax_result_set(items);
}

str ajax_pac_toggle_dnd(int account) {
    if (account != 0 && is_extension(account)) {
        bool on = get_extension_setting(account, "dnd") == "true";
        set_extension_value(account, str("dnd"), str(on ? "false" : "true"));
    }
    return ajax_result_set(str());
}

str pac_calls_element(const str& domain, const str& name) {
    bool display = ctrl_read_registry(setting::pac_call_info) == "true";
    int domain_id = domain.to_int();
    str out;
    for (int c : cobjs.search("domain", domain, db_table::no_limit, 0, false)) {
        str type = cobjs.get(c, "type");
        if (type == "acd")
            out += pac_acd_call_item(c, domain_id, name, display);
        else if (type == "hunt")
            out += pac_hunt_call_item(c, domain_id, name, display);
        else
            out += pac_call_item(type, c, domain_id, name, display);
    }
    return out.empty() ? out : str("<Calls>") + out + str("</Calls>");
}

str pac_acd_call_item(int call_object, int, const str& name, bool display) {
    return group_call_item(call_object, name, display, true);
}

str pac_hunt_call_item(int call_object, int, const str& name, bool display) {
    return group_call_item(call_object, name, display, false);
}

str pac_call_item(const str& type, int call_object, int domain, const str& name, bool display) {
    str state = cobjs.get(call_object, "state");
    if (state.empty() || state == "idle") return str();
    int account = find_user(domain, name, false, false);
    if (account == 0) return str();
    for (int leg : legs.search("ref", number(call_object), db_table::no_limit, 0, false)) {
        if (legs.get_int(leg, "ext") != account) continue;
        str id = legs.get(leg, "cid");
        if (id.empty()) return str();
        bool inbound = legs.cell_is(leg, "inbound", "true");
        str to = party_name(cobjs.get(call_object, str(inbound ? "to" : "from")));
        int main_leg = cobjs.get_int(call_object, "leg");
        return call_element(to, type, legs.get(leg, "state"), id, cobjs.get(call_object, "ss"),
                            legs.get(main_leg, "trunk"), display);
    }
    return str();
}

str pac_acd_states_element(const str& domain, const str& name) {
    str out;
    int domain_id = domain.to_int();
    for (int group : users.search("domain", domain, "type", str("acds"), db_table::no_limit, 0, false)) {
        int row = users.get_int(group, "id");
        for (const str& agent : words_of(acds.get(row, "agents"))) {
            if (agent != name) continue;
            out += str("<ACD>") + element("Q", xml_escape(user_name(group))) +
                   element("S", acd_agent_state_in_domain(row, name, domain_id)) + str("</ACD>");
            break;
        }
    }
    return out.empty() ? out : str("<AS>") + out + str("</AS>");
}

str ajax_pac_queues(int account, const str& domain) {
    str items;
    int domain_id = domain.to_int();
    for (const watched_name& w : watched_names(account, domain_id)) {
        if (!w.account || !users.cell_is(w.account, "type", "acds")) continue;
        int row = users.get_int(w.account, "id");
        items += str("<Acd>") + element("N", xml_escape(w.name));
        pac_waiting_callers(w.account, items);
        for (const str& agent : words_of(acds.get(row, "agents")))
            items += str("<Agent>") + element("A", xml_escape(agent)) +
                     element("S", acd_agent_state_in_domain(row, agent, domain_id)) + str("</Agent>");
        items += str("</Acd>");
    }
    return ajax_result_set(items);
}

void pac_waiting_callers(int group, str& out) {
    std::set<str> callers = acd_waiting_callers(group);
    if (callers.empty()) return;
    out += str("<Waiting>");
    for (const str& c : callers) out += element("C", xml_escape(c));
    out += str("</Waiting>");
}

str ajax_pac_conferences(int account, const str& domain) {
    str items;
    int domain_id = domain.to_int();
    for (const watched_name& w : watched_names(account, domain_id)) {
        if (!w.account || !users.cell_is(w.account, "type", "conferences")) continue;
        int row = users.get_int(w.account, "id");
        items += str("<Conf>") + element("N", xml_escape(w.name)) +
                 element("D", xml_escape(conferences.get(row, "name"))) +
                 element("T", xml_escape(conferences.get(row, "type")));
        items += pac_conference_participants(domain_id, w.account);
        items += str("</Conf>");
    }
    return ajax_result_set(items);
}

str pac_conference_participants(int domain, int room) {
    str out;
    bool any = false;
    for (int c : cobjs.search("domain", number(domain), "type", str("conference"), db_table::no_limit, 0, false)) {
        name_addr to(cobjs.get(c, "to"));
        if (find_user(domain, number_to_display(domain, to.uri.get_user()), false, false) != room) continue;
        if (!any) out += str("<List>");
        any = true;
        for (int leg : legs.search("ref", number(c), db_table::no_limit, 0, false)) {
            name_addr from(legs.get(leg, "from"));
            out += element("P", xml_escape(number_to_display(domain, from.uri.get_user()) + str("@") +
                                           from.uri.get_host().to_lower()));
        }
    }
    if (any) out += str("</List>");
    return out;
}
