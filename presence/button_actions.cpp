// The feature buttons' values and the codes phones send back. Control
// side, under ctrl_run_mutex; a button message acts only for the account
// of the registration it came through.
#include "presence/button_actions.h"

#include <set>
#include "apps/attendant/auto_callbacks.h"
#include "apps/groups/acd_cobj.h"
#include "apps/starcode/star_codes.h"

#include "callcontrol/call_charging.h"
#include "core/clock.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "presence/account_state.h"
#include "presence/presence_hooks.h"
#include "routing/co_lines.h"
#include "sip/name_addr.h"
#include "webfiles/dictionary.h"

namespace {

str number(int n) { return str(n, 0); }

str translated(int owner, const char* area, const char* item) {
    return translate(str(area), str(item), user_web_language(owner));
}

str domain_code(int domain, const char* column) { return domains.get(domain, str(column)); }

bool starts_with(const str& text, const str& code) { return !code.empty() && text.left(code.length()) == code; }

// Whether the agent group's logged-in list names the account.
bool listed_agent(int account, int group) {
    str agents = acds.get(users.get_int(group, "id"), "agents");
    int domain = user_domain(account);
    for (int k = 0;; k++) {
        str name = agents.word(k, str(" "));
        if (name.empty()) return false;
        if (find_user(domain, name, false, false) == account) return true;
    }
}

bool agent_anywhere(int account) {
    for (int group :
         users.search("type", str("acds"), "domain", number(user_domain(account)), db_table::no_limit, 0, false))
        if (listed_agent(account, group)) return true;
    return false;
}

int co_line_account_of(int domain, const str& name) {
    int line = find_user(domain, name, false, false);
    return users.cell_is(line, "type", "colines") ? line : 0;
}

void set_dnd(int account, const str& text, const str& on, const str& off) {
    str value;
    if (on == off)
        value = str(get_extension_setting(account, "dnd") == "true" ? "false" : "true");
    else
        value = str(text == on ? "true" : "false");
    set_extension_value(account, str("dnd"), value);
    if (value == "false" && count_ext_legs(account) == 0) check_auto_callbacks(account);
    send_extension_status_email(account);
}

void agent_code(int account, int domain, const str& text, const str& agent_in, const str& agent_out) {
    bool in = starts_with(text, agent_in);
    str name = text.substr(in ? agent_in.length() : agent_out.length());
    int group = name.empty() ? 0 : find_user(domain, name, false, false);
    if (group && !is_acd(group)) group = 0;
    if (agent_in == agent_out) in = group ? !listed_agent(account, group) : !agent_anywhere(account);
    // A named group alone, else every group of the domain.
    if (in) {
        if (group)
            agent_login(account, group);
        else
            agent_login_all(account);
        if (count_ext_legs(account) == 0) check_auto_callbacks(account);
    } else if (group) {
        agent_logout(account, group);
    } else {
        agent_logout_all(account);
    }
    send_extension_status_email(account);
}

}  // namespace

void connect_code(int domain, int leg, button_values& v) {
    str code = domain_code(domain, "code_connect");
    if (code.empty()) {
        if (log_enabled(log_app, level_verbose)) log_line(log_app, level_verbose, str("No code for connect available"));
        return;
    }
    v.n = code + number(leg);
    v.a = str("invite");
}

void dnd_button_action(int owner, button_values& v) {
    if (!owner) return;
    int domain = user_domain(owner);
    bool on = get_extension_setting(owner, "dnd") == "true";
    if (on) v.c = str("on");
    v.n = domain_code(domain, on ? "code_dndd" : "code_dnde");
    v.a = str("message");
    v.l = translated(owner, "", "dnd");
}

void redirect_button_action(int owner, const str& parameter, button_values& v) {
    if (!owner) return;
    int domain = user_domain(owner);
    str cfa = get_extension_setting(owner, "cfa");
    if (!cfa.empty() && cfa == parameter) v.c = str("on");
    v.n = cfa.empty() ? domain_code(domain, "code_cfae") + parameter : domain_code(domain, "code_cfad");
    v.a = str("message");
    v.l = translated(owner, "", "redirect");
}

void cell_button_action(int owner, button_values& v) {
    if (!owner) return;
    int domain = user_domain(owner);
    std::set<int> rows = legs.search("ext", number(owner), db_table::no_limit, 0, false);
    if (!rows.empty()) {
        bool trunk = false;
        for (int leg : rows) trunk = trunk || !legs.get(leg, "trunk").empty();
        v.c = str(trunk ? "park" : "on");
        v.n = domain_code(domain, trunk ? "code_c1" : "code_c2");
        v.o = str(trunk ? "local" : "remote");
    }
    v.l = translated(owner, "buttons", "cell");
}

void mwi_button_action(int account, button_values& v) {
    if (!account || !is_extension(account)) return;
    str indicator = get_extension_setting(account, "vm_indicator");
    v.x = str("mwi");
    v.c = str(indicator.field(0, '/').trim(str(" ")).to_int() == 0 ? "off" : "on");
    v.n = domain_code(user_domain(account), "mb_prefix") + user_name(account);
    v.a = str("invite");
    v.l = indicator;
    v.d = shown_names(account);
}

void login_button_action(int owner, int group, button_values& v) {
    if (!owner) return;
    int domain = user_domain(owner);
    bool on;
    str name;
    if (is_acd(group)) {
        name = user_name(group);
        on = listed_agent(owner, group);
    } else {
        on = agent_anywhere(owner);
    }
    v.c = str(on ? "on" : "off");
    v.n = domain_code(domain, on ? "code_agent_logout" : "code_agent_login") + name;
    v.a = str("invite");
    v.l = translated(owner, "", "login");
}

void flag_button_action(int account, button_values& v) {
    if (!account) return;
    str state = presence_hooks.get_service_flag_state ? presence_hooks.get_service_flag_state(account) : str();
    if (state == "true") v.c = str("on");
    v.n = user_name(account);
    v.a = str("invite");
    v.l = srvflags.get(users.get_int(account, "id"), "display");
}

void park_button_action(int account, button_values& v) {
    if (!account) return;
    int domain = user_domain(account);
    str name = user_name(account);
    bool parked = cobjs.find("iu", number(account)) != 0;
    if (parked) v.c = str("park");
    str code = domain_code(domain, parked ? "code_retrieve" : "code_park");
    if (!code.empty()) {
        v.n = code + name;
        v.a = str("invite");
    }
    v.l = name;
}

void handle_button_message(int registration, const str& from, const str& to, const str& body) {
    (void)body;
    ctrl_run_mutex.must_own("handle_button_message", __LINE__);
    if (!registration || !registrations.get(registration, "event").empty()) return;
    int account = registrations.get_int(registration, "fuser");
    int claimed = 0, claimed_domain = 0;
    if (!account || !find_user_by_uri(name_addr(from).get_uri().text(), claimed, claimed_domain) ||
        claimed != account) {
        log_line(log_app, level_event, "Button message from %s does not match its registration", &from);
        return;
    }
    int domain = registrations.get_int(registration, "domain");
    str text = name_addr(to).get_uri().get_user();
    str seize = domain_code(domain, "code_seize"), unseize = domain_code(domain, "code_unseize");
    str dnd_on = domain_code(domain, "code_dnde"), dnd_off = domain_code(domain, "code_dndd");
    str agent_in = domain_code(domain, "code_agent_login"), agent_out = domain_code(domain, "code_agent_logout");
    str cf_on = domain_code(domain, "code_cfae"), cf_off = domain_code(domain, "code_cfad");
    if (starts_with(text, seize)) {
        seize_line(domain, registration, text.substr(seize.length()));
    } else if (starts_with(text, unseize)) {
        str name = text.substr(unseize.length());
        int line = co_line_account_of(domain, name);
        int row = users.get_int(line, "id");
        // Only the account that holds a line gives it back.
        if (line && colines.get_int(row, "user") == account) release_coline(row);
    } else if ((!dnd_on.empty() && text == dnd_on) || (!dnd_off.empty() && text == dnd_off)) {
        set_dnd(account, text, dnd_on, dnd_off);
    } else if (starts_with(text, agent_in) || starts_with(text, agent_out)) {
        agent_code(account, domain, text, agent_in, agent_out);
    } else if (starts_with(text, cf_on)) {
        // As with the star code dialled: a target the dial plan refuses is
        // not set.
        str target = text.substr(cf_on.length());
        if (!target.empty() && !forward_target_allowed(account, 0, target)) {
            str name = user_name(account);
            log_line(log_app, level_event, "Button: forwarding of %s to %s refused by the dial plan", &name, &target);
            return;
        }
        set_extension_value(account, str("cfa"), target);
        send_extension_status_email(account);
        refresh_setting_buttons(account);
    } else if (!cf_off.empty() && text == cf_off) {
        set_extension_value(account, str("cfa"), str());
        send_extension_status_email(account);
        refresh_setting_buttons(account);
    }
}

void seize_line(int domain, int registration, const str& name) {
    int line = find_user(domain, name, false, false);
    if (!line) {
        if (log_enabled(log_app, level_event)) log_line(log_app, level_event, "Seize line: Cannot find line %s", &name);
        return;
    }
    if (!users.cell_is(line, "type", "colines")) return;
    int row = users.get_int(line, "id");
    int account = registrations.get_int(registration, "fuser");
    int holder = colines.get_int(row, "user");
    // A line another account holds stays with it until it is given back,
    // used or expires.
    if (holder && holder != account && !expire_co_line(row)) {
        log_line(log_app, level_event, "Seize line: line %s is held by another account", &name);
        return;
    }
    colines.set(row, "user", number(account), db_table::in_memory, db_table::notify);
    colines.set(row, "ts", rtimestamp::current().to_hex(), db_table::in_memory, db_table::notify);
    notify_account_state(line, 0);
}
