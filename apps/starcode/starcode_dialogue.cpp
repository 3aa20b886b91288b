// The keys of a star-code call whose result opened a dialogue: numbers,
// PINs, wake-up times and forwarding targets typed by the caller, the
// hot-desking behind the code for `cfr`, the night-service redirection, the
// deletion of a recorded prompt, the reset of an extension and the
// call-management menu of the owner's parked calls. Control side, under
// ctrl_run_mutex.
#include <set>

#include "apps/common/app_hooks.h"
#include "apps/common/leg_source.h"
#include "apps/common/view_helpers.h"
#include "apps/starcode/night_service.h"
#include "apps/starcode/star_codes.h"
#include "apps/starcode/starcode_cobj.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_actions.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/pin_rule.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "routing/trunk_calls.h"
#include "settings/settings_registry.h"
#include "sip/sip_uri.h"

namespace {

// Wrong PINs a caller may type in one call before it ends.
constexpr int pin_tries = 3;
// A PIN is never longer; digits beyond it count as a wrong PIN.
constexpr int longest_pin = 16;

str number_text(int n) { return str(n, 0); }

bool is_digit_key(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

void mail_status(int account) { send_extension_status_email(account); }

// The owner's parked calls in ascending row order.
std::set<int> parked_calls(int owner) {
    return cobjs.search("type", str(c_type_orbit), "ia", number_text(owner), db_table::no_limit, 0, false);
}

// Routes the call object to the number as the owner dialled it; the call
// belongs to whatever takes it then.
void route_to(starcode_cobj& view, int call_object, const str& number) {
    if (call_object == view.cobj) view.hand_over();
    route_dialled_call(view.iu, call_object, sip_uri(make_sip_uri(number, view.domain)), str());
}

// Runs the call-management code again on a view of its own, which brings
// the caller back to the menu.
void back_to_menu(int call_object, int domain) {
    starcode_cobj menu(call_object);
    menu.execute(domains.get(domain, "code_cm"), true);
}

void hot_desk(starcode_cobj& view) {
    str owner_name = user_name(view.iu);
    int target = view.target.to_int();
    str target_name = user_name(target);
    if (get_extension_setting(target, "cfr") == owner_name) {
        log_line(log_app, level_event, "Extension %s cleared hot desking", &target_name);
        restore_hot_desk_mwi(target);
        set_extension_value(target, str("cfr"), str());
        mail_status(target);
        view.enter_state(str("cfr4"));
        return;
    }
    int earlier = find_cfr_user(view.domain, owner_name);
    if (earlier && !(ctrl_read_registry(setting::multiple_hot_destking) == "true")) {
        log_line(log_app, level_event, "Hot desking for extension %s is being replaced", &target_name);
        restore_hot_desk_mwi(earlier);
        set_extension_value(earlier, str("cfr"), str());
        mail_status(earlier);
    } else {
        log_line(log_app, level_event, "Extension %s sets hot desking to %s", &target_name, &owner_name);
    }
    set_extension_value(target, str("cfr"), owner_name);
    send_hot_desk_mwi(target);
    mail_status(target);
    view.enter_state(str("cfr3"));
}

// A wrong PIN: counted at the access list like a failed login of the
// account whose PIN it was; the last allowed try ends the call. The tries
// are kept in the register the state leaves free.
void wrong_pin(starcode_cobj& view, int account, str& tries, const char* next_state) {
    view.argument = str();
    count_wrong_pin(view.leg, user_name(account), "star code");
    int n = tries.to_int() + 1;
    tries = number_text(n);
    if (n >= pin_tries) {
        str name = user_name(view.iu);
        log_line(log_app, level_notice, "Star code: %d wrong PINs from %s, hanging up", n, &name);
        view.hangup();
        return;
    }
    view.enter_state(str(next_state));
}

// The PIN typed so far against the right one: true when it is the PIN.
// A wrong one is only told when the caller ends it with "#" or it grows
// past any PIN, so that the answer does not tell the PIN's length.
enum class pin_check { right, wrong, wait };
pin_check check_pin(const str& typed, const str& pin, bool terminated) {
    if (pin_matches(typed, pin)) return pin_check::right;
    if (terminated || typed.length() > longest_pin) return pin_check::wrong;
    return pin_check::wait;
}

void call_management_key(starcode_cobj& view, const str& key) {
    std::set<int> parked = parked_calls(view.iu);
    int n = static_cast<int>(parked.size());
    if (n == 0) {
        if (key == "2" && !callback_list_entry(view.iu, 0).empty()) {
            view.enter_state(str("cblist"));
            return;
        }
        if (!(key == "1")) return;
    }
    if (key == "0" && n >= 1) {
        int first = *parked.begin();
        cobjs.set(view.cobj, "leg", cobjs.get(first, "leg"), db_table::in_memory, db_table::silently);
        cobjs.set(view.cobj, "type", cobjs.get(first, "i8"), db_table::to_file, db_table::notify);
        // The parked party is connected to the caller's leg by the connect
        // code; this call takes the parked call's place.
        str primary = number_text(view.leg);
        view.hand_over();
        route_to(view, first, domains.get(view.domain, "code_connect") + primary);
    } else if (key == "1") {
        view.argument = str();
        view.enter_state(str("cmd"));
    } else if (key == "2" && n == 1) {
        view.argument = str();
        view.enter_state(str("cmt"));
    } else if (key == "3" && n > 1) {
        int call_object = view.cobj;
        route_to(view, call_object, domains.get(view.domain, "code_conf"));
        int room = cobjs.get_int(call_object, "iu");
        if (room && cobjs.get(call_object, "type") == c_type_conference) {
            for (int x : parked) join_parked_call_to_conference(view, x, room);
        }
    } else if (key == "4" && n == 2) {
        join_parked_calls(view.iu, *parked.begin(), *parked.rbegin());
        view.enter_state(str("cmbs"));
    } else if (key == "4" && n > 2) {
        view.enter_state(str("cmbf"));
    }
}

void number_key(starcode_cobj& view, const str& key) {
    view.stop_prompt();
    if (key == "#") {
        if (view.argument.empty()) return;
        if (view.state == "cmd") {
            route_to(view, view.cobj, to_global_number(view.domain, view.argument));
            return;
        }
        // The parked call goes to the number; the caller is back in the
        // menu. Only the owner's own parked call is moved.
        std::set<int> parked = parked_calls(view.iu);
        if (parked.empty()) {
            view.enter_state(str("cm"));
            return;
        }
        int call_object = view.cobj;
        str number = view.argument;
        view.argument = str();
        route_dialled_call(view.iu, *parked.begin(), sip_uri(make_sip_uri(number, view.domain)), str());
        cobjs.set(call_object, "from", cobjs.get(call_object, "to"), db_table::to_file, db_table::notify);
        view.state = str("cm");
        view.queue = str();
        back_to_menu(call_object, view.domain);
        view.cobj = 0;
        return;
    }
    if (key == "*" && !view.argument.empty()) {
        view.argument = str();
        view.enter_state(str("cm"));
        return;
    }
    view.argument += key;
}

void callback_list_key(starcode_cobj& view, const str& key) {
    if (!is_digit_key(key)) return;
    str list = get_extension_setting(view.iu, "callback");
    str first = list.word(0, str(" ")), others = list.words_from(1, str(" "));
    // The other entries, blank runs closed up.
    str rest;
    for (int i = 0;; i++) {
        str w = others.word(i, str(" "));
        if (w.empty()) break;
        rest += rest.empty() ? w : str(" ") + w;
    }
    if (key == "0") {
        if (!first.empty()) route_to(view, view.cobj, first);
    } else if (key == "1") {
        view.argument = str();
        view.enter_state(str("cmd"));
    } else if (key == "2") {
        if (!first.empty()) set_extension_value(view.iu, str("callback"), rest.empty() ? first : rest + " " + first);
        view.enter_state(str("cblist"));
    } else if (key == "3") {
        if (!first.empty()) set_extension_value(view.iu, str("callback"), rest);
        view.enter_state(str("cblist"));
    }
}

struct forwarding_state {
    const char* prompting;  // the state that asks for the target
    const char* typing;     // the state while digits are typed
    const char* column;
    const char* cleared;
    const char* set;
};
const forwarding_state forwardings[] = {
    {"cfae", "cfae1", "cfa", "cfad", "cfae2"},
    {"cfbe", "cfbe1", "cfb", "cfbd", "cfbe2"},
    {"cfne", "cfne1", "cfn", "cfnd", "cfne2"},
};

const forwarding_state* forwarding_of(const str& state) {
    for (const forwarding_state& f : forwardings)
        if (state == f.prompting || state == f.typing) return &f;
    return nullptr;
}

// The night service of every auto attendant, hunt group and agent group
// of the domain, or of the one the code named.
int redirect_night_service(starcode_cobj& view, const str& destination) {
    static const char* const tables[] = {"attendants", "hunts", "acds"};
    if (view.code.empty()) {
        int count = 0;
        for (const char* t : tables)
            count += set_domain_redirections(view.iu, view.domain, str(t), str("flag"), str("night"), destination);
        return count;
    }
    int target = find_user(view.domain, view.code, false, false);
    str type = users.get(target, "type");
    for (const char* t : tables)
        if (target && type == t)
            return set_redirection(view.domain, view.iu, target, type, str("flag"), str("night"), destination);
    return 0;
}

void reset_extension_by_code(starcode_cobj& view) {
    int account = view.argument.to_int();
    if (account && is_extension(account)) {
        set_extension_value(account, str("vm_indicator"), str("0/0 (0/0)"));
        call_hook(app_hooks.send_mwi, account, 0);
        call_hook(app_hooks.send_extended_mwi, account, 0);
        call_hook(app_hooks.send_event_to_subscribers, account, 0, str("check-sync;reboot=true"), str(), str());
        reset_extension(account, true);
    }
    view.hangup();
}

void delete_recording(starcode_cobj& view) {
    record_spec spec;
    if (parse_record_spec(view.argument, spec)) {
        table_by_name(spec.table).set(spec.row, spec.column, spec.deleted, db_table::to_file, db_table::notify);
        view.stop_recording();
        post_delete_file(spec.file, false);
    }
    view.enter_state(str("deleted"));
}

void pound_key(starcode_cobj& view) {
    const str& state = view.state;
    if (state_is_one_of(state, {"cfae1", "cfbe1", "cfne1"})) {
        const forwarding_state* f = forwarding_of(state);
        view.enter_state(forward_by_code(view, f->column, f->cleared, f->set, view.argument));
    } else if (state == "cleanup") {
        reset_extension_by_code(view);
    } else if (state == "cfaa1") {
        int count = redirect_night_service(view, view.argument);
        view.enter_state(str(count >= 1 ? "cfae2" : "not_allowed"));
    } else if (state_is_one_of(state, {"cfr2", "cfr6"}) && !view.argument.empty()) {
        wrong_pin(view, view.target.to_int(), view.code, "cfr6");
    } else if (state_is_one_of(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        view.argument = str();
        view.enter_state(state == "cfr6" ? str("cfr2") : str(state));
    } else if (state == "wkw") {
        if (wakeup_time_complete(view.argument, true)) {
            view.argument = set_wakeup_time(view.iu, view.argument);
            view.enter_state(str("wkc"));
        } else {
            view.argument = str();
            view.enter_state(str("wkw"));
        }
    } else if (state == "pin") {
        if (view.argument.empty())
            view.enter_state(str("pin"));
        else
            wrong_pin(view, view.iu, view.target, "wrongpin");
    } else if (state == "wrongpin") {
        view.argument = str();
        view.enter_state(str("pin"));
    }
}

void star_key(starcode_cobj& view) {
    const str& state = view.state;
    const forwarding_state* f = forwarding_of(state);
    if (state_is_one_of(state, {"prerec", "record"})) {
        delete_recording(view);
    } else if (state_is_one_of(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        view.argument = str();
        view.enter_state(state == "cfr6" ? str("cfr2") : str(state));
    } else if (state == "wkw") {
        view.argument = str();
        set_wakeup_time(view.iu, str());
        view.enter_state(str("wko"));
    } else if (state_is_one_of(state, {"pin", "wrongpin"})) {
        view.argument = str();
        view.enter_state(str("pin"));
    } else if (f && view.argument.empty()) {
        set_extension_value(view.iu, str(f->column), str());
        mail_status(view.iu);
        view.enter_state(str(f->cleared));
    } else if (state_is_one_of(state, {"cfaa", "cfaa1"}) && view.argument.empty()) {
        int count = redirect_night_service(view, str());
        view.enter_state(str(count >= 1 ? "cfad" : "not_allowed"));
    } else if (!state_is_one_of(state, {"cleanup", "ob"})) {
        view.argument = str();
    }
}

// An extension number typed for the intercom, the park or the retrieve
// code.
void extension_digits(starcode_cobj& view, const str& key) {
    if (view.argument == key) view.stop_prompt();
    int target = find_user(view.domain, view.argument, false, false);
    if (!target) {
        if (!user_alias.exists_prefix("domain", number_text(view.domain), "name", view.argument))
            view.enter_state(str("not_exist"));
        return;
    }
    if (view.state == "ie") {
        if (!is_extension(target)) return;
        if (!user_permits(view.iu, target, str("picom"), false)) {
            view.enter_state(str("not_allowed"));
            return;
        }
        str number = view.argument;
        int call_object = view.hand_over();
        set_cobj_account(call_object, 0, str(c_type_attendant));
        call_hook(call_hooks.intercom_call, call_object, number);
    } else if (view.state == "pe") {
        int orbit = ask_hook(app_hooks.park_user_call, view.iu, 0, view.argument);
        if (!orbit) {
            view.enter_state(str("park_failed"));
            return;
        }
        view.argument = user_name(orbit);
        view.enter_state(str("park"));
    } else {
        int parked = ask_hook(call_hooks.find_parked_call, view.iu, view.leg, view.argument);
        int parked_leg = parked ? legs.find("ref", number_text(parked)) : 0;
        if (!parked_leg) {
            view.enter_state(str("retrieve_failed"));
            return;
        }
        int leg = view.leg;
        view.cobj = 0;
        pickup_leg(parked, leg, parked_leg);
        if (!(ctrl_read_registry(setting::web_console_disabled) == "true")) {
            str content = ask_hook(call_hooks.make_leg_content, target, 0, 0, true, str());
            call_hook(app_hooks.post_state_change, target, user_domain(target), content, str("orbit"));
        }
    }
}

void digit_key(starcode_cobj& view, const str& key) {
    const str& state = view.state;
    // These states hold what the interpreter chose (the extension to reset,
    // the agent group, where a prompt is recorded); keys never change it.
    if (state_is_one_of(state, {"cleanup", "ob", "prerec", "record"})) return;
    view.argument += key;
    if (state == "cfr1") {
        if (view.argument == key) view.stop_prompt();
        int target = find_user(view.domain, view.argument, false, false);
        if (!target || !is_extension(target)) return;
        if (target == legs.get_int(view.leg, "ext")) {
            log_line(log_app, level_event, "Extension %s cleared hot seating", &view.argument);
            restore_hot_desk_mwi(target);
            set_extension_value(target, str("cfr"), str());
            mail_status(target);
            view.enter_state(str("cfr4"));
            return;
        }
        view.argument = str();
        view.target = number_text(target);
        view.enter_state(str(get_extension_setting(target, "mb_pin").empty() ? "cfr5" : "cfr2"));
    } else if (state_is_one_of(state, {"cfr2", "cfr6"})) {
        if (view.argument == key) view.stop_prompt();
        int target = view.target.to_int();
        pin_check c = check_pin(view.argument, get_extension_setting(target, "mb_pin"), false);
        if (c == pin_check::right) {
            view.argument = str();
            hot_desk(view);
        } else if (c == pin_check::wrong) {
            wrong_pin(view, target, view.code, "cfr6");
        }
    } else if (state == "wkw") {
        if (view.argument.length() == 1) view.stop_prompt();
        if (wakeup_time_complete(view.argument, false)) {
            view.argument = set_wakeup_time(view.iu, view.argument);
            view.enter_state(str("wkc"));
        } else if (view.argument.length() >= 4) {
            view.argument = str();
            view.enter_state(str("wkw"));
        }
    } else if (state_is_one_of(state, {"ie", "pe", "re"})) {
        extension_digits(view, key);
    } else if (state == "pin") {
        if (view.argument == key) view.stop_prompt();
        pin_check c = check_pin(view.argument, get_extension_setting(view.iu, "mb_pin"), false);
        if (c == pin_check::right) {
            view.argument = str();
            view.target = str();
            view.execute(view.code, true);
        } else if (c == pin_check::wrong) {
            wrong_pin(view, view.iu, view.target, "wrongpin");
        }
    } else if (state == "wrongpin") {
        view.stop_prompt();
        view.argument = key;
        view.state = str("pin");
    } else if (state_is_one_of(state, {"cfae", "cfbe", "cfne", "cfaa"})) {
        view.state = state + str("1");
        view.stop_prompt();
    }
}

}  // namespace

void starcode_cobj::on_dtmf(const str& key) {
    if (state_is_one_of(state, {"cm", "cmbc"})) return call_management_key(*this, key);
    if (state_is_one_of(state, {"cmd", "cmt"})) return number_key(*this, key);
    if (state == "cblist") return callback_list_key(*this, key);
    if (state == "ob") {
        // "1" hands the call to the agent group, which works through its
        // outbound list; the list's own keys are the agent group's.
        int group = argument.to_int();
        if (key == "1" && is_acd(group)) call_hook(app_hooks.acd_outbound_list, hand_over(), group, iu);
        return;
    }
    if (key == "#") return pound_key(*this);
    if (key == "*") return star_key(*this);
    if (is_digit_key(key)) digit_key(*this, key);
}

bool wakeup_time_complete(const str& digits, bool terminated) {
    int n = digits.length();
    if (n != 3 && n != 4) return false;
    for (int i = 0; i < n; i++)
        if (digits.at(i) < '0' || digits.at(i) > '9') return false;
    char tens = digits.at(n - 2);
    if (tens < '0' || tens > '5') return false;
    if (n == 3) return terminated || !(digits.at(0) == '0' || digits.at(0) == '1' || digits.at(0) == '2');
    return digits.left(2).to_int() <= 23;
}

str set_wakeup_time(int owner, const str& digits) {
    str time;
    if (digits.length() == 3)
        time = digits.left(1) + str(":") + digits.substr(1);
    else if (!digits.empty())
        time = digits.left(2) + str(":") + digits.right(2);
    set_extension_value(owner, str("wakeup"), time);
    return time;
}

namespace {

// The extension at whose desk the extension sits (its `cfr`), 0 when none.
int hot_desk_host(int extension) {
    str desk = get_extension_setting(extension, "cfr");
    return desk.empty() ? 0 : find_user(user_domain(extension), desk, false, false);
}

}  // namespace

void send_hot_desk_mwi(int extension) {
    int host = hot_desk_host(extension);
    if (host)
        call_hook(app_hooks.send_event_to_subscribers, host, 0, str(c_event_mwi), str(c_type_mwi),
                  ask_hook(app_hooks.mwi_summary_body, extension));
}

void restore_hot_desk_mwi(int extension) {
    int host = hot_desk_host(extension);
    if (host)
        call_hook(app_hooks.send_event_to_subscribers, host, 0, str(c_event_mwi), str(c_type_mwi),
                  ask_hook(app_hooks.mwi_summary_body, host));
}

void join_parked_calls(int owner, int first, int second) {
    set_cobj_account(first, owner, str(c_type_starcode));
    pickup_leg(second, cobjs.get_int(first, "leg"), cobjs.get_int(second, "leg"));
}

str join_parked_call_to_conference(starcode_cobj& view, int call_object, int room) {
    if (!room) {
        log_line(log_app, level_event, "Conference: No suitable conference room found");
        return str("unavail");
    }
    int party = cobjs.get_int(call_object, "leg");
    if (!party) {
        log_line(log_app, level_event, "Conference: cobj %d does not have any primary leg", call_object);
        return str("unavail");
    }
    hangup_other_legs(call_object, party, 486, str(c_busy));
    str port = legs.get(party, "id");
    post_set_dialog_state(party, port, str(), false, false, false, str(), 200, str(c_ok), str(), false);
    post_set_moh_file(port, str(), 0, -512);
    if (view.cobj) set_call_segment(view.cobj, str());
    set_cobj_account(call_object, room, str(c_type_conference));
    call_hook(app_hooks.conference_join_by_star_code, call_object, view.iu);
    return str("trans");
}
