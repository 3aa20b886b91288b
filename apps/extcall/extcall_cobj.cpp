#include "apps/extcall/extcall_cobj.h"
#include "apps/common/view_helpers.h"

#include <climits>
#include <map>

#include "apps/common/spoken_values.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/cell_phones.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "routing/co_lines.h"
#include "routing/dial_plan_eval.h"
#include "routing/prepaid.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

// The PIN and the keyed digits of each external call, by call object row;
// the call object's `id` tells a reused row from the call they belong to.
struct held_keys {
    str cobj_id;
    str pin;
    str digits;
};
std::map<int, held_keys> keys_of_calls;

const str blanks(" \t\r\n");

// Drops the keys of call objects that ended without a last event, so that
// no PIN outlives its call for long.
void forget_ended_calls() {
    for (auto it = keys_of_calls.begin(); it != keys_of_calls.end();) {
        if (!cobjs.has_row(it->first) || !(cobjs.get(it->first, "id") == it->second.cobj_id))
            it = keys_of_calls.erase(it);
        else
            ++it;
    }
}

}  // namespace

extcall_cobj::extcall_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    owner = cobjs.get_int(cobj, "iu");
    domain = cobjs.get_int(cobj, "domain");
    cobj_id = cobjs.get(cobj, "id");
    load_fields(*this, fields);
    auto held = keys_of_calls.find(cobj);
    if (held != keys_of_calls.end()) {
        if (held->second.cobj_id == cobj_id) {
            pin = held->second.pin;
            digits = held->second.digits;
        } else {
            keys_of_calls.erase(held);
        }
    }
}

extcall_cobj::~extcall_cobj() { flush(); }

void extcall_cobj::flush() {
    forget_ended_calls();
    if (!cobj) return;
    if (!cobjs.has_row(cobj)) {
        keys_of_calls.erase(cobj);
        return;
    }
    if (pin.empty() && digits.empty())
        keys_of_calls.erase(cobj);
    else
        keys_of_calls[cobj] = held_keys{cobj_id, pin, digits};
    write_back_fields(*this, fields);
}

void extcall_cobj::load_numbers(extcall_cobj& view, const str& text) {
    str space(" ");
    view.number = text.word(0, space);
    view.further = text.words_from(1, space);
}

str extcall_cobj::numbers_text(const extcall_cobj& view) {
    return view.further.empty() ? view.number : view.number + str(" ") + view.further;
}

bool extcall_cobj::is_connected() const { return state == "connected"; }

bool extcall_cobj::is_call_active() { return is_active_leg_state(cobjs.get(cobj, "state")); }

int extcall_cobj::caller_account_id() {
    if (caller_account.empty()) return 0;
    return find_user(domain, caller_account, false, false);
}

int extcall_cobj::callingcard_row() {
    if (!is_callingcard(owner)) return 0;
    return users.get_int(owner, "id");
}

bool extcall_cobj::card_flag(const char* column) {
    int row = callingcard_row();
    return row && callingcards.cell_is(row, str(column), "true");
}

str extcall_cobj::caller_from_number() {
    name_addr from(cobjs.get(cobj, "from"));
    return from.get_uri().get_user();
}

// ---- states and prompts -------------------------------------------------------------

str extcall_cobj::state_prompt() {
    const str& s = state;
    if (s == "noise") return str("$m/noise.wav");
    if (s == "ringing1") return str("$t/ringback.wav");
    if (s == "ringing2" || s == "connected") return str();
    if (s == "notallowed") return str("$a/ex_permission.wav $a/ex_not_allowed.wav space20");
    if (s == "enter_extension") return str("$a/ex_enter_extension_number.wav space20");
    if (s == "enter_pin" || s == "ap") return str("$a/ex_enter_access_code.wav space20");
    if (s == "wrong_pin" || s == "wap") return str("$a/ex_wrong_pin_try_again.wav space20");
    if (s == "num") return str("$a/ex_enter_number.wav space20");
    if (s == "numw") {
        str list;
        int card = callingcard_row();
        str threshold = card ? callingcards.get(card, "balthres") : str();
        if (!threshold.empty()) {
            int account = caller_account_id();
            str credit = account ? users.get(account, "credit") : str();
            if (amount_less_than(credit, threshold))
                list = str("$a/ex_your_credit.wav ") + say_amount(credit, get_call_language(cobj)) + str(" space10 ");
        }
        return list + str("$a/ex_enter_number.wav space20");
    }
    if (s == "id_not_exist" || s == "error" || s == "wac") return str("$a/ex_wrong_id.wav space20");
    if (s == "permission") return str("$a/ex_permission.wav space20");
    if (s == "disconnected") return str("$a/ex_disconnected.wav space50 $a/busy.wav");
    if (s == "empty") return str("$a/ex_empty.wav space20");
    if (s == "busy") return str("$a/busy.wav space10");
    if (s == "cb1") {
        str list;
        str caller = caller_from_number();
        if (can_say_digits(caller))
            list = str("$a/mb_use_caller_id.wav ") + say_digits(caller) + str(" ") + press_key_prompt(1) + str(" ");
        return list + str("$a/mb_use_other_caller_id.wav ") + press_key_prompt(2) + str(" space20");
    }
    if (s == "cb2") return str("$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav");
    if (s == "ac") {
        str list("$a/ex_enter_customer_id.wav ");
        if (!domains.get(domain, "cmcmode").is_integer()) list += str("$a/code_pound_confirm.wav ");
        return list + str("space20");
    }
    if (s == "wait") return str("$a/pb_hold.wav");
    log_line(log_app, level_always, "Extcall: Illegal state %s", &s);
    return str();
}

bool extcall_cobj::play_next() {
    str list = prompts.trim(blanks);
    if (list.empty()) {
        prompts = str();
        return false;
    }
    str first = list.word(0, blanks);
    prompts = list.substr(first.length()).trim(blanks);
    bool active = is_call_active();
    bool loop = state_is_one_of(state, {"noise", "ringing1", "ringing2"});
    bool cache = state_is_one_of(state, {"noise", "ringing1"});
    post_set_dialog_state(leg, leg_id, first, loop, !loop, cache, str(), active ? 200 : 183,
                          str(active ? c_ok : c_session_progress), str(), false);
    return true;
}

void extcall_cobj::stop_prompt() {
    bool active = is_call_active();
    post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), active ? 200 : 183,
                          str(active ? c_ok : c_session_progress), str(), false);
}

void extcall_cobj::set_state(const char* name) {
    state = str(name);
    if (state == "connected")
        set_call_segment(cobj, str(c_segment_talking));
    else if (state_is_one_of(state, {"noise", "ringing1", "ringing2"}))
        set_call_segment(cobj, str("dr"));
    else
        set_call_segment(cobj, str("dw"));
    if (state_is_one_of(state, {"busy", "error"})) post_set_dialog_timeout(leg_id, str("30000"), str("hang-up"), str());
    if (state == "ringing2") {
        int other = find_other_leg(cobj, leg);
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 183, str(c_session_progress), str(),
                              false);
        if (other) post_connect_calls(legs.get(other, "id"), leg_id);
        return;
    }
    prompts = state_prompt();
    play_next();
}

// A state that start chooses is entered without a new call segment.
void extcall_cobj::enter_first(const char* name) {
    state = str(name);
    prompts = state_prompt();
    play_next();
}

void extcall_cobj::hangup_busy() { hangup_all_legs(cobj, 486, c_busy); }

// ---- starting -------------------------------------------------------------------------

void extcall_cobj::start(const str& dialled) {
    hangup_other_legs(cobj, leg, 486, c_busy);
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    number = dialled;
    further = str();
    caller_account = str();
    pin = str();
    digits = str();
    if (!dialled.empty()) {
        caller_account = user_name(owner);
        if (is_extension(owner)) {
            // The dial-plan entry of the number may first ask for a client
            // matter code or the extension's PIN; "wait" dials it then.
            int line = cobjs.get_int(cobj, "tp");
            str mode = dial_plan_cmc(owner, dialled, line ? co_line_account(line) : 0);
            if (mode == "c") {
                enter_first("ac");
                return;
            }
            if (mode == "p") {
                pin = get_extension_setting(owner, "mb_pin");
                enter_first("ap");
                return;
            }
        }
        dial(dialled);
        return;
    }
    if (!card_flag("callback")) set_cobj_state(cobj, str(c_connected));
    if (is_extension(owner)) {
        enter_first("numw");
        return;
    }
    const char* first = "enter_extension";
    if (legs.get(leg, "ext").empty()) {
        str caller = to_global_number(domain, caller_from_number());
        int account = find_user_by_cell_number(domain, caller);
        if (account) {
            // A known cell phone names the account, but a caller id can be
            // forged: outside dialling always asks for the PIN.
            caller_account = user_name(account);
            digits = str();
            pin = get_extension_setting(account, "mb_pin");
            first = "enter_pin";
        }
    }
    enter_first(first);
}

void extcall_cobj::ask_pin() {
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_connected));
    state = str("enter_pin");
    pin = get_extension_setting(owner, "mb_pin");
    digits = str();
    prompts = state_prompt();
    play_next();
}

void extcall_cobj::ask_number() {
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_connected));
    state = str("numw");
    digits = str();
    prompts = state_prompt();
    play_next();
}

// ---- dialling -------------------------------------------------------------------------

void extcall_cobj::dial(const str& dialled) {
    if (card_flag("intern")) {
        int account = find_user(domain, dialled, false, false);
        if (account) {
            log_line(log_app, level_verbose, "Extcall: Dialling internal account %s", &dialled);
            int call_object = cobj;
            flush();
            cobj = 0;
            route_dialled_call(account, call_object, sip_uri(make_sip_uri(dialled, domain)), str());
            return;
        }
    }
    number = dialled;
    if (place_trunk_call(dialled, INT_MIN)) return;
    if (is_call_active())
        set_state("notallowed");
    else
        hangup_all_legs(cobj, 404, c_not_found);
}

bool extcall_cobj::place_trunk_call(const str& dialled, int start_preference) {
    int account = caller_account_id();
    if (!account) account = owner;
    int new_leg = 0;
    int call_object = cobj;
    int result = setup_trunk_call(new_leg, call_object, leg, account, dialled, start_preference);
    switch (result) {
    case trunk_call_started:
        // A local extension rung through the dial plan: the attendant has
        // the call now, and this view lets go of it.
        if (!new_leg && cobjs.get(call_object, "type") != c_type_extcall) {
            cobj = 0;
            return true;
        }
        number = dialled;
        set_state("noise");
        return true;
    case trunk_call_no_credit: set_state("empty"); return true;
    case trunk_call_routed: cobj = 0; return true;
    case trunk_call_forbidden: hangup_leg(cobj, leg, 403, c_forbidden); return true;
    case trunk_call_rates_loading:
        // Sent out now the call would go unrated: refused with a clear code.
        hangup_all_legs(cobj, 503, c_service_unavailable);
        return true;
    default: return false;
    }
}

// ---- responses of the outgoing leg ---------------------------------------------------

void extcall_cobj::on_ringing(const dialog_response& response) {
    post_set_dialog_timeout(leg_id, str(), str("request-timeout"), str());
    if (!is_call_active()) set_cobj_state(cobj, str(c_alerting));
    bool sdp = response.has_sdp;
    int other = find_other_leg(cobj, leg);
    str trunk = legs.get(other, "trunk");
    if (sdp && other && trunk.is_integer() && trunks.cell_is(trunk.to_int(), "ignore_18x_sdp", "true")) {
        str name = trunks.get(trunk.to_int(), "name");
        log_line(log_trunk, level_detail, "Trunk %s: Ignoring the SDP due to the trunk setting", &name);
        sdp = false;
    }
    if (state_is_one_of(state, {"noise", "ringing1"}) && sdp) {
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 183, str(c_session_progress), str(),
                              false);
        digits = str();
        set_state("ringing2");
    } else if (state == "noise") {
        digits = str();
        set_state("ringing1");
    }
}

bool extcall_cobj::on_answered(const dialog_response& response) {
    (void)response;
    post_set_dialog_timeout(leg_id, str(), str("request-timeout"), str());
    set_cobj_state(cobj, str(c_connected));
    if (!(state == "connected")) {
        digits = str();
        set_state("connected");
    }
    return true;
}

void extcall_cobj::busy_or_error() {
    if (!legs.get(leg, "ext").empty() && !legs.get(leg, "trunk").empty()) {
        digits = str();
        set_state("num");
    } else {
        hangup_busy();
    }
}

void extcall_cobj::on_call_failed(int code, const str& reason, const str& port) {
    int failed = legs.find("id", port);
    if (!failed) return;
    int trunk = legs.get_int(failed, "trunk");
    if (!trunk) {
        failed = find_other_leg(cobj, leg);
        trunk = failed ? legs.get_int(failed, "trunk") : 0;
    }
    if (trunk) {
        int preference = legs.get_int(failed, "prio");
        str placed = legs.get(failed, "number");
        if (trunk_failover_allowed(trunk, code, placed) && place_trunk_call(number, preference)) return;
        if (!further.empty()) {
            str space(" ");
            str next = further.word(0, space);
            further = further.words_from(1, space);
            if (place_trunk_call(next, INT_MIN)) return;
        }
    }
    if (!cobj) return;
    if (!(cobjs.get(cobj, "state") == c_connected))
        hangup_all_legs(cobj, code, reason);
    else
        set_state(code == 486 ? "busy" : "error");
}

void extcall_cobj::on_hangup(int hung_up_leg, int primary) {
    if (hung_up_leg == primary) {
        hangup_busy();
        return;
    }
    if (!(state == "connected")) return;
    str trunk = legs.get(leg, "trunk");
    str ext = legs.get(leg, "ext");
    if (trunk.empty() || ext.empty()) {
        hangup_busy();
        return;
    }
    // A caller known as an extension who came in over a trunk gets the
    // domain's star-code dialogue.
    int call_object = cobj;
    flush();
    cobj = 0;
    cobjs.set(call_object, "iu", ext, db_table::in_memory, db_table::notify);
    cobjs.set(call_object, "type", str(c_type_starcode), db_table::to_file, db_table::notify);
    call_hook(call_hooks.starcode_execute, call_object, domains.get(domain, "code_cm"), 1);
}

void extcall_cobj::on_timeout(const str& name, const str& argument, int reporting_leg) {
    if (name == "hang-up") {
        log_line(log_app, level_event, str("Trunk: Disconnect timeout"));
        on_hangup(reporting_leg, cobjs.get_int(cobj, "leg"));
        hangup_other_legs(cobj, leg, 486, c_busy);
        if (cobjs.has_row(cobj)) set_state("disconnected");
    } else if (name == "send-input") {
        on_dtmf(argument);
    } else if (name == "ext-input") {
        // The wait for a longer extension number is over.
        if (state == "enter_extension" && !digits.empty()) {
            int extension = find_user(domain, digits, false, false);
            if (extension && is_extension(extension)) select_extension(extension);
        }
    } else if (name == "request-timeout") {
        on_call_failed(408, c_request_timeout, legs.get(reporting_leg, "id"));
    } else if (name == "max_call_duration") {
        log_line(log_app, level_event, str("Hangup: Due to max duration"));
        hangup_busy();
    } else {
        log_line(log_app, level_always, "Hangup reason: %s", &name);
    }
}

void extcall_cobj::on_eof() {
    if (play_next()) return;
    if (state_is_one_of(state, {"notallowed", "enter_extension", "enter_pin", "ap", "ac", "num", "id_not_exist",
                                "permission", "empty", "cb1"})) {
        str again = state;
        set_state(again.c_str());
    } else if (state == "numw") {
        set_state("num");
    } else if (state == "wrong_pin") {
        set_state("enter_pin");
    } else if (state == "wap") {
        set_state("ap");
    } else if (state == "wac") {
        set_state("ac");
    } else if (state == "wait") {
        dial(number);
    } else if (state == "disconnected") {
        hangup_busy();
    } else if (state_is_one_of(state, {"busy", "error"})) {
        busy_or_error();
    }
}
