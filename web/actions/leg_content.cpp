#include "web/actions/leg_content.h"

#include "core/dial_patterns.h"
#include "core/html_text.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "registrar/subscription_rights.h"

namespace {

const str blanks(" \t\r\n");

str number(int n) { return str(n, 0); }

str element(const char* name, const str& value) {
    str tag(name);
    return str("<") + tag + str(">") + value + str("</") + tag + str(">");
}

// The user of the alias of that name in the domain; 0 when none.
int alias_user(const str& domain, const str& name) {
    if (name.empty()) return 0;
    int row = user_alias.find("domain", domain, "name", name);
    return row > 0 ? user_alias.get_int(row, "user") : 0;
}

// The name of the account of a user-id column; empty for 0.
str name_of(const str& column) {
    int account = column.to_int();
    return account ? user_name(account) : str();
}

}  // namespace

str party_name(const str& uri_column) {
    int at = uri_column.find("@");
    str before = at < 0 ? uri_column : uri_column.left(at);
    return before.field(1, ':');
}

void collect_watched_accounts(int domain, int watcher, watched_account_map& map, const str& column) {
    str list = get_extension_setting(watcher, column);
    std::vector<str> patterns;
    for (int i = 0;; i++) {
        str w = list.word(i, str::space);
        if (w.empty()) break;
        patterns.push_back(w);
    }
    if (patterns.empty()) return;
    for (int account : users.search("domain", number(domain), db_table::no_limit, 0, false)) {
        if (account == watcher || !users.cell_is(account, "type", "extensions")) continue;
        str name = user_name(account);
        bool matched = false;
        for (const str& p : patterns)
            if ((matched = match_dial_pattern(name, p))) break;
        if (matched && dialog_subscribe_allowed(account, watcher)) map[name] = account;
    }
}

str forwarding_element(int extension_row) {
    static const char* const columns[][2] = {
        {"cfa", "all"}, {"cfr", "redirect"}, {"cfb", "busy"}, {"cfn", "unanswered"}, {"cfd", "unregistered"}};
    str out;
    for (const auto& c : columns) {
        str value = extensions.get(extension_row, str(c[0]));
        if (!value.empty()) out += element(c[1], value);
    }
    return out.empty() ? out : str("<forward>") + out + str("</forward>");
}

str make_leg_content(int account, int call_object, int leg, bool inbound, const str& state) {
    str name = user_name(account);
    str domain = number(user_domain(account));
    str from = inbound ? name : party_name(cobjs.get(call_object, "from"));
    str to = inbound ? party_name(cobjs.get(call_object, "to")) : name;
    watched_account_map one{{name, account}};
    return leg_xml(call_object, leg, alias_user(domain, from), alias_user(domain, to), from, to, one, state);
}

str leg_xml(int call_object, int leg, int from_user, int to_user, const str& from_name, const str& to_name,
            const watched_account_map& watched, const str& state) {
    bool concerned = false;
    for (const auto& [name, user] : watched)
        if (user != 0 && (user == from_user || user == to_user)) {
            concerned = true;
            break;
        }
    if (!concerned) return str();
    str out("<Leg>");
    out += element("id", xml_escape(legs.get(leg, "cid")));
    out += element("type", xml_escape(cobjs.get(call_object, "type")));
    out += element("agent", xml_escape(name_of(cobjs.get(call_object, "ia"))));
    out += element("owner", xml_escape(name_of(legs.get(leg, "ext"))));
    out += element("to", xml_escape(to_name));
    out += element("from", xml_escape(from_name));
    out += element("state", xml_escape(state.empty() ? legs.get(leg, "state") : state));
    out += element("start", xml_escape(cobjs.get(call_object, "ss")));
    out += element("trunk", xml_escape(legs.get(leg, "trunk")));
    out += str("<display>yes</display></Leg>");
    return out;
}

str make_extension_content(int account, const str& setting) {
    bool shown = false;
    for (const char* s : {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"})
        if (setting.equals(s)) shown = true;
    if (!shown) return str();
    watched_account_map one{{user_name(account), account}};
    return extensions_xml(number(user_domain(account)), one, false);
}

str extensions_xml(const str& domain, const watched_account_map& watched, bool wrap) {
    str out;
    for (const auto& [name, account] : watched) {
        if (account == 0 || !users.cell_is(account, "type", "extensions")) continue;
        int row = users.get_int(account, "id");
        out += extension_state_xml(name, account, row);
        out += forwarding_element(row);
        out += acd_queues_xml(domain, name);
        out += str("</extension>");
    }
    if (wrap && !out.empty()) return str("<extensions>") + out + str("</extensions>");
    return out;
}

str extension_state_xml(const str& name, int account, int extension_row) {
    str out("<extension>");
    out += element("account", xml_escape(name));
    out += element("firstName", xml_escape(html_escape(extensions.get(extension_row, "first_name"))));
    out += element("lastName", xml_escape(html_escape(extensions.get(extension_row, "display_name"))));
    out += element("doNotDisturb", extensions.get(extension_row, "dnd"));
    out += element("voicemail", extensions.get(extension_row, "vm_indicator"));
    out += element("credit", users.get(account, "credit"));
    out += element("registered", str(registrations_of_user(account, str()).empty() ? "false" : "true"));
    return out;
}

str acd_queues_xml(const str& domain, const str& name) {
    str out;
    for (int group : users.search("domain", domain, "type", str("acds"), db_table::no_limit, 0, false)) {
        str agents = acds.get(users.get_int(group, "id"), "agents");
        for (int i = 0;; i++) {
            str item = agents.word(i, str::space);
            if (item.empty()) break;
            if (item.trim(blanks) == name) {
                out += element("queue", user_name(group));
                break;
            }
        }
    }
    return out.empty() ? out : str("<acd>") + out + str("</acd>");
}
