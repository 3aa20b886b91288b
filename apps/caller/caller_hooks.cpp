#include "apps/caller/caller_hooks.h"

#include "apps/caller/caller_cobj.h"
#include "apps/common/view_entries.h"
#include "callcontrol/call_events.h"

bool caller_cobj::on_answered(const dialog_response& response) {
    on_answered(response.call_id);
    return true;
}

void caller_cobj::on_call_failed(const dialog_response& response) { on_call_failed(response.code, response.call_id); }

void caller_cobj::on_timeout(int reporting_leg, const str&, const str&) { on_timeout(reporting_leg); }

namespace {

using entries = view_entries<caller_cobj>;

}  // namespace

// The service calls are placed by their own starters, never routed here;
// the called party's ringing leaves the caller's announcement playing.
const call_app caller_app = {
    .type = "caller",
    .answered = entries::answered<&caller_cobj::on_answered>,
    .call_failed = entries::call_failed<&caller_cobj::on_call_failed>,
    .eof = entries::caller_eof<&caller_cobj::on_eof>,
    .key = entries::caller_key<&caller_cobj::on_dtmf>,
    .timeout = entries::timeout_with<&caller_cobj::on_timeout>,
    .connected = entries::connected<&caller_cobj::is_connected>,
    .flags = app_keys_of_caller | app_eof_of_caller | app_keeps_music | app_no_ring_back,
    .answer = app_answer::alone,
};
