// The builders of ConnectCalls, ChangeRTPDest, ClearRTPDest, SetListener,
// MoveIVR, CallMute, ConfMute, FaxDetection and StartT38. ConnectCalls, sent
// for every answered call, goes across as values; the ones after
// SetListener are made from their lists in bus/messages.def. A port named by a leg
// carries the leg's SIP-ID right after it.
#include "callcontrol/call_media_routing.h"

#include <utility>

#include "bus/bus.h"
#include "bus/media_routing_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"

namespace {

void post_body(const char* name, const str& children) {
    str body = str("<sns:") + str(name) + str(">") + children + str("</sns:") + str(name) + str(">");
    post_server_message(body);
}

}  // namespace

void post_connect_calls(const str& call_id_a, const str& call_id_b) {
    bus_values v("ConnectCalls", 4);
    // Each SIP-ID belongs to the CallID before it.
    v.add("CallID", call_id_a);
    add_sip_id(v, call_id_a);
    v.add("CallID", call_id_b);
    add_sip_id(v, call_id_b);
    post_server_values(std::move(v));
}

void post_change_rtp_dest(const str& call_id, const str& add) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    append_bus_element(c, "Add", add);
    post_body("ChangeRTPDest", c);
}

void post_clear_rtp_dest(const str& call_id) {
    clear_rtp_dest_args args{.call_id = call_id, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("ClearRTPDest", CLEAR_RTP_DEST_FIELDS, BUS_SEND));
}

void post_set_listener(const str& call_id, const str& add, const str& sub) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    append_bus_element_if(c, "Add", add);
    append_bus_element_if(c, "Sub", sub);
    post_body("SetListener", c);
}

void post_move_ivr(const str& from, const str& to) {
    move_ivr_args args{.from = from, .to = to};
    post_server_message(BUS_ENCODE_TEXT("MoveIVR", MOVE_IVR_FIELDS, BUS_SEND));
}

void post_call_mute(const str& call_id, bool mute) {
    call_mute_args args{.call_id = call_id, .sip_id = leg_sip_id(call_id), .mute = mute};
    post_server_message(BUS_ENCODE_TEXT("CallMute", CALL_MUTE_FIELDS, BUS_SEND));
}

void post_conf_mute(const str& conference, bool mute) {
    conf_mute_args args{.conference = conference, .mute = mute};
    post_server_message(BUS_ENCODE_TEXT("ConfMute", CONF_MUTE_FIELDS, BUS_SEND));
}

void post_fax_detection(const str& call_id, bool fax) {
    fax_detection_args args{.call_id = call_id, .sip_id = leg_sip_id(call_id), .fax = fax};
    post_server_message(BUS_ENCODE_TEXT("FaxDetection", FAX_DETECTION_FIELDS, BUS_SEND));
}

void post_start_t38(const str& call_id) {
    start_t38_args args{.call_id = call_id, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("StartT38", START_T38_FIELDS, BUS_SEND));
}
