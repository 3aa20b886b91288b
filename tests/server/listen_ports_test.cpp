// The listening ports: listen-list expansion, opening and reopening the web,
// LDAP, SNMP and TFTP sockets from their settings, the port look-ups and
// the own web host. Sockets are opened on loopback on free ports only.
#include "server/listen_ports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <list>
#include <string>

#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "provisioning/tftp.h"
#include "server/process_start.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str loopback6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

class listen_ports_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
        system_ipv4 = true;
        system_ipv6 = true;
        ctrl_run_mutex.lock("test", __LINE__);
        reset_listen_ports();
    }
    void TearDown() override {
        reset_listen_ports();
        ctrl_run_mutex.unlock("test", __LINE__);
        logging_test::TearDown();
    }
    static void set_lists(const std::string& http, const std::string& https, const std::string& ldap) {
        ctrl_write_setting(setting::ip_http_port, str(http.c_str()));
        ctrl_write_setting(setting::ip_https_port, str(https.c_str()));
        ctrl_write_setting(setting::ip_ldap_port, str(ldap.c_str()));
    }
    static std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }
};

std::list<std::string> expand(const char* list) {
    std::list<str> out;
    split_port_list(str(list), out);
    std::list<std::string> texts;
    for (const str& e : out) texts.push_back(s(e));
    return texts;
}

TEST_F(listen_ports_test, lists_expand_by_entry_and_ip_version) {
    EXPECT_EQ(expand("5060  [::1]:8080\t10.1.2.3:81"),
              (std::list<std::string>{"0.0.0.0/5060", "[::]/5060", "::1/8080", "10.1.2.3/81"}));
    system_ipv6 = false;
    EXPECT_EQ(expand("80"), (std::list<std::string>{"0.0.0.0/80"}));
    system_ipv4 = false;
    system_ipv6 = true;
    EXPECT_EQ(expand("80"), (std::list<std::string>{"[::]/80"}));
    EXPECT_EQ(expand(""), (std::list<std::string>{}));
}

TEST_F(listen_ports_test, web_lists_open_in_order_with_their_flags) {
    int http = free_loopback_port(), https = free_loopback_port(), ldap = free_loopback_port();
    set_lists(at(http), at(https), at(ldap) + " [::1]:" + std::to_string(ldap));
    http_set_port();
    ASSERT_EQ(web_listeners.size(), 3u + 1u) << log_text();
    auto it = web_listeners.begin();
    EXPECT_EQ(it->get_port(), http);
    EXPECT_EQ(it->tls, 0);
    EXPECT_EQ(it->kind, stream_kind::undecided);
    ++it;
    EXPECT_EQ(it->get_port(), https);
    EXPECT_EQ(it->tls, 1);
    ++it;
    EXPECT_EQ(it->kind, stream_kind::ldap);
    EXPECT_TRUE(web_ports_open);
    // Room for a flood's connects while the main loop waits for the lock:
    // a full queue loses connections its clients count as open.
    for (const tcp_tls_socket& l : web_listeners) {
        EXPECT_EQ(l.record->backlog, 128);
        tcp_info info{};
        socklen_t size = sizeof info;
        ASSERT_EQ(getsockopt(l.get_socket(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        EXPECT_EQ(info.tcpi_sacked, 128u) << "a listener's backlog as the system holds it";
    }

    EXPECT_EQ(s(http_port_for(loopback4, 0)), std::to_string(http));
    EXPECT_EQ(s(http_port_for(loopback4, 1)), std::to_string(https));
    EXPECT_EQ(s(http_port_for(loopback6, 0)), "") << "no IPv6 web listener";
    EXPECT_EQ(s(ldap_port_for(loopback6)), std::to_string(ldap));

    // Unchanged settings touch no socket.
    int first_socket = web_listeners.front().get_socket();
    clear_log();
    http_set_port();
    EXPECT_EQ(web_listeners.front().get_socket(), first_socket);
    EXPECT_EQ(logged().size(), 0u) << log_text();
}

TEST_F(listen_ports_test, a_failed_listener_retries_and_keeps_the_ports_marked_closed) {
    int port = free_loopback_port();
    set_lists(at(port) + " " + at(port), "", "");
    http_set_port();
    EXPECT_TRUE(was_logged("0 FATAL: Could not open TCP port " + std::to_string(port) + " for HTTP")) << log_text();
    EXPECT_EQ(web_listeners.size(), 1u) << "the entry that failed is not kept";
    EXPECT_FALSE(web_ports_open);
    EXPECT_TRUE(was_logged("1 LDAP to the PBX is not available"));

    // The retry repeats all lists, because nothing counts as applied yet.
    clear_log();
    set_lists(at(port), "", "");
    http_set_port();
    EXPECT_TRUE(web_ports_open) << log_text();
}

TEST_F(listen_ports_test, invalid_ports_are_replaced_and_empty_lists_are_reported) {
    set_lists("", "", "");
    http_set_port();
    EXPECT_EQ(logged().size(), 0u) << "all lists empty from the start: nothing is logged";
    EXPECT_FALSE(web_ports_open);

    // On a documentation address that no interface has: the replacement
    // port is named, and not taken from whoever holds it on this machine.
    open_web_listeners(str("192.0.2.1:99999"), false, stream_kind::undecided);
    EXPECT_TRUE(was_logged("0 HTTP: Port number 99999 is invalid, taking 80 instead")) << log_text();
    EXPECT_TRUE(was_logged("0 FATAL: Could not open TCP port 80 for HTTP")) << log_text();
    open_web_listeners(str("192.0.2.1:0"), true, stream_kind::undecided);
    EXPECT_TRUE(was_logged("0 HTTPS: Port number 0 is invalid, taking 443 instead")) << log_text();
    EXPECT_TRUE(was_logged("0 FATAL: Could not open TCP port 443 for HTTPS")) << log_text();
    open_web_listeners(str("192.0.2.1:-1"), false, stream_kind::ldap);
    EXPECT_TRUE(was_logged("0 LDAP: Port number -1 is invalid, taking 80 instead")) << log_text();
    EXPECT_TRUE(was_logged("0 FATAL: Could not open TCP port 80 for LDAP")) << log_text();

    int port = free_loopback_port();
    set_lists("", "", at(port));
    http_set_port();
    EXPECT_TRUE(was_logged("0 Web access(HTTP/HTTPS) to the PBX is not available"));
}

TEST_F(listen_ports_test, snmp_and_tftp_open_once_per_setting_text) {
    int snmp = free_loopback_port(), tftp = free_loopback_port();
    ctrl_write_setting(setting::ip_snmp_port, str(at(snmp).c_str()));
    ctrl_write_setting(setting::ip_tftp_port, str(at(tftp).c_str()));
    snmp_set_port();
    tftp_set_port();
    ASSERT_EQ(snmp_ports.size(), 1u) << log_text();
    ASSERT_EQ(tftp_read_ports.size(), 1u);
    EXPECT_EQ(snmp_ports.front().get_local_port(), snmp);
    EXPECT_EQ(tftp_read_ports.front().get_local_port(), tftp);
    int socket = snmp_ports.front().get_socket();
    snmp_set_port();
    EXPECT_EQ(snmp_ports.front().get_socket(), socket) << "the same text is not applied again";

    ctrl_write_setting(setting::ip_snmp_port, str("192.0.2.1:70000"));  // no interface has it
    snmp_set_port();
    EXPECT_TRUE(was_logged("0 SNMP: Port number 70000 is invalid, taking 161 instead")) << log_text();
    EXPECT_TRUE(was_logged("0 Could not open UDP port 161 for SNMP")) << log_text();
}

TEST_F(listen_ports_test, web_host_names_the_own_address_and_a_non_default_port) {
    EXPECT_EQ(s(get_web_host(loopback4, false)), "127.0.0.1:0") << "without a listener the port is 0";
    int http = free_loopback_port();
    set_lists(at(http), "", "");
    http_set_port();
    EXPECT_EQ(s(get_web_host(loopback4, false)), "127.0.0.1:" + std::to_string(http));
    EXPECT_EQ(s(get_web_host(loopback4, true)), "127.0.0.1:0");
}

}  // namespace
