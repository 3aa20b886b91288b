// Tests of the SIP listening ports on the loopback address: opening from the
// settings, retries that keep open sockets, both IP versions, own identity.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "core/log.h"
#include "core/side_locks.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/web_address.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"
#include "sip_test_util.h"
#include "tests/free_ports.h"

namespace {

int local_port(int fd) {
    sockaddr_in sa;
    socklen_t n = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
}

std::string entry(int port) { return "127.0.0.1:" + std::to_string(port); }

class SipPorts : public testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock("SipPorts", __LINE__);
        assign_setting_defaults();
        sip_close_ports();
        system_ipv4 = true;
        system_ipv6 = false;
    }
    void TearDown() override {
        sip_close_ports();
        srv_run_mutex.unlock("SipPorts", __LINE__);
    }
    void configure(const std::string& udp_list, const std::string& tcp_list, const std::string& tls_list) {
        ctrl_write_setting(setting::ip_sip_udp_port, T(udp_list));
        ctrl_write_setting(setting::ip_sip_tcp_port, T(tcp_list));
        ctrl_write_setting(setting::ip_sip_tls_port, T(tls_list));
    }
};

}  // namespace

TEST_F(SipPorts, OpensEveryKindFromTheSettings) {
    int u1 = free_loopback_port(), u2 = free_loopback_port(), t1 = free_loopback_port(), t2 = free_loopback_port();
    configure(entry(u1) + " " + entry(u2), entry(t1), entry(t2));
    sip_set_port();
    EXPECT_TRUE(sip_ports_init);
    ASSERT_EQ(sip_udp_ports.size(), 2u);
    std::string first_key;
    for (auto& [key, socket] : sip_udp_ports) {
        EXPECT_EQ(S(key).substr(0, 4), "udp:");
        if (first_key.empty()) first_key = S(key);
    }
    ASSERT_EQ(sip_tcp_ports.size(), 2u);
    int tls_count = 0;
    for (auto& [key, listener] : sip_tcp_ports) tls_count += listener.tls;
    EXPECT_EQ(tls_count, 1);

    const str destination = parse_ip_adr(str("127.0.0.1"));
    ip_port own = sip_identity(str(first_key.c_str()), 1, destination);
    EXPECT_EQ(S(ip_adr_to_text(own.address, false)), "127.0.0.1");
    EXPECT_TRUE(own.port == u1 || own.port == u2);
    EXPECT_EQ(sip_identity(str(), 3, destination).port, t2);
    EXPECT_EQ(sip_identity(str(), 2, destination).port, t1);
    EXPECT_FALSE(sip_udp_socket_for(destination).empty());
    EXPECT_TRUE(sip_udp_socket_for(parse_ip_adr(str("::1"))).empty());

    // Once open, changed settings are only remembered.
    configure(entry(free_loopback_port()), entry(t1), entry(t2));
    sip_set_port();
    EXPECT_EQ(sip_udp_ports.size(), 2u);
}

TEST_F(SipPorts, NothingConfiguredOpensNothing) {
    configure("", "", "");
    sip_set_port();
    EXPECT_FALSE(sip_ports_init);
    EXPECT_TRUE(sip_udp_ports.empty() && sip_tcp_ports.empty());
}

TEST_F(SipPorts, FailedOpenRetriesOnlyWhatFailed) {
    udp blocker;
    ASSERT_TRUE(blocker.bind(0, parse_ip_adr(str("127.0.0.1")), false));
    int busy = blocker.get_local_port();
    int good = free_loopback_port();
    configure(entry(good) + " " + entry(busy), "", "");
    sip_set_port();
    EXPECT_FALSE(sip_ports_init);
    ASSERT_EQ(sip_udp_ports.size(), 1u);
    str kept_key = sip_udp_ports.begin()->first;
    int kept_fd = sip_udp_ports.begin()->second.get_socket();

    sip_set_port();  // the retry, still failing
    EXPECT_FALSE(sip_ports_init);
    ASSERT_EQ(sip_udp_ports.size(), 1u);

    blocker.close();
    sip_set_port();  // the retry after the port came free
    EXPECT_TRUE(sip_ports_init);
    ASSERT_EQ(sip_udp_ports.size(), 2u);
    ASSERT_TRUE(sip_udp_ports.count(kept_key));
    EXPECT_EQ(sip_udp_ports[kept_key].get_socket(), kept_fd) << "the open socket keeps its key and descriptor";
}

TEST_F(SipPorts, NoPortOpenIsReportedWithThePortsAndTheirSettings) {
    udp blocker;
    ASSERT_TRUE(blocker.bind(0, parse_ip_adr(str("127.0.0.1")), false));
    int busy = blocker.get_local_port();
    tcp_tls_socket tcp_blocker, tls_blocker;
    ASSERT_TRUE(tcp_blocker.open(0, false, parse_ip_adr(str("127.0.0.1"))));
    ASSERT_TRUE(tls_blocker.open(0, false, parse_ip_adr(str("127.0.0.1"))));
    int tcp_busy = local_port(tcp_blocker.get_socket()), tls_busy = local_port(tls_blocker.get_socket());
    const std::string b = std::to_string(busy), t = std::to_string(tcp_busy), l = std::to_string(tls_busy);
    const struct {
        std::string udp, tcp, tls, report;
    } rows[] = {
        {entry(busy), entry(tcp_busy), entry(tls_busy),
         "FATAL: Could not open UDP port " + b +
             " on 127.0.0.1 for SIP (setting ip_sip_udp_port, scripts/run --sip-port), TCP port " + t +
             " on 127.0.0.1 for SIP (setting ip_sip_tcp_port, scripts/run --sip-port), TLS port " + l +
             " on 127.0.0.1 for SIP (setting ip_sip_tls_port, scripts/run --sips-port): another program may hold "
             "them"},
        {entry(busy) + " " + entry(busy), "", "",
         "FATAL: Could not open UDP port " + b +
             " on 127.0.0.1 for SIP (setting ip_sip_udp_port, scripts/run --sip-port): another program may hold it"},
    };
    for (const auto& row : rows) {
        sip_close_ports();
        configure(row.udp, row.tcp, row.tls);
        sip_open_ports_at_start();
        EXPECT_TRUE(sip_no_port_open()) << row.udp;
        std::vector<unopened_port> failed;
        sip_unopened_ports(failed);
        EXPECT_EQ(S(unopened_ports_line(failed)), row.report);
    }

    // One port open, or none asked for: not the case of a server to stop.
    sip_close_ports();
    configure(entry(busy) + " " + entry(free_loopback_port()), "", "");
    sip_set_port();
    EXPECT_FALSE(sip_no_port_open());
    sip_close_ports();
    configure("", "", "");
    sip_set_port();
    EXPECT_FALSE(sip_no_port_open());
}

TEST_F(SipPorts, InvalidPortsTakeTheDefault) {
    log_up = true;
    set_all_log_levels(9);
    // On a documentation address that no interface has: the replacement
    // port is tried, and not taken from whoever holds it on this machine.
    configure("", "", "192.0.2.1:70000");
    sip_set_port();
    bool replaced = false, tried = false;
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        for (const log_entry& e : log_entries) {
            if (S(e.message) == "SIP: Port number 70000 is invalid, taking 5061 instead") replaced = true;
            if (S(e.message) == "FATAL: Could not open TCP port 5061 for SIP") tried = true;
        }
    }
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(sip_tcp_ports.empty());
    log_up = false;
}

TEST_F(SipPorts, BothIpVersionsOnOnePort) {
    udp probe;
    if (!probe.bind(0, parse_ip_adr(str("::")), false)) GTEST_SKIP() << "no IPv6 on this host";
    probe.close();
    system_ipv6 = true;
    int port = free_loopback_port();
    configure(std::to_string(port), "", "");
    sip_set_port();
    EXPECT_TRUE(sip_ports_init);
    ASSERT_EQ(sip_udp_ports.size(), 2u) << "the IPv6 socket is IPv6-only, so both binds succeed";
    EXPECT_FALSE(sip_udp_socket_for(parse_ip_adr(str("::1"))).empty());
    ip_port own = sip_identity(str(), 1, parse_ip_adr(str("127.0.0.1")));
    EXPECT_EQ(own.port, port);
}
