#include "apps/attendant/attendant_hooks.h"

#include "apps/attendant/attendant_cobj.h"
#include "callcontrol/call_events.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/tables.h"

namespace {

bool ours(const str& type) { return type == c_type_attendant; }

}  // namespace

void attendant_start_call(int call_object, const str& type, int extension, const str& destination) {
    if (!ours(type)) return;
    attendant_cobj view(call_object, 0);
    if (!destination.empty())
        view.restart(destination, false);
    else
        view.start(extension, extension == 0);
}

void attendant_intercom_call(int call_object, const str& target) {
    attendant_cobj view(call_object, 0);
    view.intercom_call(target);
}

void attendant_call_cell_phones(int call_object, const str& target) {
    attendant_cobj view(call_object, 0);
    view.call_cell_phones(target);
}

void attendant_on_ringing(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return;
    attendant_cobj view(call_object, 0);
    view.on_ringing(response);
}

bool attendant_on_answered(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return false;
    attendant_cobj view(call_object, 0);
    return view.on_answered(response, response.local);
}

void attendant_on_call_failed(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return;
    attendant_cobj view(call_object, 0);
    view.on_call_failed(response);
}

void attendant_on_hangup(int call_object, const str& type, int leg, int primary) {
    if (!ours(type)) return;
    // The ended dialog itself gets no hang-up: its port may already serve
    // another call.
    legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
    attendant_cobj view(call_object, 0);
    view.on_hangup(leg, primary);
}

void attendant_on_dtmf(int call_object, const str& type, int leg, bool on_primary, const str& key) {
    if (!ours(type)) return;
    if (on_primary) {
        attendant_cobj view(call_object, leg);
        view.on_dtmf(key);
        return;
    }
    // A called party's keys.
    attendant_cobj view(call_object, 0);
    view.on_dtmf_ext(legs.get(leg, "id"), key);
}

void attendant_on_eof(int call_object, const str& type, int leg, bool on_primary) {
    if (!ours(type)) return;
    if (!on_primary) {
        attendant_cobj view(call_object, 0);
        view.on_eof_ext(legs.get(leg, "id"));
        return;
    }
    attendant_cobj view(call_object, leg);
    view.on_eof();
}

void attendant_on_timeout(int call_object, const str& type, int leg, const str& name, const str& argument) {
    if (!ours(type)) return;
    attendant_cobj view(call_object, leg);
    view.on_timeout(name, argument);
}

bool attendant_is_connected(int call_object, const str& type) {
    if (!ours(type)) return false;
    attendant_cobj view(call_object, 0);
    return view.is_connected();
}

const call_app attendant_app = {
    .type = "attendant",
    .account_type = "attendants",
    .start = attendant_start_call,
    .ringing = attendant_on_ringing,
    .answered = attendant_on_answered,
    .call_failed = attendant_on_call_failed,
    .hangup = attendant_on_hangup,
    .eof = attendant_on_eof,
    .key = attendant_on_dtmf,
    .timeout = attendant_on_timeout,
    .connected = attendant_is_connected,
    .flags = app_keys_of_caller | app_keys_of_called | app_eof_of_caller | app_eof_of_called,
    .answer = app_answer::extension_call,
    .show_video = attendant_show_door_video,
};
