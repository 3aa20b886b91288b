// Calls to an extension: the entry of a new attendant call and the fixed
// order of checks before the extension's devices ring (permission, black
// list, self-call, do-not-disturb, forwarding, registrations, lines, the
// address-book lists, anonymous callers, timers), the intercom call, the
// cell phones and the automatic callbacks between two parties.
#include <climits>

#include "apps/attendant/attendant_cobj.h"
#include "apps/common/extension_tests.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/caller_names.h"
#include "db/cell_phones.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "provisioning/definitions.h"
#include "routing/trunk_calls.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

// The ring tone by name when ringtones.xml defines it; a system without
// the tone rings the phones with their own default.
str ring_tone(const char* name) { return ringtone_entries.count(str(name)) ? str(name) : str(); }

}  // namespace

int attendant_cobj::caller_extension() { return legs.get_int(leg, "ext"); }

str attendant_cobj::caller_number() {
    return to_global_number(domain, name_addr(cobjs.get(cobj, "from")).get_uri().get_user());
}

str attendant_cobj::forward_setting(const char* column) {
    return normalize_number(domain, get_extension_setting(target, str(column)));
}

bool attendant_cobj::forwards_to_caller(const str& number_text) {
    int ext = caller_extension();
    return ext && find_user(domain, number_text, false, false) == ext;
}

// A forward destination the call may take: set, not back to the caller,
// and not the target itself (which would only come back here).
bool attendant_cobj::usable_forward(const str& number_text) {
    if (number_text.empty() || forwards_to_caller(number_text)) return false;
    return find_user(domain, number_text, false, false) != target;
}

void attendant_cobj::arm_timer(const char* name, int seconds) {
    post_set_dialog_timeout(leg_id, number(seconds * 1000), str(name), str());
}

void attendant_cobj::end_other_legs(int code, const str& reason) { hangup_other_legs(cobj, leg, code, reason); }

void attendant_cobj::start(int extension, bool attendant_account) {
    end_other_legs(486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    str caller = caller_number();
    if (adrbook_number_type(extension, caller, domain) == "black") {
        log_line(log_app, level_event, "Attendant: Caller %s is on black list, dropping the call", &caller);
        if (is_extension(extension))
            send_blacklist_call_email(extension, cobj, caller);
        else
            send_domain_blacklist_call_email(cobj, caller, domain);
        set_cobj_state(cobj, str(c_idle));
        hangup_all_legs(cobj, 486, str(c_black_listed));
        return;
    }
    dialled = user_name(extension);
    redirect_to = name_file = buffer = keys = str();
    target = choice = loops = 0;
    if (attendant_account && accept_cell_phone_caller()) return;
    set_first_language();
    if (!extension) {
        // An auto-attendant account answers with its greeting and menu.
        if (night_service_redirect()) return;
        enable_menu_fax_detection();
        enter_menu();
        return;
    }
    int from_extension = caller_extension();
    if (from_extension && !user_permits(extension, from_extension, str("pcall"), true)) {
        if (cobjs.get(cobj, "state") == c_connected) {
            set_state(attendant_state::pdenied);
            return;
        }
        str cfb = normalize_number(domain, get_extension_setting(extension, "cfb"));
        if (!cfb.empty() && find_user(domain, cfb, false, false) != extension && !forwards_to_caller(cfb)) {
            target = extension;
            redirect(cfb, str("user-busy"));
            return;
        }
        set_cobj_state(cobj, str(c_idle));
        hangup_all_legs(cobj, 403, str(c_forbidden));
        return;
    }
    target = extension;
    call_extension();
}

void attendant_cobj::call_extension() {
    if (owner_row) post_fax_detection(leg_id, false);
    if (!target) {
        set_state(attendant_state::not_existing);
        return;
    }
    str type = users.get(target, "type");
    if (!(type == "extensions")) {
        if (domain_keeps_canonical_names(domain))
            cobjs.set(cobj, "to", user_name_addr(target, str()), db_table::to_file, db_table::notify);
        // The application that the account type's catalogue line names
        // takes the call; start_call_application finds it in the registry
        // (and refuses the call when it is missing). A type without calls
        // of its own (a CO line) gets nothing.
        const account_type* kind = find_account_type(type);
        if (kind && *kind->call_app) {
            int account = target;
            int call_object = cobj;
            str call_type(kind->call_app);
            release();
            set_cobj_account(call_object, account, call_type);
            start_call_application(call_object, call_type, 0, str());
        }
        release();
        return;
    }
    legs.set(leg, "pic", get_extension_setting(target, "picture"), db_table::in_memory, db_table::silently);
    int from_extension = caller_extension();
    if (!(domains.cell_is(domain, "mailbox_call", "false")) && target == from_extension) {
        go_to_mailbox(str("unconditional"));
        return;
    }
    cobjs.set(cobj, "ia", number(target), db_table::to_file, db_table::notify);
    str cfn = forward_setting("cfn");
    int mailbox_delay = get_mb_timeout(target);
    int forward_delay = cfn.empty() ? no_mailbox_delay : get_cfn_timeout(target);
    int no_answer_delay = cfn.empty() ? get_cfn_timeout(target) : no_mailbox_delay;
    if (user_in_dnd(target, from_extension)) {
        on_busy();
        return;
    }
    str cfa = forward_setting("cfa");
    if (!cfa.empty() && !forwards_to_caller(cfa)) {
        redirect(cfa, str("unconditional"));
        return;
    }
    std::set<int> cell_rows;
    str cell_time;
    bool cells_may_ring = prepare_cell_phones(cobj, domain, target, cell_rows, cell_time);
    int cell_delay = cell_time.to_int();
    std::set<int> registrations_now = registrations_of_user(cfr_target(target), str());
    if (registrations_now.empty()) {
        str cfd = forward_setting("cfd");
        if (!cfd.empty() && !forwards_to_caller(cfd)) {
            redirect(cfd, str("out-of-service"));
            return;
        }
        if (!cells_may_ring) {
            on_unavailable();
            return;
        }
    }
    if (!extension_has_free_line(target, true, false)) {
        on_busy();
        return;
    }
    str cmc;
    str caller = caller_name_from_adrbook(cobjs.get(cobj, "from"), domain, target, cmc);
    if (!cmc.empty()) cobjs.set(cobj, "cmc", cmc, db_table::to_file, db_table::notify);
    name_addr caller_party(caller);
    str caller_text = to_global_number(domain, caller_party.get_uri().get_user());
    str list = adrbook_number_type(target, caller_text, 0);
    if (list == "white") {
        log_line(log_app, level_verbose, "Caller %s is on white list", &caller_text);
    } else if (list == "black") {
        log_line(log_app, level_verbose, "Caller %s is on black list", &caller_text);
        send_blacklist_call_email(target, cobj, caller_text);
        set_state(attendant_state::blocked);
        return;
    }
    str anonymous = get_extension_setting(target, "anonymous");
    int primary = get_primary_leg(cobj);
    if (anonymous == "all" && !legs.get(primary, "trunk").empty()) {
        set_state(attendant_state::ask1);
        return;
    }
    str caller_uri = caller_party.get_uri().text();
    bool dialable = !is_bad_dial_target(caller_uri);
    if (is_anonymous_caller(caller_text) || !dialable) {
        if (anonymous == "true") {
            reject_anonymous();
            return;
        }
        if (anonymous == "ask") {
            set_state(attendant_state::ask1);
            return;
        }
        if (anonymous == "reject") {
            set_state(attendant_state::blocked);
            return;
        }
    }
    bool ring_cells = cells_may_ring && !cell_rows.empty() && !cell_time.empty();
    if (mailbox_delay != no_mailbox_delay) arm_timer("mailbox", mailbox_delay);
    if (forward_delay != no_mailbox_delay) arm_timer("extension", forward_delay);
    if (no_answer_delay != no_mailbox_delay) arm_timer("noanswer", no_answer_delay);
    if (ring_cells && !registrations_now.empty() && cell_delay > 0) arm_timer("cell", cell_delay);
    if (from_extension) {
        autocallback.delete_where("tuser", number(target), "fuser", number(from_extension));
        autocallback.delete_where("tuser", number(from_extension), "fuser", number(target));
    }
    set_cobj_state(cobj, str(c_alerting));
    if (dialable) set_extension_value(target, str("call_return"), caller);
    str to = user_name_addr(target, cobjs.get(cobj, "to"));
    invite_registrations(registrations_now, cobj, leg, caller, to, target, legs.cell_is(leg, "sec", "true"),
                         ring_tone(from_extension ? internal_ring_tone : external_ring_tone),
                         from_extension ? get_extension_setting(from_extension, "picture") : str());
    if (ring_cells && (registrations_now.empty() || cell_delay == 0)) {
        for (int row : cell_rows) call_cell_number(cells.get(row, "number"));
    }
    set_state(attendant_state::noise);
}

bool attendant_cobj::start_over_for(const str& number_text) {
    end_other_legs(486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    dialled = number_text;
    redirect_to = name_file = buffer = keys = str();
    choice = loops = 0;
    target = find_user(domain, number_text, false, false);
    if (!target) set_state(attendant_state::not_existing);
    return target != 0;
}

void attendant_cobj::intercom_call(const str& number_text) {
    if (!start_over_for(number_text)) return;
    if (!extension_has_free_line(target, true, true)) {
        log_line(log_app, level_event, "Extension %s has already maximum number of calls", &number_text);
        on_busy();
        return;
    }
    int from_extension = caller_extension();
    if (user_in_dnd(target, from_extension)) {
        on_busy();
        return;
    }
    std::set<int> registrations_now = registrations_of_user(cfr_target(target), str());
    if (registrations_now.empty()) {
        on_unavailable();
        return;
    }
    str to = user_name_addr(target, cobjs.get(cobj, "to"));
    cobjs.set(cobj, "to", to, db_table::to_file, db_table::notify);
    str tone = ring_tone(call_info_auto_answer);
    if (registrations_now.size() != 1) {
        tone = ring_tone(internal_ring_tone);
        log_line(log_app, level_verbose, "Extension %s has more than 1 regs, not performing intercom", &number_text);
    }
    invite_registrations(registrations_now, cobj, leg, cobjs.get(cobj, "from"), to, target,
                         legs.cell_is(leg, "sec", "true"), tone,
                         from_extension ? get_extension_setting(from_extension, "picture") : str());
    set_state(attendant_state::noise);
}

void attendant_cobj::call_cell_phones(const str& number_text) {
    if (!start_over_for(number_text)) return;
    cobjs.set(cobj, "to", user_name_addr(target, str()), db_table::to_file, db_table::notify);
    post_set_dialog_cid(leg_id, cobjs.get(cobj, "to"), cobjs.get(cobj, "from"), false);
    if (!extension_has_free_line(target, true, true)) {
        log_line(log_app, level_event, "Extension %s has already maximum number of calls", &number_text);
        on_busy();
        return;
    }
    if (user_in_dnd(target, caller_extension())) {
        on_busy();
        return;
    }
    std::set<int> rows = cells.search("user", number(target), db_table::no_limit, 0, false);
    if (rows.empty()) {
        on_unavailable();
        return;
    }
    for (int row : rows) call_cell_number(cells.get(row, "number"));
}

bool attendant_cobj::accept_cell_phone_caller() {
    if (caller_extension()) return false;
    str caller = caller_number();
    if (caller.empty()) return false;
    int extension = find_user_by_cell_number(domain, caller);
    if (!extension) return false;
    target = extension;
    if (get_extension_setting(extension, "mb_pin").empty()) return false;
    if (cobjs.get(cobj, "lang").empty())
        cobjs.set(cobj, "lang", user_web_language(extension), db_table::to_file, db_table::notify);
    str address = user_address(extension);
    if (get_extension_setting(extension, "no_vpa") == "true") {
        log_line(log_app, level_verbose, "Received call from cell phone %s, but VPA is turned off for extension %s",
                 &caller, &address);
        return false;
    }
    // The caller becomes the extension and may call out on its behalf: a
    // caller number is easily forged, so only an exact match that came in
    // over a trusted trunk counts. Matching by the last seven digits only
    // names the caller; it never grants the extension's rights.
    bool exact = cells.find("number", caller, "user", number(extension)) != 0;
    int trunk = legs.get_int(leg, "trunk");
    if (!exact || !trunk || !(trunks.cell_is(trunk, "trusted", "true"))) {
        log_line(log_app, level_event,
                 "Call from cell phone %s of extension %s not taken as the extension: no exact match "
                 "from a trusted trunk",
                 &caller, &address);
        return false;
    }
    legs.set(leg, "ext", number(extension), db_table::in_memory, db_table::silently);
    arm_hangup_timer();
    set_cobj_state(cobj, str(c_connected));
    log_line(log_app, level_verbose, "Received call from cell phone %s, extension %s", &caller, &address);
    set_state(attendant_state::cell_calling);
    return true;
}

bool attendant_cobj::call_cell_number(const str& number_text) {
    redirect_to = number_text;
    int new_leg = 0;
    if (setup_trunk_call(new_leg, cobj, leg, target, number_text, INT_MIN) != trunk_call_started) return false;
    if (new_leg) {
        legs.set(new_leg, "ext", number(target), db_table::to_file, db_table::notify);
        if (state.empty()) set_state(attendant_state::noise);
    }
    account_state_listeners.notify(target);
    return true;
}
