// send_packet and send_a_packet, the retransmission timer, answer matching
// and the transaction timeout. Called by every sender of the server side and
// by the receive entry with srv_run_mutex held; it never blocks.
#include "sip/sip_send.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_reasons.h"
#include "sip/sip_receive.h"
#include "sip/sip_routing.h"
#include "sip/sip_trace.h"

// "1.2.3.4:5060" or "[v6]:port" (a connection key) as an address.
ip_port parse_ip_port_text(const str& text);

namespace {

uintptr_t word_of(int number) { return static_cast<uintptr_t>(static_cast<intptr_t>(number)); }
int number_of(uintptr_t word) { return static_cast<int>(static_cast<intptr_t>(word)); }

bool no_rport() { return ctrl_read_registry(setting::no_rport).equals_nocase("true"); }

// T4: how long an acknowledged refusal of an INVITE stays for the ACK's
// repetitions (RFC 3261 timer I).
constexpr int acknowledged_refusal_ms = 5000;

void arm_transaction_timer(int number, pending_packet& entry) {
    entry.transaction_timer.callback(sip_thread_queue, rtimestamp::from_ms(transaction_time_ms(entry.packet)),
                                     callback_argument(pending_packet_timeout_callback, word_of(number)));
}

// Gives the top Via that protocol word; a Via that has it stays as it is.
void set_via_protocol(sip_message& packet, const char* word) {
    if (packet.via.empty()) return;
    str& top = packet.via.front();
    int n = static_cast<int>(std::strlen(word));
    if (top.length() > n && (top.at(n) == ' ' || top.at(n) == '\t') && top.left(n).equals(word)) return;
    top = via_with_protocol(top, str(word));
}

void send_on_stream(int number, pending_packet& entry, sip_message& copy, sip_connection& connection) {
    (void)number;
    sip_transmit++;
    // A call set up over the connection, either way, lets keep-alives hold it.
    if (copy.is_request && copy.method == m_invite) connection.carries_session = true;
    if (!copy.is_request && copy.status >= 180 && copy.status <= 299 && copy.cseq_method == m_invite) {
        connection.carries_session = true;
        if (connection.idle_timeout == 8)
            connection.idle_timeout = ctrl_read_registry(setting::max_call_duration).to_int() + 8;
    }
    int transport = connection.tls_on ? 3 : 2;
    ip_port remote = parse_ip_port_text(copy.socket_key);
    str printed = copy.print(remote, transport);
    entry.packet = copy;
    if (!copy.is_request) entry.last_sent = printed;
    entry.retransmit_timer.clear();
    trace_sip_message(copy, transport, remote, c_tx, printed);
    sip_connection_send(connection, printed);
}

// The name a TLS server must prove for a request: the host of the URI the
// request is routed by (its first Route, else its outbound proxy, else its
// Request-URI), in lower case and without IPv6 brackets. A proxy on the way
// shows its own certificate, not one of the Request-URI's domain.
str tls_server_name(const sip_message& request) {
    sip_uri next_hop = request.request_uri;
    if (!request.strict_route && !request.route.empty()) {
        next_hop = request.route.front().get_uri();
    } else if (!request.outbound_proxy.empty() && request.outbound_proxy != "sip:loopback") {
        next_hop.assign(proxy_uri_text(request.outbound_proxy));
    }
    str host = next_hop.get_host().to_lower();
    if (host.at(0) == '[' && host.at(host.length() - 1) == ']') host = host.substr(1, host.length() - 2);
    return host;
}

// A request to a stream destination without a connection: the connection
// is opened without waiting, the printed request queued on it (behind the
// TLS handshake on a TLS connection) and its thread started; the thread
// writes the queue once the connection is up. The thread is started with
// srv_run_mutex held, because the caller goes on with the pending packet.
void open_stream_connection(pending_packet& entry, const str& tag) {
    const sip_message& packet = entry.packet;
    const str& key = entry.socket_key;
    bool tls_on = entry.transport == transport_tls;
    sip_connection& c = enter_sip_connection(key, tcp_connection(entry.destination, true), 0, tls_on);
    int number = c.thread_number;
    c.idle_timeout = 60;
    str printed = packet.print(entry.destination, entry.transport);
    trace_sip_message(packet, entry.transport, entry.destination, tag, printed);
    if (!tls_on) {
        c.connection.append(printed);
    } else {
        c.tls_state.set_log_prefix(str("SIP ") + key);
        c.tls_state.set_server_name(tls_server_name(packet));
        c.tls_state.connect();
        c.connection.append(c.tls_state.send(printed));
    }
    if (!sip_hooks.start_connection)
        forget_sip_thread(number);
    else
        sip_hooks.start_connection(number);
}

// The kept answers that an answer being sent replaces, erased when it has
// gone out and is kept itself: the Call-ID's index entry then keeps its
// place instead of going with the last of them and being made again.
struct replaced_answers {
    str call_id;
    std::vector<int> numbers;
    ~replaced_answers() {
        for (int number : numbers) kept_answer_erase(number, call_id);
    }
};

// An answer that goes at once to a literal UDP address, outside the table
// of pending packets.
pending_packet direct_answer(sip_message&& answer, const ip_port& destination) {
    pending_packet entry(std::move(answer));
    entry.socket_key = entry.packet.socket_key;
    entry.interval = 1;
    entry.transport = transport_udp;
    entry.destination = destination;
    return entry;
}

// A response replaces the answers of its transaction sent or kept before.
// Outside an INVITE it also ends the keeping of the answers to the
// client's earlier requests of the same kind (the 401 before the 200 of a
// REGISTER): a client that sent the next CSeq has stopped sending the
// earlier request, so no retransmission is left to answer. The pending
// ones go at once, the kept ones once the new answer has gone out.
void drop_replaced_answers(const sip_message& message, replaced_answers& old_kept) {
    str from_tag = message.from.get_tag();
    std::vector<int> old;
    bool earlier_too = message.cseq_method != m_invite;
    auto replaced = [&](uint32_t cseq, const str& method, const str& tag) {
        return method == message.cseq_method && (cseq == message.cseq || (earlier_too && cseq < message.cseq)) &&
               tag == from_tag;
    };
    for (int number : pending_packet_callids.numbers(message.call_id)) {
        if (kept_answer* k = kept_answer_find(number)) {
            if (replaced(k->cseq, k->cseq_method, k->from_tag)) old_kept.numbers.push_back(number);
            continue;
        }
        pending_packet* p = pending_packet_find(number);
        if (p && !p->packet.is_request && replaced(p->packet.cseq, p->packet.cseq_method, p->packet.from.get_tag()))
            old.push_back(number);
    }
    for (int number : old) pending_packet_erase(number, message.call_id);
    if (!old_kept.numbers.empty()) old_kept.call_id = message.call_id;
}

}  // namespace

int transaction_time_ms(const sip_message& message) {
    if (message.transaction_timeout >= 1 && message.transaction_timeout <= 2000000)
        return message.transaction_timeout * 1000;
    return 32000;
}

int next_interval(int interval, bool invite) {
    if (invite) return interval < (1 << 20) ? interval * 2 : interval;
    return interval <= 7 ? interval * 2 : interval;
}

ip_port parse_ip_port_text(const str& text) {
    str host = text, port;
    if (!text.empty() && text.at(0) == '[') {
        int close = text.find("]");
        host = close < 0 ? text.substr(1) : text.substr(1, close - 1);
        port = close < 0 ? str() : text.substr(close + 1).trim(':');
    } else {
        int colon = text.find(":");
        if (colon >= 0) host = text.left(colon), port = text.substr(colon + 1);
    }
    return ip_port(parse_ip_adr(host), port.to_int());
}

void send_stateless_answer(sip_message&& answer) {
    srv_run_mutex.must_own("send_stateless_answer", __LINE__);
    ip_port destination;
    int steps = 0;
    bool stream = !answer.socket_key.empty() && sip_connections.count(answer.socket_key);
    if (stream || sip_udp_ports.empty() || log_enabled(log_sip, level_packet) ||
        !response_literal_udp_target(answer, destination, steps)) {
        send_packet(std::move(answer));
        return;
    }
    replaced_answers old_kept;
    drop_replaced_answers(answer, old_kept);
    pending_packet entry = direct_answer(std::move(answer), destination);
    send_a_packet(entry, c_tx);
}

void send_answer(const sip_message& request, int status, const str& reason) {
    send_packet(sip_message(status, reason, request));
}

void send_packet(const sip_message& message) { send_packet(sip_message(message)); }

void send_packet(sip_message&& message) {
    srv_run_mutex.must_own("send_packet", __LINE__);
    replaced_answers old_kept;
    if (!message.is_request) drop_replaced_answers(message, old_kept);
    sip_message& copy = message;  // the caller's own copy

    auto stream = copy.socket_key.empty() ? sip_connections.end() : sip_connections.find(copy.socket_key);
    if (stream != sip_connections.end()) {
        auto [number, entry] = pending_packet_new(copy.call_id);
        entry->interval = 1;
        if (copy.is_request) {
            copy.cseq = static_cast<uint32_t>(dialog_cseq_next(copy.method, copy.call_id, copy.from.get_tag()));
            copy.branch = str(";branch=z9hG4bK-") + branch_value(copy);
            copy.via.insert(copy.via.begin(), request_via(str(stream->second.tls_on ? "SIP/2.0/TLS" : "SIP/2.0/TCP"),
                                                          copy.branch, no_rport()));
        }
        entry->retransmit = copy.is_request && copy.method != m_ack;
        entry->socket_key = copy.socket_key;
        arm_transaction_timer(number, *entry);
        send_on_stream(number, *entry, copy, stream->second);
        if (!copy.is_request) keep_answer_as_sent(number);
        return;
    }

    if (copy.is_request) {
        copy.cseq = static_cast<uint32_t>(dialog_cseq_next(copy.method, copy.call_id, copy.from.get_tag()));
        const char* missing = copy.from.get_uri().is_empty() ? "From"
                              : copy.to.get_uri().is_empty() ? "To"
                              : copy.call_id.empty()         ? "Call-ID"
                                                             : nullptr;
        if (missing) {
            log_line(log_sip, level_always, "send_packet %s: %S missing %s", &copy.method, missing, &copy.call_id);
            return;
        }
        auto [number, entry] = pending_packet_new(copy.call_id);
        entry->interval = 1;
        entry->retransmit = copy.method != m_ack;
        // The timer's length is all it reads of the message, which the
        // entry takes over once routed.
        entry->packet.transaction_timeout = copy.transaction_timeout;
        arm_transaction_timer(number, *entry);
        copy.branch = str(";branch=z9hG4bK-") + branch_value(copy);
        bool decided = false;
        if (!copy.targets.empty()) {
            for (int n = 0;; n++) {
                str line = copy.targets.line(n);
                if (line.empty()) break;
                entry->targets.push_back(line);
                entry->route_budget += 4;
            }
            // A trunk's DISCOVER resolves its next hop as well as its
            // further addresses.
            decided = copy.method != m_discover;
        }
        if (!decided && copy.method == m_cancel) {
            str tag = copy.from.get_tag();
            for (int number_sent : pending_packet_callids.numbers(copy.call_id)) {
                pending_packet* p = pending_packet_find(number_sent);
                if (!p || p == entry || !p->packet.is_request || p->packet.cseq != copy.cseq ||
                    p->packet.from.get_tag() != tag || !transport_is_set(p->transport))
                    continue;
                str name = transport_name(p->transport);
                str address = ip_adr_to_text(p->destination.address, true);
                entry->targets.push_back(str_format("%s %s %d", &name, &address, p->destination.port));
                copy.branch = p->packet.branch;
            }
        }
        if (!decided) request_next_hop_targets(copy, entry->targets);
        copy.via.insert(copy.via.begin(), request_via(str("SIP/2.0/XXX"), copy.branch, no_rport()));
        entry->socket_key = copy.socket_key;
        entry->packet = std::move(copy);
        route_pending_packet(number);
        return;
    }

    // A response back to a literal UDP address goes there without target
    // lines, unless the routing steps are logged.
    ip_port destination;
    int steps = 0;
    bool direct = !log_enabled(log_sip, level_packet) && response_literal_udp_target(copy, destination, steps);
    std::list<str> targets;
    if (!direct && !response_targets(copy, targets)) return;
    if (direct && copy.status >= 200 && copy.cseq_method != m_invite && !response_is_retransmitted(copy) &&
        !copy.secure_media && !sip_udp_ports.empty()) {
        // A final answer outside an INVITE sent at once is kept as its bytes
        // straight away: no pending packet to make and undo (every REGISTER
        // gets two such answers).
        pending_packet entry = direct_answer(std::move(copy), destination);
        send_a_packet(entry, c_tx);
        keep_sent_answer(entry);
        return;
    }
    auto [number, entry] = pending_packet_new(copy.call_id);
    entry->targets.swap(targets);
    entry->socket_key = copy.socket_key;
    entry->retransmit = response_is_retransmitted(copy);
    entry->packet = std::move(copy);
    entry->interval = 1;
    if (direct)
        route_pending_packet_to(number, 1, destination, steps);
    else
        route_pending_packet(number);
    // A final answer that went out at once is kept as its bytes, which end
    // by their own order: only an answer still pending needs its timer.
    keep_answer_as_sent(number);
    if (pending_packet* left = pending_packet_find(number)) arm_transaction_timer(number, *left);
}

void send_a_packet(pending_packet& entry, const str& tag) {
    srv_run_mutex.must_own("send_a_packet", __LINE__);
    sip_message& packet = entry.packet;
    if (packet.is_request) {
        authentication_result(rtimestamp::current(), entry.destination.address, true, true, str("sip"), str());
    }
    if (entry.transport == transport_udp) {
        if (sip_udp_ports.empty()) return;
        set_via_protocol(packet, "SIP/2.0/UDP");
        str key = entry.socket_key;
        if (key.empty()) key = sip_udp_socket_for(ip_adr_to_text(entry.destination.address, false));
        str printed;
        if (packet.is_request) {
            printed = packet.print(entry.destination, 1);
        } else {
            // The places of what a kept copy of the answer holds, so that
            // the copy shows them out of its own bytes without a search.
            packet.from.get_tag();  // parsed, so that the print adds the tag itself
            printed_place places[] = {{&packet.call_id},
                                      {&packet.from.tag},
                                      {&packet.cseq_method},
                                      {packet.via.empty() ? &str::null : &packet.via.front()}};
            printed = packet.print(entry.destination, 1, places, 4);
            for (int k = 0; k < 4; k++) entry.last_sent_at[k] = places[k].at;
            entry.last_sent = printed;
        }
        entry.socket_key = key;
        packet.socket_key = key;
        send_on_interface(key, entry.destination, printed, 1);
        trace_sip_message(packet, 1, entry.destination, tag, printed);
        return;
    }
    if (is_stream_transport(entry.transport)) {
        set_via_protocol(packet, entry.transport == transport_tls ? "SIP/2.0/TLS" : "SIP/2.0/TCP");
        if (entry.destination.port < 1) return;
        sip_transmit++;
        str key = entry.destination.to_text();
        entry.socket_key = key;
        packet.socket_key = key;
        auto it = sip_connections.find(key);
        if (it != sip_connections.end()) {
            if (packet.is_request && packet.method == m_invite) it->second.carries_session = true;
            str printed = packet.print(entry.destination, entry.transport);
            if (!packet.is_request) entry.last_sent = printed;
            trace_sip_message(packet, entry.transport, entry.destination, tag, printed);
            sip_connection_send(it->second, printed);
            return;
        }
        if (!packet.is_request) {
            log_line(log_sip, level_detail, "Response to %s must be sent over existing connection", &key);
            return;
        }
        open_stream_connection(entry, tag);
        return;
    }
    str name = transport_name(entry.transport);
    log_line(log_sip, level_always, "send_a_packet: Transport %s not supported", &name);
}

void resend_kept_answer(const kept_answer& kept) {
    if (sip_udp_ports.empty()) return;
    send_on_interface(kept.socket_key, kept.destination, kept.wire, 1);
    sip_message shown;  // what the trace reads of a message
    shown.port_index = kept.port_index;
    trace_sip_message(shown, 1, kept.destination, str("Tr"), kept.wire);
}

bool retry_with_credentials(const sip_message& answer, pending_packet& entry) {
    if (answer.status < 400 || answer.status > 499) return false;
    std::vector<str> www = answer.get_header_list(str("WWW-Authenticate"), str(), false, ',');
    std::vector<str> proxy = answer.get_header_list(str("Proxy-Authenticate"), str(), false, ',');
    sip_message& packet = entry.packet;
    if ((www.empty() && proxy.empty()) || packet.auth_attempts != 0 || packet.auth_user.empty()) return false;
    // The password is meant for the next hop the request went to: a
    // challenge from any other address must not get it.
    if (!entry.destination.address.empty() && !(answer.peer == entry.destination)) return false;
    log_line(log_sip, level_trace, "Answer challenge with username %s", &packet.auth_user);
    sip_message copy = packet;
    copy.via.clear();
    copy.branch.clear();
    copy.remove_header(str("Authorization"), str());
    copy.remove_header(str("Proxy-Authorization"), str());
    packet.auth_attempts++;
    copy.auth_attempts = packet.auth_attempts;
    // A trunk's REGISTER and a call port's dialog keep a qop challenge, so
    // that the refreshes and the dialog's later requests go out
    // pre-authorised.
    bool of_port = copy.port_index >= 0;
    bool keep = copy.method == m_register || of_port;
    stored_challenge stored;
    if (!answer_challenge(copy, www, proxy, copy.auth_user, copy.auth_password, keep ? &stored : nullptr)) return false;
    if (!stored.qop.empty() && copy.method == m_register)
        call_hook(sip_hooks.trunk_store_challenge, copy.call_id, stored);
    if (!stored.qop.empty() && of_port)
        call_hook(sip_hooks.port_store_challenge, copy.port_index, copy.call_id, stored);
    if (transport_is_set(entry.transport)) {
        str name = transport_name(entry.transport);
        str address = ip_adr_to_text(entry.destination.address, true);
        copy.targets = str_format("%s %s %d %s", &name, &address, entry.destination.port, &entry.socket_key);
    }
    if (copy.method == m_invite) {
        sip_message ack(m_ack, answer.from, answer.to, answer.call_id, m_ack);
        ack.cseq = packet.cseq;
        ack.route = packet.route;
        ack.strict_route = packet.strict_route;
        ack.request_uri = packet.request_uri;
        ack.invite_branch = true;
        if (transport_is_set(entry.transport)) ack.targets = copy.targets;
        ack.socket_key = entry.socket_key;
        send_packet(std::move(ack));
    }
    send_packet(std::move(copy));
    return true;
}

void resend_packet_callback(uintptr_t number) { resend_packet(number_of(number)); }
void pending_packet_timeout_callback(uintptr_t number) { pending_packet_timeout(number_of(number)); }

void resend_packet(int number) {
    srv_run_mutex.must_own("resend_packet", __LINE__);
    pending_packet* entry = pending_packet_find(number);
    if (!entry) {
        log_line(log_sip, level_always, "resend_packet: Could not find packet with number %d", -number);
        return;
    }
    if (entry->retransmit && !entry->destination.address.empty() && entry->transport == transport_udp &&
        entry->packet.method != m_discover) {
        entry->interval = next_interval(entry->interval, entry->packet.is_request && entry->packet.method == m_invite);
        send_a_packet(*entry, str("Tr"));
        entry->retransmit_timer.callback(sip_thread_queue, rtimestamp::from_ms(entry->interval * 500),
                                         callback_argument(resend_packet_callback, word_of(number)));
        return;
    }
    while (!entry->targets.empty()) {
        str line = entry->targets.front();
        int transport = transport_number_of(line.field(0, ' '));
        if (transport == no_transport) {
            route_pending_packet(number);
            return;
        }
        entry->transport = transport;
        entry->destination = ip_port(parse_ip_adr(line.field(1, ' ').trim(str("[]"))), line.field(2, ' ').to_int());
        entry->targets.pop_front();
        if (entry->packet.method == m_discover) {
            call_hook(entry->packet.discover_sources ? sip_hooks.add_to_sources : sip_hooks.add_to_trusted,
                      entry->packet.trunk_name, transport, entry->destination);
            continue;
        }
        send_a_packet(*entry, c_tx);
        if (entry->retransmit && transport == transport_udp) {
            entry->interval = 1;
            entry->retransmit_timer.callback(sip_thread_queue, rtimestamp::from_ms(500),
                                             callback_argument(resend_packet_callback, word_of(number)));
        }
        return;
    }
}

void pending_packet_timeout(int number) {
    srv_run_mutex.must_own("pending_packet_timeout", __LINE__);
    pending_packet* entry = pending_packet_find(number);
    if (!entry) return;
    str call_id = entry->packet.call_id;
    if (!entry->final_seen && entry->packet.is_request && entry->packet.method != m_ack) {
        sip_message timeout_answer(408, sip_reason(408), entry->packet);
        timeout_answer.local_answer = true;
        // Erased first: the owner may send a new request from its answer.
        pending_packet_erase(number, call_id);
        call_hook(sip_hooks.response, timeout_answer);
        return;
    }
    bool unacknowledged = !entry->final_seen && !entry->packet.is_request && entry->packet.cseq_method == m_invite &&
                          entry->packet.port_index >= 0 && entry->packet.port_index <= 511;
    int port = entry->packet.port_index;
    pending_packet_erase(number, call_id);
    if (unacknowledged) {
        log_line(log_sip, level_event, "Did not receive ACK, disconnecting call %s", &call_id);
        call_hook(sip_hooks.invite_answer_unacknowledged, port, call_id);
    }
}

bool message_repetition(const sip_message& m, const str&) {
    srv_run_mutex.must_own("message_repetition", __LINE__);
    str tag = m.from.get_tag();
    // A request of another transaction (its branch says so) is no
    // repetition, whatever CSeq and From tag it shares with an answered
    // one: a made-up request that was refused must not have its answer
    // repeated to the genuine one.
    // Read only once an entry matches all else: a new Call-ID has none.
    str branch;
    bool branch_read = false;
    auto request_branch = [&]() -> const str& {
        if (!branch_read && m.is_request) branch = transaction_branch(m);
        branch_read = true;
        return branch;
    };
    // A copy: answering may change the index. A Call-ID seldom has more
    // than a few transactions, so the copy usually stays on the stack
    // instead of costing an allocation for every received message.
    const std::vector<int>& indexed = pending_packet_callids.numbers(m.call_id);
    constexpr size_t kept_on_stack = 8;
    int stack_numbers[kept_on_stack];
    std::vector<int> heap_numbers;
    const int* numbers = stack_numbers;
    size_t number_count = indexed.size();
    if (number_count <= kept_on_stack) {
        std::copy(indexed.begin(), indexed.end(), stack_numbers);
    } else {
        heap_numbers = indexed;
        numbers = heap_numbers.data();
    }
    for (size_t at = 0; at < number_count; at++) {
        int number = numbers[at];
        if (const kept_answer* kept = kept_answer_find(number)) {
            // A retransmitted request gets its answer again.
            if (!m.is_request || m.method == m_ack || kept->cseq != m.cseq || kept->cseq_method != m.method ||
                kept->from_tag != tag || (!request_branch().empty() && kept->branch != request_branch()))
                continue;
            if (kept->transport == transport_udp) resend_kept_answer(*kept);
            return true;
        }
        pending_packet* entry = pending_packet_find(number);
        if (!entry || entry->packet.cseq != m.cseq || entry->packet.from.get_tag() != tag) continue;
        sip_message& packet = entry->packet;
        if (!m.is_request) {
            if (packet.is_request && packet.method == m_ack && m.cseq_method == m_invite) {
                send_a_packet(*entry, str("Tr"));
                return true;
            }
            if (packet.cseq_method == m.cseq_method) {
                entry->final_seen = m.status > 199;
                entry->retransmit_timer.clear();
                if (retry_with_credentials(m, *entry)) return true;
                return m.status < 180;
            }
            continue;
        }
        if (m.method == m_ack) {
            if (!packet.is_request && packet.cseq_method == m_invite && packet.status > 199) {
                // A refusal's transaction, acknowledged, only absorbs the
                // ACK's own repetitions for T4: kept for its full time, the
                // answer held the refused INVITE's datagram for half a
                // minute (a challenged call holds two).
                if (!entry->final_seen && packet.status > 299 && transaction_time_ms(packet) > acknowledged_refusal_ms)
                    entry->transaction_timer.callback(
                        sip_thread_queue, rtimestamp::from_ms(acknowledged_refusal_ms),
                        callback_argument(pending_packet_timeout_callback, word_of(number)));
                entry->final_seen = true;
                entry->retransmit_timer.clear();
            }
            continue;
        }
        // A repeated request belongs to its transaction, which answers it
        // with its last response. One still being repeated by its timer
        // (a final INVITE answer waiting for its ACK) is sent at once as
        // well: the request shows that the earlier copies were lost. Passed
        // on instead, it would reach its dialog again and be challenged
        // with a new nonce.
        if (!packet.is_request && packet.cseq_method == m.method &&
            (request_branch().empty() || transaction_branch(packet) == request_branch())) {
            if (entry->transport == transport_udp) send_a_packet(*entry, str("Tr"));
            return true;
        }
    }
    return false;
}

void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method) {
    srv_run_mutex.must_own("stop_message_repetition", __LINE__);
    for (int number : pending_packet_callids.numbers(call_id)) {
        pending_packet* entry = pending_packet_find(number);
        if (entry && !entry->packet.is_request && entry->packet.status <= 199 && entry->packet.cseq == cseq &&
            entry->packet.cseq_method == method) {
            entry->retransmit_timer.clear();
            return;
        }
    }
}

void on_connection_refused(const str& transport_text, const ip_port& address) {
    srv_run_mutex.must_own("on_connection_refused", __LINE__);
    str address_text = address.to_text();
    log_line(log_sip, level_event, "Connection refused on %s:%s", &transport_text, &address_text);
    int transport = transport_number_of(transport_text);
    std::vector<int> matched;
    for (auto& [number, entry] : pending_packets)
        if (entry.transport == transport && entry.destination == address) matched.push_back(number);
    // In the numbers' order, the newest first.
    std::sort(matched.begin(), matched.end());
    for (int number : matched) route_pending_packet(number);
    if (matched.empty()) log_line(log_sip, level_warning, str("Could not find packet for connection refused"));
}
