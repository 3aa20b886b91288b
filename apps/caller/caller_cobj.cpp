#include "apps/caller/caller_cobj.h"

#include <climits>
#include <set>

#include "apps/caller/conference_join.h"
#include "apps/common/app_hooks.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "bus/bus.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_client.h"
#include "provisioning/definitions.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

namespace {

str join(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + str(" ") + b;
}

// A ring tone that the ring-tone definitions know, else none.
str ring_tone(const char* name) { return ringtone_entries.count(str(name)) ? str(name) : str(); }

// The local hour and minute of now in the account's time zone.
local_time local_now(int account) {
    return get_localtime3(static_cast<int64_t>(ms_timestamp().value / 1000), user_timezone(account));
}

}  // namespace

caller_cobj::caller_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    domain = cobjs.get_int(cobj, "domain");
    load_fields(*this, fields);
}

caller_cobj::~caller_cobj() { write_back_fields(*this, fields); }

int caller_cobj::create(int account, const str& from, const str& to) {
    int row = cobjs.new_row(false);
    if (!row) return 0;
    int domain = user_domain(account);
    // The `id` tells this call from a later one on the same row.
    cobjs.set(row, "id", new_call_id(), db_table::in_memory, db_table::silently);
    cobjs.set(row, "i1", number_text(account), db_table::in_memory, db_table::silently);
    cobjs.set(row, "domain", number_text(domain), db_table::in_memory, db_table::silently);
    cobjs.set(row, "lang", get_audio_language(account, domain), db_table::in_memory, db_table::silently);
    cobjs.set(row, "from", from, db_table::in_memory, db_table::silently);
    cobjs.set(row, "to", to, db_table::to_file, db_table::notify);
    set_cobj_account(row, 0, str(c_type_caller));
    set_cobj_state(row, str(c_idle));
    return row;
}

// ---- starters -------------------------------------------------------------------------

bool caller_cobj::start(const char* what, const str& to_number, const str& tapi, int seconds, bool auto_answer) {
    kind = str(what);
    timeout = seconds;
    number = to_number;
    if (!call_first_leg(to_number, tapi, auto_answer)) {
        hangup_all_legs(cobj, 486, str(c_busy));
        return false;
    }
    // A service call rings for its time at most: nobody waits on it to give
    // up, and an unanswered wake-up call is reported when it ends. The
    // answer re-arms the same timer for the key. A leg just placed knows
    // its port only by its SIP Call-ID until the server side names the port.
    for (int l : legs.search("ref", number_text(cobj), db_table::no_limit, 0, false)) {
        str port = legs.get(l, "id");
        if (port.empty()) port = legs.get(l, "cid");
        post_set_dialog_timeout(port, number_text(seconds * 1000), kind, str());
    }
    return true;
}

bool caller_cobj::start_camp(const str& to_number, bool exchange_parties, int seconds) {
    flag = exchange_parties;
    return start(caller_kind::camp, to_number, str(), seconds, false);
}

bool caller_cobj::start_mwi(const str& to_number, int seconds) {
    return start(caller_kind::mwi, to_number, str(), seconds, false);
}

bool caller_cobj::start_click_to_dial(const str& to_number, const str& destination, const str& tapi, int seconds) {
    text5 = destination;
    if (start(caller_kind::c2d, to_number, tapi, seconds, false)) return true;
    log_line(log_app, level_event, str("c2d: create call failed"));
    return false;
}

bool caller_cobj::start_click_to_dial_auto_answer(const str& to_number, const str& destination, const str& tapi,
                                                  int seconds) {
    text5 = destination;
    if (start(caller_kind::c2d2, to_number, tapi, seconds, true)) return true;
    log_line(log_app, level_event, str("c2d2: create call failed"));
    return false;
}

bool caller_cobj::start_join_conference(const str& to_number, const str& account_text, const str& schedule_text,
                                        int seconds) {
    text4 = schedule_text;
    text5 = account_text;
    return start(caller_kind::jc, to_number, str(), seconds, false);
}

bool caller_cobj::start_wakeup(const str& to_number, const str& alias, int seconds) {
    text5 = alias;
    return start(caller_kind::wakeup, to_number, str(), seconds, false);
}

bool caller_cobj::start_callback(const str& to_number, const str& owner_text, const str& account_text, const str& tapi,
                                 int seconds) {
    text4 = account_text;
    text5 = owner_text;
    return start(caller_kind::cb, to_number, tapi, seconds, false);
}

bool caller_cobj::call_first_leg(const str& to_number, const str& tapi, bool auto_answer) {
    str tapi_text = tapi.empty() ? str() : str_format("%d %s", account, &tapi);
    int user = find_user(domain, to_number, false, false);
    if (!user) {
        int out = 0;
        if (setup_trunk_call(out, cobj, 0, account, to_number, INT_MIN) != trunk_call_started) return false;
        if (out && !tapi_text.empty()) legs.set(out, "tapi", tapi_text, db_table::to_file, db_table::notify);
        set_call_segment(cobj, str("dr"));
        return true;
    }
    std::set<int> registrations_now = registrations_of_user(cfr_target(user), str());
    bool cell = get_extension_setting(account, "cell_c2d") == "true";
    if (registrations_now.empty() && !cell) return false;
    if (!extension_has_free_line(user, true, false)) return false;
    // The registrations' legs show the service as calling (the `to`
    // column) and the person as called, except for a conference join.
    str from = cobjs.get(cobj, "from"), to = cobjs.get(cobj, "to");
    bool join_call = kind == caller_kind::jc;
    std::vector<int> rung = invite_registrations(
        registrations_now, cobj, 0, join_call ? from : to, join_call ? to : from, user, false,
        ring_tone(auto_answer ? call_info_auto_answer : internal_ring_tone), get_extension_setting(account, "picture"));
    for (int l : rung) {
        legs.set(l, "inbound", str("true"), db_table::in_memory, db_table::silently);
        if (!tapi_text.empty()) legs.set(l, "tapi", tapi_text, db_table::in_memory, db_table::silently);
        legs.write_row(l, true);
    }
    if (cell) {
        int row = cells.find("user", number_text(account));
        if (!row) return false;
        int out = 0;
        if (setup_trunk_call(out, cobj, 0, account, cells.get(row, "number"), INT_MIN) != trunk_call_started)
            return false;
        if (out) legs.set(out, "ext", number_text(account), db_table::to_file, db_table::notify);
    }
    set_call_segment(cobj, str("dr"));
    return true;
}

// ---- events ---------------------------------------------------------------------------

void caller_cobj::on_answered(const str& call_id) {
    int answered = legs.find("id", call_id);
    if (!answered) return;
    leg = answered;
    leg_id = call_id;
    cobjs.set(cobj, "leg", number_text(leg), db_table::to_file, db_table::notify);
    // The other forked attempts stop ringing, answered elsewhere.
    // An attempt answered before its port's number came back (UpdateCID)
    // is named by its SIP Call-ID, which its StartDialog, queued earlier,
    // gives the port; named by nothing, it would ring on.
    for (int other : legs.search("ref", number_text(cobj), db_table::no_limit, 0, false)) {
        if (other == leg) continue;
        str port = legs.get(other, "id");
        if (port.empty()) port = legs.get(other, "cid");
        post_set_dialog_state(other, port, str(), false, false, false, str(), cancelled_elsewhere,
                              str(c_request_terminated), str(), false);
    }
    // The auto-answered click-to-dial is routed at once: no key is awaited,
    // and the ringing timer left armed would end the call it has become.
    if (kind == caller_kind::c2d2) {
        post_clear_dialog_timeout(leg_id);
        dial_destination();
        return;
    }
    post_set_dialog_timeout(leg_id, number_text(timeout * 1000), kind, str());
    set_cobj_state(cobj, str(c_connected));
    set_call_segment(cobj, str("dw"));
    post_set_dialog_state(leg, leg_id, announcement(), true, kind == caller_kind::cb, false, str(), 200, str(c_ok),
                          str(), false);
}

void caller_cobj::on_call_failed(int code, const str& call_id) {
    int failed = legs.find("id", call_id);
    if (!failed) return;
    int trunk = legs.get_int(failed, "trunk");
    str dialled = legs.get(failed, "number");
    if (trunk && trunk_failover_allowed(trunk, code, dialled)) {
        int out = 0;
        if (setup_trunk_call(out, cobj, 0, account, dialled, legs.get_int(failed, "prio")) == trunk_call_started)
            return;
    }
    // While other registrations still ring, one refusal ends nothing; legs
    // already refused count no more, though their rows stay until the
    // server side reports their end.
    if (find_other_leg(cobj, failed)) return;
    log_line(log_app, level_detail, str("Caller: Called party rejected or did not press any DTMF after connecting"));
    if (kind == c_purpose_wakeup) send_wakeup_failure_email(cobj, failed, str("error"));
    hangup_all_legs(cobj, 486, str(c_busy));
}

void caller_cobj::on_timeout(int reporting_leg) {
    log_line(log_app, level_detail, str("Caller: No answer from called party, hanging up"));
    if (reporting_leg && kind == caller_kind::wakeup) send_wakeup_failure_email(cobj, reporting_leg, str("timeout"));
    hangup_all_legs(cobj, 486, str(c_busy));
}

void caller_cobj::on_dtmf(const str& digit) {
    if (digit.length() != 1) {
        log_line(log_app, level_always, "Caller: Received unknown DTMF %s", &digit);
        return;
    }
    char key = digit.at(0);
    // A key that does nothing leaves the timer running: the announcement
    // repeats only until the time is up, then the call ends.
    bool acts = kind == caller_kind::camp ? key == '1' || key == '2' : key == '1' && !(kind == caller_kind::c2d2);
    if (!acts) {
        log_line(log_app, level_detail, "Caller: key %s does nothing in a %s call", &digit, &kind);
        return;
    }
    post_clear_dialog_timeout(leg_id);
    if (kind == caller_kind::camp && key == '1') {
        int call_object = cobj;
        set_cobj_account(call_object, 0, str(c_type_attendant));
        if (flag) swap_parties();
        str alias = user_name(account);
        detach();
        start_call_application(call_object, str(c_type_attendant), 0, alias);
    } else if (kind == caller_kind::camp && key == '2') {
        hangup_all_legs(cobj, 486, str(c_busy));
    } else if (kind == caller_kind::mwi && key == '1') {
        int call_object = cobj;
        set_cobj_account(call_object, account, str(c_type_mailbox));
        call_hook(call_hooks.set_call_diversion, call_object, account, str("follow-me"));
        detach();
        start_call_application(call_object, str(c_type_mailbox), account, str());
    } else if (kind == caller_kind::c2d && key == '1') {
        dial_destination();
    } else if (kind == caller_kind::jc && key == '1') {
        int call_object = cobj;
        str schedule = text4;
        detach();
        join_invited_conference(call_object, account, number, schedule);
    } else if (kind == caller_kind::wakeup && key == '1') {
        snooze();
    } else if (kind == caller_kind::cb && key == '1') {
        callback_dial_out();
    }
}

void caller_cobj::on_eof() {
    if (kind == caller_kind::cb) callback_dial_out();
}

// ---- operations -----------------------------------------------------------------------

str caller_cobj::announcement() {
    if (kind == caller_kind::camp)
        return join(join(str("$a/aa_extension.wav"), say_digits(user_name(account))),
                    str("$a/aa_now_available.wav space50"));
    if (kind == caller_kind::mwi) return str("$a/mb_your_mailbox.wav space50");
    if (kind == caller_kind::c2d)
        return join(join(str("$a/aa_clickdial.wav"), say_phone_number(text5)), str("$a/bi_press_1.wav space50"));
    if (kind == caller_kind::jc) return str("$a/co_welcome_conference.wav $a/co_join.wav space50");
    if (kind == caller_kind::wakeup) {
        local_time now = local_now(account);
        str time = str_format("%d:%d", now.hour, now.minute);
        str spoken = say_time(time, cobjs.get(cobj, "lang"));
        return join(join(str("$a/wk_call.wav space10 $a/wk_curr_time.wav"), spoken),
                    str("space10 $a/wk_snooze.wav $a/bi_press_1.wav space50"));
    }
    if (kind == caller_kind::cb) return str("space20");
    return str();
}

void caller_cobj::swap_parties() {
    str from = cobjs.get(cobj, "from");
    str to = cobjs.get(cobj, "to");
    cobjs.set(cobj, "from", to, db_table::in_memory, db_table::silently);
    cobjs.set(cobj, "to", from, db_table::in_memory, db_table::silently);
}

void caller_cobj::dial_destination() {
    set_cobj_state(cobj, str(c_idle));
    str destination = make_sip_uri(text5, domain);
    swap_parties();
    int call_object = cobj;
    detach();
    route_dialled_call(account, call_object, sip_uri(destination), text5);
}

void caller_cobj::callback_dial_out() {
    int call_object = cobj;
    set_cobj_account(call_object, text5.to_int(), str(c_type_extcall));
    cobjs.set(call_object, "i1", user_name(text4.to_int()), db_table::to_file, db_table::notify);
    detach();
    call_hook(app_hooks.outbound_call, call_object, false);
}

void caller_cobj::snooze() {
    local_time now = local_now(account);
    set_extension_value(account, str("wakeup"), snooze_time(now.hour, now.minute));
    hangup_all_legs(cobj, 486, str(c_busy));
}

str snooze_time(int hour, int minute) {
    int minutes = (hour * 60 + minute + 5) % 1440;
    return str_format("%d:%d", minutes / 60, minutes % 60);
}

void send_wakeup_failure_email(int call_object, int leg, const str& reason) {
    (void)call_object;
    int user = legs.get_int(leg, "ext");
    if (!user || !is_extension(user)) return;
    str to = get_extension_setting(user, "wakeup_fail_email");
    if (to.empty()) return;
    str address = user_address(user);
    send_text_email(to, str_format("Wakeup service: %s did not answer the wakeup call.", &address),
                    str_format("Reason %s\n. Please send someone to the guest room and wake them up!", &reason), str());
}
