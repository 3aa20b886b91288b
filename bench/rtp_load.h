// What the media benchmarks share: UDP sockets on loopback, the clocks, and
// the generator that paces G.711 streams at the call ports (50 packets a
// second each, spread over the 20 ms) and drains what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline int udp_socket(int port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    bind(s, (sockaddr*)&a, sizeof a);
    return s;
}

inline int local_port(int s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, (sockaddr*)&a, &n);
    return ntohs(a.sin_port);
}

inline int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

inline int64_t cpu_ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// streams[k] goes to target port k; what comes back is drained from the
// sinks.
struct generator {
    int sender = -1;
    std::vector<int> sinks;
    std::vector<int> targets;  // UDP port per stream
    std::vector<int> payload_types;
    uint64_t sent = 0, received = 0;
    // Each stream's samples: one byte repeated (0x55 unless told), so that
    // a mix of several streams differs from each of them.
    std::vector<unsigned char> fill;

    void drain() {
        char buffer[2048];
        for (int s : sinks)
            while (recv(s, buffer, sizeof buffer, 0) > 0) received++;
    }
    // Runs for ms milliseconds; counts only when counting.
    void run(int ms, bool counting) {
        int streams = (int)targets.size();
        std::vector<uint16_t> seq(streams, 100);
        unsigned char packet[172];
        int64_t start = now_ns();
        uint64_t sent_before = sent, received_before = received;
        for (int slot = 0; slot < ms; slot++) {
            for (int k = slot % 20; k < streams; k += 20) {
                uint16_t s = seq[k]++;
                uint32_t ts = (uint32_t)s * 160, ssrc = 0x1000 + (uint32_t)k;
                std::memset(packet + 12, k < (int)fill.size() ? fill[k] : 0x55, 160);
                packet[0] = 0x80;
                packet[1] = (unsigned char)payload_types[k];
                packet[2] = (unsigned char)(s >> 8);
                packet[3] = (unsigned char)s;
                for (int b = 0; b < 4; b++) {
                    packet[4 + b] = (unsigned char)(ts >> (24 - 8 * b));
                    packet[8 + b] = (unsigned char)(ssrc >> (24 - 8 * b));
                }
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons((uint16_t)targets[k]);
                if (sendto(sender, packet, sizeof packet, 0, (sockaddr*)&a, sizeof a) > 0) sent++;
            }
            drain();
            int64_t due = start + (int64_t)(slot + 1) * 1000000;
            int64_t wait = due - now_ns();
            if (wait > 0) {
                timespec t{0, (long)wait};
                nanosleep(&t, nullptr);
            }
        }
        drain();
        if (!counting) {
            sent = sent_before;
            received = received_before;
        }
    }
};
