// A free port for the unit tests that open the server's listening sockets:
// those bind a port on both IP versions, and a port free for IPv4 may be
// held by another program's IPv6-only socket (the integration tests' peers
// run beside the unit tests).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace free_ports_detail {

// Whether `port` (0: any) binds for `kind` on `family`'s wildcard address;
// the port bound goes to `bound`. A family this host lacks binds anything.
inline bool binds(int family, int kind, int port, int& bound) {
    int fd = socket(family, kind | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        bound = port;
        return family == AF_INET6;
    }
    sockaddr_storage ss{};
    socklen_t n;
    if (family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        n = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        n = sizeof *a;
    }
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), n) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n) == 0;
    if (ok)
        bound = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    close(fd);
    return ok;
}

}  // namespace free_ports_detail

// A port that was free a moment ago for TCP and UDP on both IP versions.
inline int free_loopback_port() {
    using free_ports_detail::binds;
    for (int attempt = 0; attempt < 50; attempt++) {
        int port = 0, same = 0;
        if (!binds(AF_INET, SOCK_STREAM, 0, port)) continue;
        if (binds(AF_INET, SOCK_DGRAM, port, same) && binds(AF_INET6, SOCK_STREAM, port, same) &&
            binds(AF_INET6, SOCK_DGRAM, port, same))
            return port;
    }
    return 0;
}
