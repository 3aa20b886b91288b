// The entries of call control that the dialog messages call: the caller
// policy, credentials of trunk calls, the codec and state of legs, the
// call's language, and the hand-over of new calls and dialog events.
// Control side under ctrl_run_mutex; never logs a password.
#include "callcontrol/call_events.h"

#include "bus/dialog_policy_messages.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

call_control_observers call_observers;

namespace {

// The leg whose `id` is the port reference; 0 when none.
int leg_of(const str& call_id) { return legs.find("id", call_id); }

// The same, logging "<event>: Call <id> not found" with the category and
// level of that event when there is no such leg.
int known_leg(const str& call_id, int category, int level, const char* event) {
    int leg = leg_of(call_id);
    if (!leg) log_line(category, level, "%S: Call %s not found", event, &call_id);
    return leg;
}

}  // namespace

int pick_trunk_or_user(int trunk, int& account) {
    if (!trunk || !account) return trunk;
    // A trunk known by its own addresses speaks for its callers; one without
    // them is no proof of who calls, so the account must prove itself.
    if (!trunks.get(trunk, "aadr").empty()) {
        account = 0;
        return trunk;
    }
    return 0;
}

namespace {

// A caller that is no account able to prove itself, and comes from no
// trunk, is answered as an extension is: challenged, by a password nobody
// has. A scan of extensions then learns nothing, and only wrong answers to
// the nonces this side gave count against the caller's address.
void challenge_unprovable_caller(const dialog_policy_args& args) {
    name_addr from(args.from);
    const sip_uri& uri = from.get_uri();
    post_set_dialog_policy({.call_id = args.callid,
                            .found = true,
                            .realm = uri.get_host().to_lower(),
                            .username = uri.get_user(),
                            .password = bytes_to_hex(random_bytes(16), false),
                            .sip_id = args.sip_id});
}

}  // namespace

void decide_dialog_policy(const dialog_policy_args& args) {
    if (args.trunk == "lo") {
        log_line(log_app, level_verbose, str("No authentication of user because call comes from loopback trunk"));
        post_set_dialog_policy({.call_id = args.callid, .found = true, .trunk = true, .sip_id = args.sip_id});
        return;
    }
    int account = 0, domain = 0;
    if (!find_user_by_uri(args.from, account, domain)) {
        if (args.trunk.empty()) {
            challenge_unprovable_caller(args);
            return;
        }
        post_set_dialog_policy({.call_id = args.callid, .found = true, .trunk = true, .sip_id = args.sip_id});
        return;
    }
    int trunk = args.trunk.is_integer() ? args.trunk.to_int() : 0;
    if (trunk && !trunks.has_row(trunk)) trunk = 0;
    trunk = pick_trunk_or_user(trunk, account);
    if (trunk && trunks.cell_is(trunk, "trusted", "true")) {
        log_line(log_app, level_verbose, str("No authentication of user because call comes from trusted trunk"));
        post_set_dialog_policy({.call_id = args.callid, .found = true, .trunk = true, .sip_id = args.sip_id});
        return;
    }
    if (!trunk && is_extension(account)) {
        int row = extension_row(account);
        str trusted = extensions.get(row, "auth_adr");
        str password = extensions.get(row, "password");
        // Without a password the extension can prove itself only by its
        // trusted addresses; with none of those either it is not known,
        // unless the administrator lets empty passwords through.
        if (!password.empty() || !trusted.empty() ||
            ctrl_read_registry(setting::allow_empty_passwords).equals_nocase("true")) {
            name_addr from(args.from);
            const sip_uri& uri = from.get_uri();
            post_set_dialog_policy({.call_id = args.callid,
                                    .found = true,
                                    .trusted = trusted,
                                    .realm = uri.get_host().to_lower(),
                                    .username = uri.get_user(),
                                    .password = password,
                                    .sip_id = args.sip_id});
            return;
        }
        str name = user_name(account);
        log_line(log_app, level_info, "Call from account %s: no password and no trusted address", &name);
    }
    if (!trunk && args.trunk.empty()) {
        challenge_unprovable_caller(args);
        return;
    }
    post_set_dialog_policy({.call_id = args.callid, .sip_id = args.sip_id});
}

void send_trunk_credentials(const str& call_id, const str& trunk) {
    if (trunk.empty() || !trunk.is_integer()) return;
    int row = trunk.to_int();
    if (row == 0) return;
    str user = trunks.get(row, "reg_user");
    if (user.empty()) user = trunks.get(row, "reg_account");
    post_set_dialog_credentials(call_id, user, trunks.get(row, "reg_pass"));
}

void call_on_send_codec(const str& call_id, const str& codec) {
    int leg = known_leg(call_id, log_sip, level_error, "set codec");
    if (!leg) return;
    legs.set(leg, "codec", codec, db_table::to_file, db_table::notify);
    log_line(log_sip, level_event, "set codec: codec %s is set to call-leg %s", &codec, &call_id);
}

void call_on_hangup(const hangup_event& event) {
    int leg = known_leg(event.call_id, log_sip, level_trace, "Hangup");
    if (!leg) return;
    observe(call_observers.hangup, event);
    // A leg that listened in on another stops being fed by it.
    int watched = legs.get_int(leg, "listener");
    if (watched && legs.cell_is(leg, "tap", "listen") && legs.has_row(watched))
        post_set_listener(legs.get(watched, "id"), str(), event.call_id);
    int call_object = call_object_of_leg(leg);
    int primary = get_primary_leg(call_object);
    str state = legs.get(leg, "state");
    // Whoever listened in on this leg has nothing left to hear.
    for (int listening : legs.search("listener", str(leg, 0), db_table::no_limit, 0, false))
        if (legs.has_row(listening)) hangup_all_legs(call_object_of_leg(listening), 486, c_busy);
    if (!(state == c_terminated) && cobjs.has_row(call_object)) {
        str type = cobjs.get(call_object, "type");
        const call_app* app = find_call_app(type);
        if (app && app->hangup) {
            app->hangup(call_object, type, leg, primary);
        } else {
            // The ended dialog itself gets no hang-up: its port may already
            // serve another call.
            legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
            hangup_all_legs(call_object, 486, c_busy);
        }
    }
    remove_leg(call_object, leg, event.reason, event.report);
}

void call_on_start_failed(const str& sip_call_id, const str& report) {
    if (sip_call_id.empty()) return;
    int leg = legs.find("cid", sip_call_id);
    if (!leg) return;
    hangup_event event;
    event.call_id = legs.get(leg, "id");
    event.reason = str("reject");
    event.report = report;
    observe(call_observers.hangup, event);
    int call_object = call_object_of_leg(leg);
    if (call_object && leg != get_primary_leg(call_object) && event.call_id.empty() &&
        legs.get(leg, "state") != c_terminated) {
        // The call's application hears of it as of a called leg refused,
        // and tries what it tries then or ends the call: removed without a
        // word, the leg left its caller waiting for an answer that never
        // came. Meanwhile the leg is known by its own Call-ID, and it is
        // terminated already: there is no port to tell.
        legs.set(leg, "id", sip_call_id, db_table::in_memory, db_table::silently);
        legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
        dialog_response refused;
        refused.call_id = sip_call_id;
        refused.code = 503;
        refused.explanation = str("Service Unavailable");
        refused.local = true;
        call_on_unstarted_leg_refused(leg, refused);
        if (!legs.has_row(leg)) return;
    }
    remove_leg(call_object_of_leg(leg), leg, event.reason, report);
}

void call_on_timeout(const timeout_event& event) {
    int leg = known_leg(event.call_id, log_sip, level_error, "Timeout");
    if (!leg) return;
    int call_object = call_object_of_leg(leg);
    // The charging timer of a prepaid call runs the next charging step.
    if (event.arg1 == c_charging_timer) {
        charging_step(call_object, leg, event.call_id, str(), false);
        return;
    }
    observe(call_observers.timeout, event);
    str type = cobjs.get(call_object, "type");
    const call_app* app = find_call_app(type);
    if (app && app->timeout) app->timeout(call_object, type, leg, event.arg1, event.arg2);
}

str get_call_language(int call_object) {
    if (!call_object) return get_domain_audio_language(0);
    str lang = cobjs.get(call_object, "lang");
    return lang.empty() ? get_domain_audio_language(cobjs.get_int(call_object, "domain")) : lang;
}

// ---- events within a call -------------------------------------------------------------

bool leg_of_extension(int leg) {
    if (!leg || !legs.get(leg, "trunk").empty()) return false;
    return is_extension(legs.get_int(leg, "ext"));
}

void call_on_dtmf(const key_event& event) {
    int leg = known_leg(event.call_id, log_media, level_error, "DTMF");
    if (!leg) return;
    observe(call_observers.key, event);
    int call_object = call_object_of_leg(leg);
    str type = cobjs.get(call_object, "type");
    log_line(log_media, level_detail, "Received DTMF %s, call type %s", &event.dtmf, &type);
    bool on_primary = leg == get_primary_leg(call_object);
    const call_app* app = find_call_app(type);
    if (app && app->key && (app->flags & (on_primary ? app_keys_of_caller : app_keys_of_called)))
        app->key(call_object, type, leg, on_primary, event.dtmf);
    // The application may have ended the leg.
    if (legs.has_row(leg)) legs.set(leg, "stamp", rtimestamp::current().to_hex(), db_table::to_file, db_table::notify);
}

namespace {

str current_eof_file;

}  // namespace

void call_on_eof(const eof_event& event) {
    int leg = known_leg(event.call_id, log_sip, level_trace, "EOF");
    if (!leg) return;
    observe(call_observers.eof, event);
    int call_object = call_object_of_leg(leg);
    str type = cobjs.get(call_object, "type");
    bool on_primary = leg == get_primary_leg(call_object);
    const call_app* app = find_call_app(type);
    if (on_primary && app && (app->flags & app_ends_after_playback)) {
        // A service flag's announcement ends its call.
        hangup_all_legs(call_object, 486, c_busy);
        return;
    }
    if (app && app->eof && (app->flags & (on_primary ? app_eof_of_caller : app_eof_of_called))) {
        current_eof_file = event.file;
        app->eof(call_object, type, leg, on_primary);
        current_eof_file = str();
    }
}

const str& eof_event_file() { return current_eof_file; }

void process_written_file(const str& file) { observe(call_observers.written_file, file); }
