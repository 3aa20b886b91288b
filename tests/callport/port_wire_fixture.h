// A fixture for tests that put call ports on the wire: the server lock held,
// default settings, fresh ports and transactions, the front doors wired as
// start-up wires them, one SIP socket of the server and a peer socket, both
// on loopback.
#pragma once

#include <gtest/gtest.h>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/sip_frontdoor.h"
#include "core/side_locks.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_transaction.h"
#include "tests/callport/call_port_reset.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

class port_wire_test : public logging_test {
protected:
    explicit port_wire_test(const char* socket_key) : key(socket_key) {}

    sip_hook_table saved_hooks;
    str key;
    udp peer;
    int peer_port = 0;

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("port_wire_test", __LINE__);
        assign_setting_defaults();
        ctrl_write_registry(setting::max_udp_invite, str("0"), false);
        allocate_call_ports();
        reset_call_ports();
        transactions_clear();
        clear_bus_queues();
        // Received messages and the made-up 408s reach the front doors, as
        // the start-up wires them.
        saved_hooks = sip_hooks;
        sip_hooks.request = travel_forward;
        sip_hooks.response = travel_backward;
        sip_hooks.find_port = find_port;
        const str local = parse_ip_adr(str("127.0.0.1"));
        ASSERT_TRUE(sip_udp_ports[key].bind(0, local, false));
        ASSERT_TRUE(peer.bind(0, local, false));
        peer_port = peer.get_local_port();
    }
    void TearDown() override {
        sip_hooks = saved_hooks;
        reset_call_ports();
        transactions_clear();
        clear_bus_queues();
        sip_udp_ports.erase(key);
        srv_run_mutex.unlock("port_wire_test", __LINE__);
        logging_test::TearDown();
    }
};
