// Creation, state changes, hang-up and removal of legs and call objects,
// each change published to the watchers of the accounts involved. Control
// side, under ctrl_run_mutex.
#include "callcontrol/call_lifecycle.h"

#include <set>

#include "bus/bus.h"
#include "bus/notify_messages.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_diagnostics.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_segments.h"
#include "callcontrol/leg_changes.h"
#include "core/board.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"

int calls_ended_unanswered = 0;
int calls_ended_answered = 0;

namespace {

str number(int n) { return str(n, 0); }

std::set<int> legs_of(int call_object) { return legs.search("ref", number(call_object), db_table::no_limit, 0, false); }

void publish_account(int account) {
    if (account) account_state_listeners.notify(account);
}

// The leg as its listeners learn it at that moment.
leg_change describe_leg(int leg, leg_moment moment, const str& state, const str& cause) {
    leg_change change;
    change.moment = moment;
    change.leg = leg;
    change.extension = legs.get_int(leg, "ext");
    change.call_object = call_object_of_leg(leg);
    change.inbound = legs.cell_is(leg, "inbound", "true");
    change.calling = legs.get(leg, "from");
    change.state = state;
    change.cause = cause;
    change.line = legs.get(leg, "tapi");
    return change;
}

// The account of a CO line: its `users` row of type "colines".
int co_line_account(int line) { return users.find("type", str("colines"), "id", number(line)); }

void report_leg_state(int leg) {
    leg_change change = describe_leg(leg, leg_moment::changed, legs.get(leg, "state"), c_reason_normal);
    publish_account(change.extension);
    leg_listeners.notify(change);
    int co_line = colines.find("leg", number(leg));
    if (co_line) publish_account(co_line_account(co_line));
}

}  // namespace

leg_listener_list leg_listeners("leg_listeners");

int create_leg(bool inbound, const str& port, const str& sip_call_id, const str& from, const str& to, int call_object,
               int trunk, bool secure) {
    ms_timestamp now;
    // Made whole: its index entries go straight under the port, the Call-ID
    // and the call object instead of under the empty value first.
    int leg = legs.new_row_with({{"id", port},
                                 {"cid", sip_call_id},
                                 {"ref", number(call_object)},
                                 {"sec", secure ? str("true") : str()},
                                 {"inbound", bool_text(inbound)},
                                 {"from", from},
                                 {"to", to},
                                 {"start", now.to_text()}});
    if (!leg) return 0;
    legs.write_row(leg, true);
    call_hook(call_hooks.record_calls_sample, str(), now.value, cobjs.size(), legs.size());
    str key = number(trunk);
    int on_trunk = legs.count("trunk", key);
    call_hook(call_hooks.record_calls_sample, key, now.value, on_trunk, on_trunk);
    return leg;
}

void set_cobj_state(int call_object, const str& state) {
    if (cobjs.get(call_object, "state") != state) {
        cobjs.set(call_object, "state", state, db_table::to_file, db_table::notify);
        log_line(log_app, level_trace, "Call state for call object %d: %s", call_object, &state);
        publish_account(cobjs.get_int(call_object, "iu"));
    }
    if (cobjs.get(call_object, "ss").empty())
        cobjs.set(call_object, "ss", ms_timestamp().to_text(), db_table::to_file, db_table::notify);
    update_call_led();
}

void set_leg_state(int leg, const str& state) {
    str current = legs.get(leg, "state");
    if (current == state || current == c_terminated) return;
    if (!legs.has_row(leg)) return;
    legs.set(leg, "state", state, db_table::to_file, db_table::notify);
    report_leg_state(leg);
}

void hangup_leg(int call_object, int leg, int code, const str& reason) {
    (void)call_object;
    if (!legs.has_row(leg) || legs.get(leg, "state") == c_terminated) return;
    // Before UpdateCID an outgoing leg has no port number; its SIP Call-ID
    // names the port that its StartDialog (queued earlier) takes, so the
    // phone stops ringing instead of ringing on until the ring timer.
    str port = legs.get(leg, "id");
    if (port.empty()) port = legs.get(leg, "cid");
    post_set_dialog_state(leg, port, str(), false, false, false, str(), code, reason, str(), false);
    legs.set(leg, "state", c_terminated, db_table::to_file, db_table::notify);
}

void hangup_all_legs(int call_object, int code, const str& reason) {
    std::set<int> rows = legs_of(call_object);
    if (rows.empty()) {
        end_cobj(call_object);
        return;
    }
    for (int leg : rows) hangup_leg(call_object, leg, code, reason);
}

void hangup_other_legs(int call_object, int keep, int code, const str& reason) {
    int primary = get_primary_leg(call_object);
    for (int leg : legs_of(call_object))
        if (leg != primary && leg != keep) hangup_leg(call_object, leg, code, reason);
}

int find_other_leg(int call_object, int leg) {
    if (leg == 0) leg = get_primary_leg(call_object);
    for (int other : legs_of(call_object))
        if (other != leg && legs.get(other, "state") != c_terminated) return other;
    return 0;
}

void remove_leg(int call_object, int leg, const str& reason, const str& report) {
    (void)reason;
    if (!legs.has_row(leg)) return;
    legs.set(leg, "stat", report, db_table::to_file, db_table::notify);
    if (cobjs.get(call_object, "state") != c_connected) set_call_segment(call_object, str());
    call_hook(call_hooks.write_cdr, call_object, leg);
    str cause = legs.get(leg, "reason") == c_reason_redirect ? c_reason_redirect : c_reason_normal;
    leg_change change = describe_leg(leg, leg_moment::ending, c_terminated, cause);
    leg_listeners.notify(change);
    int extension = change.extension;
    str trunk = legs.get(leg, "trunk");
    bool answered = !legs.get(leg, "connect").empty();
    if (log_enabled(log_general, level_trace)) {
        str sip_id = legs.get(leg, "cid");
        log_line(log_general, level_trace, "Remove leg %d: call port %d, SIP call id %s", leg, legs.get_int(leg, "id"),
                 &sip_id);
    }
    legs.delete_row(leg);
    if (extension) {
        if (answered && legs.count("ext", number(extension)) == 0 && is_extension(extension))
            set_extension_value(extension, str("avail"), rtimestamp::current().to_hex());
        publish_account(extension);
    }
    if (!trunk.empty()) detach_co_line_from_leg(leg);
    change.moment = leg_moment::removed;
    leg_listeners.notify(change);
    if (legs_of(call_object).empty()) end_cobj(call_object);
}

void end_cobj(int call_object) {
    if (!cobjs.has_row(call_object)) return;
    int owner = cobjs.get_int(call_object, "iu");
    str state = cobjs.get(call_object, "state");
    set_call_segment(call_object, str());
    cobjs.delete_row(call_object);
    update_call_led();
    if (owner) {
        publish_account(owner);
        if (is_hoot(owner)) call_hook(call_hooks.start_next_recorded_page, owner);
    }
    if (state == c_alerting || state == c_idle)
        calls_ended_unanswered++;
    else
        calls_ended_answered++;
    remove_expired_legs();
}

void update_call_led() {
    static str last;
    str value(cobjs.size() > 0 ? "default-on" : "none");
    if (value == last) return;
    // Tried once per change: a board without the trigger file is not asked
    // again at every call's every state, and a file made later is written
    // at the next change.
    set_board_led(board_led::green, value);
    last = value;
}

void notify_refer_progress(int call_object, int code, const str& text, int new_primary_leg) {
    int primary = get_primary_leg(call_object);
    str port = legs.get(primary, "id");
    if (!primary || port.empty()) return;
    if (code < 180 || code == 180 || code == 183) return;
    const str event("refer"), type("message/sipfrag");
    // An empty state lets the port end the implicit subscription.
    if (code <= 200) {
        post_send_notify_dialog(port, event, type, str_format("SIP/2.0 %d %s\r\n", code, &text),
                                str("active;expires=60"));
        return;
    }
    if (code < 400) {
        post_send_notify_dialog(port, event, type, str_format("SIP/2.0 %d %s\r\n", code, &text), str());
        return;
    }
    // One device of the target refusing while another still rings is not
    // the end of the transfer: the transferee waits for the others.
    int new_call = call_object_of_leg(new_primary_leg);
    if (new_call && new_call != call_object) {
        int live = 0;
        for (int leg : legs_of(new_call))
            if (leg != new_primary_leg && legs.get(leg, "state") != c_terminated) live++;
        if (live > 1) return;
    }
    post_send_notify_dialog(port, event, type, str("SIP/2.0 486 Busy Here\r\n"), str());
    // The transfer failed: the transferring party gets the transferee back,
    // without the timers that the call toward the target set on its port.
    if (new_primary_leg && legs.has_row(new_primary_leg) && new_call != call_object &&
        legs.get(new_primary_leg, "state") != c_terminated && legs.get(primary, "state") != c_terminated) {
        post_clear_dialog_timeout(legs.get(new_primary_leg, "id"));
        pickup_leg(call_object, new_primary_leg, primary);
    }
}
