// Services on top of the resolver: the blocking look-up of the e-mail and web
// client threads, the cache listing of the status pages, and the reading of
// the DNS client sockets for programs without the SIP thread. The blocking
// look-up holds no lock while it waits, and never waits longer than its limit.
#include <thread>

#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "net/net_hooks.h"
#include "net/poll_set.h"

int gethostbyname_limit_ms = 25000;

namespace {

constexpr int max_passes = 120;

// A query for the A record started while the AAAA passes run.
struct early_request {
    str name;
    semaphore signal;
    bool armed = false;
};

int ms_until(const rtimestamp& deadline) {
    int64_t left = (deadline - rtimestamp::current()) / 1000000;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Follows aliases and waits for answers until the entry of the name's last
// alias is cached. False (and an empty value) when the deadline came first.
bool resolve_passes(const str& name, int type, const rtimestamp& deadline, str& value, early_request* early) {
    for (int pass = 0; pass < max_passes; pass++) {
        str target = dns_services.resolve_cname_chain(name);
        if (dns_services.cache_lookup(target, type, value)) return true;
        int left = ms_until(deadline);
        if (left <= 0) break;
        semaphore own;
        semaphore* waiting = &own;
        if (early && early->armed && early->name == target) {
            waiting = &early->signal;
            early->armed = false;
        } else {
            dns_services.request_for_semaphore(target, type, own.get_id());
        }
        if (waiting->wait(left) != 2) {
            dns_services.remove_semaphore(waiting->id);
            break;
        }
    }
    value.clear();
    return false;
}

}  // namespace

str gethostbyname(const str& name) {
    ctrl_run_mutex.must_not_own("gethostbyname", __LINE__);
    srv_run_mutex.must_not_own("gethostbyname", __LINE__);
    if (name.empty()) return str();
    if (!is_dns_name(name)) return name;
    rtimestamp deadline = rtimestamp::current();
    deadline += rtimestamp::from_ms(gethostbyname_limit_ms);

    // With both versions in use the A query runs beside the AAAA passes, so
    // a server that never answers AAAA costs one give-up, not two.
    early_request early;
    if (system_ipv6 && system_ipv4) {
        str target = dns_services.resolve_cname_chain(name);
        str value;
        if (!dns_services.cache_lookup(target, dns_type_a, value)) {
            early.name = target;
            early.armed = true;
            dns_services.request_for_semaphore(target, dns_type_a, early.signal.get_id());
        }
    }
    str result;
    if (system_ipv6 && resolve_passes(name, dns_type_aaaa, deadline, result, nullptr) && !result.empty()) {
        // found
    } else if (system_ipv4) {
        resolve_passes(name, dns_type_a, deadline, result, &early);
    } else {
        result.clear();
    }
    if (early.armed) dns_services.remove_semaphore(early.signal.id);
    return result;
}

str dns_cache_table(const dns_cache_texts& texts) {
    str out("<tr><td><table class=\"cText\">");
    out += str_format("<tr class=\"header5Text\"><td>%m</td><td>%m</td><td>%m</td><td>%m</td></tr>", &texts.type,
                      &texts.domain, &texts.address, &texts.duration);
    rtimestamp now = net_hooks.dns_clock();
    mutex_hold hold(dns_mutex, "dns_cache_table", __LINE__);
    for (auto& entry : dns_services.cache) {
        const str& key = entry.first;
        int space = key.find(" ");
        str type = space < 0 ? key : key.left(space);
        str domain = space < 0 ? str() : key.substr(space + 1);
        out += str_format("<tr><td class=\"cText\">%m</td><td>%m</td><td>%m</td><td>%d</td></tr>", &type, &domain,
                          &entry.second.value, entry.second.expiry.seconds_left(now));
    }
    out += str_format("<tr class=\"cFootText\"><td colspan=\"3\">%m</td><td>%d</td></tr>", &texts.count,
                      static_cast<int>(dns_services.cache.size()));
    out += "</table></td></tr>";
    return out;
}

int dns_pump_sockets(int wait_ms) {
    poll_set set;
    set.add_read(dns_port4.get_socket());
    set.add_read(dns_port6.get_socket());
    if (set.size() == 0) {
        if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return 0;
    }
    if (set.wait(wait_ms) <= 0) return 0;
    int handled = 0;
    for (udp* socket : {&dns_port4, &dns_port6}) {
        if (!set.readable(socket->get_socket())) continue;
        str datagram;
        ip_port source;
        socket->receive(datagram, source);
        if (datagram.empty()) continue;
        mutex_hold hold(srv_run_mutex, "dns_pump_sockets", __LINE__);
        dns_answer(dns_services, datagram, source);
        handled++;
    }
    return handled;
}
