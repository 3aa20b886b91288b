// How a call to an extension ends its ringing: forwarded, sent to the
// mailbox, offered a callback, or rejected as busy or unavailable; and the
// responses of the called legs, the named timers of the caller's leg and
// the hang-ups that lead there.
#include <climits>

#include "apps/attendant/attendant_cobj.h"
#include "apps/common/extension_tests.h"
#include "apps/common/view_helpers.h"
#include "bus/bus.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_response_handlers.h"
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
#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/cell_phones.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

}  // namespace

bool camp_on_allowed(int call_object, int leg, int domain, int target) {
    str enabled = domains.get(domain, "camp_enabled");
    if (enabled.empty()) enabled = ctrl_read_registry(setting::camp_enabled);
    if (enabled == "false") return false;
    str caller = to_global_number(domain, name_addr(cobjs.get(call_object, "from")).get_uri().get_user());
    if (caller.empty()) return false;
    str list = adrbook_number_type(target, caller, 0);
    if (list == "black") {
        log_line(log_app, level_event, "Caller %s is on the black list, not allowing camp on", &caller);
        return false;
    }
    if (list == "white") {
        log_line(log_app, level_event, "Caller %s is on the white list, allowing camp on", &caller);
        return true;
    }
    if (find_user_by_cell_number(domain, caller)) {
        log_line(log_app, level_event, "Caller %s is known cell phone, allowing camp on", &caller);
        return true;
    }
    return legs.get_int(leg, "ext") != 0;
}

void attendant_cobj::redirect(const str& destination, const str& reason) {
    if (count_redirect_loop(cobj)) {
        hangup_all_legs(cobj, 482, str(c_loop_detected));
        return;
    }
    post_clear_dialog_timeout(leg_id);
    int account = find_user(domain, destination, false, false);
    if (account && account == target) {
        log_line(log_app, level_notice, str("Cannot redirect to myself"));
        on_unavailable();
        return;
    }
    int emergency_index = -1;
    if (!account && is_feature_number(domain, destination, emergency_index)) {
        // A forward runs with the forwarding extension's rights; a feature
        // code would let any caller act as that extension.
        log_line(log_app, level_notice, "Attendant: Forward destination %s is a feature code, not followed",
                 &destination);
        give_up(attendant_state::busy, 480, str(c_temporarily_unavailable));
        return;
    }
    if ((state == attendant_state::ringing || state == attendant_state::ring_regirect) && !account) {
        log_line(log_app, level_event, "Attendant: Redirecting to external number %s", &destination);
        redirect_to = destination;
        set_state(attendant_state::redirecting);
        return;
    }
    // A forward of the extension is its own, not the auto attendant's.
    if (!reason.empty() && target) {
        str forwarding = user_name(target);
        log_line(log_app, level_event, "Forwarding the call to %s to %s (%s)", &forwarding, &destination, &reason);
    } else {
        log_line(log_app, level_event, "Attendant: Redirect to %s", &destination);
    }
    mark_unanswered_legs();
    str uri = make_sip_uri(destination, domain);
    if (owner_row) post_fax_detection(leg_id, false);
    if (!reason.empty()) call_hook(call_hooks.set_call_diversion, cobj, target, reason);
    int call_object = cobj;
    int by = target;
    release();
    // Routed as dialled by the forwarding extension: an outside number goes
    // out through that extension's dial plan and permissions, whoever the
    // caller is.
    route_dialled_call(by, call_object, sip_uri(uri), destination);
}

void attendant_cobj::go_to_mailbox(const str& reason) {
    mark_unanswered_legs();
    int call_object = cobj;
    set_cobj_account(call_object, target, str(c_type_mailbox));
    call_hook(call_hooks.set_call_diversion, call_object, target, reason);
    release();
    start_call_application(call_object, str(c_type_mailbox), 0, str());
}

void attendant_cobj::give_up(const char* give_up_state, int code, const str& reason) {
    end_other_legs(486, str(c_busy));
    str call_state = cobjs.get(cobj, "state");
    if (owner_row || call_state == c_connected || call_state == c_onhold || call_state == c_holding) {
        set_state(give_up_state);
        return;
    }
    hangup_all_legs(cobj, code, reason);
}

void attendant_cobj::on_busy() {
    post_clear_dialog_timeout(leg_id);
    str cfb = forward_setting("cfb");
    if (!cfb.empty() && !forwards_to_caller(cfb)) {
        if (cfb.equals_nocase("busy"))
            give_up(attendant_state::busy, 486, str(c_busy));
        else
            redirect(cfb, str("user-busy"));
        return;
    }
    if (count_ext_legs(target) > 0 && camp_on_allowed(cobj, leg, domain, target)) {
        set_cobj_state(cobj, str(c_connected));
        set_state(attendant_state::ask_cb);
        return;
    }
    record_missed_call();
    if (mailbox_enabled(target))
        go_to_mailbox(str("user-busy"));
    else
        give_up(attendant_state::busy, 486, str(c_busy));
}

void attendant_cobj::on_unavailable() {
    post_clear_dialog_timeout(leg_id);
    str cfa = forward_setting("cfa");
    if (usable_forward(cfa)) {
        redirect(cfa, str("unknown"));
        return;
    }
    if (count_ext_legs(target) > 0 && camp_on_allowed(cobj, leg, domain, target)) {
        set_cobj_state(cobj, str(c_connected));
        set_state(attendant_state::ask_cb2);
        return;
    }
    if (mailbox_enabled(target)) {
        go_to_mailbox(str("unavailable"));
        return;
    }
    record_missed_call();
    log_line(log_sip, level_notice, str("Busy: Not accepting this call"));
    give_up(attendant_state::busy, 480, str(c_temporarily_unavailable));
}

void attendant_cobj::reject_anonymous() {
    record_missed_call();
    str cfb = forward_setting("cfb");
    if (!cfb.empty() && !forwards_to_caller(cfb))
        redirect(cfb, str("user-busy"));
    else
        set_state(attendant_state::blocked);
}

void attendant_cobj::record_missed_call() {
    if (!target) return;
    send_missed_call_email(target, cobj);
    cobjs.set(cobj, "tr", str("missed"), db_table::to_file, db_table::notify);
}

void attendant_cobj::mark_unanswered_legs() {
    if (!target) return;
    str extension = number(target);
    for (int other : legs.search("ref", number(cobj), db_table::no_limit, 0, false))
        if (other != leg && legs.get(other, "ext") == extension && legs.get(other, "connect").empty() &&
            !legs.cell_is(other, "inbound", "true"))
            legs.set(other, "missed", str("true"), db_table::in_memory, db_table::silently);
}

void attendant_cobj::hang_up() { hangup_all_legs(cobj, 486, str(c_busy)); }

void attendant_cobj::on_ringing(const dialog_response& response) {
    post_set_dialog_timeout(response.call_id, str(), str("timeout"), str());
    if (!is_active_leg_state(cobjs.get(cobj, "state"))) set_cobj_state(cobj, str(c_alerting));
    if (state == attendant_state::noise) set_state(attendant_state::ringing);
}

bool attendant_cobj::on_answered(const dialog_response& response, bool internal) {
    post_clear_dialog_timeout(response.call_id);
    int answering = legs.find("id", response.call_id);
    if (!answering) return true;
    if (!internal && leg_has_trunk_and_extension(answering) &&
        !get_extension_setting(legs.get_int(answering, "ext"), "cell_conn").empty()) {
        // The cell phone's user accepts the call with a key first.
        play_to_leg(answering, options_prompt());
        return false;
    }
    if (!internal && state == attendant_state::ask3) {
        for (int other : legs.search("ref", number(cobj), db_table::no_limit, 0, false))
            if (other != answering && other != leg)
                hangup_leg(cobj, other, cancelled_elsewhere, str(c_request_terminated));
        play_to_leg(answering, options_prompt());
        set_state(attendant_state::ask4);
        return false;
    }
    set_state(attendant_state::connected);
    return true;
}

void attendant_cobj::on_call_failed(const dialog_response& response) {
    int failed = legs.find("id", response.call_id);
    if (!failed) return;
    int code = response.code;
    int trunk = legs.get_int(failed, "trunk");
    if (trunk) {
        str dialled_number = legs.get(failed, "number");
        if (trunk_failover_allowed(trunk, code, dialled_number)) {
            int new_leg = 0;
            if (setup_trunk_call(new_leg, cobj, leg, target, dialled_number, legs.get_int(failed, "prio")) ==
                trunk_call_started) {
                if (new_leg) legs.set(new_leg, "ext", number(target), db_table::to_file, db_table::notify);
                account_state_listeners.notify(target);
                return;
            }
        }
    }
    // A leg already hung up (the ring a redirect cancelled) only waits for its
    // port to end: it is not a fork that may still answer. Counted, it would
    // leave a forward target's quick refusal unheard when it comes first.
    std::set<int> call_legs;
    for (int other : legs.search("ref", number(cobj), db_table::no_limit, 0, false))
        if (other == failed || legs.get(other, "state") != c_terminated) call_legs.insert(other);
    if (call_legs.size() != 2) {
        if (!has_word(domains.get(domain, "urc"), number(code))) return;
        for (int other : call_legs)
            if (other != failed && !(legs.cell_is(other, "inbound", "true")))
                hangup_leg(cobj, other, cancelled_elsewhere, str(c_request_terminated));
        // A smart blind transfer ends here as it does when the last device
        // refuses: the transferring party is told and gets the transferee
        // back, instead of the caller hearing this extension's outcome.
        int refer_obj = cobjs.get_int(cobj, "refer_obj");
        if (refer_obj) {
            int transferee = leg;
            release();
            notify_refer_progress(refer_obj, code, response.explanation, transferee);
            return;
        }
    }
    post_clear_dialog_timeout(response.call_id);
    int failed_extension = legs.get_int(failed, "ext");
    if (code >= 300 && code <= 399 && !response.redirect.empty()) {
        str contact = name_addr(response.redirect).get_uri().text();
        int account = 0, account_domain = 0;
        find_user_by_uri(contact, account, account_domain);
        str user = name_addr(response.redirect).get_uri().get_user();
        str govm = domains.get(domain, "code_govm");
        if (account_domain == domain && account && account == failed_extension && mailbox_enabled(account)) {
            go_to_mailbox(str("user-busy"));
        } else if (account_domain == domain && !govm.empty() && user == govm && mailbox_enabled(failed_extension)) {
            go_to_mailbox(str("user-busy"));
        } else if (account_domain == domain) {
            redirect(user, str("user-busy"));
        } else {
            on_unavailable();
        }
        return;
    }
    if (code == 486)
        on_busy();
    else
        on_unavailable();
}

void attendant_cobj::on_timeout(const str& name, const str& argument) {
    log_line(log_app, level_trace, "Attendant: Timeout (%s)", &name);
    if (name == "timeout" || name == "loopout") {
        hang_up();
    } else if (name == "press") {
        on_dtmf(argument);
    } else if (name == "operator") {
        go_to_operator();
    } else if (name == "cell") {
        for (int row : cells.search("user", number(target), db_table::no_limit, 0, false))
            call_cell_number(cells.get(row, "number"));
    } else if (name == "extension") {
        if (state == attendant_state::ask4) return;
        str cfn = forward_setting("cfn");
        if (!cfn.empty() && !forwards_to_caller(cfn)) {
            end_other_legs(486, str(c_busy));
            redirect(cfn, str("no-answer"));
        }
    } else if (name == "noanswer") {
        if (state == attendant_state::ask4) return;
        end_other_legs(486, str(c_busy));
        if (camp_on_allowed(cobj, leg, domain, target)) {
            set_cobj_state(cobj, str(c_connected));
            set_state(attendant_state::ask_cb2);
            return;
        }
        str cfn = forward_setting("cfn");
        if (!cfn.empty() && !forwards_to_caller(cfn))
            redirect(cfn, str("no-answer"));
        else
            give_up(attendant_state::no_answer, 408, str(c_request_timeout));
    } else if (name == "mailbox") {
        if (state == attendant_state::ask4) return;
        end_other_legs(486, str(c_busy));
        if (camp_on_allowed(cobj, leg, domain, target)) {
            set_cobj_state(cobj, str(c_connected));
            set_state(attendant_state::ask_cb2);
        } else if (mailbox_enabled(target)) {
            go_to_mailbox(str("no-answer"));
        }
    } else if (name == "wait") {
        set_state(attendant_state::welcome);
        set_call_segment(cobj, str(c_segment_talking));
    } else if (name == "on_dtmf_timeout") {
        log_line(log_app, level_detail, "Attendant: no input for 5 seconds, clearing collected DTMF %s", &buffer);
        buffer = str();
    } else if (name == "max_call_duration") {
        log_line(log_app, level_event, str("Hangup: Due to max duration"));
        hang_up();
    }
}

void attendant_cobj::on_hangup(int hung_up_leg, int primary) {
    if (hung_up_leg == primary || state == attendant_state::connected) {
        delete_name_recording();
        if (attendant_is_ringing(state)) record_missed_call();
        if (leg_has_trunk_and_extension(hung_up_leg)) {
            str ext = legs.get(hung_up_leg, "ext");
            for (int parked : cobjs.search("type", str(c_type_orbit), "ia", ext, db_table::no_limit, 0, false))
                hangup_all_legs(parked, 486, str(c_busy));
        } else {
            // An extension's cell phone stays in the system, in the
            // call-management dialogue, when the other party hangs up.
            int other = find_other_leg(cobj, hung_up_leg);
            if (other && leg_has_trunk_and_extension(other) && cobjs.get(cobj, "state") == c_connected)
                move_leg_to_code(other);
        }
        hang_up();
        return;
    }
    if (state == attendant_state::ask4) state = str(attendant_state::ask3);
}

void attendant_cobj::arm_hangup_timer() {
    if (!owner_row) return;
    str seconds = attendants.get(owner_row, "hangup");
    if (seconds.is_signed_integer() && seconds.to_int()) arm_timer("timeout", seconds.to_int());
}
