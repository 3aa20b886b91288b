// The routing state machine over a pending packet's target lines, after
// RFC 3263 and ENUM. Called by sending, retransmission and the resolver with
// srv_run_mutex held; it never blocks: uncached names start a query.
#include "sip/sip_routing.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <utility>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "sip/host_port.h"
#include "sip/sip_hooks.h"
#include "sip/sip_send.h"

bool sip_routing_ipv4 = true;
bool sip_routing_ipv6 = true;

namespace {

enum class step_result { stop, go_on };

str field_of(const str& line, int n) { return line.field(n, ' '); }

bool known_transport(const str& t) { return t == "udp" || t == "tcp" || t == "tls"; }

str lookup_cname_end(const str& name) { return dns_services.resolve_cname_chain(name); }

// The cached set, or false after starting a query for the packet.
bool cached_set(const str& name, int type, int number, str& value) {
    if (dns_services.cache_lookup(name, type, value)) return true;
    dns_services.request_for_packet(name, type, number);
    return false;
}

void put_front(pending_packet& entry, const std::list<str>& lines) {
    entry.targets.insert(entry.targets.begin(), lines.begin(), lines.end());
}

void add_address_pair(std::list<str>& out, const str& transport, const str& host, const str& port, bool a_first) {
    str a_line = str_format("a %s %s %s", &transport, &host, &port);
    str aaaa_line = str_format("aaaa %s %s %s", &transport, &host, &port);
    if (a_first) {
        if (sip_routing_ipv4) out.push_back(a_line);
        if (sip_routing_ipv6) out.push_back(aaaa_line);
    } else {
        if (sip_routing_ipv6) out.push_back(aaaa_line);
        if (sip_routing_ipv4) out.push_back(a_line);
    }
}

step_result step_url(pending_packet& entry, const str& line) {
    sip_uri uri(line.fields_from(1, ' '));
    entry.targets.pop_front();
    str t = uri.get_param(str("transport")).to_lower();
    str h = uri.get_host().to_lower();
    str p = uri.get_port();
    bool sips = uri.get_scheme().equals_nocase("sips");
    std::list<str> out;
    if (!t.empty()) {
        if (p.empty()) p = str(t == "tls" ? "5061" : "5060");
        add_address_pair(out, t, h, p, true);
    } else if (!is_dns_name(h)) {
        if (p.empty()) p = str(sips ? "5061" : "5060");
        str word(sips ? "tls" : "udp");
        out.push_back(str_format("%s %s %s", &word, &h, &p));
    } else if (!p.empty()) {
        add_address_pair(out, str(sips ? "tls" : "udp"), h, p, true);
    } else {
        out.push_back(str(sips ? "naptrs " : "naptr ") + h);
    }
    put_front(entry, out);
    return step_result::go_on;
}

step_result step_naptr(int number, pending_packet& entry, const str& line, const str& word) {
    str argument = line.fields_from(1, ' ');
    str host = argument, port;
    if (word != "enum") {
        sip_uri uri(argument.contains(':') ? argument : str("sip:") + argument);
        host = uri.get_host().to_lower();
        port = uri.get_port();
    }
    host = lookup_cname_end(host);
    str records;
    if (!cached_set(host, dns_type_naptr, number, records)) return step_result::stop;
    entry.targets.pop_front();
    std::list<str> out;
    if (records.empty()) {
        out.push_back(str("srv tls _sips._tcp.") + host);
        if (word == "naptrs") {
            str q = port.empty() ? str("5061") : port;
            add_address_pair(out, str("tls"), host, q, false);
        } else {
            out.push_back(str("srv tcp _sip._tcp.") + host);
            out.push_back(str("srv udp _sip._udp.") + host);
            str q = port.empty() ? str("5060") : port;
            add_address_pair(out, str("udp"), host, q, false);
        }
        put_front(entry, out);
        return step_result::go_on;
    }
    std::vector<str> sorted = sort_dns_records(records, false);
    bool have_order = false;
    str chosen_order;
    for (const str& record : sorted) {
        if (naptr_has_sip_service(field_of(record, 3))) {
            chosen_order = field_of(record, 0);
            have_order = true;
            break;
        }
    }
    if (!have_order) return step_result::go_on;
    str user = entry.packet.request_uri.get_user();
    // Records are tried from the lowest order and preference on: the lines
    // are kept in the sorted sequence.
    for (const str& record : sorted) {
        if (field_of(record, 0) != chosen_order) continue;
        str services = field_of(record, 3);
        if (!naptr_has_sip_service(services)) continue;
        naptr_flags flags = parse_naptr_flags(field_of(record, 2));
        str regexp = field_of(record, 4);
        str replacement = field_of(record, 5);
        if (regexp == "-") regexp.clear();
        if (replacement == "." || replacement == "-") replacement.clear();
        str z = regexp.empty() ? str() : regex_replace(user, regexp);
        if (z.empty() && replacement.empty()) continue;
        str w = z.empty() ? replacement : z;
        bool sip = false, sips = false, d2u = false, d2t = false, e2u = false;
        for (int i = 0;; i++) {
            str piece = services.word(i, str(":+"));
            if (piece.empty()) break;
            if (piece.equals_nocase("SIP")) sip = true;
            if (piece.equals_nocase("SIPS")) sips = true;
            if (piece.equals_nocase("D2U")) d2u = true;
            if (piece.equals_nocase("D2T")) d2t = true;
            if (piece.equals_nocase("E2U")) e2u = true;
            if (i > 16) break;
        }
        bool plain = word != "enum";
        str t, q;
        if (plain && sip && d2u)
            t = str("udp"), q = str("5060");
        else if (plain && sip && d2t)
            t = str("tcp"), q = str("5060");
        else if (plain && sips && d2t)
            t = str("tls"), q = str("5061");
        if (!t.empty()) {
            if (flags.s) out.push_back(str_format("srv %s %s", &t, &w));
            if (flags.a) add_address_pair(out, t, w, q, false);
            if (flags.u || flags.p) out.push_back(str("url ") + w);
            if (flags.p) log_line(log_sip, level_error, str("P Flag on NAPTR record ignored"));
            if (!flags.s && !flags.a && !flags.u && !flags.p) log_line(log_sip, level_error, str("NAPTR: No flag set"));
        } else if (!plain && e2u) {
            if (flags.s) out.push_back(str("srv ? ") + w);
            if (flags.a) add_address_pair(out, str("udp"), w, str("5060"), false);
            if (flags.u) {
                // The first U record sorted wins: it becomes the only route.
                entry.packet.request_uri.assign(w);
                entry.targets.clear();
                out.clear();
                out.push_back(str("url ") + w);
                break;
            }
            if (flags.p) log_line(log_sip, level_error, str("P Flag on NAPTR record ignored"));
            if (!flags.s && !flags.a && !flags.u && !flags.p) log_line(log_sip, level_error, str("NAPTR: No flag set"));
        }
    }
    put_front(entry, out);
    return step_result::go_on;
}

step_result step_srv(int number, pending_packet& entry, const str& line) {
    str t = field_of(line, 1);
    if (!known_transport(t)) {
        log_line(log_sip, level_always, "Unknown transport layer %s", &t);
        entry.targets.pop_front();
        return step_result::go_on;
    }
    str name = lookup_cname_end(field_of(line, 2));
    str records;
    if (!cached_set(name, dns_type_srv, number, records)) return step_result::stop;
    entry.targets.pop_front();
    std::list<str> out;
    for (const str& record : sort_dns_records(records, true)) {
        str target = field_of(record, 2);
        if (target.length() > 1 && target.at(target.length() - 1) == '.') target = target.left(target.length() - 1);
        str port = field_of(record, 3);
        if (is_dns_name(target)) {
            add_address_pair(out, t, target, port, true);
            if (entry.packet.method == m_discover) entry.route_budget += 4;
        } else {
            out.push_back(str_format("%s %s %s", &t, &target, &port));
        }
    }
    put_front(entry, out);
    return step_result::go_on;
}

step_result step_address(int number, pending_packet& entry, const str& line, bool v6) {
    str t = field_of(line, 1);
    if (!known_transport(t)) {
        log_line(log_sip, level_always, "Unknown transport layer %s", &t);
        entry.targets.pop_front();
        return step_result::go_on;
    }
    str h = field_of(line, 2);
    str p = field_of(line, 3);
    if (p.empty()) p = str("5060");
    if (v6 ? is_ipv4_text(h) : is_ipv6_text(h)) {
        entry.targets.pop_front();
        return step_result::go_on;
    }
    str value;
    bool bracketed = h.length() > 2 && h.at(0) == '[' && h.at(h.length() - 1) == ']';
    if (bracketed || !is_dns_name(h)) {
        value = h;
    } else {
        h = lookup_cname_end(h);
        if (!cached_set(h, v6 ? dns_type_aaaa : dns_type_a, number, value)) return step_result::stop;
    }
    entry.targets.pop_front();
    if (value.empty()) return step_result::go_on;
    str v1 = field_of(value, 0);
    str next;
    if (value.at(0) == '[')
        next = str_format("%s %s %s", &t, &value, &p);
    else if (is_dns_name(v1))
        next = str_format("%S %s %s %s", v6 ? "aaaa" : "a", &t, &v1, &p);
    else
        next = str_format("%s %s %s", &t, &v1, &p);
    entry.targets.push_front(next);
    return step_result::go_on;
}

// The packet goes to the destination chosen (or, for a DISCOVER, the
// destination becomes a trusted address).
step_result transmit_to(int number, pending_packet& entry, int transport, const ip_port& destination) {
    entry.transport = transport;
    entry.destination = destination;
    if (transport == transport_udp && entry.packet.secure_media) return step_result::stop;
    if (entry.packet.method == m_discover) {
        // Nothing is sent: every destination the request would take, also
        // one that would fail, becomes a trusted address of the trunk.
        call_hook(entry.packet.discover_sources ? sip_hooks.add_to_sources : sip_hooks.add_to_trusted,
                  entry.packet.trunk_name, transport, entry.destination);
        return step_result::go_on;
    }
    send_a_packet(entry, c_tx);
    if (transport == transport_udp && entry.retransmit) {
        entry.interval = 1;
        entry.retransmit_timer.callback(
            sip_thread_queue, rtimestamp::from_ms(500),
            callback_argument(resend_packet_callback, static_cast<uintptr_t>(static_cast<intptr_t>(number))));
    } else {
        entry.retransmit_timer.clear();
    }
    return step_result::stop;
}

step_result step_transport(int number, pending_packet& entry, const str& line, int transport) {
    entry.targets.pop_front();
    str address = field_of(line, 1).trim(str("[]"));
    return transmit_to(number, entry, transport, ip_port(parse_ip_adr(address), field_of(line, 2).to_int()));
}

// One further address of a trunk: a literal is entered as written, a name
// is looked up (A, then AAAA) and each address found is entered with the
// line's port.
step_result step_discover(int number, pending_packet& entry, const str& line) {
    str text = line.fields_from(1, ' ');
    str host = host_port_get_host(text).trim(str("[]"));
    str port_text = host_port_get_port(text);
    int port = port_text.is_integer() && port_text.length() <= 5 ? port_text.to_int() : 0;
    const str& trunk_name = entry.packet.trunk_name;
    if (is_ipv4_text(host) || is_ipv6_text(host)) {
        call_hook(sip_hooks.add_to_inbound, trunk_name, text);
        entry.targets.pop_front();
        return step_result::go_on;
    }
    host = lookup_cname_end(host);
    str v4, v6;
    if (!cached_set(host, dns_type_a, number, v4)) return step_result::stop;
    if (!cached_set(host, dns_type_aaaa, number, v6)) return step_result::stop;
    entry.targets.pop_front();
    for (const str& value : {v4, v6}) {
        if (value.empty()) continue;
        str x = field_of(value, 0);
        if (port > 0) x += str_format(":%d", port);
        if (is_dns_name(field_of(value, 0)) && field_of(value, 0).at(0) != '[')
            entry.targets.push_front(str("discover ") + x);
        else
            call_hook(sip_hooks.add_to_inbound, trunk_name, x);
    }
    return step_result::go_on;
}

unsigned leading_number(const str& text) {
    int i = 0;
    while (i < text.length() && (text.at(i) == ' ' || text.at(i) == '+')) i++;
    uint64_t value = 0;
    while (i < text.length() && text.at(i) >= '0' && text.at(i) <= '9') {
        value = value * 10 + static_cast<unsigned>(text.at(i) - '0');
        if (value > 0xffffffffu) value = 0xffffffffu;
        i++;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

bool is_ipv6_text(const str& text) {
    bool colon = false;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == ':')
            colon = true;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return colon;
}

bool is_ipv4_text(const str& text) {
    int dots = 0;
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '.')
            dots++;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

std::vector<str> sort_dns_records(const str& records, bool randomise) {
    std::vector<std::pair<uint32_t, str>> keyed;
    for (int n = 0;; n++) {
        str line = records.line(n);
        if (line.empty()) break;
        uint32_t f1 = leading_number(line.word(0, str(" \t"))) & 0xffffu;
        uint32_t f2 = leading_number(line.word(1, str(" \t"))) & 0xffffu;
        uint32_t key;
        if (randomise) {
            uint32_t r = static_cast<uint32_t>(get_random()) & 0x7fffu;
            key = (f1 << 16) + (r * f2 + 16384) / 32768;
        } else {
            key = (f1 << 16) + f2;
        }
        keyed.emplace_back(key, line);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<str> out;
    for (auto& [key, line] : keyed) out.push_back(line);
    return out;
}

bool naptr_has_sip_service(const str& services) {
    for (int i = 0; i < 32; i++) {
        str piece = services.word(i, str(":+"));
        if (piece.empty()) break;
        if (piece.equals_nocase("sip") || piece.equals_nocase("sips")) return true;
    }
    return false;
}

naptr_flags parse_naptr_flags(const str& flags) {
    naptr_flags out;
    for (int i = 0; i < flags.length(); i++) {
        switch (flags.at(i)) {
        case 's':
        case 'S': out.s = true; break;
        case 'a':
        case 'A': out.a = true; break;
        case 'u':
        case 'U': out.u = true; break;
        case 'p':
        case 'P': out.p = true; break;
        default: break;
        }
    }
    return out;
}

void route_pending_packet(int number) {
    srv_run_mutex.must_own("route_pending_packet", __LINE__);
    pending_packet* entry = pending_packet_find(number);
    if (!entry) {
        log_line(log_sip, level_info, "Could not find packet with number %d", -number);
        return;
    }
    while (!entry->targets.empty()) {
        str line = entry->targets.front();
        str word = field_of(line, 0);
        log_line(log_sip, level_packet, "Resolve %d: %s", -number, &line);
        if (entry->route_budget <= 0) {
            log_line(log_sip, level_error, "Cannot route packet %d (too many iterations): %s", -number, &line);
            entry->targets.clear();
            return;
        }
        entry->route_budget--;
        step_result result = step_result::go_on;
        if (word == "url")
            result = step_url(*entry, line);
        else if (word == "enum" || word == "naptr" || word == "naptrs") {
            if (word == "enum") {
                str user = entry->packet.request_uri.get_user();
                if (user.empty() || user.at(0) != '+')
                    log_line(log_sip, level_event,
                             "ENUM: Routing call to Request-URI %s (leading '+' missing in the dial plan?)", &user);
            }
            result = step_naptr(number, *entry, line, word);
        } else if (word == "srv")
            result = step_srv(number, *entry, line);
        else if (word == "a")
            result = step_address(number, *entry, line, false);
        else if (word == "aaaa")
            result = step_address(number, *entry, line, true);
        else if (word == "udp")
            result = step_transport(number, *entry, line, 1);
        else if (word == "tcp")
            result = step_transport(number, *entry, line, 2);
        else if (word == "tls")
            result = step_transport(number, *entry, line, 3);
        else if (word == "discover")
            result = step_discover(number, *entry, line);
        else {
            log_line(log_sip, level_always, "Internal error: Unknown DNS resolve type %s", &word);
            entry->targets.pop_front();
        }
        if (result == step_result::stop) return;
        // A step may have sent the packet, whose owner can erase it meanwhile.
        entry = pending_packet_find(number);
        if (!entry) return;
    }
    if (entry->packet.method == m_discover) {
        str trunk_name = entry->packet.trunk_name, call_id = entry->packet.call_id;
        if (entry->packet.discover_sources) {
            pending_packet_erase(number, call_id);
            call_hook(sip_hooks.finish_sources, trunk_name);
            return;
        }
        log_line(log_sip, level_trace, "Trunk %s: Received reply for discover method", &trunk_name);
        // Erased first: the end of the discover step sends the REGISTER,
        // which takes a new pending packet under the same Call-ID.
        pending_packet_erase(number, call_id);
        call_hook(sip_hooks.finish_trusted_address, trunk_name);
        return;
    }
    log_line(log_sip, level_detail, "Could not determine destination address on %d", -number);
}

void route_pending_packet_to(int number, int transport, const ip_port& destination, int steps) {
    srv_run_mutex.must_own("route_pending_packet_to", __LINE__);
    pending_packet* entry = pending_packet_find(number);
    if (!entry) {
        log_line(log_sip, level_info, "Could not find packet with number %d", -number);
        return;
    }
    entry->route_budget -= steps;
    if (transmit_to(number, *entry, transport, destination) == step_result::stop) return;
    route_pending_packet(number);
}
