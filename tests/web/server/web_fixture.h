// Shared by the web server core tests: the database fixture (a fresh root,
// ctrl_run_mutex held, settings at their defaults) with a connection record
// over one end of a socket pair, whose other end the tests read.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/tcp.h"
#include "tests/db/db_fixture.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace web_test {

using namespace db_test;

inline str address_bytes(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[] = {a, b, c, d};
    return str(bytes, 4);
}

// Everything the socket has to read now, without waiting.
inline std::string read_available(int socket) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

class web_fixture : public root_fixture {
protected:
    int peer = -1;
    std::unique_ptr<http_connection> connection;

    void SetUp() override {
        root_fixture::SetUp();
        sessions.clear();
        connection = open_connection(address_bytes(10, 0, 0, 5));
    }
    void TearDown() override {
        connection.reset();
        if (peer >= 0) ::close(peer);
        sessions.clear();
        root_fixture::TearDown();
    }

    // A record whose peer has the address; the test's end becomes peer.
    std::unique_ptr<http_connection> open_connection(const str& address) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        if (peer >= 0) ::close(peer);
        peer = fds[1];
        return std::make_unique<http_connection>(tcp_connection::adopt(fds[0], ip_port(address, 40000)));
    }

    // Everything sent so far, without waiting.
    std::string received() { return read_available(peer); }
};

// The head of an answer (up to and including the empty line) and its body.
inline std::string head_of(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? answer : answer.substr(0, end + 4);
}
inline std::string body_of(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}
inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace web_test
