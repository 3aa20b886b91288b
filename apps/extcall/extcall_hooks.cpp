#include "apps/extcall/extcall_hooks.h"

#include "apps/extcall/extcall_cobj.h"
#include "callcontrol/call_events.h"
#include "core/constant_strings.h"
#include "db/tables.h"

namespace {

bool ours(const str& type) { return type == c_type_extcall; }

}  // namespace

void extcall_start_call(int call_object, const str& type, int extension, const str& destination) {
    (void)extension;
    if (!ours(type)) return;
    extcall_cobj view(call_object, 0);
    view.start(destination);
}

void extcall_outbound_call(int call_object, bool ask_pin) {
    extcall_cobj view(call_object, 0);
    if (ask_pin)
        view.ask_pin();
    else
        view.ask_number();
}

void extcall_on_ringing(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return;
    extcall_cobj view(call_object, 0);
    view.on_ringing(response);
}

bool extcall_on_answered(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return false;
    extcall_cobj view(call_object, 0);
    view.on_answered(response);
    return true;
}

void extcall_on_call_failed(int call_object, const str& type, const dialog_response& response) {
    if (!ours(type)) return;
    extcall_cobj view(call_object, 0);
    view.on_call_failed(response.code, response.explanation, response.call_id);
}

void extcall_on_hangup(int call_object, const str& type, int leg, int primary) {
    if (!ours(type)) return;
    // The ended dialog itself gets no hang-up: its port may already serve
    // another call.
    legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
    extcall_cobj view(call_object, 0);
    view.on_hangup(leg, primary);
}

void extcall_on_dtmf(int call_object, const str& type, int leg, bool on_primary, const str& key) {
    if (!ours(type) || !on_primary) return;
    extcall_cobj view(call_object, leg);
    view.on_dtmf(key);
}

void extcall_on_eof(int call_object, const str& type, int leg, bool on_primary) {
    if (!ours(type) || !on_primary) return;
    extcall_cobj view(call_object, leg);
    view.on_eof();
}

void extcall_on_timeout(int call_object, const str& type, int leg, const str& name, const str& argument) {
    if (!ours(type)) return;
    extcall_cobj view(call_object, 0);
    view.on_timeout(name, argument, leg);
}

bool extcall_is_connected(int call_object, const str& type) {
    if (!ours(type)) return false;
    extcall_cobj view(call_object, 0);
    return view.is_connected();
}

const call_app extcall_app = {
    .type = "extcall",
    .account_type = "callingcards",
    .start = extcall_start_call,
    .ringing = extcall_on_ringing,
    .answered = extcall_on_answered,
    .call_failed = extcall_on_call_failed,
    .hangup = extcall_on_hangup,
    .eof = extcall_on_eof,
    .key = extcall_on_dtmf,
    .timeout = extcall_on_timeout,
    .connected = extcall_is_connected,
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::external_call,
};
