// StartDialog and UpdateCID builders and handlers; handlers run on the drainer
// threads holding their side's lock and never log the challenge password.
// Both go across as values, printed only when a queue is shown.
#include "bus/dialog_start_messages.h"

#include <utility>

#include "bus/bus.h"

void post_start_dialog(const start_dialog_args& args) {
    bus_values values("StartDialog", 0 START_DIALOG_FIELDS(BUS_COUNT));
    START_DIALOG_FIELDS(BUS_SEND)
    post_server_values(std::move(values));
}

void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs) {
    bus_values v("StartDialog", 4);
    v.add("CallID", call_id);
    v.add("MediaDestination", media_destination);
    v.add("To", to);
    v.add_if("Codec", codecs);
    post_server_values(std::move(v));
}

void post_update_cid(const str& sip_call_id, int port) {
    bus_values v("UpdateCID", 2);
    v.add("Old", sip_call_id);
    v.add("New", number_text(port));
    post_control_values(std::move(v));
}
