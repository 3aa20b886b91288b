// The explicit routing list, the own-address cache and the routing-table
// probe. mutex_ip guards the state; the probe runs without it, so a slow
// socket call never holds up another thread's look-up.
#include "net/ip_routing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "core/constant_strings.h"
#include "settings/settings_registry.h"

mutex mutex_ip;
std::list<explicit_routing> explicit_routing_list;
std::map<str, str> ip_adr_cache;

namespace {

str routing_text;  // guarded by mutex_ip
std::atomic<int> probe_count{0};

void build_routing_list(const str& setting) {
    explicit_routing_list.clear();
    routing_text = setting;
    static const str space(" ");
    for (int i = 0;; i++) {
        str word = setting.word(i, space);
        if (word.empty()) break;
        str network = parse_ip_adr(word.field(0, '/'));
        str mask = parse_ip_adr(word.field(1, '/'));
        str address = parse_ip_adr(word.field(2, '/'));
        if (address == c_0_0_0_0 || address == c_0000000000000000) continue;
        explicit_routing_list.push_back(explicit_routing{network & mask, mask, address});
    }
}

// The first entry covering the destination; caller holds mutex_ip.
const explicit_routing* match_routing(const str& destination) {
    for (const explicit_routing& e : explicit_routing_list)
        if (e.network.length() == destination.length() && (destination & e.mask) == e.network) return &e;
    return nullptr;
}

// The local address the host's routing table picks toward the destination.
str probe_local_address(const str& destination) {
    probe_count++;
    ip_port target(destination, 5060);
    bool v6 = destination.length() == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return str();
    sockaddr_storage local;
    socklen_t local_length = sizeof local;
    int r;
    if (v6) {
        sockaddr_in6 sa = target.to_sockaddr_in6();
        r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa = target.to_sockaddr_in();
        r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (r == 0) r = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length);
    close(fd);
    if (r != 0) return str();
    return sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&local), local_length).address;
}

}  // namespace

void update_ip_routing_list(const str& setting) {
    mutex_hold hold(mutex_ip, "update_ip_routing_list", __LINE__);
    build_routing_list(setting);
}

void load_ip_routing_list() { build_routing_list(ctrl_read_registry(setting::ip_routing_list)); }

str ip_routing_list_text() {
    mutex_hold hold(mutex_ip, "ip_routing_list_text", __LINE__);
    return routing_text;
}

str get_ip_adr(const str& destination) {
    {
        mutex_hold hold(mutex_ip, "get_ip_adr", __LINE__);
        auto it = ip_adr_cache.find(destination);
        if (it != ip_adr_cache.end()) return it->second;
        if (const explicit_routing* e = match_routing(destination)) {
            if (!e->address.empty()) ip_adr_cache[destination] = e->address;
            return e->address;
        }
    }
    str result = probe_local_address(destination);
    if (!result.empty()) {
        mutex_hold hold(mutex_ip, "get_ip_adr", __LINE__);
        ip_adr_cache[destination] = result;
    }
    return result;
}

str get_ip_adr(const ip_port& destination) { return get_ip_adr(destination.address); }

str get_ip_replacement(const str& destination, const str& default_address) {
    if (destination.empty() || destination == c_0_0_0_0 || destination == c_0000000000000000) return default_address;
    mutex_hold hold(mutex_ip, "get_ip_replacement", __LINE__);
    auto it = ip_adr_cache.find(destination);
    if (it != ip_adr_cache.end()) return it->second;
    if (const explicit_routing* e = match_routing(destination)) {
        if (!e->address.empty()) ip_adr_cache[destination] = e->address;
        return e->address;
    }
    return default_address;
}

void reset_ip_adr_cache() {
    mutex_hold hold(mutex_ip, "reset_ip_adr_cache", __LINE__);
    ip_adr_cache.clear();
}

int ip_adr_cache_size() { return static_cast<int>(ip_adr_cache.size()); }

int ip_adr_probe_count() { return probe_count.load(); }
