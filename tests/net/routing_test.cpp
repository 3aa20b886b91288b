// The own address toward a destination (routing list, cache, probe on
// loopback) and the interface queries.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/bytes.h"
#include "net/interfaces.h"
#include "net/ip_routing.h"
#include "net_test_util.h"
#include "settings/settings_registry.h"

namespace {

std::string text(const str& address) { return s(ip_adr_to_text(address, false)); }

bool have_ipv6_loopback() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

class routing_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        update_ip_routing_list(str());
        reset_ip_adr_cache();
    }
    void TearDown() override {
        update_ip_routing_list(str());
        reset_ip_adr_cache();
        logging_test::TearDown();
    }
};

}  // namespace

TEST_F(routing_test, routing_list_answers_without_a_probe) {
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/10.1.1.1"));
    int probes = ip_adr_probe_count();
    EXPECT_EQ(text(get_ip_adr(parse_ip_adr(str("10.2.3.4")))), "10.1.1.1");
    EXPECT_EQ(ip_adr_probe_count(), probes);
    EXPECT_EQ(text(get_ip_replacement(parse_ip_adr(str("10.9.9.9")), parse_ip_adr(str("1.1.1.1")))), "10.1.1.1");
    EXPECT_EQ(text(get_ip_replacement(parse_ip_adr(str("192.168.1.1")), parse_ip_adr(str("1.1.1.1")))), "1.1.1.1");
    EXPECT_EQ(s(ip_routing_list_text()), "10.0.0.0/255.0.0.0/10.1.1.1");
}

TEST_F(routing_test, entries_without_an_own_address_and_other_families) {
    update_ip_routing_list(
        str("  10.0.0.0/255.0.0.0/0.0.0.0 11.0.0.0/255.0.0.0/:: 12.0.0.0/255.0.0.0/ 13.0.0.0 "
            "0.0.0.0/0.0.0.0/10.7.7.7"));
    {
        mutex_hold hold(mutex_ip, "test", __LINE__);
        ASSERT_EQ(explicit_routing_list.size(), 1u);
        EXPECT_EQ(text(explicit_routing_list.front().address), "10.7.7.7");
    }
    str v6 = parse_ip_adr(str("2001:db8::1"));
    EXPECT_EQ(s(bytes_to_hex(get_ip_replacement(v6, str("dflt")), false)), s(bytes_to_hex(str("dflt"), false)))
        << "an IPv4 entry does not match an IPv6 destination";
    // The network is stored masked.
    update_ip_routing_list(str("10.1.2.3/255.255.0.0/10.1.0.1"));
    mutex_hold hold(mutex_ip, "test", __LINE__);
    EXPECT_EQ(text(explicit_routing_list.front().network), "10.1.0.0");
}

TEST_F(routing_test, cache_is_shared_and_kept_across_list_changes) {
    str loopback = parse_ip_adr(str("127.0.0.1"));
    str dflt = parse_ip_adr(str("1.1.1.1"));
    EXPECT_EQ(text(get_ip_replacement(loopback, dflt)), "1.1.1.1");
    EXPECT_EQ(ip_adr_cache_size(), 0) << "a default answer is not cached";
    int probes = ip_adr_probe_count();
    EXPECT_EQ(text(get_ip_adr(loopback)), "127.0.0.1");
    EXPECT_EQ(ip_adr_probe_count(), probes + 1);
    EXPECT_EQ(text(get_ip_adr(loopback)), "127.0.0.1");
    EXPECT_EQ(ip_adr_probe_count(), probes + 1) << "the second answer comes from the cache";
    EXPECT_EQ(text(get_ip_replacement(loopback, dflt)), "127.0.0.1");
    EXPECT_EQ(ip_adr_cache_size(), 1);

    update_ip_routing_list(str("127.0.0.0/255.0.0.0/10.5.5.5"));
    EXPECT_EQ(text(get_ip_adr(loopback)), "127.0.0.1") << "a cached answer survives a list change";
    reset_ip_adr_cache();
    EXPECT_EQ(text(get_ip_adr(loopback)), "10.5.5.5");

    // Unspecified or empty destinations always get the default.
    {
        mutex_hold hold(mutex_ip, "test", __LINE__);
        ip_adr_cache[str()] = loopback;
        ip_adr_cache[parse_ip_adr(str("0.0.0.0"))] = loopback;
    }
    EXPECT_EQ(text(get_ip_replacement(str(), dflt)), "1.1.1.1");
    EXPECT_EQ(text(get_ip_replacement(parse_ip_adr(str("0.0.0.0")), dflt)), "1.1.1.1");
    EXPECT_EQ(text(get_ip_replacement(parse_ip_adr(str("::")), dflt)), "1.1.1.1");
}

TEST_F(routing_test, probe_of_ipv6_loopback) {
    if (!have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_EQ(s(ipv6_to_text(get_ip_adr(ip_port(parse_ip_adr(str("::1")), 5060)))), "::1");
}

TEST_F(routing_test, routing_list_from_the_setting) {
    ctrl_write_setting(setting::ip_routing_list, str("192.168.0.0/255.255.0.0/192.168.1.10"));
    {
        mutex_hold hold(mutex_ip, "test", __LINE__);
        load_ip_routing_list();
    }
    EXPECT_EQ(text(get_ip_adr(parse_ip_adr(str("192.168.7.7")))), "192.168.1.10");
    ctrl_write_setting(setting::ip_routing_list, str());
}

TEST_F(routing_test, hardware_addresses) {
    {
        mutex_hold hold(mutex_ip, "test", __LINE__);
        interface_macs.clear();
        add_interface_mac(bytes({0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
        add_interface_mac(bytes({0x00, 0x0a, 0x00, 0x00, 0x00, 0x01}));
        add_interface_mac(bytes({0x00, 0x1a, 0x1b, 0x00, 0x00, 0x01}));  // unusable prefix
        add_interface_mac(bytes({0, 0, 0, 0, 0, 0}));
        add_interface_mac(bytes({0x00, 0x0a, 0x00, 0x00, 0x00, 0x01}));  // twice, kept once
    }
    EXPECT_EQ(s(get_mac_info()), "000A00000001 001B2C3D4E5F");
    EXPECT_FALSE(is_usable_mac(bytes({0x00, 0x2a, 0x2b, 1, 2, 3})));
    EXPECT_TRUE(is_usable_mac(bytes({0x02, 0x00, 0x00, 1, 2, 3})));

    // Start-up discovery reads the host's interfaces; loopback has no
    // hardware address, so whatever is found is usable.
    init_ip();
    mutex_hold hold(mutex_ip, "test", __LINE__);
    for (const str& mac : interface_macs) {
        EXPECT_EQ(mac.length(), 6);
        EXPECT_TRUE(is_usable_mac(mac));
    }
}

TEST_F(routing_test, proc_files) {
    std::list<str> names =
        interface_names_from_dev(str("Inter-|   Receive                            |  Transmit\n"
                                     " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
                                     "    lo: 2776770   11307    0    0    0     0          0         0  2776770\n"
                                     "  eth0:1 2 3\n"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(s(names.front()), "lo");
    EXPECT_EQ(s(names.back()), "eth0");

    str arp =
        str("IP address       HW type     Flags       HW address            Mask     Device\n"
            "192.168.1.20     0x1         0x2         00:1a:2b:3c:4d:5                  *        eth0\n"
            "192.168.1.20     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
            "192.168.1.2      0x1         0x2         00:00:00:00:00:01     *        eth0\n");
    EXPECT_EQ(s(mac_from_arp_text(arp, parse_ip_adr(str("192.168.1.20")))), "001A2B3C4D5E");
    EXPECT_EQ(s(mac_from_arp_text(arp, parse_ip_adr(str("192.168.1.3")))), "");
    EXPECT_EQ(s(get_mac_from_arp(parse_ip_adr(str("::1")))), "");
}

TEST_F(routing_test, interface_queries) {
    EXPECT_GT(interface_index(str("lo")), 0);
    EXPECT_EQ(interface_index(str("no-such-if0")), 0);
    EXPECT_EQ(interface_index(str("lo-and-a-very-long-name")), 0) << "no truncated name may match";
    EXPECT_EQ(s(interface_ipv4_address(str("lo"))), "127.0.0.1");
    clear_log();
    EXPECT_EQ(s(interface_ipv4_address(str("no-such-if0"))), "");
    EXPECT_NE(
        log_text().find("3 Warning: ioctl() returned -1 while trying to get IP address for interface no-such-if0"),
        std::string::npos)
        << log_text();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_TRUE(set_nonblocking(fd));
    char c;
    EXPECT_LT(recv(fd, &c, 1, 0), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
    EXPECT_FALSE(set_nonblocking(-1));
}
