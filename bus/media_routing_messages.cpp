// ConnectCalls, ChangeRTPDest, ClearRTPDest, SetListener, MoveIVR, CallMute, ConfMute,
// FaxDetection, StartT38; handlers under srv_run_mutex, never answering the control side.
#include "bus/media_routing_messages.h"

#include <set>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_media.h"
#include "callport/call_port_trace.h"
#include "core/log.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "server/log_helpers.h"

namespace {

// The child elements in document order as (local name, unescaped value):
// these messages repeat names whose every value counts.
std::vector<std::pair<str, str>> elements_in_order(const str& body) {
    std::vector<std::pair<str, str>> out;
    for_each_bus_element(body, [&](const str& name, const xml_element& e) { out.emplace_back(name, e.text()); });
    return out;
}

bool flag_of(const str& text) { return text == "true"; }

void post_body(const char* name, const str& children) {
    str body = str("<sns:") + str(name) + str(">") + children + str("</sns:") + str(name) + str(">");
    post_server_message(body);
}

// The port named by the CallID of a message of one CallID and one flag.
int port_and_flag(const str& body, bool& flag) {
    str call_id, value;
    read_bus_fields(body, {{str("CallID"), call_id}, {str("Mute"), value}, {str("Fax"), value}});
    flag = flag_of(value);
    return lookup_index(call_id);
}

// The CallID and the repeated Add and Sub elements of a body, in order.
void read_add_sub(const str& body, str& call_id, std::vector<str>& adds, std::vector<str>& subs) {
    for (const auto& [name, value] : elements_in_order(body)) {
        if (name == "CallID") call_id = value;
        else if (name == "Add") adds.push_back(value);
        else if (name == "Sub") subs.push_back(value);
    }
}

}  // namespace

void post_connect_calls(const str& call_id_a, const str& call_id_b) {
    str c;
    append_bus_element(c, "CallID", call_id_a);
    append_bus_element(c, "CallID", call_id_b);
    post_body("ConnectCalls", c);
}

void post_change_rtp_dest(const str& call_id, const str& add) {
    str c;
    append_bus_element(c, "CallID", call_id);
    append_bus_element(c, "Add", add);
    post_body("ChangeRTPDest", c);
}

void post_clear_rtp_dest(const str& call_id) {
    str c;
    append_bus_element(c, "CallID", call_id);
    post_body("ClearRTPDest", c);
}

void post_set_listener(const str& call_id, const str& add, const str& sub) {
    str c;
    append_bus_element(c, "CallID", call_id);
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
    append_bus_element(c, "Fax", bool_text(fax));
    post_body("FaxDetection", c);
}

void post_start_t38(const str& call_id) {
    str c;
    append_bus_element(c, "CallID", call_id);
    post_body("StartT38", c);
}

void soap_connect_calls(const str& body) {
    std::set<int> ports;
    for (const auto& [name, value] : elements_in_order(body)) {
        if (name != "CallID") continue;
        int port = lookup_index(value);
        if (!is_call_port(port)) continue;
        if (!call_ports || !call_ports[port].in_use) {
            log_line(log_media, 5, "Connect calls: Call %d already disconnected", port);
            return;
        }
        ports.insert(port);
    }
    for (int p : ports) {
        std::set<int> others = ports;
        others.erase(p);
        set_rtp_destinations(p, others);
        start_media(p);
    }
    for (int p : ports) update_passthrough(p);
}

void soap_change_rtp_dest(const str& body) {
    str call_id;
    std::vector<str> adds, subs;
    read_add_sub(body, call_id, adds, subs);
    int port = lookup_index(call_id);
    if (!is_call_port(port)) return;
    for (const str& a : adds) add_rtp_destination(port, lookup_index(a));
    for (const str& s : subs) remove_rtp_destination(port, lookup_index(s));
    update_passthrough(port);
    start_media(port);
}

void soap_clear_rtp_dest(const str& body) {
    str call_id;
    read_bus_fields(body, {{str("CallID"), call_id}});
    int port = lookup_index(call_id);
    if (!is_call_port(port)) return;
    std::set<int>& set = port_media(port).rtp_destinations;
    while (!set.empty()) remove_rtp_destination(port, *set.begin());
}

void soap_set_listener(const str& body) {
    str call_id;
    std::vector<str> adds, subs;
    read_add_sub(body, call_id, adds, subs);
    int port = lookup_index(call_id);
    if (!is_call_port(port)) return;
    for (const str& a : adds) add_listener(port, plain_number(a));
    for (const str& s : subs) remove_listener(port, plain_number(s));
}

void soap_move_ivr(const str& body) {
    str from, to;
    read_bus_fields(body, {{str("From"), from}, {str("To"), to}});
    int f = plain_number(from), t = plain_number(to);
    if (is_call_port(f) && is_call_port(t)) copy_media_state(f, t);
}

void soap_call_mute(const str& body) {
    bool mute = false;
    int port = port_and_flag(body, mute);
    if (is_call_port(port)) port_media(port).conference_mute = mute;
}

void soap_conf_mute(const str& body) {
    str conference, value;
    read_bus_fields(body, {{str("Conference"), conference}, {str("Mute"), value}});
    int number = 0;
    if (!bus_number(conference, number)) return;
    auto it = confmixs.find(number);
    if (it != confmixs.end()) it->second.mute = flag_of(value);
}

void soap_fax_detection(const str& body) {
    bool fax = false;
    int port = port_and_flag(body, fax);
    if (is_call_port(port)) port_media(port).fax_detection = fax;
}

void soap_start_t38(const str& body) {
    str call_id;
    read_bus_fields(body, {{str("CallID"), call_id}});
    int port = lookup_index(call_id);
    if (is_call_port(port)) start_t38(port);
}

void install_media_routing_handlers() {
    set_srv_handler("ConnectCalls", soap_connect_calls);
    set_srv_handler("ChangeRTPDest", soap_change_rtp_dest);
    set_srv_handler("ClearRTPDest", soap_clear_rtp_dest);
    set_srv_handler("SetListener", soap_set_listener);
    set_srv_handler("MoveIVR", soap_move_ivr);
    set_srv_handler("CallMute", soap_call_mute);
    set_srv_handler("ConfMute", soap_conf_mute);
    set_srv_handler("FaxDetection", soap_fax_detection);
    set_srv_handler("StartT38", soap_start_t38);
}
