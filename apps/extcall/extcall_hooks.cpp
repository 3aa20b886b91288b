#include "apps/extcall/extcall_hooks.h"

#include "apps/common/view_entries.h"
#include "apps/extcall/extcall_cobj.h"
#include "callcontrol/call_events.h"

void extcall_cobj::start(int, const str& destination) { start(destination); }

void extcall_cobj::on_call_failed(const dialog_response& response) {
    on_call_failed(response.code, response.explanation, response.call_id);
}

void extcall_cobj::on_timeout(int reporting_leg, const str& name, const str& argument) {
    on_timeout(name, argument, reporting_leg);
}

void extcall_outbound_call(int call_object, bool ask_pin) {
    extcall_cobj view(call_object, 0);
    if (ask_pin)
        view.ask_pin();
    else
        view.ask_number();
}

namespace {

using entries = view_entries<extcall_cobj>;

}  // namespace

const call_app extcall_app = {
    .type = "extcall",
    .start = entries::start_with<&extcall_cobj::start>,
    .ringing = entries::ringing_with<&extcall_cobj::on_ringing>,
    .answered = entries::answered<&extcall_cobj::on_answered>,
    .call_failed = entries::call_failed<&extcall_cobj::on_call_failed>,
    .hangup = entries::ended_hangup<&extcall_cobj::on_hangup>,
    .eof = entries::caller_eof<&extcall_cobj::on_eof>,
    .key = entries::caller_key<&extcall_cobj::on_dtmf>,
    .timeout = entries::timeout_with<&extcall_cobj::on_timeout>,
    .connected = entries::connected<&extcall_cobj::is_connected>,
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::external_call,
};
