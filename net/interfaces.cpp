// Interface discovery and queries through the host's interface requests and
// the files under /proc/net. Only init_ip and get_mac_info take mutex_ip;
// the queries by name hold no lock while they call the kernel.
#include "net/interfaces.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/dns_servers.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"

bool system_ipv4 = false;
bool system_ipv6 = false;
std::set<str> interface_macs;

bool fd_in_range(int fd) { return fd >= 0; }

namespace {

// A zeroed interface request naming the interface; false when the name does
// not fit.
bool make_request(ifreq& request, const str& name) {
    std::memset(&request, 0, sizeof request);
    if (name.empty() || name.length() >= static_cast<int>(IFNAMSIZ)) return false;
    std::memcpy(request.ifr_name, name.data(), static_cast<size_t>(name.length()));
    return true;
}

}  // namespace

bool is_usable_mac(const str& mac) {
    int a = mac.at(0), b = mac.at(1), c = mac.at(2);
    if (a == 0x00 && b == 0x00 && c == 0x00) return false;
    if (a == 0x00 && b == 0x1a && c == 0x1b) return false;
    if (a == 0x00 && b == 0x2a && c == 0x2b) return false;
    return true;
}

void add_interface_mac(const str& mac) {
    if (mac.length() != 6) return;
    bool zero = true;
    for (int i = 0; i < 6; i++)
        if (mac.at(i) != 0) zero = false;
    if (zero || !is_usable_mac(mac)) return;
    interface_macs.insert(mac);
}

std::list<str> interface_names_from_dev(const str& text) {
    std::list<str> names;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line();
        if (line.field(1, ':').empty()) continue;
        int colon = line.find(":");
        str name = (colon < 0 ? line : line.left(colon)).trim(str::lws);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

void init_ip() {
    mutex_hold hold(mutex_ip, "init_ip", __LINE__);
    interface_macs.clear();
    load_ip_routing_list();
    for (const str& name : interface_names_from_dev(load_file(str("/proc/net/dev"), 1))) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (log_enabled(log_general, level_error))
                log_add_message(log_general, level_error, str_format("Unable to open device %s:", &name), str());
            continue;
        }
        ifreq request;
        if (make_request(request, name) && ioctl(fd, SIOCGIFHWADDR, &request) == 0)
            add_interface_mac(str(request.ifr_hwaddr.sa_data, 6));
        close(fd);
    }
    // The name servers and the search domain. When the host names no server
    // the list stays empty: the link-local multicast resolvers answer on
    // another port and from their own unicast addresses, so asking them
    // like a DNS server would only give answers the resolver must refuse.
    update_resolv_conf();
    if (dns_server_list.empty() && log_enabled(log_general, level_warning))
        log_add_message(log_general, level_warning, str_format("No DNS server found in %s", &resolv_conf_path), str());
}

str get_mac_info() {
    mutex_hold hold(mutex_ip, "get_mac_info", __LINE__);
    str out;
    for (const str& mac : interface_macs) {
        if (!out.empty()) out.append_char(' ');
        out += bytes_to_hex(mac, true);
    }
    return out;
}

str mac_from_arp_text(const str& arp_text, const str& address) {
    str wanted = ip_adr_to_text(address, false);
    str rest = arp_text;
    while (!rest.empty()) {
        str line = rest.cut_line();
        if (line.field(0, ' ') != wanted) continue;
        str hw = line.field(3, ' ');
        if (hw.length() != 17) continue;
        str out;
        for (int i = 0; i < 6; i++) out += hw.substr(3 * i, 2);
        return out.to_upper();
    }
    return str();
}

str get_mac_from_arp(const str& address) {
    if (address.length() != 4) return str();
    return mac_from_arp_text(load_file(str("/proc/net/arp"), 1), address);
}

int interface_index(const str& name) {
    ifreq request;
    if (!make_request(request, name)) return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int index = ioctl(fd, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
    close(fd);
    return index;
}

str own_ipv4_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return str();
    str found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        found = str(&a->sin_addr, 4);
    }
    freeifaddrs(list);
    return found;
}

str interface_ipv4_address(const str& name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (log_enabled(log_general, level_notice))
            log_add_message(
                log_general, level_notice,
                str_format("Warning: socket() returned %d while trying to get IP address for interface %s", fd, &name),
                str());
        return str();
    }
    ifreq request;
    int r = -1;
    if (make_request(request, name)) r = ioctl(fd, SIOCGIFADDR, &request);
    close(fd);
    if (r != 0 || request.ifr_addr.sa_family != AF_INET) {
        if (log_enabled(log_general, level_notice))
            log_add_message(
                log_general, level_notice,
                str_format("Warning: ioctl() returned %d while trying to get IP address for interface %s", r, &name),
                str());
        return str();
    }
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    return ip_adr_to_text(str(&a->sin_addr, 4), false);
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
