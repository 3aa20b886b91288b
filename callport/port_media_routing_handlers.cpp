// The handlers of ConnectCalls, ChangeRTPDest, ClearRTPDest, SetListener,
// MoveIVR, CallMute, ConfMute, FaxDetection and StartT38: where the media of
// a port goes. Under srv_run_mutex; nothing is answered. A command whose
// SIP-ID names another dialog than the one its port serves now came after
// the port was released and taken by another call: it is left undone.
#include "callport/port_media_routing_handlers.h"

#include <set>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "bus/media_routing_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_policy_handlers.h"
#include "core/log_helpers.h"
#include "core/xml.h"

namespace {

// The child elements in document order as (local name, unescaped value):
// these messages repeat names whose every value counts.
std::vector<std::pair<str, str>> elements_in_order(const str& body) {
    std::vector<std::pair<str, str>> out;
    for_each_bus_element(body, [&](const str& name, const xml_element& e) { out.emplace_back(name, e.text()); });
    return out;
}
// The same of values handed across.
std::vector<std::pair<str, str>> elements_in_order(const bus_values& values) {
    std::vector<std::pair<str, str>> out;
    for (const auto& [element, value] : values.fields) out.emplace_back(strip_namespace_prefix(str(element)), value);
    return out;
}

// The CallID, its SIP-ID and the repeated Add and Sub elements of a body,
// in order.
void read_add_sub(const str& body, str& call_id, str& sip_id, std::vector<str>& adds, std::vector<str>& subs) {
    for (const auto& [name, value] : elements_in_order(body)) {
        if (name == "CallID")
            call_id = value;
        else if (name == "SIP-ID")
            sip_id = value;
        else if (name == "Add")
            adds.push_back(value);
        else if (name == "Sub")
            subs.push_back(value);
    }
}

// Body: the message's text, or its values handed across.
template <typename Body>
void connect_calls_of(const Body& body) {
    std::set<int> ports;
    // A SIP-ID belongs to the CallID before it: the leg's dialog that port
    // must still serve.
    int last = -1;
    for (const auto& [name, value] : elements_in_order(body)) {
        if (name == "SIP-ID") {
            if (is_call_port(last) && port_serves_other_dialog(last, value, "ConnectCalls")) return;
            continue;
        }
        if (name != "CallID") continue;
        last = -1;
        int port = lookup_index(value);
        if (!is_call_port(port)) continue;
        if (!call_ports || !call_ports[port].in_use) {
            log_line(log_media, level_event, "Connect calls: Call %d already disconnected", port);
            return;
        }
        ports.insert(port);
        last = port;
    }
    for (int p : ports) {
        std::set<int> others = ports;
        others.erase(p);
        set_rtp_destinations(p, others);
        start_media(p);
    }
    for (int p : ports) update_passthrough(p);
}

}  // namespace

void on_connect_calls(const str& body) { connect_calls_of(body); }

void on_change_rtp_dest(const str& body) {
    str call_id, sip_id;
    std::vector<str> adds, subs;
    read_add_sub(body, call_id, sip_id, adds, subs);
    int port = command_port(call_id, sip_id, "ChangeRTPDest");
    if (port < 0) return;
    for (const str& a : adds) add_rtp_destination(port, lookup_index(a));
    for (const str& s : subs) remove_rtp_destination(port, lookup_index(s));
    update_passthrough(port);
    start_media(port);
}

void on_clear_rtp_dest(const str& body) {
    clear_rtp_dest_args args;
    read_bus_fields(body, {CLEAR_RTP_DEST_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "ClearRTPDest");
    if (port < 0) return;
    std::set<int>& set = port_media(port).rtp_destinations;
    while (!set.empty()) remove_rtp_destination(port, *set.begin());
}

void on_set_listener(const str& body) {
    str call_id, sip_id;
    std::vector<str> adds, subs;
    read_add_sub(body, call_id, sip_id, adds, subs);
    int port = command_port(call_id, sip_id, "SetListener");
    if (port < 0) return;
    for (const str& a : adds) add_listener(port, plain_number(a));
    for (const str& s : subs) remove_listener(port, plain_number(s));
}

void on_move_ivr(const str& body) {
    move_ivr_args args;
    read_bus_fields(body, {MOVE_IVR_FIELDS(BUS_READ)});
    int f = plain_number(args.from), t = plain_number(args.to);
    if (is_call_port(f) && is_call_port(t)) copy_media_state(f, t);
}

void on_call_mute(const str& body) {
    call_mute_args args;
    BUS_READ_WITH_FLAGS(body, CALL_MUTE_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = command_port(args.call_id, args.sip_id, "CallMute");
    if (port >= 0) port_media(port).conference_mute = args.mute;
}

void on_conf_mute(const str& body) {
    conf_mute_args args;
    BUS_READ_WITH_FLAGS(body, CONF_MUTE_FIELDS, BUS_TAKE_EXACT_FLAG);
    int number = 0;
    if (!bus_number(args.conference, number)) return;
    auto it = confmixs.find(number);
    if (it != confmixs.end()) it->second.mute = args.mute;
}

void on_fax_detection(const str& body) {
    fax_detection_args args;
    BUS_READ_WITH_FLAGS(body, FAX_DETECTION_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = command_port(args.call_id, args.sip_id, "FaxDetection");
    if (port >= 0) port_media(port).fax_detection = args.fax;
}

void on_start_t38(const str& body) {
    start_t38_args args;
    read_bus_fields(body, {START_T38_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "StartT38");
    if (port >= 0) start_t38(port);
}

void install_media_routing_handlers() {
    set_srv_handler("ConnectCalls", on_connect_calls);
    set_srv_values_handler("ConnectCalls", connect_calls_of<bus_values>);
    set_srv_handler("ChangeRTPDest", on_change_rtp_dest);
    set_srv_handler("ClearRTPDest", on_clear_rtp_dest);
    set_srv_handler("SetListener", on_set_listener);
    set_srv_handler("MoveIVR", on_move_ivr);
    set_srv_handler("CallMute", on_call_mute);
    set_srv_handler("ConfMute", on_conf_mute);
    set_srv_handler("FaxDetection", on_fax_detection);
    set_srv_handler("StartT38", on_start_t38);
}
