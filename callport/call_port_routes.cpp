// Route sets from the initial target, Record-Route and Contact of what the
// dialog receives; the own Contact and the trunk binding. Server side under
// srv_run_mutex; reads the trunk and connection maps under that lock.
#include "callport/call_port_routes.h"

#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "registrar/reg_in.h"
#include "registrar/trunk.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_receive.h"

namespace {

// Read when first found not empty; later changes need a restart.
str routing_log_setting;

bool routing_logged() {
    if (routing_log_setting.empty()) routing_log_setting = ctrl_read_registry(setting::log_sip_routing);
    return routing_log_setting == "true";
}

void contact_from_external_address(call_port& port) {
    if (port.trunk_external_address.is_empty()) {
        set_default_contact(port);
        return;
    }
    sip_uri contact(str("sip"), str(), ip_adr_to_text(port.trunk_external_address.address, true),
                    str(port.trunk_external_address.port, 0));
    contact.set_param(str("transport"), str("udp"));
    port.own_contact = contact;
}

}  // namespace

void forget_routing_log_setting() { routing_log_setting = str(); }

void update_dialog_route(call_port& port, const sip_message& message) {
    str key;
    if (message.is_request) {
        if (message.contact.empty()) return;
        key = message.from.get_tag();
        route_entry& entry = port.dialog_routes[key];
        if (!entry.established) {
            entry.hops = message.record_route;
            entry.hops.push_back(message.contact.front());
        } else if (message.method == m_invite) {
            if (!entry.hops.empty()) entry.hops.pop_back();
            entry.hops.push_back(message.contact.front());
        }
        entry.established = true;
    } else {
        if (message.status > 299) return;
        key = message.to.get_tag();
        name_addr target;
        if (!message.contact.empty()) {
            target = message.contact.front();
        } else {
            const route_entry* known = route_for_tag(port, key);
            if (!known || known->hops.empty()) return;
            target = known->hops.back();
        }
        route_entry& entry = port.dialog_routes[key];
        if (!entry.established) {
            entry.hops.assign(message.record_route.rbegin(), message.record_route.rend());
            entry.hops.push_back(target);
            entry.established = message.status >= 200;
        }
    }
    log_route_set(port, key);
}

const route_entry* route_for_tag(const call_port& port, const str& tag) {
    auto it = port.dialog_routes.find(tag);
    if (it == port.dialog_routes.end()) it = port.dialog_routes.find(str());
    return it == port.dialog_routes.end() ? nullptr : &it->second;
}

void log_route_set(const call_port& port, const str& tag) {
    if (!routing_logged() || !log_enabled(log_sip, level_event)) return;
    str extra;
    for (const auto& entry : port.dialog_routes) {
        extra += entry.first.empty() ? str("Route:") : str_format("Route %s:", &entry.first);
        bool first = true;
        for (const name_addr& hop : entry.second.hops) {
            if (!first) extra += ",";
            extra += " ";
            extra += hop.text();
            first = false;
        }
        if (entry.second.established) extra += " (fixed)";
        extra += "\r\n";
    }
    if (!port.outbound_proxy.empty()) extra += str_format("Outbound Proxy: %s\r\n", &port.outbound_proxy);
    str message = tag.empty() ? str_format("Route Set for %s:", &port.call_id)
                              : str_format("Route Set for %s (tag=%s):", &port.call_id, &tag);
    log_add_message(log_sip, level_event, message, extra);
}

void set_default_contact(call_port& port) {
    if (!port.socket_key.empty()) {
        port.own_contact = sip_get_contact(port.socket_key);
        return;
    }
    sip_uri contact(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    contact.set_param(str("transport"), str("{x-pre-trans}"));
    port.own_contact = contact;
}

void set_contact(call_port& port, sip_message& message, const str& user) {
    port.own_contact.set_user(user);
    message.contact.clear();
    if (message.method == m_cancel && message.is_request) return;
    message.contact.push_back(name_addr(port.own_contact));
}

void set_response_contact(call_port& port, sip_message& response, const sip_message& request) {
    const str& username = port_dialog(port.index).username;
    int at = username.find("@");
    str user;
    if (at >= 0 && at + 1 < username.length())
        user = request.to.get_uri().get_user();
    else if (!username.empty())
        user = username;
    else
        user = request.to.get_uri().get_user();
    set_contact(port, response, user);
}

void set_trunk(int number, const str& trunk_name) {
    if (!is_call_port(number)) return;
    port_dialog(number).trunk = trunk_name;
    if (!call_ports) return;
    call_port& port = call_ports[number];
    if (trunk_name.empty()) {
        port.trunk_external_address.clear();
        set_default_contact(port);
        port.invite_timeout = ctrl_read_registry(setting::max_ring_duration).to_int() + 32;
        port.analog_trunk = port.trunk_dtmf = false;
        bool symmetric = ctrl_read_registry(setting::symmetrical_rtp).equals_nocase("true");
        if (symmetric != port.symmetric_rtp) {
            port.symmetric_rtp = symmetric;
            update_media_destination(number);
        }
    } else if (trunk_name == c_trunk_loopback) {
        contact_from_external_address(port);
    } else {
        srv_run_mutex.must_own("set_trunk", __LINE__);
        trunk* carrier = find_srvtrunk(trunk_name);
        if (!carrier) return;
        port.trunk_external_address = carrier->mapped_address;
        if (carrier->rfc_rtp) port.symmetric_rtp = false;
        port.analog_trunk = carrier->analog;
        port.trunk_dtmf = carrier->dtmf;
        contact_from_external_address(port);
    }
}

void set_initial_route(int number, const std::vector<name_addr>& route, const str& outbound_proxy,
                       const str& registration) {
    if (!is_call_port(number)) return;
    call_port_media& m = port_media(number);
    m.route = route;
    m.outbound_proxy = outbound_proxy;
    m.registration = reg_ins.count(registration) ? registration : str();
    if (!call_ports) return;
    call_port& port = call_ports[number];
    port_dialog(number).dialog_tags.insert(port.local_tag);
    route_entry& entry = port.dialog_routes[str()];
    entry.hops = route;
    entry.established = false;
    port.outbound_proxy = outbound_proxy;
    auto found = reg_ins.find(registration);
    if (!registration.empty() && found != reg_ins.end()) {
        const reg_in& record = found->second;
        call_port_dialog& d = port_dialog(number);
        if (d.peer_user_agent.empty()) d.peer_user_agent = record.user_agent;
        if (record.use_flow) {
            port.socket_key = record.socket_key;
            str address = record.source.to_text();
            bool reachable = record.transport == transport_udp;
            if (!reachable) {
                srv_run_mutex.must_own("set_initial_route", __LINE__);
                reachable = sip_connections.count(record.socket_key) > 0;
            }
            if (reachable) {
                str name = is_stream_transport(record.transport) ? transport_name(record.transport) : str("udp");
                port.outbound_proxy = str_format("sip:%s;transport=%s", &address, &name);
                port.always_use_proxy = true;
                log_line(log_sip, level_packet, "Using outbound proxy %s because of flow-label", &port.outbound_proxy);
            }
        }
    }
    log_route_set(port, str());
}
