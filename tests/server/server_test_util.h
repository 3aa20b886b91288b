// Helpers shared by the server process's unit tests: str and std::string
// conversions, a log capture that starts each test with logging up and an
// empty entry list, and free loopback ports.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "tests/log_capture.h"

// A port of 127.0.0.1 that was free for TCP and UDP a moment ago.
inline int free_loopback_port() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t n = sizeof a;
        bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &n);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        bool udp_free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(u);
        close(t);
        if (udp_free) return ntohs(a.sin_port);
    }
    return 0;
}
