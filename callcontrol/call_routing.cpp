// Routing of dialled calls with the feature numbers of the caller's
// domain, the codes that join existing calls, and emergency numbers.
// Control side, under ctrl_run_mutex.
#include "callcontrol/call_routing.h"

#include <set>

#include "bus/bus.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_client.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

bool starts_with(const str& text, const str& prefix) {
    return !prefix.empty() && text.length() >= prefix.length() && text.left(prefix.length()) == prefix;
}

str domain_code(int domain, const char* column) { return domains.get(domain, str(column)); }

// The star codes the interpreter carries out, in the order they are tried.
const char* const star_code_columns[] = {
    "code_park",         "code_return",   "code_redial",   "code_cfr",    "code_cfaa",    "code_cfae",
    "code_cfad",         "code_cfbe",     "code_cfbd",     "code_cfne",   "code_cfnd",    "code_bcide",
    "code_bcidd",        "code_banoe",    "code_banod",    "code_dnde",   "code_dndd",    "code_agent_login",
    "code_agent_logout", "code_clrvm",    "code_intercom", "code_govm",   "code_rec",     "code_transfer",
    "code_conf",         "code_trace",    "code_vme",      "code_vmd",    "code_barge",   "code_listen",
    "code_teach",        "code_white",    "code_black",    "code_page",   "code_seize",   "code_unseize",
    "code_readvm",       "code_callcell", "code_wakeup",   "code_credit", "code_cleanup", "code_c2",
    "code_cm",           "code_ob",
};

// The name-addr a feature number dials: the number as display name and
// user part, the caller's domain as host, the scheme of the call's From.
str feature_destination(int call_object, int domain, const str& target) {
    name_addr from(cobjs.get(call_object, "from"));
    str scheme = from.get_uri().get_scheme();
    if (scheme.empty()) scheme = str("sip");
    sip_uri uri(scheme, target, domain_name(domain), str());
    name_addr out(uri);
    out.set_display_name(target);
    return out.text();
}

// The call now shows the replacement as its destination.
void show_destination(int call_object, const str& port, const str& replacement) {
    cobjs.set(call_object, "to", replacement, db_table::to_file, db_table::notify);
    post_set_dialog_cid(port, replacement, cobjs.get(call_object, "from"), false);
}

// The speed-dial entry of the caller, else the domain's common one.
str speed_dial_number(int caller, int domain, const str& code) {
    int row = adrbook.find("domain", number(domain), "speed", code, "user", number(caller));
    if (!row) {
        for (int r : adrbook.search("domain", number(domain), "speed", code, db_table::no_limit, 0, false))
            if (adrbook.get(r, "user").empty()) {
                row = r;
                break;
            }
    }
    return row ? adrbook.get(row, "number") : str();
}

// The account of the leg's phone, else the owner of its call.
int leg_account(int leg) {
    int extension = legs.get_int(leg, "ext");
    return extension ? extension : cobjs.get_int(call_object_of_leg(leg), "iu");
}

bool trunk_leg(int leg) {
    str trunk = legs.get(leg, "trunk");
    return !trunk.empty() && !(trunk == "lo") && trunk.to_int() != 0;
}

}  // namespace

bool count_redirect_loop(int call_object) {
    int max_loop = ctrl_read_registry(setting::max_loop).to_int();
    int loop = cobjs.get_int(call_object, "loop");
    if (loop > max_loop) {
        log_line(log_app, level_event, "Too many redirection loops, configured %d, current %d", max_loop, loop);
        return true;
    }
    cobjs.set(call_object, "loop", number(loop + 1), db_table::to_file, db_table::notify);
    return false;
}

bool is_feature_number(int domain, const str& number_text, int& emergency_index) {
    if (number_text.empty()) return false;
    if (number_text.at(0) == '*') return true;
    for (const char* column : {"code_govm", "code_wakeup", "code_credit"}) {
        str code = domain_code(domain, column);
        if (!code.empty() && number_text == code) return true;
    }
    for (const char* column : {"code_intercom", "code_callcell", "code_ob"})
        if (starts_with(number_text, domain_code(domain, column))) return true;
    str list = domain_code(domain, "e911");
    for (int k = 0;; k++) {
        str entry = list.word(k, str(" "));
        if (entry.empty()) break;
        if (to_global_number(domain, entry) == number_text) {
            emergency_index = k;
            return true;
        }
    }
    return false;
}

bool is_star_code(int domain, const str& number_text) {
    for (const char* column : star_code_columns)
        if (starts_with(number_text, domain_code(domain, column))) return true;
    return false;
}

bool is_domain_emergency_number(int domain, const str& number_text) {
    str list = domain_code(domain, "e911");
    for (int k = 0;; k++) {
        str entry = list.word(k, str(" "));
        if (entry.empty()) return false;
        if (entry == number_text) return true;
    }
}

bool is_emergency_number(int domain, const str& number_text) {
    return number_text == "911" || is_domain_emergency_number(domain, number_text);
}

bool dials_emergency_number(int domain, const str& number_text) {
    if (number_text.empty()) return false;
    if (is_emergency_number(domain, number_text)) return true;
    int index = -1;
    return number_text.at(0) != '*' && is_feature_number(domain, number_text, index) && index >= 0;
}

str handle_emergency_call(int call_object, int caller, int domain, const str& number_text, int emergency_index) {
    name_addr from(cobjs.get(call_object, "from"));
    str shown = from.get_uri().get_user();
    int64_t now = static_cast<int64_t>(ms_timestamp().value / 1000);
    str local = local_time_text(now, domain_timezone(domain));
    str year = local.word(0, str(" ")), month = local.word(1, str(" ")), day = local.word(2, str(" "));
    str time = local.word(3, str(" "));
    str address = user_address(caller);
    send_admin_event_email(setting::email_emergency_call, str_format("%s is calling %s!", &shown, &number_text),
                           str_format("Account %s is calling the emergency number %s at %s/%s/%s %s", &address,
                                      &number_text, &year, &month, &day, &time),
                           str());
    str destinations = get_extension_setting(caller, "edest");
    str target = destinations.word(emergency_index, str(" "));
    if (target.empty()) target = destinations.word(0, str(" "));
    str replacement;
    if (!target.empty()) {
        log_line(log_app, level_info, "Calling emergency number %s from extension %s", &target, &shown);
        replacement = feature_destination(call_object, domain, target);
        show_destination(call_object, legs.get(get_primary_leg(call_object), "id"), replacement);
    }
    cobjs.set(call_object, "priority", str("911"), db_table::to_file, db_table::notify);
    return replacement;
}

bool handle_dialled_code(int call_object, int leg, int caller, int domain, const str& number_text) {
    (void)call_object;
    str retrieve = domain_code(domain, "code_retrieve");
    if (starts_with(number_text, retrieve)) {
        str rest = number_text.substr(retrieve.length());
        if (rest.empty() && get_extension_setting(caller, "orbits") == "*") {
            set_cobj_account(call_object, caller, c_type_starcode);
            call_hook(call_hooks.starcode_execute, call_object, number_text, 0);
            return true;
        }
        if (rest == "*") {
            int mailbox_call = cobjs.find("iu", number(caller), "type", c_type_mailbox);
            if (mailbox_call) {
                set_cobj_account(call_object, caller, c_type_starcode);
                pickup_leg(mailbox_call, leg, get_primary_leg(mailbox_call));
                return true;
            }
        } else {
            int parked = ask_hook(call_hooks.find_parked_call, caller, leg, rest);
            int parked_leg = parked ? legs.find("ref", number(parked)) : 0;
            if (parked_leg) {
                pickup_leg(parked, leg, parked_leg);
                if (!(ctrl_read_registry(setting::web_console_disabled) == "true")) {
                    int orbit = find_user(domain, rest, false, false);
                    if (orbit) {
                        str content = ask_hook(call_hooks.make_leg_content, orbit, 0, 0, true, str());
                        call_hook(call_hooks.post_state_change, orbit, domain, content, str("orbit"));
                    }
                }
                return true;
            }
        }
    }
    str pickup = domain_code(domain, "code_pickup");
    if (starts_with(number_text, pickup)) {
        str rest = number_text.substr(pickup.length());
        int target = 0;
        if (rest.empty()) {
            target = ask_hook(call_hooks.group_pickup, caller, leg);
        } else if (may_pick_up(caller, find_user(domain, rest, false, false))) {
            // Picking a named extension's call takes the right over it.
            target = ask_hook(call_hooks.directed_pickup, caller, leg, rest, true);
        } else {
            str name = user_name(caller);
            log_line(log_app, level_event, "No permission for %s to pick up calls of %s", &name, &rest);
        }
        if (target) {
            int ringing = call_object_of_leg(target);
            hangup_other_legs(ringing, target, cancelled_elsewhere, c_request_terminated);
            pickup_leg(ringing, leg, target);
            return true;
        }
    }
    str c1 = domain_code(domain, "code_c1");
    if (!c1.empty() && number_text == c1) {
        for (int own : legs.search("ext", number(caller), db_table::no_limit, 0, false)) {
            if (own == leg || legs.get(own, "trunk").empty()) continue;
            int other_call = call_object_of_leg(own);
            hangup_leg(other_call, own, 486, c_busy);
            int other = 0;
            for (int l : legs.search("ref", number(other_call), db_table::no_limit, 0, false))
                if (l != own) {
                    other = l;
                    break;
                }
            if (!other) continue;
            pickup_leg(other_call, leg, other);
            return true;
        }
    }
    str connect = domain_code(domain, "code_connect");
    if (starts_with(number_text, connect)) {
        str rest = number_text.substr(connect.length());
        int named = rest.is_integer() ? rest.to_int() : 0;
        // Leg numbers are no secret: joining a leg takes the pickup right
        // over the account it serves.
        if (named && named != leg && legs.has_row(named) && legs_in_same_domain(named, leg)) {
            int target_call = call_object_of_leg(named);
            // A queued call goes to an agent of its group, not to whoever
            // read its leg from the group's directory.
            bool allowed = cobjs.get(target_call, "type") == c_type_acd
                               ? ask_hook(call_hooks.is_acd_agent, caller, cobjs.get_int(target_call, "iu"))
                               : may_pick_up(caller, leg_account(named));
            if (allowed) {
                hangup_other_legs(target_call, named, cancelled_elsewhere, c_request_terminated);
                pickup_leg(target_call, leg, named);
                return true;
            }
            str name = user_name(caller);
            log_line(log_app, level_event, "No permission for %s to connect to leg %d", &name, named);
        }
    }
    if (is_star_code(domain, number_text)) {
        set_cobj_account(call_object, caller, c_type_starcode);
        call_hook(call_hooks.starcode_execute, call_object, number_text, 0);
        int line = colines.find("user", number(caller));
        if (line) release_coline(line);
        return true;
    }
    return false;
}

void route_dialled_call(int caller, int call_object, const sip_uri& destination_in, const str& dialled) {
    if (count_redirect_loop(call_object)) {
        hangup_all_legs(call_object, 482, c_loop_detected);
        return;
    }
    int primary = get_primary_leg(call_object);
    hangup_other_legs(call_object, primary, 486, c_busy);
    str port = legs.get(primary, "id");
    post_set_moh_file(port, str(), 0, -4);
    sip_uri destination = destination_in;
    str number_text = destination.get_user();
    int domain = caller ? user_domain(caller) : 0;
    int emergency_index = -1;
    bool feature = caller && !number_text.empty() && is_feature_number(domain, number_text, emergency_index) &&
                   is_extension(caller);
    if (feature) {
        str replacement;
        if (number_text == domain_code(domain, "code_return")) {
            replacement = get_extension_setting(caller, "call_return");
            show_destination(call_object, port, replacement);
        } else if (number_text == domain_code(domain, "code_redial")) {
            replacement = get_extension_setting(caller, "call_redial");
            show_destination(call_object, port, replacement);
        } else if (starts_with(number_text, domain_code(domain, "code_intercom"))) {
            str rest = number_text.substr(domain_code(domain, "code_intercom").length());
            int target = rest.empty() ? 0 : find_user(domain, rest, false, false);
            if (target && user_domain(target) == domain) {
                set_cobj_account(call_object, 0, c_type_attendant);
                if (user_permits(caller, target, str("picom"), false)) {
                    call_hook(call_hooks.intercom_call, call_object, rest);
                    return;
                }
                log_line(log_app, level_event, "No permission to intercom to %s", &dialled);
            }
        } else if (starts_with(number_text, domain_code(domain, "code_callcell"))) {
            str rest = number_text.substr(domain_code(domain, "code_callcell").length());
            int target = rest.empty() ? 0 : find_user(domain, rest, false, false);
            if (target && user_domain(target) == domain) {
                // An empty pcc lets nobody ring another account's cell
                // phones over the trunks.
                if (target == caller || user_permits(caller, target, str("pcc"), false)) {
                    set_cobj_account(call_object, 0, c_type_attendant);
                    call_hook(call_hooks.call_cell_phones, call_object, rest);
                    return;
                }
                log_line(log_app, level_event, "No permission to call the cell phone to %s", &dialled);
            }
        } else {
            str speed = speed_dial_number(caller, domain, number_text);
            if (!speed.empty()) {
                replacement = feature_destination(call_object, domain, speed);
                show_destination(call_object, port, replacement);
            }
            if (emergency_index >= 0) {
                str target = handle_emergency_call(call_object, caller, domain, number_text, emergency_index);
                if (!target.empty()) replacement = target;
            }
        }
        if (!replacement.empty()) {
            destination = name_addr(replacement).get_uri();
        } else if (emergency_index == -1 && handle_dialled_code(call_object, primary, caller, domain, number_text)) {
            return;
        }
    } else if (caller && !dialled.empty() && is_extension(caller)) {
        set_extension_value(caller, str("call_redial"), dialled);
    }

    int account = 0;
    if (emergency_index < 0) {
        int uri_domain = 0;
        find_user_by_uri(destination.text(), account, uri_domain);
        if (!domain) domain = uri_domain;
    }
    if (account) {
        if (caller) {
            int line = colines.find("user", number(caller));
            if (line) release_coline(line);
        }
        str type = users.get(account, "type");
        if (type == "extensions") {
            set_cobj_account(call_object, 0, c_type_attendant);
            start_call_application(call_object, str(c_type_attendant), account, str());
            return;
        }
        if (const call_app* app = find_call_app_for_account(type)) {
            set_cobj_account(call_object, account, str(app->type));
            start_call_application(call_object, str(app->type), 0, str());
            return;
        }
        hangup_all_legs(call_object, 404, c_not_found);
        return;
    }
    int mailbox = ask_hook(call_hooks.mailbox_prefix_target, domain, destination.get_user());
    if (mailbox && is_extension(mailbox)) {
        set_cobj_account(call_object, mailbox, c_type_mailbox);
        call_hook(call_hooks.set_call_diversion, call_object, mailbox, str("unconditional"));
        start_call_application(call_object, str(c_type_mailbox), 0, str());
        return;
    }
    // A trunk caller that no account took is not sent back out over the
    // trunks unless its trunk routes unmapped calls through the dial plan:
    // otherwise anyone reaching a trunk could call out at the system's cost.
    if (!caller && trunk_leg(primary) && !(trunks.cell_is(legs.get_int(primary, "trunk"), "dialplan", "true"))) {
        str text = destination.text();
        log_line(log_app, level_info, "Call %d from a trunk to %s: no account and the trunk may not dial out",
                 call_object, &text);
        hangup_all_legs(call_object, 404, c_not_found);
        return;
    }
    set_cobj_account(call_object, caller, c_type_extcall);
    start_call_application(call_object, str(c_type_extcall), 0, destination.text());
}
