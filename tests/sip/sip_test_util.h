// Helpers of the SIP tests: str as std::string for readable assertions, the
// raw message fixtures of tests/sip/fixtures, and reading what a peer socket
// got.
#pragma once

#include <poll.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"
#include "tests/test_text.h"

#ifndef SIP_FIXTURE_DIR
#define SIP_FIXTURE_DIR "tests/sip/fixtures"
#endif

inline std::string load_fixture_text(const std::string& name) {
    std::ifstream in(std::string(SIP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline str load_fixture(const std::string& name) { return T(load_fixture_text(name)); }

// The datagram that reached the socket within the wait; empty when none did.
inline std::string udp_receive(udp& socket, int wait_ms) {
    pollfd p{socket.get_socket(), POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return std::string();
    str data;
    ip_port from;
    socket.receive(data, from);
    return S(data);
}

// The value of the message text's first header line of that name; empty
// when it has none.
inline std::string header_of(const std::string& text, const std::string& name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}
