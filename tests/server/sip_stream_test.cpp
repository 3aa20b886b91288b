// Tests of the SIP stream framing over a socket pair (what the peer gets
// back is the observable: keep-alive answers, pongs, STUN answers, tunnel
// frames), the idle rules of a connection with a given clock, outgoing TCP
// and TLS connections opened by send_packet towards a loopback listener, and
// accepted ones at the thread maximum.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/ip_port.h"
#include "net/text_framing.h"
#include "server/sip_connection_threads.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_receive.h"
#include "sip/sip_routing.h"
#include "sip/sip_send.h"
#include "sip/sip_stream.h"
#include "sip/sip_transaction.h"
#include "sip/sip_tunnel.h"
#include "sip/stun_message.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

namespace {

const str local = parse_ip_adr(str("127.0.0.1"));

std::string ping_request(const std::string& id, const std::string& body = "") {
    return "PING sip:pbx@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + id +
           "\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>\r\nCall-ID: " + id + "\r\nCSeq: 1 PING\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string stun_request(const std::string& id16) { return std::string("\x00\x01\x00\x00", 4) + id16; }

std::string tunnel_frame(const std::string& payload, int transport) {
    return S(tunnel_packet_write(ip_port(parse_ip_adr(str("10.0.0.9")), 5062), T(payload), transport));
}

std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string call_id_of(const std::string& text) {
    size_t at = text.find("Call-ID: ");
    if (at == std::string::npos) return "?";
    size_t end = text.find("\r\n", at);
    return text.substr(at + 9, end - at - 9);
}

// What the peer got, as words: "pong", "200 <Call-ID>" for a SIP answer,
// "tunnel 200 <Call-ID>" for an answer inside a tunnel frame, "stun" for a
// Binding Response, "junk" for anything else (and the rest is not read).
std::vector<std::string> transcript(const std::string& out) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < out.size()) {
        std::string rest = out.substr(at);
        if (rest.rfind("\r\n", 0) == 0) {
            words.push_back("pong");
            at += 2;
        } else if (rest.rfind("TUNN", 0) == 0 && rest.size() >= 8) {
            uint32_t total = tunnel_packet_length(T(rest));
            tunnel_packet frame = tunnel_packet_read(T(rest.substr(0, total)));
            std::string text = S(frame.payload);
            words.push_back("tunnel " + text.substr(8, 3) + " " + call_id_of(text));
            at += total;
        } else if (rest.size() >= 20 && rest[0] == 1 && rest[1] == 1) {
            words.push_back("stun");
            at += 20 + read_be16(T(rest), 2);
        } else if (rest.rfind("SIP/2.0 ", 0) == 0) {
            std::string message = S(cut_stream_message(T(rest), true));
            if (message.empty()) break;
            words.push_back(message.substr(8, 3) + " " + call_id_of(message));
            at += message.size();
        } else {
            words.push_back("junk");
            break;
        }
    }
    return words;
}

// One connection of the table whose socket is one end of a socket pair;
// the test reads what the system writes on the other end.
class SipStream : public testing::Test {
protected:
    str key{"127.0.0.1:5070"};
    int peer_fd = -1;

    void SetUp() override {
        srv_run_mutex.lock("SipStream", __LINE__);
        assign_setting_defaults();
        set_all_log_levels(9);
        log_up = true;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_fd = fds[1];
        tcp_connection handle;
        handle.record = new tcp_connection_record;
        handle.record->reference_count = 1;
        handle.record->socket = fds[0];
        handle.record->remote = ip_port(local, 5070);
        sip_connection& c = sip_connections.try_emplace(key, handle, 1).first->second;
        c.conn_key = key;
        set_tunnel_peers(str("127.0.0.1"));
    }
    void TearDown() override {
        sip_connections.clear();
        set_tunnel_peers(str());
        if (peer_fd >= 0) close(peer_fd);
        log_up = false;
        srv_run_mutex.unlock("SipStream", __LINE__);
    }
    sip_connection& connection() { return sip_connections.find(key)->second; }
    bool feed(const std::string& bytes) { return sip_stream_receive(connection(), T(bytes)); }
    // Everything the peer can read now (the system writes without waiting).
    std::string peer_reads() {
        std::string out;
        for (;;) {
            pollfd p{peer_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) return out;
            char buffer[65536];
            ssize_t n = read(peer_fd, buffer, sizeof buffer);
            if (n <= 0) return out;
            out.append(buffer, static_cast<size_t>(n));
        }
    }
};

bool logged(const std::string& message) {
    for (const std::string& m : log_capture::messages())
        if (m == message) return true;
    return false;
}

struct framing_step {
    std::string bytes;
    std::vector<std::string> answers;  // what the peer gets after this read
    bool open = true;                  // the framing keeps the connection
};

struct framing_case {
    const char* name;
    std::vector<framing_step> steps;
    std::string left = "";  // bytes still in the buffer at the end
    const char* tunnel_peers = "127.0.0.1";
};

}  // namespace

TEST_F(SipStream, FramingTable) {
    const std::string a = ping_request("a"), b = ping_request("b");
    const std::string stun = stun_request("0123456789abcdef");
    const std::string body = ping_request("body", "hello");
    const framing_case cases[] = {
        {"one whole message", {{a, {"200 a"}}}},
        {"a message split over three reads", {{a.substr(0, 9), {}}, {a.substr(9, 40), {}}, {a.substr(49), {"200 a"}}}},
        {"two messages in one read, in order", {{a + b, {"200 a", "200 b"}}}},
        {"the second of two messages completes later", {{a + b.substr(0, 30), {"200 a"}}, {b.substr(30), {"200 b"}}}},
        {"a body shorter than its Content-Length waits",
         {{body.substr(0, body.size() - 2), {}}, {body.substr(body.size() - 2), {"200 body"}}}},
        {"a CR LF CR LF ping gets one CR LF", {{"\r\n\r\n", {"pong"}}}},
        {"a ping split between reads", {{"\r\n", {}}, {"\r\n", {"pong"}}}},
        {"two pings, two pongs", {{"\r\n\r\n\r\n\r\n", {"pong", "pong"}}}},
        {"a lone CR LF is not answered", {{"\r\n", {}}, {" ", {}}}},
        {"a ping in front of a message", {{"\r\n\r\n" + a, {"pong", "200 a"}}}},
        {"whitespace between two messages", {{a + "\r\n \r\n" + b, {"200 a", "200 b"}}}},
        {"a STUN Binding Request is answered", {{stun, {"stun"}}}},
        {"a short STUN header waits", {{stun.substr(0, 10), {}}, {stun.substr(10), {"stun"}}}},
        {"STUN and a message in one read", {{stun + a, {"stun", "200 a"}}}},
        {"a STUN type other than a request is dropped",
         {{std::string("\x01\x01\x00\x00", 4) + "0123456789abcdef" + a, {"200 a"}}}},
        {"a tunnel frame from an allowed peer", {{tunnel_frame(a, 1), {"tunnel 200 a"}}}},
        {"a tunnel frame over two reads",
         {{tunnel_frame(a, 2).substr(0, 30), {}}, {tunnel_frame(a, 2).substr(30), {"tunnel 200 a"}}}},
        {"a tunnel frame and plain text in one read", {{tunnel_frame(a, 1) + b, {"tunnel 200 a", "200 b"}}}},
        {"a tunnel frame of an unknown transport is dropped", {{tunnel_frame(a, 5) + b, {"200 b"}}}},
        {"a tunnel frame from a peer that may not tunnel", {{tunnel_frame(a, 1), {}, false}}, "", ""},
        {"a tunnel frame from a peer outside the list", {{tunnel_frame(a, 1), {}, false}}, "", "10.0.0.0/8"},
        {"a tunnel length below its header", {{"TUNN" + be32(4) + "xxxx", {}, false}}},
        {"a tunnel length beyond the largest frame", {{"TUNN" + be32(0x7fffffff), {}, false}}},
        {"a Content-Length beyond the largest message",
         {{"MESSAGE sip:x@h SIP/2.0\r\nContent-Length: 70000\r\n\r\n", {}, false}}},
        {"a negative Content-Length", {{"MESSAGE sip:x@h SIP/2.0\r\nl: -1\r\n\r\n", {}, false}}},
        {"bytes that frame nothing stay", {{"\r\nGARBAGE without end", {}}}, "GARBAGE without end"},
    };
    for (const framing_case& c : cases) {
        SCOPED_TRACE(c.name);
        set_tunnel_peers(str(c.tunnel_peers));
        connection().receive_buffer.clear();
        connection().ping_progress = 0;
        for (const framing_step& step : c.steps) {
            EXPECT_EQ(feed(step.bytes), step.open);
            EXPECT_EQ(transcript(peer_reads()), step.answers);
            if (!step.open) break;
        }
        if (c.steps.back().open) {
            EXPECT_EQ(S(connection().receive_buffer), c.left);
        }
    }
}

TEST_F(SipStream, WhatRenewsTheActivityTime) {
    // Keep-alives hold only a connection that something rides on (or one
    // we opened); a SIP message fit to handle renews any connection, and
    // malformed text none, so a peer that never sends a usable message is
    // closed after the idle time whatever it sends.
    enum holder { nothing, registration, session, ours };
    const std::string keep_alives[] = {"\r\n", "\r\n\r\n", stun_request("0123456789abcdef")};
    const std::string messages[] = {ping_request("x"), tunnel_frame(ping_request("y"), 1)};
    const std::string unfit[] = {
        "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n",  // no Via, Call-ID, From, To
        "NONSENSE\r\n\r\n",
        "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n",  // a response of no transaction
        "GARBAGE",                                      // nothing cut off
    };
    for (holder h : {nothing, registration, session, ours}) {
        sip_connection& c = connection();
        c.registration_keys.clear();
        if (h == registration) c.registration_keys.push_back(str("reg-call-id"));
        c.carries_session = h == session;
        c.accepted = h == ours ? 0 : 1;
        EXPECT_EQ(sip_connection_kept_alive(c), h != nothing) << h;
        auto renews = [&](const std::string& unit) {
            connection().receive_buffer.clear();
            connection().last_activity.clear();
            feed(unit);
            peer_reads();
            return connection().last_activity.is_set();
        };
        for (const std::string& unit : keep_alives) EXPECT_EQ(renews(unit), h != nothing) << h << " " << unit;
        for (const std::string& unit : messages) EXPECT_TRUE(renews(unit)) << h << " " << unit;
        for (const std::string& unit : unfit) EXPECT_FALSE(renews(unit)) << h << " " << unit;
    }
}

TEST_F(SipStream, PingsAreAnsweredWhetherOrNotTheyRenew) {
    for (bool held : {false, true}) {
        connection().carries_session = held;
        feed("\r\n\r\n");
        EXPECT_EQ(transcript(peer_reads()), std::vector<std::string>{"pong"}) << held;
    }
}

TEST_F(SipStream, CallsSetUpOverTheConnectionLetKeepAlivesHoldIt) {
    sip_message invite(m_invite, name_addr(str("<sip:a@127.0.0.1>;tag=f1")), name_addr(str("<sip:b@127.0.0.1>")),
                       str("call-held"), m_invite);
    invite.request_uri.assign(str("sip:b@127.0.0.1:5070;transport=tcp"));
    invite.via.push_back(str("SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-held"));
    sip_message options = invite;
    options.method = m_options;
    options.cseq_method = m_options;
    const int call_idle = ctrl_read_registry(setting::max_call_duration).to_int() + 8;
    const struct {
        const char* name;
        sip_message message;
        bool held;
        int idle;
    } cases[] = {
        {"INVITE sent", invite, true, 8},
        {"OPTIONS sent", options, false, 8},
        {"180 to an INVITE", sip_message(180, str("Ringing"), invite), true, call_idle},
        {"200 to an INVITE", sip_message(200, str("OK"), invite), true, call_idle},
        {"100 to an INVITE", sip_message(100, str("Trying"), invite), false, 8},
        {"486 to an INVITE", sip_message(486, str("Busy Here"), invite), false, 8},
        {"200 to an OPTIONS", sip_message(200, str("OK"), options), false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool by_key : {true, false}) {
            connection().carries_session = false;
            connection().idle_timeout = 8;
            if (by_key) {
                // Over the connection the message came by.
                sip_message m = c.message;
                m.socket_key = key;
                send_packet(m);
            } else {
                // Routed to the peer's transport address.
                if (!c.message.is_request) continue;
                pending_packet entry;
                entry.packet = c.message;
                entry.transport = 2;
                entry.destination = ip_port(local, 5070);
                send_a_packet(entry, str("Tx"));
            }
            EXPECT_EQ(connection().carries_session, c.held) << by_key;
            EXPECT_EQ(sip_connection_kept_alive(connection()), c.held) << by_key;
            if (by_key) {
                EXPECT_EQ(connection().idle_timeout, c.idle);
            }
            peer_reads();
        }
    }
    transactions_clear();
}

TEST_F(SipStream, StunAnswerCarriesThePeersAddress) {
    feed(stun_request("0123456789abcdef"));
    std::string expected = std::string("\x01\x01\x00\x0c", 4) + "0123456789abcdef" +
                           std::string("\x00\x01\x00\x08\x00\x01\x13\xce\x7f\x00\x00\x01", 12);
    EXPECT_EQ(peer_reads(), expected);

    // An IPv6 peer gets family 2 and its 16 address bytes.
    str v6 = parse_ip_adr(str("2001:db8::7"));
    connection().connection.record->remote = ip_port(v6, 5080);
    feed(stun_request("fedcba9876543210"));
    std::string answer = peer_reads();
    ASSERT_EQ(answer.size(), 44u);
    EXPECT_EQ(answer.substr(0, 4), std::string("\x01\x01\x00\x18", 4));
    EXPECT_EQ(answer.substr(24, 4), std::string("\x00\x02\x13\xd8", 4));
    EXPECT_EQ(answer.substr(28), S(v6));

    feed(std::string("\x01\x11\x00\x00", 4) + "0123456789abcdef");
    EXPECT_EQ(peer_reads(), "");
    EXPECT_TRUE(logged("STUN: Type 273 not handled"));
}

TEST_F(SipStream, TunnelledMessagesComeFromTheFramesAddress) {
    uint64_t before = sip_receive;
    feed(tunnel_frame(ping_request("t1"), 3));
    EXPECT_EQ(sip_receive, before + 1);
    std::string out = peer_reads();
    ASSERT_GE(out.size(), 8u);
    tunnel_packet answer = tunnel_packet_read(T(out));
    // The answer goes back to the tunnelled address over the same transport.
    EXPECT_EQ(S(ip_adr_to_text(answer.address.address, false)), "10.0.0.9");
    EXPECT_EQ(answer.address.port, 5062);
    EXPECT_EQ(answer.transport, 3u);
    EXPECT_EQ(S(answer.payload).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);

    feed(tunnel_frame(ping_request("t2"), 9));
    EXPECT_TRUE(logged("Unhandled tunnel protocol"));
    EXPECT_EQ(sip_receive, before + 1);
}

TEST_F(SipStream, RefusedTunnelPeerIsLogged) {
    set_tunnel_peers(str());
    EXPECT_FALSE(feed(tunnel_frame(ping_request("t"), 1)));
    EXPECT_TRUE(logged("Tunnel frame from 127.0.0.1:5070 refused, closing connection"));
}

TEST_F(SipStream, FramingStopsWhenTheRecordIsGone) {
    // A record that is no longer in the table (another thread closed it):
    // the first message is handed on, then the framing stops and leaves the
    // rest alone instead of working on a record it cannot find again.
    tcp_connection handle;
    handle.record = new tcp_connection_record;
    handle.record->reference_count = 1;
    handle.record->remote = ip_port(local, 5999);
    sip_connection orphan(handle, 1);
    orphan.conn_key = str("127.0.0.1:5999");
    uint64_t before = sip_receive;
    std::string b = ping_request("b");
    EXPECT_TRUE(sip_stream_receive(orphan, T(ping_request("a") + b)));
    EXPECT_EQ(sip_receive, before + 1);
    EXPECT_EQ(S(orphan.receive_buffer), b);
}

TEST(SipConnectionIdle, WaitIsTheIdleTimeButAtLeastEightSeconds) {
    const struct {
        int idle;
        int wait;
    } cases[] = {{0, 8}, {8, 8}, {9, 9}, {60, 60}, {7208, 7208}, {-5, 8}, {INT_MAX, 2000000}};
    sip_connection c;
    for (const auto& k : cases) {
        c.idle_timeout = k.idle;
        EXPECT_EQ(sip_connection_wait_seconds(c), k.wait) << k.idle;
        EXPECT_LE(static_cast<int64_t>(sip_connection_wait_seconds(c)) * 1000, INT_MAX);
    }
}

TEST(SipConnectionIdle, StaleAfterMoreThanTheIdleTime) {
    sip_connection c;
    c.last_activity = rtimestamp::from_seconds(1000);
    const struct {
        int idle;
        int64_t after_ms;
        bool stale;
    } cases[] = {{8, 0, false},      {8, 8000, false},  {8, 8400, false},      {8, 9000, true},
                 {60, 59000, false}, {60, 61000, true}, {7208, 7200000, false}};
    for (const auto& k : cases) {
        c.idle_timeout = k.idle;
        rtimestamp now(c.last_activity.value + k.after_ms * 1000000);
        EXPECT_EQ(sip_connection_stale(c, now), k.stale) << k.idle << " " << k.after_ms;
    }
}

TEST(SipConnectionRecord, ConnectionsFromAnAddressCountTheAcceptedOnes) {
    srv_run_mutex.lock("ConnectionsFrom", __LINE__);
    const str a = parse_ip_adr(str("127.0.0.2")), b = parse_ip_adr(str("127.0.0.3"));
    const struct {
        const char* key;
        const str& address;
        int port;
        int accepted;
    } records[] = {{"127.0.0.2:5001", a, 5001, 1},
                   {"127.0.0.2:5002", a, 5002, 1},
                   {"127.0.0.2:5060", a, 5060, 0},  // one we opened to that address
                   {"127.0.0.3:5001", b, 5001, 1}};
    for (const auto& r : records) {
        tcp_connection handle;
        handle.record = new tcp_connection_record;
        handle.record->reference_count = 1;
        handle.record->remote = ip_port(r.address, r.port);
        sip_connections.try_emplace(str(r.key), handle, r.accepted);
    }
    EXPECT_EQ(sip_connections_from(a), 2);
    EXPECT_EQ(sip_connections_from(b), 1);
    EXPECT_EQ(sip_connections_from(local), 0);
    EXPECT_EQ(sip_connections_from(str()), 0);
    sip_connections.clear();
    srv_run_mutex.unlock("ConnectionsFrom", __LINE__);
}

TEST(SipConnectionRecord, NewRecordDefaultsAndObjectCount) {
    int before = sip_connection_objects();
    {
        sip_connection c;
        EXPECT_EQ(c.idle_timeout, 8);
        EXPECT_EQ(c.outbound, 0);
        EXPECT_FALSE(c.carries_session);
        EXPECT_FALSE(c.tls_on);
        EXPECT_FALSE(c.last_activity.is_set());
        EXPECT_EQ(sip_connection_objects(), before + 1);
        sip_connection copy = c;
        EXPECT_EQ(sip_connection_objects(), before + 2);
    }
    EXPECT_EQ(sip_connection_objects(), before);
    // Without connections there are no connection threads; the count takes
    // the lock itself.
    EXPECT_EQ(sip_thread_size(), 0);
}

namespace {

// A loopback TCP listener standing for a SIP peer that the system connects to.
class SipOutgoing : public testing::Test {
protected:
    int listener = -1;
    int port = 0;

    void SetUp() override {
        assign_setting_defaults();
        set_all_log_levels(9);
        log_up = true;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t size = sizeof sa;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &size);
        port = ntohs(sa.sin_port);
        srv_run_mutex.lock("SipOutgoing", __LINE__);
        // New stream connections get their threads as the start-up wires it.
        sip_hooks.start_connection = start_sip_connection;
        sip_routing_ipv4 = true;
        sip_routing_ipv6 = false;
        transactions_clear();
    }
    void TearDown() override {
        transactions_clear();
        srv_run_mutex.unlock("SipOutgoing", __LINE__);
        if (listener >= 0) close(listener);
        // Every connection thread ends once its peer is gone.
        wait_until([] { return sip_threads.empty() && sip_connections.empty(); });
    }
    // Waits (lock released) until the condition holds, at most 5 s.
    template <typename F>
    bool wait_until(F condition) {
        for (int i = 0; i < 500; i++) {
            srv_run_mutex.lock("SipOutgoing", __LINE__);
            bool done = condition();
            srv_run_mutex.unlock("SipOutgoing", __LINE__);
            if (done) return true;
            usleep(10000);
        }
        return false;
    }
    // Accepts the system's connection (2 s bound), lock released.
    int accept_peer() {
        srv_run_mutex.unlock("SipOutgoing", __LINE__);
        pollfd p{listener, POLLIN, 0};
        int fd = poll(&p, 1, 2000) > 0 ? accept(listener, nullptr, nullptr) : -1;
        srv_run_mutex.lock("SipOutgoing", __LINE__);
        return fd;
    }
    // Reads until the text holds the needle (if any) or has `bytes` bytes, 2 s bound.
    std::string read_peer(int fd, const std::string& needle, size_t bytes = SIZE_MAX) {
        srv_run_mutex.unlock("SipOutgoing", __LINE__);
        std::string out;
        while ((needle.empty() || out.find(needle) == std::string::npos) && out.size() < bytes) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 2000) <= 0) break;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        srv_run_mutex.lock("SipOutgoing", __LINE__);
        return out;
    }
    sip_message request(const std::string& transport) {
        sip_message m(m_options, name_addr(str("<sip:a@127.0.0.1>;tag=f1")), name_addr(str("<sip:b@localhost>")),
                      str("call-outgoing"), m_options);
        m.request_uri.assign(T("sip:b@localhost:" + std::to_string(port) + ";maddr=127.0.0.1;transport=" + transport));
        return m;
    }
};

}  // namespace

TEST_F(SipOutgoing, RequestOpensATcpConnectionWithItsOwnThread) {
    int threads_before = sip_thread_number;
    send_packet(request("tcp"));
    str key = str_format("127.0.0.1:%d", port);
    auto found = sip_connections.find(key);
    ASSERT_NE(found, sip_connections.end());
    EXPECT_EQ(found->second.accepted, 0);
    EXPECT_EQ(found->second.idle_timeout, 60);
    EXPECT_FALSE(found->second.tls_on);
    EXPECT_EQ(sip_thread_number, threads_before + 1);
    ASSERT_EQ(sip_threads.count(sip_thread_number), 1u);
    EXPECT_EQ(sip_threads[sip_thread_number], key);

    int fd = accept_peer();
    ASSERT_GE(fd, 0);
    std::string text = read_peer(fd, "\r\n\r\n");
    EXPECT_EQ(text.rfind("OPTIONS sip:b@localhost:", 0), 0u) << text;
    EXPECT_NE(text.find("Via: SIP/2.0/TCP 127.0.0.1:"), std::string::npos) << text;

    // A second request to the same place takes the same connection.
    sip_message second = request("tcp");
    second.call_id = str("call-outgoing-2");
    send_packet(second);
    EXPECT_EQ(sip_thread_number, threads_before + 1);
    std::string again = read_peer(fd, "Call-ID: call-outgoing-2\r\n");
    EXPECT_NE(again.find("Call-ID: call-outgoing-2\r\n"), std::string::npos) << again;
    close(fd);
}

TEST_F(SipOutgoing, ResponseWithoutAConnectionIsDropped) {
    pending_packet entry;
    entry.packet = sip_message(200, str("OK"), request("tcp"));
    entry.transport = 2;
    entry.destination = ip_port(local, port);
    send_a_packet(entry, str("Tx"));
    EXPECT_TRUE(sip_connections.empty());
    EXPECT_TRUE(sip_threads.empty());
}

TEST_F(SipOutgoing, TlsDestinationGetsAClientHelloFirst) {
    send_packet(request("tls"));
    str key = str_format("127.0.0.1:%d", port);
    auto found = sip_connections.find(key);
    ASSERT_NE(found, sip_connections.end());
    EXPECT_TRUE(found->second.tls_on);
    EXPECT_TRUE(found->second.tls_state.client);
    EXPECT_EQ(S(found->second.tls_state.server_name), "localhost");
    int fd = accept_peer();
    ASSERT_GE(fd, 0);
    std::string hello = read_peer(fd, "", 6);
    close(fd);
    // A handshake record; the request never leaves in the clear.
    ASSERT_GE(hello.size(), 6u);
    EXPECT_EQ(hello[0], 0x16);
    EXPECT_EQ(hello[1], 0x03);
    EXPECT_EQ(hello.find("OPTIONS"), std::string::npos);
}

TEST_F(SipOutgoing, TlsServerNameIsTheHostTheRequestIsRoutedBy) {
    // Request-URI, first Route (a proxy shows its own certificate), outbound
    // proxy; each to a listener on loopback that the name does not resolve.
    std::string uri = "sip:b@Example.TEST:" + std::to_string(port) + ";maddr=127.0.0.1;transport=tls";
    const struct {
        const char* route;
        const char* outbound_proxy;
        const char* name;
    } cases[] = {
        {"", "", "example.test"},
        {"<sip:Proxy.Example.TEST:%d;maddr=127.0.0.1;transport=tls;lr>", "", "proxy.example.test"},
        {"", "sip:OBP.example.test:%d;maddr=127.0.0.1;transport=tls", "obp.example.test"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sip_message m = request("tls");
        m.request_uri.assign(T(uri));
        if (*k.route) m.add_route(str_format(k.route, port));
        if (*k.outbound_proxy) m.outbound_proxy = str_format(k.outbound_proxy, port);
        send_packet(m);
        auto found = sip_connections.find(str_format("127.0.0.1:%d", port));
        ASSERT_NE(found, sip_connections.end());
        EXPECT_EQ(S(found->second.tls_state.server_name), k.name);
        int fd = accept_peer();
        ASSERT_GE(fd, 0);
        close(fd);
        transactions_clear();
        srv_run_mutex.unlock("SipOutgoing", __LINE__);
        wait_until([] { return sip_threads.empty(); });
        srv_run_mutex.lock("SipOutgoing", __LINE__);
    }
}

TEST_F(SipOutgoing, RefusedConnectionMovesThePacketOn) {
    close(listener);
    listener = -1;
    send_packet(request("tcp"));
    ASSERT_EQ(pending_packets.size(), 1u);
    srv_run_mutex.unlock("SipOutgoing", __LINE__);
    bool gone = wait_until([] { return sip_threads.empty(); });
    srv_run_mutex.lock("SipOutgoing", __LINE__);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(sip_connections.empty());
    // The thread saw its queued request refused and handed the packet back
    // to routing, which has no further target.
    EXPECT_TRUE(logged("Connection refused on 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(pending_packets.size(), 1u);
}

namespace {

// Connections from loopback clients accepted on a SIP listener, as the SIP
// thread does, with room for two connection threads.
class SipAccepted : public testing::Test {
protected:
    tcp_tls_socket listener;
    int port = 0;
    int saved_maximum = 0;
    std::vector<int> clients;

    void SetUp() override {
        assign_setting_defaults();
        set_all_log_levels(9);
        log_up = true;
        ASSERT_TRUE(listener.open(0, true, local));
        sockaddr_in sa{};
        socklen_t size = sizeof sa;
        getsockname(listener.get_socket(), reinterpret_cast<sockaddr*>(&sa), &size);
        port = ntohs(sa.sin_port);
        srv_run_mutex.lock("SipAccepted", __LINE__);
        saved_maximum = max_sip_threads;
        max_sip_threads = 2;
    }
    void TearDown() override {
        for (int fd : clients) close(fd);
        max_sip_threads = saved_maximum;
        srv_run_mutex.unlock("SipAccepted", __LINE__);
        // Every connection thread ends once its peer is gone.
        wait_until([] { return sip_threads.empty() && sip_connections.empty(); });
    }
    template <typename F>
    bool wait_until(F condition) {
        for (int i = 0; i < 500; i++) {
            srv_run_mutex.lock("SipAccepted", __LINE__);
            bool done = condition();
            srv_run_mutex.unlock("SipAccepted", __LINE__);
            if (done) return true;
            usleep(10000);
        }
        return false;
    }
    // A client connects and the connection is accepted as the SIP thread does.
    int connect_and_accept() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            return -1;
        }
        clients.push_back(fd);
        fork_sip_tcp(listener);
        return fd;
    }
    // Whether the server ended the client's connection within the time (lock released).
    bool ended(int fd, int ms) {
        srv_run_mutex.unlock("SipAccepted", __LINE__);
        pollfd p{fd, POLLIN, 0};
        bool end = false;
        if (poll(&p, 1, ms) > 0) {
            char c;
            end = recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
        }
        srv_run_mutex.lock("SipAccepted", __LINE__);
        return end;
    }
};

}  // namespace

TEST_F(SipAccepted, AtTheMaximumTheOldestSilentConnectionMakesRoom) {
    int first = connect_and_accept();
    int second = connect_and_accept();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(sip_threads.size(), 2u);
    // Both threads serve, yet neither connection has spoken: there is room.
    EXPECT_TRUE(sip_accept_room());

    int third = connect_and_accept();
    ASSERT_GE(third, 0);
    EXPECT_TRUE(ended(first, 2000));
    EXPECT_FALSE(ended(second, 200));
    EXPECT_FALSE(ended(third, 200));
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    getsockname(first, reinterpret_cast<sockaddr*>(&sa), &size);
    EXPECT_TRUE(logged("Closing SIP connection " + std::to_string(sip_thread_number - 2) +
                       " from 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) +
                       ", which has sent no SIP message yet, to make room for a new one"));
    srv_run_mutex.unlock("SipAccepted", __LINE__);
    EXPECT_TRUE(wait_until([] { return sip_threads.size() == 2u; }));
    srv_run_mutex.lock("SipAccepted", __LINE__);
    EXPECT_EQ(sip_connections.size(), 2u);
}
