#include "apps/attendant/attendant_hooks.h"

#include "apps/attendant/attendant_cobj.h"
#include "apps/common/view_entries.h"
#include "callcontrol/call_events.h"
#include "db/tables.h"

void attendant_cobj::start_call(int extension, const str& destination) {
    if (!destination.empty())
        restart(destination, false);
    else
        start(extension, extension == 0);
}

bool attendant_cobj::on_answered(const dialog_response& response) { return on_answered(response, response.local); }

void attendant_cobj::on_key(int key_leg, bool on_primary, const str& key) {
    if (on_primary)
        on_dtmf(key);
    else
        on_dtmf_ext(legs.get(key_leg, "id"), key);  // a called party's keys
}

void attendant_cobj::on_eof(int eof_leg, bool on_primary) {
    if (on_primary)
        on_eof();
    else
        on_eof_ext(legs.get(eof_leg, "id"));
}

void attendant_intercom_call(int call_object, const str& target) {
    attendant_cobj view(call_object, 0);
    view.intercom_call(target);
}

void attendant_call_cell_phones(int call_object, const str& target) {
    attendant_cobj view(call_object, 0);
    view.call_cell_phones(target);
}

namespace {

using entries = view_entries<attendant_cobj>;

}  // namespace

const call_app attendant_app = {
    .type = "attendant",
    .start = entries::start_with<&attendant_cobj::start_call>,
    .ringing = entries::ringing_with<&attendant_cobj::on_ringing>,
    .answered = entries::answered<&attendant_cobj::on_answered>,
    .call_failed = entries::call_failed<&attendant_cobj::on_call_failed>,
    .hangup = entries::ended_hangup<&attendant_cobj::on_hangup>,
    .eof = entries::eof<&attendant_cobj::on_eof>,
    .key = entries::key<&attendant_cobj::on_key>,
    .timeout = entries::leg_timeout<&attendant_cobj::on_timeout>,
    .connected = entries::connected<&attendant_cobj::is_connected>,
    .flags = app_keys_of_caller | app_keys_of_called | app_eof_of_caller | app_eof_of_called,
    .answer = app_answer::extension_call,
    .show_video = entries::show_video<&attendant_cobj::show_door_video>,
};
