// The builders of ConnectCalls, ChangeRTPDest, ClearRTPDest, SetListener,
// MoveIVR, CallMute, ConfMute, FaxDetection and StartT38. ConnectCalls, sent
// for every answered call, goes across as values. A port named by a leg
// carries the leg's SIP-ID right after it.
#include "callcontrol/call_media_routing.h"

#include <utility>

#include "bus/bus.h"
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
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    post_body("ClearRTPDest", c);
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
    str c;
    append_bus_element(c, "From", from);
    append_bus_element(c, "To", to);
    post_body("MoveIVR", c);
}

void post_call_mute(const str& call_id, bool mute) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    append_bus_element(c, "Mute", bool_text(mute));
    post_body("CallMute", c);
}

void post_conf_mute(const str& conference, bool mute) {
    str c;
    append_bus_element(c, "Conference", conference);
    append_bus_element(c, "Mute", bool_text(mute));
    post_body("ConfMute", c);
}

void post_fax_detection(const str& call_id, bool fax) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    append_bus_element(c, "Fax", bool_text(fax));
    post_body("FaxDetection", c);
}

void post_start_t38(const str& call_id) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_sip_id(c, call_id);
    post_body("StartT38", c);
}
