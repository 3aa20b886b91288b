// The receive entry: access list, parse, completeness check, keep-alive
// answers, dialog look-up, trace, repetition test and hand-over to the front
// doors; and the interface sending. Runs on the SIP thread or a SIP
// connection thread holding srv_run_mutex; never answers a refused source.
#include "sip/sip_receive.h"

#include <cstring>

#include "core/byte_scan.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "net/udp_sender.h"
#include "sip/host_port.h"
#include "sip/sdp.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_syntax.h"
#include "sip/sip_trace.h"
#include "sip/sip_transaction.h"
#include "sip/sip_tunnel.h"

sip_hook_table sip_hooks;

uint64_t sip_receive = 0;
uint64_t sip_transmit = 0;

namespace {

const str keep_alive_reason("Keep Alive");
const str bad_request_reason("Bad Request");
const str event_keep_alive("keep-alive");

void sip_log(int level, const str& message) {
    if (log_enabled(log_sip, level)) log_add_message(log_sip, level, message, str());
}

bool refused(const ip_port& sender) {
    if (bw_valid_source(sender.address, true)) return false;
    if (log_enabled(log_sip, level_packet)) {
        str text = ip_adr_to_text(sender.address, true);
        log_add_message(log_sip, level_packet, str_format("Traffic from %s ignored", &text), str());
    }
    return true;
}

void answer(const sip_message& request, int status, const str& reason, const ip_port& sender) {
    sip_message response(status, reason, request);
    str text = response.print(sender, request.transport);
    send_on_interface(request.socket_key, sender, text, request.transport);
}

// The third word of the request line, the protocol version; read in place
// rather than through the general word functions, every request asks.
str request_line_version(const str& raw) {
    const char* p = raw.data();
    int n = skip_to_break(p, raw.length(), 0), i = 0;
    while (i < n && is_lws(p[i])) i++;
    for (int word = 0; word < 2 && i < n; word++) {
        while (i < n && !is_lws(p[i])) i++;
        while (i < n && is_lws(p[i])) i++;
    }
    int from = i;
    while (i < n && !is_lws(p[i])) i++;
    return raw.substr(from, i - from);
}

// The fault that makes a request unusable, as the status of its answer
// with the reason; 0 when the request can be handled. Nothing after this
// has to cope with a request without a dialog's identity.
int request_fault(const sip_message& request, str& reason) {
    if (!request_line_version(request.raw).equals_nocase(sip_version)) {
        reason = str("Version Not Supported");
        return 505;
    }
    reason = bad_request_reason;
    if (request.call_id.empty() || request.from.get_uri().is_empty() || request.to.get_uri().is_empty() ||
        request.cseq_method.empty() || request.via.empty() || request.conflicting_lengths)
        return 400;
    if (request.cseq_method != request.method) return 400;
    str scheme = request.request_uri.get_scheme();
    if (!scheme.equals_nocase("sip") && !scheme.equals_nocase("sips") && !scheme.equals_nocase("tel")) {
        reason = str("Unsupported URI Scheme");
        return 416;
    }
    return 0;
}

}  // namespace

int transport_from_name(const str& name) {
    if (name.equals_nocase(c_udp)) return 1;
    if (name.equals_nocase(c_tcp)) return 2;
    if (name.equals_nocase(c_tls)) return 3;
    return 0;
}

bool sip_receive_message(const str& socket_key, const str& text, const ip_port& sender, const str& transport_name) {
    if (text.length() <= 4) return false;
    if (refused(sender)) return false;

    sip_message message(text);
    message.peer = sender;
    message.transport = transport_from_name(transport_name);
    message.socket_key = socket_key;

    sip_receive++;

    // A body shorter than its Content-Length: over UDP the datagram was the
    // whole message, so it is malformed; a stream framer never passes one.
    if (message.incomplete) {
        sip_log(5, str("Message shorter than its Content-Length, refused"));
        if (message.is_request && !message.via.empty() && message.method != m_ack)
            answer(message, 400, bad_request_reason, sender);
        return false;
    }

    if (message.is_request) {
        str reason;
        int fault = request_fault(message, reason);
        if (fault != 0) {
            sip_log(5, str_format("Malformed request answered with %d %s", fault, &reason));
            // An ACK is never answered.
            if (message.method != m_ack) answer(message, fault, reason, sender);
            return false;
        }
    }

    if (message.is_request && !message.via.empty()) {
        bool notify_keep_alive = message.method == m_notify && message.transport == transport_udp &&
                                 message.get_header(c_event, c_o).equals_nocase(event_keep_alive);
        if (notify_keep_alive || message.method == m_ping) {
            answer(message, 200, keep_alive_reason, sender);
            return true;
        }
    }

    str to_tag = message.to.get_tag(), from_tag = message.from.get_tag();
    if (sip_hooks.find_port)
        message.port_index = message.is_request ? sip_hooks.find_port(message.call_id, to_tag, from_tag)
                                                : sip_hooks.find_port(message.call_id, from_tag, to_tag);

    trace_sip_message(message, message.transport, sender, c_rx, text);

    // A response goes on whatever it holds (the transactions drop what
    // matches none), but only one that could belong to a transaction counts.
    bool fit = message.is_request || (message.status >= 100 && message.status <= 699 && !message.call_id.empty() &&
                                      !message.via.empty() && !message.cseq_method.empty());
    if (message_repetition(message, transport_name)) {
        if (!message.is_request && message.status < 180 && message.cseq_method == m_invite)
            call_hook(sip_hooks.invite_arrived, message);
        sip_log(9, str("Message repetition, packet dropped"));
        return fit;
    }
    if (message.is_request) {
        via_received_rport(message, sender);
        call_hook(sip_hooks.request, message, text);
    } else {
        call_hook(sip_hooks.response, message);
    }
    return fit;
}

namespace {

// The common shape of a top Via, "SIP/2.0/UDP host:port;a=b;rport", with
// no blanks but the one before the address, no quotes, no empty or
// bracketed parts, rewritten in one pass. False for anything else, which
// the general reading below handles; both give the same text.
bool plain_via_received_rport(sip_message& request, const ip_port& sender, const str& v, const str& a) {
    const char* p = v.data();
    int n = v.length();
    if (n < 9 || std::memcmp(p, "SIP/2.0/", 8) != 0) return false;
    // The bytes that may matter found sixteen at a time; tabs, line breaks
    // and zero bytes, which no plain Via holds, each in one pass.
    if (skip_to_break(p, n, 0) != n || std::memchr(p, '\t', static_cast<size_t>(n)) ||
        std::memchr(p, '\0', static_cast<size_t>(n)))
        return false;
    int blank = -1;
    for (int i = skip_to_mark(p, n, 0, ' ', ';', '"', '['); i < n; i = skip_to_mark(p, n, i + 1, ' ', ';', '"', '[')) {
        char c = p[i];
        if (c == ' ') {
            if (blank >= 0) return false;
            blank = i;
        } else if (c == '"' || c == '[') {
            return false;
        } else if (i + 1 == n || p[i + 1] == ';') {  // an empty parameter
            return false;
        }
    }
    if (blank <= 8 || blank + 1 >= n || p[blank + 1] == ';') return false;
    for (int i = 8; i < blank; i++)
        if (p[i] == '/' || p[i] == ';') return false;
    int semi = blank + 1;
    while (semi < n && p[semi] != ';') semi++;
    int host_end = blank + 1;
    while (host_end < semi && p[host_end] != ':') host_end++;
    bool needs_received = !(host_end - blank - 1 == a.length() &&
                            std::memcmp(p + blank + 1, a.data(), static_cast<size_t>(a.length())) == 0);
    // Where the rport parameter is, with its value if it has one.
    int rport_from = -1, rport_to = -1;
    for (int i = semi; i < n;) {
        int e = i + 1;
        while (e < n && p[e] != ';') e++;
        int name_end = i + 1;
        while (name_end < e && p[name_end] != '=') name_end++;
        if (name_end - i - 1 == 5 && std::memcmp(p + i + 1, "rport", 5) == 0) {
            // A second rport gets the port too.
            if (rport_from >= 0) return false;
            rport_from = i;
            rport_to = e;
        }
        i = e;
    }
    // The new text in one piece: the Via up to rport, ";rport=<port>", the
    // rest, then ";received=<address>".
    char port_text[16];
    int port_length = 0;
    bool rport = rport_from >= 0 || (needs_received && sender.address.length() == 4);
    if (rport) {
        std::memcpy(port_text, ";rport=", 7);
        port_length = 7 + decimal_digits(port_text + 7, static_cast<unsigned>(sender.port));
    }
    int head = rport_from >= 0 ? rport_from : n;
    int tail_from = rport_from >= 0 ? rport_to : n;
    int total = head + port_length + (n - tail_from) + (needs_received ? 10 + a.length() : 0);
    if (needs_received) request.received = a;
    if (total == n && !rport) return true;
    str changed(static_cast<const void*>(nullptr), total);
    if (changed.length() != total) return true;
    char* w = changed.writable_data();
    std::memcpy(w, p, static_cast<size_t>(head));
    w += head;
    std::memcpy(w, port_text, static_cast<size_t>(port_length));
    w += port_length;
    std::memcpy(w, p + tail_from, static_cast<size_t>(n - tail_from));
    w += n - tail_from;
    if (needs_received) {
        std::memcpy(w, ";received=", 10);
        std::memcpy(w + 10, a.data(), static_cast<size_t>(a.length()));
    }
    if (changed != v) request.via.front() = changed;
    return true;
}

}  // namespace

void via_received_rport(sip_message& request, const ip_port& sender) {
    if (request.via.empty()) return;
    str v = request.via.front();
    str a = ip_adr_to_text(sender.address, false);
    if (plain_via_received_rport(request, sender, v, a)) return;

    str s = v.fields_from(2, '/').trim(str::lws).words_from(1, str::space);
    int semi = s.find(";");
    str sent_by = (semi >= 0 ? s.left(semi) : s).trim(str::lws);
    bool needs_received;
    if (sent_by.at(0) == '[')
        needs_received = !host_port_get_host(sent_by).equals_nocase(a);
    else {
        int colon = sent_by.find(":");
        needs_received = (colon >= 0 ? sent_by.left(colon) : sent_by) != a;
    }

    str params = semi >= 0 ? s.substr(semi + 1).trim(str::lws) : str();
    str rebuilt;
    bool had_rport = false;
    for (int i = 0;; i++) {
        str param = get_text_field(params, i, ';').trim(str::lws);
        if (param.empty()) break;
        int eq = param.find("=");
        if ((eq >= 0 ? param.left(eq) : param) == c_rport) {
            had_rport = true;
            rebuilt += str_format(";rport=%d", sender.port);
        } else {
            rebuilt += ';';
            rebuilt += param;
        }
    }
    str changed = v;
    if (had_rport) changed = v.word(0, str::space) + str::space + sent_by + rebuilt;
    if (!had_rport && needs_received && sender.address.length() == 4) changed += str_format(";rport=%d", sender.port);
    if (needs_received) {
        changed += ";received=";
        changed += a;
        request.received = a;
    }
    if (changed != v) request.via.front() = changed;
}

void send_on_interface(const str& socket_key, const ip_port& destination, const str& bytes, int transport) {
    auto udp_socket = sip_udp_ports.find(socket_key);
    if (udp_socket != sip_udp_ports.end()) {
        if (destination.port <= 0) return;
        udp& socket = udp_socket->second;
        socket.set_destination(destination);
        if (!udp_send_later(socket.get_socket(), destination, bytes)) socket.send(bytes);
        sip_transmit++;
        return;
    }
    str data = bytes;
    str key = socket_key;
    if (socket_key.left(2) == c_socket_tunnel) {
        data = tunnel_packet_write(destination, bytes, is_stream_transport(transport) ? transport : transport_udp);
        key = socket_key.substr(2);
    }
    srv_run_mutex.must_own("send_on_interface", __LINE__);
    auto connection = sip_connections.find(key);
    if (connection != sip_connections.end()) {
        sip_connection_send(connection->second, data);
        sip_transmit++;
        return;
    }
    if (log_enabled(log_sip, level_notice))
        log_add_message(log_sip, level_notice, str_format("Could not send on socket %s", &socket_key), str());
}

sip_uri sip_get_contact(const str& socket_key) {
    sip_uri contact;
    contact.set_scheme(c_sip);
    if (socket_key.left(2) == c_socket_tunnel || sip_udp_ports.count(socket_key)) {
        contact.set_host(str("{x-pre-adr}"));
        contact.set_port(str("{x-pre-port}"));
        return contact;
    }
    srv_run_mutex.must_own("sip_get_contact", __LINE__);
    auto connection = sip_connections.find(socket_key);
    if (connection != sip_connections.end()) {
        contact.set_host(str("{x-pre-adr}"));
        contact.set_port(str("{x-pre-port}"));
        contact.set_param(c_transport, connection->second.tls_on ? c_tls : c_tcp);
        return contact;
    }
    if (log_enabled(log_sip, level_info))
        log_add_message(log_sip, level_info, str_format("Socket %s not found", &socket_key), str());
    return contact;
}
