// The resolver: cache, pending queries, resends, the acceptance of answers
// and the completion of requests. Runs on the SIP thread and the SIP timer
// thread under srv_run_mutex and on the blocking look-up's threads without
// it; dns_mutex is never held while a waiter is resumed, and an answer
// changes the cache only when it comes from a server that was asked, carries
// the query's id and question, and is well formed.
#include "net/dns.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/dns_servers.h"
#include "net/net_hooks.h"

mutex dns_mutex;
dns_resolver dns_services;

udp dns_port4;
udp dns_port6;

void send_dns_query(const str& server, const str& query) {
    udp& socket = server.length() == 16 ? dns_port6 : dns_port4;
    socket.set_destination(ip_port(server, 53));
    socket.send(query);
}

int dns_server_port = 53;

net_hook_table net_hooks;

namespace {

// Delay before the next try, by the number of resends made so far.
constexpr int resend_delay_ms[] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
constexpr int tries = 7;
constexpr int max_alias_steps = 16;

const str space(" ");

void dns_log(int level, const str& message) {
    if (log_enabled(log_sip, level)) log_add_message(log_sip, level, message, str());
}

// Lower case and canonical labels; a name of fewer than two labels gets the
// default domain.
str normalize_name(const str& name, const str& domain) {
    std::vector<str> labels = dns_name_labels(name);
    str out;
    for (const str& label : labels) {
        if (!out.empty()) out.append_char('.');
        out += label;
    }
    if (!out.empty() && labels.size() < 2) {
        str suffix = dns_canonical_name(domain);
        if (!suffix.empty()) {
            out.append_char('.');
            out += suffix;
        }
    }
    return out;
}

// Whether owner is the zone of name: equal, a label-boundary suffix, or the root.
bool is_zone_of(const str& owner, const str& name) {
    if (owner.empty() || owner == name) return true;
    int n = name.length(), o = owner.length();
    return n > o && name.right(o) == owner && name.at(n - o - 1) == '.';
}

// The TTL of a record set: the smallest seen, except that a 0 is replaced
// by the next record's TTL.
void take_minimum(int& minimum, int ttl) {
    if (minimum <= 0 || ttl < minimum) minimum = ttl;
}

str empty_as_dash(const str& text) { return text.empty() ? str("-") : text; }

// Arms a timeout of the resolver on the SIP timer queue, delay after now on
// the DNS clock.
void arm(timeout& t, const rtimestamp& delay, const callback_argument& cb) {
    rtimestamp due = net_hooks.dns_clock();
    due += delay;
    t.callback_at(sip_thread_queue, due, cb);
}

}  // namespace

// ---- look-ups ---------------------------------------------------------------

bool dns_resolver::find_nolock(const str& name, int type, str& value, int depth) {
    auto it = cache.find(dns_cache_key(type, name));
    if (it != cache.end()) {
        value = it->second.value;
        return true;
    }
    value.clear();
    if (type == dns_type_cname || depth >= max_alias_steps) return false;
    auto alias = cache.find(dns_cache_key(dns_type_cname, name));
    if (alias == cache.end()) return false;
    str target = alias->second.value.word(0, space);
    if (target.empty() || target == name) return false;
    return find_nolock(target, type, value, depth + 1);
}

bool dns_resolver::cache_lookup(const str& name, int type, str& value) {
    str normalized = normalize_name(name, get_default_domain());
    mutex_hold hold(dns_mutex, "cache_lookup", __LINE__);
    return find_nolock(normalized, type, value, 0);
}

str dns_resolver::resolve_cname_chain(const str& name) {
    str current = normalize_name(name, get_default_domain());
    mutex_hold hold(dns_mutex, "resolve_cname_chain", __LINE__);
    std::set<str> seen{current};
    bool moved = false;
    for (int step = 0; step < max_alias_steps; step++) {
        auto it = cache.find(dns_cache_key(dns_type_cname, current));
        if (it == cache.end()) break;
        str next = it->second.value.word(0, space);
        if (next.empty() || next == current) break;
        moved = true;
        current = next;
        if (!seen.insert(next).second) break;  // a loop: end on a name of it
    }
    return moved ? current : name;
}

// ---- requests -----------------------------------------------------------------

void dns_resolver::request_for_packet(const str& name, int type, int packet) { request_dns(name, type, true, packet); }

void dns_resolver::request_for_semaphore(const str& name, int type, int semaphore_id) {
    request_dns(name, type, false, semaphore_id);
}

int dns_resolver::new_query_id() {
    for (int i = 0; i < 64; i++) {
        int id = 1 + static_cast<int>(random_below(65535));
        if (!pending_requests.count(id)) return id;
    }
    int start = 1 + static_cast<int>(random_below(65535));
    for (int i = 0; i < 65535; i++) {
        int id = 1 + (start - 1 + i) % 65535;
        if (!pending_requests.count(id)) return id;
    }
    return 0;
}

void dns_resolver::send_to(dns_pending_request& request, const str& server) {
    if (server.length() != 4 && server.length() != 16) return;
    if (net_hooks.dns_send) net_hooks.dns_send(server, request.query);
    request.asked.insert(server);
}

void dns_resolver::request_dns(const str& name, int type, bool packet_waiter, int waiter) {
    str normalized = name.empty() ? str() : normalize_name(name, get_default_domain());
    if (normalized.empty()) {
        dns_log(6, str("DNS: Cannot resolve empty DNS address"));
        return;
    }
    str key = dns_cache_key(type, normalized);
    mutex_hold hold(dns_mutex, "request_dns", __LINE__);
    auto known = pending_keys.find(key);
    if (known != pending_keys.end()) {
        dns_pending_request& request = pending_requests[known->second];
        (packet_waiter ? request.packets : request.semaphores).push_back(waiter);
        dns_log(8, str_format("DNS: we have already a request pending for this address %s", &key));
        return;
    }
    int id = new_query_id();
    if (id == 0) {
        dns_log(2, str_format("DNS: No query id left for %s", &key));
        return;
    }
    dns_pending_request& request = pending_requests[id];
    request.id = id;
    request.name = normalized;
    request.type = type;
    request.query = build_dns_query(normalized, id, type);
    (packet_waiter ? request.packets : request.semaphores).push_back(waiter);
    pending_keys[key] = id;
    if (request.query.empty()) {
        // A name or type that cannot be asked ends as a negative entry on
        // the timer thread, so its waiters are resumed where they expect it.
        dns_log(3, str_format("DNS: Cannot ask for %s", &key));
        arm(request.resend_timer, rtimestamp(), callback_argument(resend_request, uintptr_t(id)));
        return;
    }
    arm(request.resend_timer, rtimestamp::from_ms(resend_delay_ms[0]),
        callback_argument(resend_request, uintptr_t(id)));
    if (preferred_server.empty()) {
        std::list<str> servers = get_dns_servers();
        if (!servers.empty()) {
            preferred_server = servers.front();
            str text = ip_adr_to_text(preferred_server, false);
            dns_log(8, str_format("DNS: Use DNS server %s", &text));
        } else {
            dns_log(4, str("DNS: No server found"));
        }
    }
    if (!preferred_server.empty()) {
        send_to(request, preferred_server);
        str text = ip_adr_to_text(preferred_server, false);
        dns_log(8, str_format("DNS: Request %s from server %s", &normalized, &text));
    }
}

void dns_resolver::remove_semaphore(int semaphore_id) {
    if (semaphore_id == 0) return;
    mutex_hold hold(dns_mutex, "remove_semaphore", __LINE__);
    for (auto& entry : pending_requests) entry.second.semaphores.remove(semaphore_id);
}

void dns_resolver::resend_request(uintptr_t word) {
    int id = static_cast<int>(word);
    dns_resolver& self = dns_services;
    str name;
    int type = 0;
    {
        mutex_hold hold(dns_mutex, "resend_request", __LINE__);
        auto it = self.pending_requests.find(id);
        if (it == self.pending_requests.end()) {
            dns_log(0, str_format("DNS: Resending packet %d not found", id));
            return;
        }
        dns_pending_request& request = it->second;
        name = request.name;
        type = request.type;
        if (!request.query.empty()) {
            request.resends++;
            if (request.resends < tries) {
                if (request.resends == 1) self.server_list = get_dns_servers();
                for (const str& server : self.server_list) self.send_to(request, server);
                arm(request.resend_timer, rtimestamp::from_ms(resend_delay_ms[request.resends]),
                    callback_argument(resend_request, word));
                return;
            }
            dns_log(6, str_format("DNS: %d retry attempts failed for Id %d. Giving up...", tries, id));
        }
        // Nobody answered: the name counts as absent for a while, unless an
        // answer to another query brought it meanwhile.
        str known;
        if (!self.find_nolock(name, type, known, 0)) self.add_cache(name, str(), dns_min_ttl, type);
    }
    self.call_and_delete(id);
}

void dns_resolver::call_and_delete(int id) {
    std::list<int> semaphores, packets;
    {
        mutex_hold hold(dns_mutex, "call_and_delete", __LINE__);
        auto it = pending_requests.find(id);
        if (it == pending_requests.end()) return;
        dns_pending_request& request = it->second;
        semaphores = request.semaphores;
        packets = request.packets;
        str key = dns_cache_key(request.type, request.name);
        dns_log(9, str_format("DNS: erasing %s, id %d retry count %d,", &key, id, request.resends));
        pending_keys.erase(key);
        pending_requests.erase(it);
    }
    for (int s : semaphores) semaphore::signal_id(s);
    for (int p : packets) {
        srv_run_mutex.must_own("call_and_delete", __LINE__);
        if (net_hooks.route_pending_packet) net_hooks.route_pending_packet(p);
    }
}

// ---- the cache ----------------------------------------------------------------

void dns_resolver::add_cache(const str& name, const str& value, int ttl, int type) {
    if (ttl < dns_min_ttl) {
        dns_log(6, str_format("DNS: TTL %d is less that 60 sec, default it to 60", ttl));
        ttl = dns_min_ttl;
    }
    if (ttl > dns_max_ttl) ttl = dns_max_ttl;
    str key = dns_cache_key(type, name);
    bool created;
    {
        mutex_hold hold(dns_mutex, "add_cache", __LINE__);
        auto [it, inserted] = cache.try_emplace(key);
        created = inserted;
        it->second.value = value;
        arm(it->second.expiry, rtimestamp::from_seconds(ttl), callback_argument(unregister_entry, key));
    }
    if (created && log_enabled(log_sip, level_trace))
        log_add_message(log_sip, level_trace, str_format("DNS: Add %s %s (ttl=%d)", &key, &value, ttl), str());
}

void dns_resolver::unregister_entry(const str& key) {
    bool removed;
    {
        mutex_hold hold(dns_mutex, "unregister_entry", __LINE__);
        removed = dns_services.cache.erase(key) > 0;
    }
    if (removed) dns_log(8, str_format("DNS: %s expired", &key));
}

void dns_resolver::reset() {
    mutex_hold hold(dns_mutex, "reset", __LINE__);
    pending_requests.clear();
    pending_keys.clear();
    cache.clear();
    preferred_server.clear();
    server_list.clear();
}

// ---- answers --------------------------------------------------------------------

void dns_resolver::receive_dns_answer(const str& datagram, const ip_port& sender) {
    int id = dns_packet_id(datagram);
    bool answered = false;
    {
        mutex_hold hold(dns_mutex, "receive_dns_answer", __LINE__);
        auto it = pending_requests.find(id);
        if (it == pending_requests.end()) {
            dns_log(8, str_format("DNS: No request pending for Id %d", id));
            return;
        }
        str from = unmap_ipv4(sender.address);
        if (sender.port != dns_server_port || !it->second.asked.count(from)) {
            str text = sender.to_text();
            dns_log(4, str_format("DNS: Ignoring answer for Id %d from %s, which was not asked", id, &text));
            return;
        }
        answered = process_answer(datagram, id);
        if (answered && std::find(server_list.begin(), server_list.end(), from) != server_list.end())
            preferred_server = from;
    }
    if (answered) call_and_delete(id);
}

bool dns_resolver::process_answer(const str& message, int id) {
    dns_reply reply;
    if (!parse_dns_reply(message, reply)) {
        dns_log(4, str_format("DNS: Ignoring malformed answer for Id %d", id));
        return false;
    }
    mutex_hold hold(dns_mutex, "process_answer", __LINE__);
    auto it = pending_requests.find(id);
    if (it == pending_requests.end() || reply.id != id) return false;
    const str name = it->second.name;
    const int type = it->second.type;
    if (reply.question != name || reply.question_code != dns_type_code(type)) {
        dns_log(4, str_format("DNS: Ignoring answer for Id %d, which does not match its question", id));
        return false;
    }
    str known;
    if (reply.truncated) {
        // Without a second try over TCP the full record set is out of reach.
        dns_log(3, str_format("DNS: Truncated answer for %s, nothing cached", &name));
        if (!find_nolock(name, type, known, 0)) add_cache(name, str(), dns_min_ttl, type);
        return true;
    }

    bool answered = false;
    if (reply.rcode == 0) {
        // The question's alias chain: only records owned by its names answer it.
        std::vector<str> chain{name};
        std::vector<const dns_record*> links;
        for (int step = 0; step < max_alias_steps; step++) {
            const dns_record* link = nullptr;
            for (const dns_record& r : reply.answers)
                if (r.record_class == 1 && r.type_code == 5 && r.owner == chain.back()) {
                    link = &r;
                    break;
                }
            if (!link) break;
            if (link->text.empty()) break;  // an alias to the root is no alias
            if (!is_usable_dns_target(link->text)) {
                dns_log(1, str_format("DNS: Received an invalid address %h", &link->text));
                break;
            }
            if (std::find(chain.begin(), chain.end(), link->text) != chain.end()) break;
            chain.push_back(link->text);
            links.push_back(link);
        }
        auto in_chain = [&](const str& owner) { return std::find(chain.begin(), chain.end(), owner) != chain.end(); };
        for (const dns_record* link : links) add_cache(link->owner, link->text, link->ttl, dns_type_cname);
        answered = !links.empty();

        std::vector<std::pair<str, str>> sets;  // owner -> SRV or NAPTR lines
        std::vector<int> set_ttls;
        auto append_line = [&](const str& owner, const str& line, int ttl) {
            for (size_t i = 0; i < sets.size(); i++)
                if (sets[i].first == owner) {
                    sets[i].second += line;
                    take_minimum(set_ttls[i], ttl);
                    return;
                }
            sets.emplace_back(owner, line);
            set_ttls.push_back(ttl);
        };
        int wanted = dns_type_code(type);
        for (const dns_record& r : reply.answers) {
            if (r.record_class != 1) continue;
            if (r.type_code == 5) {
                if (std::find(links.begin(), links.end(), &r) == links.end() && !in_chain(r.owner)) {
                    str t = dns_record_type_text(dns_type_cname);
                    dns_log(8, str_format("DNS: Ignoring %s record of %s outside the question", &t, &r.owner));
                }
                continue;
            }
            int record_type = dns_type_of_code(r.type_code);
            if (record_type < 0) continue;
            if (r.type_code != wanted || (!in_chain(r.owner) && r.type_code != 33)) {
                str t = dns_record_type_text(record_type);
                dns_log(8, str_format("DNS: Ignoring %s record of %s outside the question", &t, &r.owner));
                continue;
            }
            if (r.type_code == 1 || r.type_code == 28) {
                add_cache(r.owner, r.text, r.ttl, type);
                answered = true;
            } else if (r.type_code == 33) {
                if (r.port == 0) {
                    dns_log(3, str_format("Received DNS SRV answer with port set to zero for domain %s", &r.owner));
                } else if (r.text.empty()) {
                    // A target of "." says the service is not offered there.
                } else if (!is_usable_dns_target(r.text) || !in_chain(r.owner)) {
                    dns_log(1, str_format("DNS: Received an invalid address %h", &r.text));
                } else {
                    append_line(r.owner, str_format("%d %d %s %d\r\n", r.priority, r.weight, &r.text, r.port), r.ttl);
                }
            } else if (r.type_code == 35) {
                bool usable = is_usable_dns_target(r.flags) && is_usable_dns_target(r.services) &&
                              is_usable_dns_target(r.regexp) && is_usable_dns_target(r.replacement);
                if (!usable) {
                    dns_log(1, str_format("DNS: Received an invalid address %h", &r.regexp));
                    continue;
                }
                str flags = empty_as_dash(r.flags), services = empty_as_dash(r.services),
                    regexp = empty_as_dash(r.regexp);
                append_line(r.owner,
                            str_format("%d %d %s %s %s %s\r\n", r.priority, r.weight, &flags, &services, &regexp,
                                       &r.replacement),
                            r.ttl);
            }
        }
        for (size_t i = 0; i < sets.size(); i++) {
            add_cache(sets[i].first, sets[i].second, set_ttls[i], type);
            answered = true;
        }
    }
    if (!answered) {
        // The name's absence, kept as long as its zone says (RFC 2308: the
        // smaller of the SOA record's TTL and its MINIMUM); a failing or
        // refusing server only for the shortest time.
        int negative = dns_min_ttl;
        if (reply.rcode == 0 || reply.rcode == 3) {
            for (const dns_record& r : reply.authority)
                if (r.record_class == 1 && r.type_code == 6 && is_zone_of(r.owner, name))
                    negative = std::min(r.ttl, r.soa_minimum);
            negative = std::min(negative, dns_max_negative_ttl);
        }
        if (!find_nolock(name, type, known, 0)) add_cache(name, str(), negative, type);
    }
    return true;
}

void dns_answer(dns_resolver& resolver, const str& datagram, const ip_port& source) {
    resolver.receive_dns_answer(datagram, source);
}

int dns_cache_size() {
    mutex_hold hold(dns_mutex, "dns_cache_size", __LINE__);
    return static_cast<int>(dns_services.cache.size());
}

int dns_pending_requests_size() {
    mutex_hold hold(dns_mutex, "dns_pending_requests_size", __LINE__);
    return static_cast<int>(dns_services.pending_requests.size());
}
