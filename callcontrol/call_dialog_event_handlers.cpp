// The control-side handlers of DialogHold, DialogRefer, DialogDTMF,
// DialogEOF, DialogRec and CMC: each hands its event to call control.
// Run by the control-side drainer under ctrl_run_mutex.
#include "callcontrol/call_dialog_event_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_event_messages.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_events.h"
#include "core/log_helpers.h"
#include "db/tables.h"

// The events' members bear the names of the messages' lists.
void on_dialog_hold(const str& body) {
    hold_request args;
    read_bus_fields(body, {DIALOG_HOLD_FIELDS(BUS_READ)});
    call_on_hold(args);
}

void on_dialog_refer(const str& body) {
    refer_event args;
    read_bus_fields(body, {DIALOG_REFER_FIELDS(BUS_READ)});
    call_on_refer(args);
}

void on_dialog_dtmf(const str& body) {
    key_event args;
    read_bus_fields(body, {DIALOG_DTMF_FIELDS(BUS_READ)});
    call_on_dtmf(args);
}

void on_dialog_eof(const str& body) {
    eof_event args;
    read_bus_fields(body, {DIALOG_EOF_FIELDS(BUS_READ)});
    call_on_eof(args);
}

void on_dialog_rec(const str& body) {
    dialog_rec_args args;
    read_bus_fields(body, {DIALOG_REC_FIELDS(BUS_READ)});
    log_line(log_soap, level_detail, "Turn recording %s", &args.state);
    set_leg_recording(args.call_id, args.state);
}

void on_cmc(const str& body) {
    cmc_args args;
    read_bus_fields(body, {CMC_FIELDS(BUS_READ)});
    int leg = args.call_id.empty() ? 0 : legs.find("id", args.call_id);
    if (!leg) return;
    int call_object = legs.get_int(leg, "ref");
    if (call_object == 0) return;
    // Only the phone of one of the system's extensions sets a client code.
    if (!leg_of_extension(leg)) return;
    set_call_cmc(call_object, args.code);
}

void install_dialog_event_handlers() {
    set_ctrl_handler("DialogHold", on_dialog_hold);
    set_ctrl_handler("DialogRefer", on_dialog_refer);
    set_ctrl_handler("DialogDTMF", on_dialog_dtmf);
    set_ctrl_handler("DialogEOF", on_dialog_eof);
    set_ctrl_handler("DialogRec", on_dialog_rec);
    set_ctrl_handler("CMC", on_cmc);
}
