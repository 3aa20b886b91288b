// The responses to the INVITEs of called legs: ringing plays ring-back to
// the caller, the first answer joins the leg to the caller (with the
// maximum call duration, the recordings the settings ask for and the
// charging), a failure ends the leg and, when nothing else rings, the call.
// The application of a typed call object decides for its own calls.
// Control side, under ctrl_run_mutex; ports are reached through bus posts.
#include "bus/notify_messages.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

void ring_back_to_caller(int primary, const str& primary_port) {
    int code = ask_hook(call_hooks.ringing_response_code, primary);
    if (code != 183) code = 180;
    post_set_dialog_state(primary, primary_port, str(c_file_ringback), true, false, false, str(), code,
                          code == 180 ? str(c_180_ringing) : str(c_session_progress), str(), false);
}

// The maximum call duration of the primary leg's extension, as a timer on
// the primary port.
void arm_max_duration(int primary, const str& primary_port) {
    int account = legs.get_int(primary, "ext");
    if (!account) return;
    str limit = users.get(account, "max_call_duration");
    if (limit.empty()) return;
    post_set_dialog_timeout(primary_port, number(limit.to_int() * 1000), str("max_call_duration"), str());
}

// Records the leg as the account's when the account's or domain's column
// asks for it.
void record_if_wanted(int call_object, int leg, int account, const char* column, int domain, const char* tag) {
    if (account && recording_wanted(account, str(column), domain, str(column)))
        start_call_recording(call_object, leg, account, str(tag), str());
}

// The group's recording of its calls: under the group's account, named
// after the member the call is for.
void record_group_call(int call_object, int primary, int domain, const char* domain_column) {
    int group = cobjs.get_int(call_object, "iu");
    if (!group || !recording_wanted(group, str("rec"), domain, str(domain_column))) return;
    int member = cobjs.get_int(call_object, "ia");
    start_call_recording(call_object, primary, group, str("i"), member ? user_name(member) : str());
}

void on_answer(const dialog_response& response, int call_object, int leg, int primary, const str& type,
               const str& primary_port) {
    // A 2xx that the port reports for a leg answered before answers a later
    // re-INVITE: the leg keeps its join, its recordings and its charging.
    // The joins of call control itself (pickup, Replaces) answer a leg that
    // their own SetDialogState marked connected, and go on.
    bool answered_before = !legs.get(leg, "connect").empty();
    bool reinvite = answered_before && response.from_port;
    if (!answered_before) legs.set(leg, "connect", ms_timestamp().to_text(), db_table::in_memory, db_table::silently);
    name_addr contact(response.redirect);
    const sip_uri& uri = contact.get_uri();
    str transport(legs.cell_is(leg, "sec", "true") ? "tls" : "udp");
    str host = uri.get_host(), port = uri.get_port();
    legs.set(leg, "source", str_format("%s:%s:%s", &transport, &host, &port), db_table::to_file, db_table::notify);
    if (reinvite) return;
    if (!primary_port.empty()) post_set_moh_file(primary_port, str(), 0, -512);
    int domain = cobjs.get_int(call_object, "domain");
    const str& answered_port = response.call_id;
    int caller_ext = legs.get_int(primary, "ext");
    int called_ext = legs.get_int(leg, "ext");
    const call_app* app = find_call_app(type);
    bool accepted = app && app->answered && app->answered(call_object, type, response);
    switch (app ? app->answer : app_answer::join) {
    case app_answer::alone: break;
    case app_answer::extension_call:
        if (!accepted) break;
        connect_answered_leg(call_object, primary, primary_port, leg, answered_port);
        arm_max_duration(primary, primary_port);
        record_if_wanted(call_object, primary, caller_ext, "rec_internal", domain, "o");
        record_if_wanted(call_object, leg, called_ext, "rec_extension", domain, "i");
        if (app->show_video) app->show_video(call_object);
        break;
    case app_answer::external_call:
        set_cobj_account(call_object, 0, type);
        connect_answered_leg(call_object, primary, primary_port, leg, answered_port);
        arm_max_duration(primary, primary_port);
        // An emergency call records the caller's own leg, any other
        // external call the trunk leg, both under the caller's account.
        if (cobjs.cell_is(call_object, "priority", "911"))
            record_if_wanted(call_object, primary, caller_ext, "rec_911", domain, "o");
        else
            record_if_wanted(call_object, leg, caller_ext, "rec_external", domain, "o");
        record_if_wanted(call_object, leg, called_ext, "rec_external", domain, "i");
        break;
    case app_answer::group_call: {
        if (!accepted) break;
        connect_answered_leg(call_object, primary, primary_port, leg, answered_port);
        if (app->recording_setting) record_group_call(call_object, primary, domain, app->recording_setting);
        int owner = cobjs.get_int(call_object, "iu");
        if (owner) account_state_listeners.notify(owner);
        if (app->show_video) app->show_video(call_object);
        break;
    }
    case app_answer::join:
        set_cobj_account(call_object, 0, type);
        connect_answered_leg(call_object, primary, primary_port, leg, answered_port);
        break;
    }
    charging_step(call_object, get_primary_leg(call_object), primary_port, legs.get(leg, "cc"), true);
}

void on_failure(const dialog_response& response, int call_object, int leg, const str& type) {
    const call_app* app = find_call_app(type);
    if (app && app->call_failed) {
        app->call_failed(call_object, type, response);
    } else if (legs.count("ref", number(call_object)) < 3) {
        // The caller hears the called party's own code and reason.
        hangup_all_legs(call_object, response.code, response.explanation);
    }
    if (legs.has_row(leg)) hangup_leg(call_object, leg, 486, c_busy);
}

}  // namespace

void call_on_response(const dialog_response& response) {
    int leg = legs.find("id", response.call_id);
    if (!leg || legs.get(leg, "state") == c_terminated) return;
    observe(call_observers.response, response);
    int call_object = call_object_of_leg(leg);
    if (!call_object) return;
    int primary = get_primary_leg(call_object);
    if (leg == primary) {
        log_line(log_sip, level_error, str("Received response for primary call"));
        return;
    }
    str type = cobjs.get(call_object, "type");
    str primary_port = primary ? legs.get(primary, "id") : str();
    int refer_obj = cobjs.get_int(call_object, "refer_obj");
    if (refer_obj) {
        notify_refer_progress(refer_obj, response.code, response.explanation, primary);
        // A failed transfer gave the transferee back to the transferring
        // party and ended this call's legs: nothing is left to decide here.
        if (legs.get(leg, "state") == c_terminated) return;
    }
    if (response.code >= 180 && response.code < 200) {
        set_leg_state(leg, str(c_alerting));
        const call_app* app = find_call_app(type);
        unsigned flags = app ? app->flags : 0;
        if (!primary_port.empty() && !(flags & app_keeps_music)) post_set_moh_file(primary_port, str(), 0, -512);
        if (app && app->ringing)
            app->ringing(call_object, type, response);
        else if (!(flags & app_no_ring_back) && primary)
            ring_back_to_caller(primary, primary_port);
    } else if (response.code >= 200 && response.code < 300) {
        on_answer(response, call_object, leg, primary, type, primary_port);
    } else if (response.code >= 300) {
        on_failure(response, call_object, leg, type);
    }
}

void call_on_unstarted_leg_refused(int leg, const dialog_response& response) {
    int call_object = call_object_of_leg(leg);
    if (!call_object || leg == get_primary_leg(call_object)) return;
    observe(call_observers.response, response);
    on_failure(response, call_object, leg, cobjs.get(call_object, "type"));
}

void answer_leg_internally(const str& call_id, int code) {
    dialog_response response;
    response.call_id = call_id;
    response.code = code;
    response.explanation = str("Internally Generated");
    response.local = true;
    call_on_response(response);
}
