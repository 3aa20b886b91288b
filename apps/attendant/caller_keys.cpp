// The caller's keys while the attendant runs the call to an extension:
// the callback offer after a busy or unanswered extension, the end of the
// name recording of a screened anonymous caller, the connected call
// (parking with "##", recording on and off) and the menu an extension's
// own cell phone gets (its calling-card callback, mailbox, credit and the
// auto attendant).
#include "apps/attendant/attendant_cobj.h"
#include "apps/attendant/door.h"
#include "apps/common/app_hooks.h"
#include "apps/common/extension_tests.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "provisioning/definitions.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

str ring_tone(const char* name) { return ringtone_entries.count(str(name)) ? str(name) : str(); }

}  // namespace

bool attendant_cobj::caller_key(const str& key) {
    int ext = caller_extension();
    if (state == attendant_state::ask_cb || state == attendant_state::ask_cb2) {
        if (key == "1") {
            queue_auto_callback(ext);
            set_state(attendant_state::callback_active);
        } else if (key == "2" && mailbox_enabled(target)) {
            go_to_mailbox(str("deflection"));
        } else if (key == "3" && may_call_cell_phone(target)) {
            // The external call rings the extension's first cell phone.
            std::set<int> rows = cells.search("user", number(target), 1, 0, false);
            if (!rows.empty()) {
                str cell = cells.get(*rows.begin(), "number");
                int call_object = cobj;
                set_cobj_account(call_object, target, str(c_type_extcall));
                release();
                start_call_application(call_object, str(c_type_extcall), 0, cell);
            }
            return true;
        } else if (key == "*" && owner_row) {
            dialled = str();
            set_state(attendant_state::ask_extension);
        }
        return false;
    }
    if (state == attendant_state::ask2) return screened_caller_key(key, ext);
    if (state == attendant_state::connected) return connected_call_key(key, ext);
    if (state == attendant_state::cell_calling) return cell_phone_menu_key(key);
    return false;
}

// The callback offer taken: a row of the automatic callbacks from the
// caller (its extension, else its number) to the target, active at once
// unless the target is on a call of its own.
void attendant_cobj::queue_auto_callback(int ext) {
    int row = autocallback.new_row(false);
    autocallback.set(row, "active", legs.find("ext", number(target)) ? str("false") : str("true"), db_table::in_memory,
                     db_table::silently);
    autocallback.set(row, "fuser", ext ? number(ext) : str(), db_table::in_memory, db_table::silently);
    autocallback.set(row, "number", ext ? user_name(ext) : caller_number(), db_table::in_memory, db_table::silently);
    autocallback.set(row, "tuser", number(target), db_table::in_memory, db_table::silently);
    autocallback.set(row, "ts", ms_timestamp().to_text(), db_table::in_memory, db_table::silently);
    autocallback.write_row(row, true);
}

// "#" ends the name recording of a screened anonymous caller: the extension
// rings now, on its registrations and its cell phones, unless it lost them
// or has no free line.
bool attendant_cobj::screened_caller_key(const str& key, int ext) {
    if (!(key == "#")) return false;
    std::set<int> cell_rows;
    str cell_time;
    bool cells_ring = prepare_cell_phones(cobj, domain, target, cell_rows, cell_time);
    std::set<int> registrations_now = registrations_of_user(cfr_target(target), str());
    if (registrations_now.empty() && !cells_ring) {
        log_line(log_app, level_event, str("Attendant: Registration lost while anonymous call intercept"));
        on_unavailable();
        return true;
    }
    if (!extension_has_free_line(target, true, false)) {
        log_line(log_app, level_event, str("Attendant: Extension has too many calls to complete anonymous intercept"));
        on_unavailable();
        return true;
    }
    arm_no_answer_timers();
    bool ring_cells = cells_ring && !cell_rows.empty() && !cell_time.empty();
    int cell_delay = cell_time.to_int();
    if (ring_cells && !registrations_now.empty() && cell_delay > 0) arm_timer("cell", cell_delay);
    set_cobj_state(cobj, str(c_alerting));
    str to = user_name_addr(target, cobjs.get(cobj, "to"));
    invite_registrations(registrations_now, cobj, leg, cobjs.get(cobj, "from"), to, target,
                         legs.cell_is(leg, "sec", "true"), ring_tone(ext ? internal_ring_tone : external_ring_tone),
                         ext ? get_extension_setting(ext, "picture") : str());
    if (ring_cells && (registrations_now.empty() || cell_delay == 0))
        for (int row : cell_rows) call_cell_number(cells.get(row, "number"));
    set_state(attendant_state::ask3);
    return false;
}

// What happens when the extension does not answer: its mailbox, else the
// no-answer handling, and its forward on no answer.
void attendant_cobj::arm_no_answer_timers() {
    str forward = forward_setting("cfn");
    int mailbox_delay = get_mb_timeout(target);
    int forward_delay = get_cfn_timeout(target);
    if (mailbox_delay != no_mailbox_delay)
        arm_timer("mailbox", mailbox_delay);
    else if (forward.empty() && forward_delay != no_mailbox_delay)
        arm_timer("noanswer", forward_delay);
    if (!forward.empty() && forward_delay != no_mailbox_delay) arm_timer("extension", forward_delay);
}

// The keys of a connected call: "#" alone opens a door intercom (except to
// an extension calling over a trunk), others are collected into codes.
bool attendant_cobj::connected_call_key(const str& key, int ext) {
    bool trunk_extension = ext && !legs.get(leg, "trunk").empty();
    if (key == "#" && !trunk_extension)
        open_door_for_caller(ext);
    else if (take_key_code(key, ext))
        return true;
    set_named_timer(5, "on_dtmf_timeout");
    return false;
}

// The codes a connected caller keys in: "##" parks an extension's call, the
// domain's recording codes turn recording on and off. True when a code
// ended the handling.
bool attendant_cobj::take_key_code(const str& key, int ext) {
    buffer += key;
    if (buffer == "##") {
        log_line(log_app, level_event, str("on_dtmf: Received double pound"));
        buffer = str();
        if (!is_extension(ext)) return false;
        (void)ask_hook(app_hooks.park_call, ext, cobj, find_other_leg(cobj, 0), leg, ext, true);
        move_leg_to_code(leg);
        return true;
    }
    if (!ext || buffer.empty()) return false;
    int call_domain = cobjs.get_int(cobj, "domain");
    if (buffer == domains.get(call_domain, "record_start")) {
        log_line(log_media, level_detail, str("Turn recording on"));
        set_leg_recording(leg_id, str("on"));
        buffer = str();
        return true;
    }
    if (buffer == domains.get(call_domain, "record_end")) {
        log_line(log_media, level_detail, str("Turn recording off"));
        set_leg_recording(leg_id, str("off"));
        buffer = str();
        return true;
    }
    return false;
}

// "#" to a door intercom opens it, for the extensions it lets in.
void attendant_cobj::open_door_for_caller(int ext) {
    str door_url = get_extension_setting(target, "door_url");
    if (door_url.empty()) return;
    if (door_opener_allowed(target, leg)) {
        open_door(user_name(ext), door_url);
        return;
    }
    str door = user_name(target);
    log_line(log_app, level_event, "Door %s: not opened for this caller", &door);
}

// The menu an extension's own cell phone gets. Its keys are numbered by
// what is there: 1 the outbound call, then the calling-card callback (where
// the domain has a calling card), the mailbox (where enabled), and last the
// credit or the auto attendant.
bool attendant_cobj::cell_phone_menu_key(const str& key) {
    int option = key.length() == 1 && key.at(0) >= '1' && key.at(0) <= '9' ? key.at(0) - '0' : 0;
    int next = 2;
    int card = 0;
    for (int account : users.search("domain", number(domain), "type", str("callingcards"), 1, 0, false)) card = account;
    int callback_key = card ? next++ : 0;
    int mailbox_key = mailbox_enabled(target) ? next++ : 0;
    int last_key = next;
    if (option == 1) {
        start_cell_phone_outbound_call();
        return true;
    }
    if (option && option == callback_key) {
        // The calling card calls the cell phone back in ten seconds.
        int64_t due = static_cast<int64_t>(ms_timestamp().value) + 10000;
        call_hook(app_hooks.add_timed_call, due, target, str("callback"), caller_number(), number(card));
        hang_up();
        return false;
    }
    if (option && option == mailbox_key) {
        int call_object = cobj;
        set_cobj_account(call_object, target, str(c_type_mailbox));
        call_hook(call_hooks.set_call_diversion, call_object, target, str("unconditional"));
        release();
        start_call_application(call_object, str(c_type_mailbox), target, str());
        return true;
    }
    if (option && option == last_key) read_balance_or_welcome();
    return false;
}

// The outbound call of the extension: the caller dials the number at once
// when the domain trusts caller IDs, else first gives the extension's PIN.
void attendant_cobj::start_cell_phone_outbound_call() {
    if (!(domains.cell_is(domain, "disa_cid", "false")))
        legs.set(leg, "ext", number(target), db_table::in_memory, db_table::silently);
    int call_object = cobj;
    set_cobj_account(call_object, target, str(c_type_extcall));
    release();
    if (app_hooks.outbound_call)
        app_hooks.outbound_call(call_object, !(domains.cell_is(domain, "trust_callerid", "true")));
}

// The menu's last key: the credit of a prepaid extension, else the auto
// attendant's welcome.
void attendant_cobj::read_balance_or_welcome() {
    if (!users.get(target, "credit").empty()) {
        set_state(attendant_state::read_balance);
        return;
    }
    arm_hangup_timer();
    set_cobj_state(cobj, str(c_connected));
    state = str(attendant_state::welcome);
    play_state_prompt(attendant_prompt(*this));
}
