// Hold and resume of a leg, as a re-INVITE reports it or a CTI client asks
// for it: the call keeps its hold time, both legs show the hold, and a
// connected call plays music on hold to the other party or joins the two
// legs again. Control side, under ctrl_run_mutex.
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/prompts_moh.h"
#include "db/tables.h"

namespace {

bool is_hold_direction(const str& state) { return state == "recvonly" || state == "sendonly" || state == "inactive"; }

bool application_connected(const call_app* app, int call_object, const str& type) {
    return app && app->connected && app->connected(call_object, type);
}

}  // namespace

void call_on_hold(const hold_request& request) {
    int leg = request.call_id.empty() ? 0 : legs.find("id", request.call_id);
    if (!leg) {
        log_line(log_sip, level_error, "Hold: Call %s not found", &request.call_id);
        return;
    }
    observe(call_observers.hold, request);
    if (!legs.get(leg, "trunk").empty()) {
        log_line(log_app, level_detail, str("Call hold from trunk"));
        return;
    }
    int call_object = call_object_of_leg(leg);
    bool hold = is_hold_direction(request.state);
    if (hold) {
        set_leg_state(leg, str(c_holding));
        cobjs.set(call_object, "hs", ms_timestamp().to_text(), db_table::to_file, db_table::notify);
    } else {
        set_leg_state(leg, str(c_connected));
        str since = cobjs.get(call_object, "hs");
        if (!since.empty()) {
            uint64_t now = ms_timestamp().value, start = ms_timestamp(since).value;
            uint64_t held = cobjs.get(call_object, "dh").to_unsigned();
            if (now > start) held += now - start;
            cobjs.set(call_object, "dh", str(static_cast<unsigned>(held), 0), db_table::in_memory, db_table::silently);
            cobjs.set(call_object, "hs", str(), db_table::to_file, db_table::notify);
        }
    }
    str type = cobjs.get(call_object, "type");
    const call_app* app = find_call_app(type);
    if (!application_connected(app, call_object, type)) return;
    int other = find_other_leg(call_object, leg);
    if (!other) return;
    str other_port = legs.get(other, "id");
    if (hold) {
        set_leg_state(other, str(c_onhold));
        str music;
        if (app->moh_file) music = app->moh_file(call_object, type);
        if (music.empty()) music = get_domain_moh(cobjs.get_int(call_object, "domain"));
        post_set_moh_file(other_port, music, 65536, 4);
        post_set_dialog_state(leg, request.call_id, str(), false, false, false, str(), 200, c_ok, str(), false);
        post_set_dialog_state(other, other_port, str(), false, false, false, str(), 200, c_ok, str(), false);
    } else {
        set_leg_state(other, str(c_connected));
        connect_legs(other_port, request.call_id, true);
    }
}
