// Builders and handlers of DialogHold, DialogRefer, DialogDTMF, DialogEOF,
// DialogRec, CMC and SendReinvite. Server-side builders run where the port
// saw the event, under srv_run_mutex; control-side handlers under
// ctrl_run_mutex hand the events to call control.
#include "bus/dialog_event_messages.h"

#include "bus/bus.h"

void post_dialog_hold(int port, const str& state) {
    dialog_hold_args args{.call_id = number_text(port), .state = state};
    post_control_message(BUS_ENCODE_TEXT("DialogHold", DIALOG_HOLD_FIELDS, BUS_SEND));
}

void post_dialog_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent) {
    dialog_refer_args args{
        .call_id = number_text(port), .refer_to = refer_to, .referred_by = referred_by, .user_agent = user_agent};
    post_control_message(BUS_ENCODE_TEXT("DialogRefer", DIALOG_REFER_FIELDS, BUS_SEND));
}

void post_dialog_dtmf(int port, char key) {
    dialog_dtmf_args args{.call_id = number_text(port), .dtmf = str(key, 1)};
    post_control_message(BUS_ENCODE_TEXT("DialogDTMF", DIALOG_DTMF_FIELDS, BUS_SEND));
}

void post_dialog_eof(int port, const str& file) {
    dialog_eof_args args{.call_id = number_text(port), .file = file};
    post_control_message(BUS_ENCODE_TEXT("DialogEOF", DIALOG_EOF_FIELDS, BUS_SEND));
}

void post_dialog_rec(int port, const str& state) {
    dialog_rec_args args{.call_id = number_text(port), .state = state};
    post_control_message(BUS_ENCODE_TEXT("DialogRec", DIALOG_REC_FIELDS, BUS_SEND));
}

void post_cmc(int port, const str& code) {
    cmc_args args{.call_id = number_text(port), .code = code};
    post_control_message(BUS_ENCODE_TEXT("CMC", CMC_FIELDS, BUS_SEND));
}

void post_send_hold(const str& call_id, bool hold) {
    send_hold_args args{.call_id = call_id, .hold = hold};
    post_server_message(BUS_ENCODE_TEXT("SendHold", SEND_HOLD_FIELDS, BUS_SEND));
}

void post_send_reinvite(const str& call_id) {
    send_reinvite_args args{.call_id = call_id};
    post_server_message(BUS_ENCODE_TEXT("SendReinvite", SEND_REINVITE_FIELDS, BUS_SEND));
}
