// The control-side handlers of DialogHold, DialogRefer, DialogDTMF,
// DialogEOF, DialogRec and CMC: each hands its event to call control.
// Run by the control-side drainer under ctrl_run_mutex.
#include "callcontrol/call_dialog_event_handlers.h"

#include "bus/bus.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_events.h"
#include "core/log_helpers.h"
#include "db/tables.h"

void on_dialog_hold(const str& body) {
    hold_request r;
    read_bus_fields(body, {{"Call-ID", r.call_id}, {"State", r.state}});
    call_on_hold(r);
}

void on_dialog_refer(const str& body) {
    refer_event e;
    read_bus_fields(
        body,
        {{"Call-ID", e.call_id}, {"ReferTo", e.refer_to}, {"ReferredBy", e.referred_by}, {"UserAgent", e.user_agent}});
    call_on_refer(e);
}

void on_dialog_dtmf(const str& body) {
    key_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"DTMF", e.dtmf}});
    call_on_dtmf(e);
}

void on_dialog_eof(const str& body) {
    eof_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"File", e.file}});
    call_on_eof(e);
}

void on_dialog_rec(const str& body) {
    str call_id, state;
    read_bus_fields(body, {{"Call-ID", call_id}, {"State", state}});
    log_line(log_soap, level_detail, "Turn recording %s", &state);
    set_leg_recording(call_id, state);
}

void on_cmc(const str& body) {
    str call_id, code;
    read_bus_fields(body, {{"Call-ID", call_id}, {"Cmc", code}});
    int leg = call_id.empty() ? 0 : legs.find("id", call_id);
    if (!leg) return;
    int call_object = legs.get_int(leg, "ref");
    if (call_object == 0) return;
    // Only the phone of one of the system's extensions sets a client code.
    if (!leg_of_extension(leg)) return;
    set_call_cmc(call_object, code);
}

void install_dialog_event_handlers() {
    set_ctrl_handler("DialogHold", on_dialog_hold);
    set_ctrl_handler("DialogRefer", on_dialog_refer);
    set_ctrl_handler("DialogDTMF", on_dialog_dtmf);
    set_ctrl_handler("DialogEOF", on_dialog_eof);
    set_ctrl_handler("DialogRec", on_dialog_rec);
    set_ctrl_handler("CMC", on_cmc);
}
