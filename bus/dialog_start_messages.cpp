// StartDialog and UpdateCID builders and handlers; handlers run on the drainer
// threads holding their side's lock and never log the challenge password.
// Both go across as values, printed only when a queue is shown.
#include "bus/dialog_start_messages.h"

#include <utility>

#include "bus/bus.h"

void post_start_dialog(const start_dialog_args& args) {
    post_server_values(BUS_ENCODE("StartDialog", START_DIALOG_FIELDS, BUS_SEND_IN_sip));
}

void post_start_media_dialog(const start_dialog_args& args) {
    post_server_values(BUS_ENCODE("StartDialog", START_DIALOG_FIELDS, BUS_SEND_IN_media));
}

void post_update_cid(const str& sip_call_id, int port) {
    update_cid_args args{.old_id = sip_call_id, .new_id = number_text(port)};
    post_control_values(BUS_ENCODE("UpdateCID", UPDATE_CID_FIELDS, BUS_SEND));
}
