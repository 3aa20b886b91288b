// Keep-alive configuration and packets, the firewall check of REGISTER
// responses and the STUN exchange. Called by the registration result, the
// SIP thread (STUN answers) and the timers under srv_run_mutex; a packet is
// only ever sent on the flow the registration itself uses.
#include "registrar/trunk_keepalive.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "registrar/trunk.h"
#include "sip/sip_ports.h"
#include "sip/sip_receive.h"
#include "sip/stun_message.h"

namespace {

constexpr int stun_change_request = 3;
constexpr int stun_mapped_address = 1;

str binding_request() {
    stun_message request(1, str());
    request.attribute_values[stun_change_request - 1] = str('\0', 4);
    return request.encode();
}

void schedule_keep_alive(trunk& t) {
    t.keep_alive_timeout.callback(sip_thread_queue, rtimestamp::from_seconds(t.keep_alive_interval),
                                  callback_argument(send_keep_alive, t.name));
}

void send_stun_request(trunk& t) {
    send_on_interface(t.flow_socket, t.stun_server, t.stun_request,
                      t.flow_transport == no_transport ? transport_udp : t.flow_transport);
}

}  // namespace

str keep_alive_packet(int mode) {
    if (mode == 2) return binding_request();
    if (mode == 3) return str::crlf;
    return str('\0', 4);
}

void trunk::apply_keep_alive_configuration() {
    srv_run_mutex.must_own("apply_keep_alive_configuration", __LINE__);
    str keepalive;
    str interval;
    if (!outbound_proxy.empty()) {
        str text = outbound_proxy;
        str prefix = text.left(5).to_lower();
        if (prefix.left(4) != "sip:" && prefix != "sips:") text = str("sip:") + text;
        sip_uri proxy(text);
        keepalive = proxy.get_param(str("keepalive"));
        interval = proxy.get_param(str("interval"));
    }
    bool stream = is_stream_transport(flow_transport);
    if (keepalive.equals_nocase("stun") || keepalive.equals_nocase("crlf")) {
        keep_alive_mode = keepalive.equals_nocase("stun") ? 2 : 3;
        // Outside 1 s .. 1 day the parameter is no usable interval.
        int n = interval.is_integer() ? interval.to_int() : 0;
        keep_alive_interval = n >= 1 && n <= 86400 ? n : 0;
        if (keep_alive_interval == 0) keep_alive_interval = stream ? 60 : 20;
    } else if (keep_alive_interval == 0 && stream) {
        keep_alive_mode = 3;
        keep_alive_interval = 30;
    }
    if (keep_alive_interval > 0 && keep_alive_mode != 0 && !keep_alive_timeout.is_active()) schedule_keep_alive(*this);
}

void send_keep_alive(const str& trunk_name_key) {
    srv_run_mutex.must_own("send_keep_alive", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (!t) return;
    if (!t->flow_socket.empty()) {
        send_on_interface(t->flow_socket, t->flow_destination, keep_alive_packet(t->keep_alive_mode),
                          t->flow_transport);
    } else {
        log_line(log_sip, level_verbose, "Cannot send keep alive on trunk %s because socket is not clear",
                 &t->trunk_name);
    }
    if (t->keep_alive_interval > 0 && t->keep_alive_mode != 0) schedule_keep_alive(*t);
}

void trunk::check_firewall_support(const sip_message& response) {
    if (firewall) return;
    std::vector<str> values = response.get_header_list(str("Supported"), str("k"), true, ',');
    for (const str& item : values) {
        for (int i = 0;; i++) {
            str word = item.word(i, str(" "));
            if (word.empty()) break;
            int comma = word.find(",");
            if (comma >= 0) word = word.left(comma);
            if (word.trim(str(" \t")) == "com.nortelnetworks.firewall") {
                firewall = true;
                keep_alive_mode = 3;
                keep_alive_interval = 10;
                return;
            }
        }
    }
}

void trunk::start_stun(const ip_port& server) {
    srv_run_mutex.must_own("start_stun", __LINE__);
    stun_request = binding_request();
    if (flow_socket.empty() && !sip_udp_ports.empty())
        flow_socket = sip_udp_socket_for(ip_adr_to_text(server.address, false));
    stun_server = server;
    send_stun_request(*this);
    stun_tries = 0;
    stun_timer.callback(sip_thread_queue, rtimestamp::from_seconds(1), callback_argument(resend_stun, name));
    state = 2;
}

void resend_stun(const str& trunk_name_key) {
    srv_run_mutex.must_own("resend_stun", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (!t) return;
    if (t->stun_tries > 4) {
        str server = t->stun_server.to_text();
        log_line(log_trunk, level_info, "No answer from STUN server %s", &server);
        t->send_discover();
        return;
    }
    send_stun_request(*t);
    t->stun_tries++;
    t->stun_timer.callback(sip_thread_queue, rtimestamp::from_seconds(1), callback_argument(resend_stun, t->name));
}

void trunk::on_stun_response(const stun_message& response) {
    srv_run_mutex.must_own("on_stun_response", __LINE__);
    const str& value = response.attribute_values[stun_mapped_address - 1];
    if (value.length() != 8) {
        log_line(log_sip, level_warning, "Cannot extract address (wrong size %d)", value.length());
    } else if (value.at(1) != 1) {
        log_line(log_sip, level_warning, str("Cannot extract address (No IPv4 address)"));
    } else {
        mapped_address = ip_port(value.substr(4, 4), read_be16(value, 2));
    }
    stun_timer.clear();
    send_discover();
}
