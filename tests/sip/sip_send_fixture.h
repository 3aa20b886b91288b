// The fixture of the sending tests: a SIP UDP socket of the system and a
// peer socket on loopback, with the pending-packet and resolver state
// cleared around each test, which holds srv_run_mutex.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/side_locks.h"
#include "net/dns.h"
#include "net/udp.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"
#include "sip/sip_routing.h"
#include "sip/sip_send.h"
#include "tests/sip/sip_test_util.h"

inline const str local = parse_ip_adr(str("127.0.0.1"));

class SipSend : public testing::Test {
protected:
    str key{"udp:901"};
    udp peer;
    int peer_port = 0;

    void SetUp() override {
        srv_run_mutex.lock("SipSend", __LINE__);
        assign_setting_defaults();
        sip_routing_ipv4 = true;
        sip_routing_ipv6 = false;
        transactions_clear();
        dns_services.reset();
        ASSERT_TRUE(sip_udp_ports[key].bind(0, local, false));
        ASSERT_TRUE(peer.bind(0, local, false));
        peer_port = peer.get_local_port();
    }
    void TearDown() override {
        transactions_clear();
        dns_services.reset();
        sip_udp_ports.erase(key);
        srv_run_mutex.unlock("SipSend", __LINE__);
    }
    // A datagram already sent returns at once; the long bound only matters
    // on a loaded machine. Checks for silence pass a short wait.
    std::string peer_receives(int wait_ms = 2000) { return udp_receive(peer, wait_ms); }
    sip_message bye(const std::string& uri) {
        sip_message m(m_bye, name_addr(str("<sip:a@127.0.0.1>;tag=f1")), name_addr(str("<sip:b@example.test>")),
                      str("call-send"), m_bye);
        m.request_uri.assign(T(uri));
        return m;
    }
    int only_packet() {
        EXPECT_EQ(pending_packets.size(), 1u);
        return pending_packets.empty() ? 0 : pending_packets.begin()->first;
    }
};
