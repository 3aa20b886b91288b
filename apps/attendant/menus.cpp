// The menus of auto-attendant accounts: entering the menu, the end of each
// prompt, the caller's keys, the menu decision over the collected keys,
// night service, the operator, the service codes and the language switch.
// Control side, under ctrl_run_mutex; the ports are reached by bus posts.
#include "apps/attendant/attendant_cobj.h"
#include "apps/common/extension_tests.h"
#include "apps/common/view_helpers.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/board.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/number_forms.h"
#include "db/pin_rule.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "routing/dial_patterns.h"
#include "routing/trunk_calls.h"
#include "settings/settings_registry.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

bool begins_with(const str& text, const str& prefix) {
    return text.length() >= prefix.length() && text.substr(0, prefix.length()) == prefix;
}

bool is_digit_key(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

// How long a caller may stay in a state that waits without a prompt when
// the attendant sets no hang-up time: the call never waits forever.
constexpr int dead_end_seconds = 30;

}  // namespace

bool is_admin_caller(int leg) {
    int ext = legs.get_int(leg, "ext");
    if (!ext || !is_extension(ext)) return false;
    str admin = get_extension_setting(ext, "admin");
    return admin == "true" || admin == "system";
}

void attendant_cobj::set_named_timer(int seconds, const char* name) {
    post_set_dialog_timeout(leg_id, number(seconds * 1000), str(name), str());
}

void attendant_cobj::set_press_timer(int seconds, const str& key) {
    if (!cobj) return;
    if (seconds <= 0)
        post_set_dialog_timeout(leg_id, str(), str("press"), str());
    else
        post_set_dialog_timeout(leg_id, number(seconds * 1000), str("press"), key);
}

void attendant_cobj::answer_caller() {
    post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
}

void attendant_cobj::cancel_ringing() {
    post_clear_dialog_timeout(leg_id);
    end_other_legs(486, str(c_busy));
}

void attendant_cobj::set_first_language() {
    str language = setting("first_lang");
    if (language.empty()) return;
    log_line(log_app, level_verbose, "Attendant: Set language to first language %s", &language);
    cobjs.set(cobj, "lang", language, db_table::to_file, db_table::notify);
}

void attendant_cobj::enable_menu_fax_detection() {
    if (!owner_row) return;
    for (int n = 0; n <= 9; n++) {
        if (setting(str_format("input_%d", n).c_str()).to_lower().contains('f')) {
            post_fax_detection(leg_id, true);
            return;
        }
    }
}

void attendant_cobj::disable_fax_detection() {
    if (owner_row) post_fax_detection(leg_id, false);
}

void attendant_cobj::arm_operator_timer() {
    str seconds = setting("timeout");
    str blanks(" ");
    if (seconds.is_signed_integer() && !setting("operator").word(0, blanks).empty())
        set_named_timer(seconds.to_int(), "operator");
}

void attendant_cobj::end_greeting_loops() {
    if (!owner_row) return;
    str blanks(" ");
    set_named_timer(1, setting("operator").word(0, blanks).empty() ? "loopout" : "operator");
}

void attendant_cobj::go_to_operator() {
    end_other_legs(486, str(c_busy));
    str blanks(" ");
    str destination = setting("operator").word(0, blanks);
    if (destination.empty()) return;
    disable_fax_detection();
    int call_object = cobj;
    int by = owner;
    release();
    route_dialled_call(by, call_object, sip_uri(make_sip_uri(destination, domain)), destination);
}

bool attendant_cobj::night_service_redirect() {
    if (!owner_row) return false;
    str blanks(" ");
    str flags = setting("flag");
    str nights = setting("night");
    for (int n = 0;; n++) {
        str flag = flags.word(n, blanks);
        str destination = normalize_number(domain, nights.word(n, blanks));
        if (flag.empty() || destination.empty()) return false;
        if (flag.equals_nocase("#t")) {
            log_line(log_app, level_verbose, "Attendant: Redirect all calls to %s", &destination);
        } else {
            int account = find_user(domain, flag, false, false);
            if (!account || !(users.cell_is(account, "type", "srvflags"))) {
                log_line(log_app, level_notice, "Attendant: Account %s is not a Service Flag", &flag);
                continue;
            }
            if (!service_flag_on(account)) continue;
            log_line(log_app, level_verbose, "Attendant: Goto night service %s", &destination);
        }
        int call_object = cobj;
        int by = owner;
        release();
        route_dialled_call(by, call_object, sip_uri(make_sip_uri(destination, domain)), destination);
        return true;
    }
}

void attendant_cobj::restart(const str& destination, bool test_cell_phone) {
    end_other_legs(486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    dialled = destination;
    redirect_to = name_file = str();
    target = 0;
    buffer = keys = str();
    choice = loops = 0;
    if (test_cell_phone && accept_cell_phone_caller()) return;
    set_first_language();
    if (!dialled.empty()) {
        target = find_user(domain, dialled, false, false);
        call_extension();
        return;
    }
    if (night_service_redirect()) return;
    enter_menu();
}

void attendant_cobj::enter_menu() {
    if (owner_row && setting("name_trigger").equals_nocase("start")) {
        keys = str();
        set_state(attendant_state::search_name);
        return;
    }
    arm_hangup_timer();
    set_cobj_state(cobj, str(c_connected));
    if (!legs.get(leg, "trunk").empty()) {
        state = str(attendant_state::wait);
    } else {
        state = str(attendant_state::welcome);
        set_call_segment(cobj, str(c_segment_talking));
    }
    play_state_prompt(attendant_prompt(*this));
}

void attendant_cobj::dial_number(const str& number_text) {
    target = find_user(domain, number_text, false, false);
    int mailbox = target ? 0 : mailbox_prefix_target(domain, number_text);
    if (!mailbox) {
        call_extension();
        return;
    }
    target = mailbox;
    go_to_mailbox(str("unconditional"));
}

void attendant_cobj::finish_dialling() {
    if (target && !(setting("verify") == "false")) {
        set_state(attendant_state::say_name);
        return;
    }
    call_extension();
}

void attendant_cobj::route_collected_number() {
    disable_fax_detection();
    str destination = dialled;
    int call_object = cobj;
    // A menu entry routes with the attendant's own permissions: the caller
    // reaches only what the attendant's dial plan allows, whoever it is.
    int by = owner;
    release();
    route_dialled_call(by, call_object, sip_uri(make_sip_uri(destination, domain)), destination);
}

bool attendant_cobj::is_not_excluded(const str& number_text) {
    str blanks(" ");
    str excluded = setting("excluded");
    for (int i = 0;; i++) {
        str word = excluded.word(i, blanks);
        if (word.empty()) return true;
        if (word == number_text) return false;
    }
}

bool attendant_cobj::match_menu_entry(int entry, const str& key, bool& more_possible, str& result) {
    str input = setting(str_format("input_%d", entry).c_str());
    if (input.empty()) return false;
    str code = setting(str_format("code_%d", entry).c_str());
    if (input == dialled) {
        if (!code.empty()) {
            dialled = normalize_number(domain, code);
            result = str(menu_result::route);
            return true;
        }
        if (setting(str_format("prompt_%d", entry).c_str()) == "lang") {
            str second = setting("second_lang");
            bool in_second = cobjs.get(cobj, "lang") == second;
            cobjs.set(cobj, "lang", in_second ? setting("first_lang") : second, db_table::to_file, db_table::notify);
            dialled = str();
            result = str(menu_result::language);
            return true;
        }
    }
    bool star_is_key = setting("special_key") == "false";
    bool pattern = false;
    for (char c : {'x', 'X', '|', '[', ']'}) pattern |= input.contains(c);
    if (!star_is_key) pattern |= input.contains('*');
    if (pattern && !code.empty()) {
        str rule = str_format("!%S!%S!i", dial_pattern_to_regex(input).c_str(), dial_replacement_to_uri(code).c_str());
        str subject = dialled + "@localhost";
        str routed = regex_replace(subject, rule);
        if (!routed.empty()) {
            dialled = normalize_number(domain, sip_uri(routed).get_user());
            result = str(menu_result::route);
            return true;
        }
    }
    if (key == "#" && input == dialled + "#" && !code.empty()) {
        dialled = code;
        result = str(menu_result::route);
        return true;
    }
    if (begins_with(input, dialled)) more_possible = true;
    return false;
}

str attendant_cobj::menu_decide(const str& key) {
    target = 0;
    if (dialled.empty()) return str(menu_result::none);
    str completion = setting("completion");
    str trigger = setting("name_trigger");
    if (dialled == trigger) return str(menu_result::name);
    bool more = begins_with(trigger, dialled);
    str result;
    for (int n = 0; n <= 9; n++)
        if (match_menu_entry(n, key, more, result)) return result;
    bool allowed = is_not_excluded(dialled);
    str prefix = domains.get(domain, "mb_prefix");
    bool has_prefix = !prefix.empty() && begins_with(dialled, prefix);
    if (allowed && has_prefix) {
        if (!domains.get(domain, "voicemail").empty()) {
            log_line(log_app, level_verbose, str("Mailbox prefix ignored because external voicemail in use"));
        } else {
            int account = find_user(domain, dialled.substr(prefix.length()), false, false);
            if (account && is_extension(account)) {
                target = account;
                return str(menu_result::mailbox);
            }
        }
    }
    if (completion.is_signed_integer()) {
        if (dialled.length() != completion.to_int() + (has_prefix ? prefix.length() : 0)) return str(menu_result::none);
        if (allowed) target = find_user(domain, dialled, false, false);
        return str(more ? menu_result::none : menu_result::complete);
    }
    if (completion == "pound") {
        if (!(key == "#")) return str(menu_result::none);
        if (allowed) target = find_user(domain, dialled, false, false);
        return str(menu_result::complete);
    }
    if (allowed) target = find_user(domain, dialled, false, false);
    if (target) return str(menu_result::complete);
    str domain_text = number(domain);
    if (has_prefix && user_alias.exists_prefix("domain", domain_text, "name", dialled.substr(prefix.length())))
        return str(menu_result::none);
    if (!more && !user_alias.exists_prefix("domain", domain_text, "name", dialled)) return str(menu_result::complete);
    return str(menu_result::none);
}

void attendant_cobj::act_on_decision(const str& decision, const str& key, bool from_wait_digits) {
    if (decision == menu_result::name) {
        keys = str();
        set_state(attendant_state::search_name);
    } else if (decision == menu_result::complete) {
        finish_dialling();
    } else if (decision == menu_result::select) {
        set_state(attendant_state::select_name);
    } else if (decision == menu_result::mailbox) {
        go_to_mailbox(str("unconditional"));
    } else if (decision == menu_result::route) {
        route_collected_number();
    } else if (decision == menu_result::language) {
        set_state(attendant_state::ask_extension);
    } else if (from_wait_digits && key == "#") {
        // "#" ends the number.
        finish_dialling();
    } else {
        set_state(attendant_state::wait_digits);
    }
}

void attendant_cobj::service_key(const str& key) {
    if (!owner_row) return;
    keys += key;
    if (keys == "*#") {
        set_state(attendant_state::special);
        return;
    }
    // A key that cannot begin a service code starts the collection over,
    // so that "*" "#" keyed later still reaches the codes.
    if (!(keys == "*")) keys = key == "*" ? str("*") : str();
    dialled = str();
    set_state(attendant_state::ask_extension);
}

void attendant_cobj::special_key(const str& key) {
    keys += key;
    if (!(key == "#")) return;
    int ext = legs.get_int(leg, "ext");
    if (!choice) {
        // The code itself: known codes ask for the administrator's PIN.
        // An unknown code starts over.
        static const struct {
            int code;
            int service;
        } codes[] = {{setting::code_ipadr, 1}, {setting::code_version, 2}, {setting::code_restore, 3}};
        for (const auto& c : codes) {
            str code = ctrl_read_registry(c.code);
            if (code.empty() || !(keys == code)) continue;
            if (is_admin_caller(leg) && !get_extension_setting(ext, "mb_pin").empty()) choice = c.service;
            break;
        }
        keys = str("*#");
        if (choice) keys = str();
        return;
    }
    // The PIN, ended with "#".
    str pin = keys.substr(0, keys.length() - 1);
    int service = choice;
    choice = 0;
    keys = str("*#");
    if (!is_admin_caller(leg) || !pin_matches(pin, get_extension_setting(ext, "mb_pin"))) {
        log_line(log_app, level_event, str("Attendant: Wrong administrator PIN for a service code"));
        return;
    }
    keys = str();
    if (service == 1) {
        set_state(attendant_state::say_ip);
    } else if (service == 2) {
        set_state(attendant_state::say_ver);
    } else {
        restore_default_config();
        set_state(attendant_state::restore);
    }
}

void attendant_cobj::arm_dead_end_timer() {
    if (!state_is_one_of(state, {attendant_state::special, attendant_state::pdenied})) return;
    str seconds = setting("hangup");
    if (seconds.is_signed_integer() && seconds.to_int()) return;
    set_named_timer(dead_end_seconds, "timeout");
}

void attendant_cobj::on_dtmf(const str& dtmf) {
    if (dtmf.length() != 1) {
        log_line(log_app, level_always, "Attendant: Received unknown DTMF %s", &dtmf);
        return;
    }
    // A key in the menu restarts its timers; while the extension rings or
    // the call is connected its no-answer, mailbox and duration timers stay.
    if (!attendant_is_ringing(state) &&
        !state_is_one_of(state, {attendant_state::connected, attendant_state::ask3, attendant_state::ask4})) {
        post_clear_dialog_timeout(leg_id);
        arm_hangup_timer();
    }
    const str& key = dtmf;
    str in = state == attendant_state::welcome ? str(attendant_state::ask_extension) : state;
    bool star_is_key = setting("special_key") == "false";
    bool handled_fully = false;
    if (state_is_one_of(in, {attendant_state::ask_extension, attendant_state::blocked, attendant_state::busy,
                             attendant_state::no_answer, attendant_state::not_existing})) {
        bool number_key = is_digit_key(key) || key == "F" || key == "f" || (star_is_key && key == "*");
        if (number_key) {
            answer_caller();
            dialled = key;
            str decision = menu_decide(key);
            if (decision.empty() && star_is_key && key == "*" && owner_row)
                service_key(key);
            else
                act_on_decision(decision, key, false);
        } else {
            service_key(key);
        }
    } else if (in == attendant_state::wait_digits) {
        if (is_digit_key(key)) {
            dialled += key;
            act_on_decision(menu_decide(key), key, true);
        } else if (key == "#") {
            act_on_decision(menu_decide(key), key, true);
        } else if (key == "*") {
            dialled = str();
            set_state(attendant_state::ask_extension);
        }
    } else if (in == attendant_state::special) {
        special_key(key);
    } else if (attendant_is_ringing(in)) {
        if (owner_row && key == "*") {
            dialled = str();
            cancel_ringing();
            set_state(attendant_state::ask_extension);
        }
    } else if (state_is_one_of(in, {attendant_state::search_name, attendant_state::name_not_existing,
                                    attendant_state::select_name})) {
        name_key(key);
    } else if (state_is_one_of(in, {attendant_state::ask_cb, attendant_state::ask_cb2, attendant_state::ask2,
                                    attendant_state::connected, attendant_state::cell_calling})) {
        handled_fully = caller_key(key);
    }
    if (handled_fully) return;
    if (state == attendant_state::wait_digits || (state == attendant_state::search_name && !keys.empty())) {
        set_press_timer(3, str("#"));
    } else if (cobj) {
        set_press_timer(0, str());
        log_line(log_media, level_trace, "Attendant: Ignoring the DTMF %s in the state %s", &key, &state);
    }
    if (cobj) arm_dead_end_timer();
}

void attendant_cobj::on_eof() {
    const str& s = state;
    if (s == attendant_state::welcome) {
        arm_operator_timer();
        dialled = str();
        set_state(attendant_state::ask_extension);
    } else if (s == attendant_state::ask_extension) {
        str rounds = setting("welcome_loop");
        if (rounds.empty()) {
            set_state(attendant_state::ask_extension);
            return;
        }
        loops++;
        if (rounds.is_signed_integer() && loops == rounds.to_int())
            end_greeting_loops();
        else
            set_state(attendant_state::welcome);
    } else if (state_is_one_of(s, {attendant_state::ringing, attendant_state::noise, attendant_state::search_name,
                                   attendant_state::select_name, attendant_state::ask3, attendant_state::ask4,
                                   attendant_state::ask_cb, attendant_state::ask_cb2, attendant_state::cell_calling,
                                   attendant_state::wait})) {
        str again = s;
        set_state(again.c_str());
    } else if (state_is_one_of(s, {attendant_state::callback_active, attendant_state::callback_added})) {
        hang_up();
    } else if (s == attendant_state::redirecting) {
        log_line(log_app, level_event, "Attendant: Redirecting to %s", &redirect_to);
        disable_fax_detection();
        str destination = redirect_to;
        int by = target;
        int call_object = cobj;
        release();
        route_dialled_call(by, call_object, sip_uri(make_sip_uri(destination, domain)), destination);
    } else if (state_is_one_of(s, {attendant_state::busy, attendant_state::no_answer, attendant_state::not_existing,
                                   attendant_state::blocked})) {
        dialled = str();
        if (owner_row)
            set_state(attendant_state::ask_extension);
        else
            hang_up();
    } else if (s == attendant_state::name_not_existing) {
        set_state(attendant_state::search_name);
    } else if (s == attendant_state::say_name) {
        dial_number(dialled);
    } else if (s == attendant_state::ask1) {
        set_state(attendant_state::ask2);
    } else if (state_is_one_of(s, {attendant_state::say_ip, attendant_state::say_ver})) {
        dialled = str();
        set_state(attendant_state::ask_extension);
    } else if (s == attendant_state::restore) {
        hang_up();
        if (!reboot_host()) log_line(log_general, level_always, str("Reboot failed"));
    } else if (s == attendant_state::read_balance) {
        set_state(attendant_state::cell_calling);
    } else if (s == attendant_state::pdenied) {
        // Without a hang-up time of the attendant the announcement of a
        // refusal ends the call rather than leaving the caller waiting.
        str seconds = setting("hangup");
        if (!owner_row || !seconds.is_signed_integer() || !seconds.to_int()) hang_up();
    } else {
        log_line(log_app, level_always, "Attendant: Illegal state %s", &s);
    }
}
