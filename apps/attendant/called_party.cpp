// The called party of an attendant call: the options it hears while the
// call rings or is announced, its keys (connect, reject, voicemail,
// redirect, park, callback, operator; recording and "##" once connected)
// and the end of its prompts. Only a called leg of the call itself acts:
// the caller's own leg and legs of other calls are never taken as the
// called party.
#include "apps/attendant/attendant_cobj.h"
#include "apps/common/app_hooks.h"
#include "apps/common/extension_tests.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "bus/bus.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

}  // namespace

str attendant_cobj::options_prompt() {
    if (state == attendant_state::ring_regirect) return str("$a/aa_redirect_dest.wav");
    if (state == attendant_state::callback_added) return str("$a/aa_callback_added.wav");
    str list;
    if (state == attendant_state::ask3 || state == attendant_state::ask4) {
        list = str("$a/aa_incoming_anonymous.wav ") + name_file + str(" $a/aa_trying_to_reach.wav ");
    } else if (state == attendant_state::ringing) {
        // A caller without a number (anonymous, a name) is not announced.
        str caller = name_addr(cobjs.get(cobj, "from")).get_uri().get_user();
        if (can_say_digits(caller)) list = say_phone_number(caller) + str(" ");
        list += "$a/aa_trying_to_reach.wav ";
    }
    list += "$a/aa_connect_call.wav $a/aa_reject_call.wav";
    if (mailbox_enabled(target)) list += " $a/aa_voicemail_call.wav";
    list += " $a/aa_redirect_call.wav $a/aa_park_call.wav";
    if (!is_bad_dial_target(name_addr(cobjs.get(cobj, "from")).get_uri().text())) list += " $a/aa_add_callback.wav";
    if (!ask_hook(app_hooks.mailbox_escape, domain, target).empty()) list += " $a/aa_send_operator.wav";
    list += " space50";
    return list;
}

bool attendant_cobj::play_to_leg(int to_leg, const str& prompts) {
    post_set_dialog_state(to_leg, legs.get(to_leg, "id"), prompts, false, true, false, str(), 200, str(c_ok), str(),
                          false);
    return true;
}

void attendant_cobj::on_eof_ext(const str& call_id) {
    int other = legs.find("id", call_id);
    if (!other || other == leg || call_object_of_leg(other) != cobj) return;
    if (state == attendant_state::ask4 || state == attendant_state::callback_added)
        play_to_leg(other, options_prompt());
}

void attendant_cobj::on_dtmf_ext(const str& call_id, const str& key) {
    int keying = legs.find("id", call_id);
    if (!keying) return;
    // A key acts only for the called party that typed it: a leg of this
    // call that is not the caller's.
    if (call_object_of_leg(keying) != cobj || keying == leg || keying == get_primary_leg(cobj)) {
        log_line(log_app, level_event, "Attendant: Key %s of leg %s ignored: not a called party of call %d", &key,
                 &call_id, cobj);
        return;
    }
    if (key.length() != 1) {
        log_line(log_app, level_always, "Attendant: Received unknown DTMF %s", &key);
        return;
    }
    int caller_leg = leg;
    if (state == attendant_state::ask4 || state == attendant_state::ringing || state == attendant_state::ask3) {
        for (int other : legs.search("ref", number(cobj), db_table::no_limit, 0, false))
            if (other != get_primary_leg(cobj) && other != keying)
                hangup_leg(cobj, other, cancelled_elsewhere, str(c_request_terminated));
        if (key == "1") {
            delete_name_recording();
            answer_leg_internally(keying, 200);
        } else if (key == "2") {
            delete_name_recording();
            move_leg_to_code(keying);
            on_busy();
        } else if (key == "3") {
            if (!mailbox_enabled(target)) return;
            delete_name_recording();
            move_leg_to_code(keying);
            go_to_mailbox(str("deflection"));
        } else if (key == "4") {
            redirect_to = str();
            set_state(attendant_state::ring_regirect);
        } else if (key == "5") {
            delete_name_recording();
            int extension = legs.get_int(keying, "ext");
            (void)ask_hook(app_hooks.park_call, extension, cobj, caller_leg, keying, extension, true);
            move_leg_to_code(keying);
        } else if (key == "6") {
            delete_name_recording();
            move_leg_to_code(keying);
            add_caller_to_callbacks();
        } else if (key == "0") {
            str escape = ask_hook(app_hooks.mailbox_escape, domain, target);
            if (escape.empty()) return;
            delete_name_recording();
            redirect(escape, str("deflection"));
        }
        return;
    }
    if (state == attendant_state::ring_regirect) {
        post_set_dialog_state(keying, call_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
        int c = key.at(0);
        if (c >= '0' && c <= '9') {
            redirect_to += key;
        } else if (key == "#") {
            delete_name_recording();
            move_leg_to_code(keying);
            redirect(redirect_to, str("deflection"));
        } else if (key == "*") {
            if (redirect_to.empty())
                redirect_to += key;
            else
                set_state(attendant_state::ask4);
        }
        return;
    }
    if (state == attendant_state::connected) {
        buffer += key;
        int extension = legs.get_int(keying, "ext");
        if (buffer == "##" && leg_has_trunk_and_extension(keying)) {
            log_line(log_app, level_event, str("on_dtmf_ext: Received double pound"));
            buffer = str();
            if (is_extension(extension)) {
                (void)ask_hook(app_hooks.park_call, extension, cobj, caller_leg, keying, extension, true);
                move_leg_to_code(keying);
            }
            return;
        }
        if (key == "1") {
            buffer = str();
            delete_name_recording();
            answer_leg_internally(keying, 200);
            return;
        }
        if (extension && !buffer.empty()) {
            if (buffer == domains.get(domain, "record_start")) {
                log_line(log_media, level_detail, str("Turn recording on"));
                set_leg_recording(call_id, str("on"));
                buffer = str();
                return;
            }
            if (buffer == domains.get(domain, "record_end")) {
                log_line(log_media, level_detail, str("Turn recording off"));
                set_leg_recording(call_id, str("off"));
                buffer = str();
                return;
            }
        }
        post_set_dialog_timeout(leg_id, str("5000"), str("on_dtmf_timeout"), str());
    }
}

void attendant_cobj::answer_leg_internally(int answered_leg, int code) {
    str call_id = legs.get(answered_leg, "id");
    // The answer is handled on a view of its own: it starts from what this
    // one has changed so far, and this one writes nothing over its result.
    flush();
    ::answer_leg_internally(call_id, code);
    release();
}

void attendant_cobj::move_leg_to_code(int moved_leg) {
    std::map<str, str> columns;
    cobjs.get_row(cobj, columns);
    int moved = cobjs.new_row(false);
    cobjs.set_row(moved, columns);
    legs.set(moved_leg, "ref", number(moved), db_table::to_file, db_table::notify);
    cobjs.set(moved, "leg", number(moved_leg), db_table::to_file, db_table::notify);
    set_cobj_account(moved, legs.get_int(moved_leg, "ext"), str(c_type_starcode));
    str code = domains.get(domain, "code_cm");
    if (!call_hooks.starcode_execute || code.empty()) {
        // Without the call-management dialogue the split-off party has
        // nothing to do: its call ends instead of waiting in silence.
        hangup_all_legs(moved, 486, str(c_busy));
        return;
    }
    call_hooks.starcode_execute(moved, code, 1);
}

void attendant_cobj::add_caller_to_callbacks() {
    int called = cobjs.get_int(cobj, "ia");
    str list = get_extension_setting(called, "callback");
    str caller = name_addr(cobjs.get(cobj, "from")).get_uri().get_user();
    if (list.empty())
        list = caller;
    else if (!has_word(list, caller))
        list += str(" ") + caller;
    extensions.set(users.get_int(called, "id"), "callback", list, db_table::to_file, db_table::notify);
    set_state(attendant_state::callback_added);
}

void attendant_cobj::delete_name_recording() {
    if (name_file.empty()) return;
    post_delete_file(name_file, false);
    name_file = str();
}
