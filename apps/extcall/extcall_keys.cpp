// The caller's keys in an external call: extension and PIN, the PIN or
// client matter code of a dial-plan entry, number entry with automatic
// completion and speed dialling, the callback choice, and the keys during
// the outgoing call.
#include <ctime>

#include "apps/common/app_hooks.h"
#include "apps/extcall/extcall_cobj.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/pin_rule.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "settings/settings_registry.h"

#include <map>

namespace {

str number_text(int n) { return str(n, 0); }

bool is_digit(char k) { return k >= '0' && k <= '9'; }
bool is_letter_key(char k) { return k >= 'A' && k <= 'D'; }

bool begins(const str& text, const char* prefix) {
    str p(prefix);
    return text.length() >= p.length() && text.left(p.length()) == p;
}

// Whether an extension of the domain has a longer name that begins with
// the digits, so that the digits may still grow into it.
bool longer_extension_possible(int domain, const str& digits) {
    for (int row : user_alias.search("domain", number_text(domain), db_table::no_limit, 0, false)) {
        str name = user_alias.get(row, "name");
        if (name.length() <= digits.length() || !(name.left(digits.length()) == digits)) continue;
        int account = user_alias.get_int(row, "user");
        if (is_extension(account) && !is_user_disabled(account)) return true;
    }
    return false;
}

// Wrong PINs in a row per account, and the end of its lock; in memory
// only.
struct pin_guard {
    int failures = 0;
    rtimestamp locked_until;
};
std::map<int, pin_guard> pin_guards;

std::map<int, pin_guard>& extcall_pin_guards() { return pin_guards; }

}  // namespace

void clear_pin_guards() { pin_guards.clear(); }

autodial_result autodial_rule(const str& digits, const str& rule) {
    if (rule == "row") return autodial_result::after_pause;
    if (!(rule == "nanpa")) return autodial_result::not_yet;
    if (begins(digits, "011")) return autodial_result::after_pause;
    int n = digits.length();
    if (begins(digits, "1")) {
        if ((n == 8 && begins(digits, "1555")) || n == 11) return autodial_result::now;
        return autodial_result::not_yet;
    }
    if (n == 10) return autodial_result::now;
    if (n == 3 && digits.at(0) >= '2' && digits.at(0) <= '9' && digits.at(1) == '1' && digits.at(2) == '1')
        return autodial_result::now;
    return autodial_result::not_yet;
}

bool is_valid_cmc(int account, const str& code) {
    int domain = user_domain(account);
    str mode = domains.get(domain, "cmcmode");
    if (mode.is_integer()) return code.length() == mode.to_int();
    if (mode == "#") return true;
    // An empty cell matches every address-book row without a code: no code
    // keyed is no known code.
    if (code.empty()) return false;
    if (adrbook.find("user", number_text(account), "cmc", code)) return true;
    return adrbook.find("domain", number_text(domain), "cmc", code) != 0;
}

void extcall_cobj::on_dtmf(const str& key) {
    if (key.length() != 1) {
        log_line(log_app, level_always, "Received unknown DTMF %s", &key);
        return;
    }
    char k = static_cast<char>(key.at(0));
    if (state == "notallowed") {
        if (is_digit(k)) {
            stop_prompt();
            digits = key;
            state = str("enter_extension");
        } else {
            set_state("notallowed");
        }
    } else if (state == "enter_extension") {
        keys_enter_extension(k);
    } else if (state == "enter_pin" || state == "wrong_pin") {
        keys_pin(k);
    } else if (state == "ap" || state == "wap") {
        keys_access_pin(k);
    } else if (state == "ac" || state == "wac") {
        keys_cmc(k);
    } else if (state == "numw" || state == "num") {
        keys_number(k);
    } else if (state == "id_not_exist") {
        if (is_digit(k)) {
            stop_prompt();
            digits = key;
        } else {
            digits = str();
        }
        set_state("enter_extension");
    } else if (state == "busy" || state == "error") {
        if (!legs.get(leg, "trunk").empty() && !legs.get(leg, "ext").empty()) {
            digits = key;
            set_state("num");
        }
    } else if (state == "cb1") {
        if (k == '1') {
            order_callback(caller_from_number());
            hangup_busy();
        } else if (k == '2') {
            digits = str();
            set_state("cb2");
        }
    } else if (state == "cb2") {
        if (digits.empty()) stop_prompt();
        if (is_digit(k)) {
            digits += key;
        } else if (k == '#' && !digits.empty()) {
            order_callback(digits);
            hangup_busy();
        } else if (k == '*') {
            digits = str();
            set_state("cb2");
        }
    } else if (state == "connected" || state == "ringing1" || state == "ringing2") {
        keys_during_call(k);
    }
}

void extcall_cobj::select_extension(int extension) {
    post_set_dialog_timeout(leg_id, str(), str("ext-input"), str());
    caller_account = digits;
    digits = str();
    pin = get_extension_setting(extension, "mb_pin");
    set_state("enter_pin");
}

void extcall_cobj::keys_enter_extension(char k) {
    if (digits.empty()) stop_prompt();
    int matched = digits.empty() ? 0 : find_user(domain, digits, false, false);
    if (k == '#' && matched && is_extension(matched)) {
        // The caller ends a number that a longer extension could extend.
        select_extension(matched);
        return;
    }
    if (!is_digit(k)) {
        digits = str();
        set_state("enter_extension");
        return;
    }
    digits += str(&k, 1);
    int extension = find_user(domain, digits, false, false);
    if (!extension || !is_extension(extension)) return;
    if (longer_extension_possible(domain, digits)) {
        // Wait for the next key, or take this extension when none comes.
        post_set_dialog_timeout(leg_id, str("3000"), str("ext-input"), str());
        return;
    }
    select_extension(extension);
}

// Whose PIN the caller keys: the identified account, else the owner.
bool extcall_cobj::pin_locked(int account) {
    auto& guards = extcall_pin_guards();
    auto it = guards.find(account);
    if (it == guards.end() || !it->second.locked_until.is_set()) return false;
    if (it->second.locked_until < rtimestamp::current()) {
        guards.erase(it);
        return false;
    }
    return true;
}

// True when the keyed digits are the PIN. A wrong PIN counts against the
// account; the last allowed try locks its PIN access, tells the
// administrators and ends the call. A locked account refuses every PIN.
bool extcall_cobj::check_pin(int account) {
    auto& guards = extcall_pin_guards();
    if (pin_locked(account)) {
        str name = user_name(account);
        log_line(log_app, level_notice, "Extcall: PIN access of %s is locked, call refused", &name);
        hangup_all_legs(cobj, 403, c_forbidden);
        return false;
    }
    if (pin_matches(digits, pin)) {
        guards.erase(account);
        return true;
    }
    pin_guard& guard = guards[account];
    if (++guard.failures < pin_tries_allowed) return false;
    guard.failures = 0;
    guard.locked_until = rtimestamp::current();
    guard.locked_until += rtimestamp::from_seconds(pin_lock_seconds);
    str name = user_name(account);
    str from = cobjs.get(cobj, "from");
    log_line(log_app, level_warning, "Extcall: PIN access of %s locked after %d wrong PINs", &name, pin_tries_allowed);
    send_admin_event_email(setting::email_blacklist_ip, str("PIN access locked"),
                           str_format("%d wrong PINs were entered for account %s by the caller %s. The PIN access of "
                                      "the account is locked for %d minutes.",
                                      pin_tries_allowed, &name, &from, pin_lock_seconds / 60),
                           str());
    hangup_all_legs(cobj, 403, c_forbidden);
    return false;
}

void extcall_cobj::keys_pin(char k) {
    if (digits.empty()) stop_prompt();
    if (k == '#') {
        digits = str();
        set_state("wrong_pin");
        return;
    }
    if (k == '*') {
        digits = str();
        set_state("enter_pin");
        return;
    }
    if (is_letter_key(k)) {
        set_state("enter_pin");
        return;
    }
    if (!is_digit(k)) return;
    digits += str(&k, 1);
    if (digits.length() != pin.length()) return;
    int account = caller_account_id();
    if (!account) account = owner;
    bool locked = pin_locked(account);
    bool right = check_pin(account);
    if (!right) {
        digits = str();
        // A lock ends the call; the next try is prompted otherwise.
        if (!locked && !pin_locked(account)) set_state("wrong_pin");
        return;
    }
    digits = str();
    if (is_callingcard(owner)) {
        set_state(card_flag("callback") ? "cb1" : "numw");
        return;
    }
    legs.set(leg, "ext", number_text(owner), db_table::to_file, db_table::notify);
    set_state("numw");
}

void extcall_cobj::keys_access_pin(char k) {
    if (state == "wap") state = str("ap");
    if (digits.empty()) stop_prompt();
    if (k == '#') {
        digits = str();
        set_state("wap");
        return;
    }
    if (k == '*') {
        digits = str();
        set_state("ap");
        return;
    }
    if (!is_digit(k)) return;
    digits += str(&k, 1);
    if (digits.length() != pin.length()) return;
    bool locked = pin_locked(owner);
    bool right = check_pin(owner);
    digits = str();
    if (right)
        set_state("wait");
    else if (!locked && !pin_locked(owner))
        set_state("wap");
}

void extcall_cobj::keys_cmc(char k) {
    if (state == "wac") state = str("ac");
    if (digits.empty()) stop_prompt();
    str mode = domains.get(domain, "cmcmode");
    if (is_digit(k)) {
        digits += str(&k, 1);
        if (mode.is_integer() && digits.length() == mode.to_int()) {
            set_call_cmc(cobj, digits);
            set_state("wait");
        }
    } else if (k == '#') {
        if (is_valid_cmc(owner, digits)) {
            set_call_cmc(cobj, digits);
            set_state("wait");
        } else {
            digits = str();
            set_state("wac");
        }
    } else if (k == '*') {
        digits = str();
        set_state("ac");
    }
}

void extcall_cobj::keys_number(char k) {
    if (digits.empty()) stop_prompt();
    if (is_digit(k)) {
        digits += str(&k, 1);
        int card = callingcard_row();
        if (!card) return;
        switch (autodial_rule(digits, callingcards.get(card, "autodial"))) {
        case autodial_result::now: on_dtmf(str("#")); break;
        case autodial_result::after_pause:
            post_set_dialog_timeout(leg_id, str("5000"), str("send-input"), str("#"));
            break;
        default: break;
        }
        return;
    }
    post_clear_dialog_timeout(leg_id);
    if (k != '#') {
        if (digits.empty())
            digits = str(&k, 1);
        else {
            digits = str();
            set_state("num");
        }
        return;
    }
    if (digits.empty()) return;
    if (begins(digits, "*") && digits.length() > 5) digits = digits.substr(1);
    number = digits;
    // After the answer call control no longer names the owner; the caller
    // account then stays the one the call was placed for.
    if (owner) caller_account = user_name(owner);
    if (begins(digits, "*")) {
        int row = adrbook.find("domain", number_text(domain), "speed", digits, "user", number_text(owner));
        if (!row) row = adrbook.find("domain", number_text(domain), "speed", digits, "user", str());
        digits = row ? adrbook.get(row, "number") : str();
    }
    if (digits.empty()) {
        set_state("error");
        return;
    }
    str dialled = digits;
    digits = str();
    dial(dialled);
}

void extcall_cobj::keys_during_call(char k) {
    digits += str(&k, 1);
    if (!pin.empty() && digits == pin) {
        // The caller ends the outgoing call and may dial another number.
        set_call_segment(cobj, str());
        hangup_other_legs(cobj, leg, 486, c_busy);
        post_clear_dialog_timeout(leg_id);
        for (const char* column : {"dw", "dr", "dt", "dh"})
            cobjs.set(cobj, str(column), str(), db_table::in_memory, db_table::notify);
        legs.set(leg, "cc", str(), db_table::to_file, db_table::notify);
        set_call_segment(cobj, str("dw"));
        digits = str();
        set_state(state == "connected" ? "numw" : "num");
        return;
    }
    if (!legs.get_int(leg, "ext")) return;
    str start = domains.get(domain, "record_start");
    str end = domains.get(domain, "record_end");
    if (!start.empty() && digits == start) {
        log_line(log_media, level_detail, str("Turn recording on"));
        set_leg_recording(leg_id, str("on"));
        digits = str();
    } else if (!end.empty() && digits == end) {
        log_line(log_media, level_detail, str("Turn recording off"));
        set_leg_recording(leg_id, str("off"));
        digits = str();
    }
}

void extcall_cobj::order_callback(const str& to) {
    int account = caller_account_id();
    int64_t due = static_cast<int64_t>(ms_timestamp().value) + 10000;
    log_line(log_app, level_detail, "Extcall: Callback to %s ordered", &to);
    call_hook(app_hooks.add_timed_call, due, account, str("callback"), to, number_text(owner));
}
