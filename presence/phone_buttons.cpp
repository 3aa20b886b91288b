// Button profiles, block computation per button type and shown account,
// and the senders of blocks. Control side, under ctrl_run_mutex.
#include "presence/phone_buttons.h"

#include <algorithm>
#include <set>

#include "callcontrol/call_hooks.h"
#include "core/hooks.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "presence/button_actions.h"
#include "presence/dialog_bodies.h"
#include "registrar/registrar_message_handlers.h"
#include "registrar/subscription_rights.h"
#include "routing/co_lines.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

const char* const buttons_type = "application/x-buttons";

str user_part(const str& party) { return name_addr(party).get_uri().get_user(); }

str clean(const str& value) {
    if (!value.contains('\r') && !value.contains('\n')) return value;
    str out;
    for (int k = 0; k < value.length(); k++) {
        char ch = static_cast<char>(value.at(k));
        out.append_char(ch == '\r' || ch == '\n' ? ' ' : ch);
    }
    return out;
}

// i and b of a leg: the other party's user and the direction.
void leg_party(int leg, button_values& v) {
    v.i = user_part(legs.get(leg, "to"));
    v.b = str(legs.cell_is(leg, "inbound", "true") ? "in" : "out");
}

void call_lamp(int call_object, int leg, int domain, const str& state, button_values& v) {
    if (state == "alerting" || state == "ringback" || state == "idle") {
        if (cobjs.cell_is(call_object, "type", "extcall")) {
            v.c = str("on");
        } else {
            v.c = str("pickup");
            connect_code(domain, cobjs.get_int(call_object, "leg"), v);
        }
    } else if (state == "onhold" || state == "holding") {
        v.c = str("hold");
        connect_code(domain, leg, v);
    } else {
        v.c = str("on");
    }
}

void from_party(int call_object, button_values& v) {
    v.i = user_part(cobjs.get(call_object, "from"));
    v.b = str("in");
}

void line_lamp(int account, int domain, button_values& v) {
    v.x = str("line");
    int line = users.get_int(account, "id");
    int leg = colines.get_int(line, "leg");
    if (leg) {
        int c = legs.get_int(leg, "ref");
        call_lamp(c, leg, domain, cobjs.get(c, "state"), v);
        if (cobjs.cell_is(c, "type", "extcall")) {
            v.i = user_part(cobjs.get(c, "to"));
            v.b = str("out");
        } else {
            from_party(c, v);
        }
    }
    v.l = user_name(account);
}

void queue_lamp(int account, int domain, button_values& v) {
    v.x = str("queue");
    v.l = user_name(account);
    int ringing = 0, waiting = 0, connected = 0;
    unsigned best = 0;
    for (int c : cobjs.search("type", str("acd"), "iu", number(account), db_table::no_limit, 0, false)) {
        str is = cobjs.get(c, "is");
        if (is == "ringing" || is == "next") {
            ringing = c;
            break;
        }
        if (is == "waiting" || is == "init") {
            unsigned since = cobjs.get(c, "ss").to_unsigned();
            if (since && (!best || since < best)) {
                best = since;
                waiting = c;
            }
        } else if (is == "connected" && !connected) {
            connected = c;
        }
    }
    if (ringing) {
        connect_code(domain, cobjs.get_int(ringing, "leg"), v);
        from_party(ringing, v);
        v.c = str("pickup");
    } else if (waiting) {
        from_party(waiting, v);
        v.c = str("park");
    } else if (connected) {
        from_party(connected, v);
        v.c = str("on");
    }
}

void group_lamp(int account, int domain, button_values& v) {
    v.x = str("group");
    v.l = user_name(account);
    int ringing = 0, held = 0, connected = 0;
    for (int c : cobjs.search("type", str("hunt"), "iu", number(account), db_table::no_limit, 0, false)) {
        if (!cobjs.cell_is(c, "is", "connected")) {
            ringing = c;
            break;
        }
        if (cobjs.cell_is(c, "state", "onhold"))
            held = c;
        else
            connected = c;
    }
    if (ringing) {
        connect_code(domain, cobjs.get_int(ringing, "leg"), v);
        from_party(ringing, v);
        v.c = str("pickup");
    } else if (held) {
        connect_code(domain, cobjs.get_int(held, "leg"), v);
        from_party(held, v);
        v.c = str("hold");
    } else if (connected) {
        from_party(connected, v);
        v.c = str("on");
    }
}

void extension_lamp(int account, int domain, bool details, button_values& v) {
    v.x = str("ext");
    int alerting = 0, held = 0, busy = 0;
    for (int leg : legs.search("ext", number(account), db_table::no_limit, 0, false)) {
        str state = legs.get(leg, "state");
        if (state == "alerting")
            alerting = leg;
        else if (state == "onhold")
            held = leg;
        else if (state == "ringback" || state == "holding" || state == "connected")
            busy = leg;
    }
    str name = user_name(account);
    if (alerting) {
        v.c = str("pickup");
        int c = legs.get_int(alerting, "ref");
        connect_code(domain, cobjs.get_int(c, "leg"), v);
        leg_party(alerting, v);
    } else if (held) {
        v.c = str("hold");
        connect_code(domain, held, v);
        leg_party(held, v);
    } else if (busy) {
        v.c = str("on");
        if (ctrl_read_registry(setting::button_speed_on_busy) == "true") {
            v.a = str("invite");
            v.n = name;
        }
    } else if (ctrl_read_registry(setting::button_speed_on_idle) == "true") {
        v.a = str("invite");
        v.n = name;
    }
    v.l = name;
    if (!details) return;
    if (get_extension_setting(account, "dnd") == "true") v.s = str("dnd");
    if (registrations_of_user(cfr_target(account), str()).empty())
        v.s = v.s.empty() ? str("offline") : v.s + " offline";
    v.m = get_extension_setting(account, "vm_indicator").word(0, str(" "));
    v.d = shown_names(account);
    str cfa = get_extension_setting(account, "cfa"), cfb = get_extension_setting(account, "cfb");
    if (!cfa.empty())
        v.f = str("always ") + cfa;
    else if (!cfb.empty())
        v.f = str("busy ") + cfb;
}

void coline_lamp(int button, button_values& v) {
    int account = buttons.get_int(button, "user");
    if (!users.cell_is(account, "type", "colines")) return;
    int line = users.get_int(account, "id");
    int leg = colines.get_int(line, "leg");
    str name = user_name(account);
    if (leg) {
        int c = legs.get_int(leg, "ref");
        call_lamp(c, leg, user_domain(account), legs.get(leg, "state"), v);
        str party = legs.get(leg, str(legs.cell_is(leg, "inbound", "true") ? "from" : "to"));
        v.l = call_hooks.uri_to_dial_string ? call_hooks.uri_to_dial_string(party, user_domain(account))
                                            : user_part(party);
        return;
    }
    int domain = button_lists.get_int(buttons.get_int(button, "profile"), "domain");
    if (!colines.get(line, "user").empty() && !expire_co_line(line)) {
        v.n = domains.get(domain, "code_unseize") + name;
        v.a = str("release");
        v.c = str("on");
    } else {
        v.n = domains.get(domain, "code_seize") + name;
        v.a = str("seize");
    }
    v.l = str_format("(%s)", &name);
}

void override_label(int button, button_values& v) {
    str label = buttons.get(button, "label");
    if (!label.empty()) v.l = label;
}

// n and l of a button that dials its parameter.
void dial_parameter(int button, button_values& v) {
    v.n = buttons.get(button, "parameter");
    str label = buttons.get(button, "label");
    v.l = label.empty() ? v.n : label;
}

bool owner_dependent(const str& type) {
    return type == "dnd" || type == "login" || type == "redirect" || type == "cell";
}

// The phone registrations of the account that take button blocks.
std::vector<int> button_phones(int account) {
    std::vector<int> out;
    for (int row : registrations_of_user(account, str()))
        if (registrations.cell_is(row, "buttons", "true")) out.push_back(row);
    return out;
}

void send_block(int user, int registration, const str& body) {
    send_instant_message(user, user, registration, body, str(buttons_type), str("buttons"));
}

}  // namespace

str shown_names(int account) {
    str first = get_extension_setting(account, "first_name");
    str shown = get_extension_setting(account, "display_name");
    if (first.empty()) return shown;
    return shown.empty() ? first : first + str(" ") + shown;
}

str button_block(const button_values& v) {
    const std::pair<const char*, const str*> lines[] = {{"k", &v.k}, {"c", &v.c}, {"x", &v.x}, {"i", &v.i}, {"b", &v.b},
                                                        {"n", &v.n}, {"a", &v.a}, {"l", &v.l}, {"m", &v.m}, {"s", &v.s},
                                                        {"f", &v.f}, {"d", &v.d}, {"o", &v.o}};
    str out;
    for (const auto& [key, value] : lines) {
        if (value->empty() && value != &v.k) continue;
        str text = clean(*value);
        out += str_format("%S=%s\r\n", key, &text);
    }
    out += "\r\n";
    return out;
}

void create_button_profile(int domain, const str& name) {
    if (!domain) return;
    int row = button_lists.new_row(false);
    button_lists.set(row, "name", name, db_table::in_memory, db_table::silently);
    button_lists.set(row, "domain", number(domain), db_table::to_file, db_table::notify);
}

void copy_button_profile(int profile, const str& name) {
    int row = button_lists.new_row(false);
    button_lists.set(row, "name", name, db_table::in_memory, db_table::silently);
    button_lists.set(row, "domain", button_lists.get(profile, "domain"), db_table::to_file, db_table::notify);
    for (int button : buttons.search("profile", number(profile), db_table::no_limit, 0, false)) {
        int copy = buttons.new_row(false);
        buttons.set(copy, "profile", number(row), db_table::in_memory, db_table::silently);
        for (const char* column : {"number", "type", "parameter", "label", "user", "line"})
            buttons.set(copy, str(column), buttons.get(button, str(column)), db_table::in_memory, db_table::silently);
        buttons.write_row(copy, true);
    }
}

void delete_button_profile(int profile) {
    for (int row : extensions.search("profile", number(profile), db_table::no_limit, 0, false))
        extensions.set(row, "profile", str(), db_table::to_file, db_table::notify);
    if (!profile) return;
    buttons.delete_where("profile", number(profile));
    button_lists.delete_row(profile);
}

std::vector<int> profile_users(int profile) {
    std::vector<int> out;
    int owner = button_lists.get_int(profile, "user");
    if (owner) {
        out.push_back(owner);
        return out;
    }
    for (int row : extensions.search("profile", number(profile), db_table::no_limit, 0, false)) {
        int user = users.find("type", str("extensions"), "id", number(row));
        if (user) out.push_back(user);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void account_lamp(int account, bool details, button_values& v) {
    if (!account) return;
    str type = users.get(account, "type");
    int domain = user_domain(account);
    if (type == "srvflags") {
        v.x = str("flag");
        flag_button_action(account, v);
    } else if (type == "colines") {
        line_lamp(account, domain, v);
    } else if (type == "acds") {
        queue_lamp(account, domain, v);
    } else if (type == "hunts") {
        group_lamp(account, domain, v);
    } else if (type == "extensions") {
        extension_lamp(account, domain, details, v);
    } else {
        int newest = cobjs.find_last("iu", number(account));
        if (newest) call_lamp(newest, cobjs.get_int(newest, "leg"), domain, cobjs.get(newest, "state"), v);
    }
}

str button_lines(int button, int owner) {
    button_values v;
    v.k = buttons.get(button, "number");
    str type = buttons.get(button, "type");
    int target = buttons.get_int(button, "user");
    str parameter = buttons.get(button, "parameter");
    bool label_override = true;
    if (type == "shared") {
        coline_lamp(button, v);
    } else if (type == "extension") {
        account_lamp(target, false, v);
    } else if (type == "long") {
        account_lamp(target, true, v);
    } else if (type == "queue") {
        account_lamp(target, true, v);
        label_override = false;
    } else if (type == "flag") {
        flag_button_action(target, v);
    } else if (type == "park") {
        park_button_action(target, v);
    } else if (type == "mwi") {
        mwi_button_action(target, v);
    } else if (type == "dnd") {
        dnd_button_action(owner, v);
    } else if (type == "redirect") {
        redirect_button_action(owner, parameter, v);
    } else if (type == "cell") {
        cell_button_action(owner, v);
    } else if (type == "login") {
        login_button_action(owner, target, v);
    } else if (type == "intercom") {
        str code = domains.get(user_domain(owner), "code_intercom");
        if (owner && !code.empty() && !parameter.empty()) {
            dial_parameter(button, v);
            v.n = code + parameter;
            v.a = str("invite");
        }
        label_override = false;
    } else if (type == "speed") {
        dial_parameter(button, v);
        v.a = str("invite");
        label_override = false;
    } else if (type == "blf" || type == "blf1") {
        if (target) account_lamp(target, false, v);
        if (type == "blf1" || v.c != "pickup") {
            dial_parameter(button, v);
            if (type == "blf1" && v.c == "pickup") v.n = str();
            v.a = str("invite");
        }
        label_override = false;
    } else if (type == "blf2") {
        account_lamp(target, false, v);
        v.a = str("invite");
        v.n = str();
    } else {
        label_override = false;
    }
    if (label_override) override_label(button, v);
    return button_block(v);
}

void send_buttons_to_phone(int registration) {
    ctrl_run_mutex.must_own("send_buttons_to_phone", __LINE__);
    int owner = registrations.get_int(registration, "fuser");
    int profile = get_user_button_profile(owner);
    if (!profile) return;
    str body;
    for (int button : buttons.search("profile", number(profile), db_table::no_limit, 0, false)) {
        // The same test as the updates: a shown account that does not
        // admit the owner as a watcher shows the owner nothing of itself.
        if (!owner_dependent(buttons.get(button, "type")) &&
            !dialog_subscribe_allowed(buttons.get_int(button, "user"), owner))
            continue;
        body += button_lines(button, owner);
    }
    if (!body.empty()) send_block(owner, registration, body);
}

void update_button_lamp(int button, bool force) {
    str type = buttons.get(button, "type");
    if (!force && (type == "none" || type == "speed")) return;
    int profile = buttons.get_int(button, "profile");
    if (!profile) return;
    std::vector<int> users_of = profile_users(profile);
    if (users_of.empty()) return;
    bool setting = owner_dependent(type);
    int target = buttons.get_int(button, "user");
    str common;
    bool have_common = false;
    for (int user : users_of) {
        if (!setting && !dialog_subscribe_allowed(target, user)) continue;
        std::vector<int> phones = button_phones(user);
        if (phones.empty()) continue;
        if (!setting && !have_common) {
            common = button_lines(button, 0);
            have_common = true;
        }
        str body = setting ? button_lines(button, user) : common;
        for (int row : phones) send_block(user, row, body);
    }
}
