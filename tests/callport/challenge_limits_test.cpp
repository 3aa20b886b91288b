// The limits on calls whose challenge is not yet answered: per source
// address, and the oldest let go once a quarter of the ports wait.
#include <gtest/gtest.h>

#include <cstdio>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "core/side_locks.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"
#include "sip/sip_message.h"
#include "tests/callport/call_port_reset.h"
#include "tests/log_capture.h"

namespace {

class challenge_limits : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("challenge_limits_test", __LINE__);
        assign_setting_defaults();
        allocate_call_ports();
        reset_call_ports();
    }
    void TearDown() override {
        reset_call_ports();
        srv_run_mutex.unlock("challenge_limits_test", __LINE__);
        logging_test::TearDown();
    }
    // A port in use whose INVITE from the address waits since the time.
    static void challenge(int port, const char* address, int64_t at_ns) {
        call_ports[port].in_use = true;
        call_port_dialog& d = port_dialog(port);
        d.awaiting_credentials = true;
        note_awaiting_credentials(port);
        d.challenged_address = parse_ip_adr(str(address));
        d.challenged_at = rtimestamp(at_ns);
    }
    static sip_message invite_from(const char* address) {
        sip_message m;
        m.peer.address = parse_ip_adr(str(address));
        m.peer.port = 5060;
        return m;
    }
};

TEST_F(challenge_limits, one_address_holds_sixteen_ports_at_most) {
    for (int n = 0; n < 15; n++) challenge(40 + 3 * n, "192.0.2.1", 1000 + n);
    challenge(7, "192.0.2.2", 5);
    EXPECT_EQ(ports_awaiting_credentials(parse_ip_adr(str("192.0.2.1"))), 15);
    EXPECT_FALSE(too_many_challenged_calls(invite_from("192.0.2.1")));
    challenge(300, "192.0.2.1", 2000);
    EXPECT_TRUE(too_many_challenged_calls(invite_from("192.0.2.1")));
    EXPECT_FALSE(too_many_challenged_calls(invite_from("192.0.2.2")));
    EXPECT_EQ(ports_awaiting_credentials(parse_ip_adr(str("192.0.2.2"))), 1);
}

// Each call refused for its source's unanswered challenges logs its own
// line, naming it, at a level the default log shows: a source whose answers
// wait behind the server's own backlog loses calls here.
TEST_F(challenge_limits, each_refused_call_is_logged_by_its_call_id) {
    for (int n = 0; n < 16; n++) challenge(100 + n, "192.0.2.1", 1000 + n);
    sip_message first = invite_from("192.0.2.1"), second = invite_from("192.0.2.1");
    first.call_id = str("17-1@192.0.2.1");
    second.call_id = str("18-1@192.0.2.1");
    EXPECT_TRUE(too_many_challenged_calls(first));
    EXPECT_TRUE(too_many_challenged_calls(second));
    for (const char* call_id : {"17-1@192.0.2.1", "18-1@192.0.2.1"})
        EXPECT_TRUE(was_logged(std::string("3 16 calls from 192.0.2.1:5060 wait for their credentials: Not accepting "
                                           "more calls, call ") +
                               call_id + " refused with 503"))
            << log_text();
    EXPECT_LE(level_notice, ctrl_read_registry(setting::log_event_sip).to_int())
        << "the default log level of SIP shows the refusals";
}

TEST_F(challenge_limits, proven_refused_and_freed_ports_no_longer_count) {
    for (int n = 0; n < 16; n++) challenge(100 + n, "192.0.2.1", 1000 + n);
    ASSERT_TRUE(too_many_challenged_calls(invite_from("192.0.2.1")));
    port_dialog(100).awaiting_credentials = false;  // proven
    EXPECT_FALSE(too_many_challenged_calls(invite_from("192.0.2.1")));
    challenge(200, "192.0.2.1", 3000);
    ASSERT_TRUE(too_many_challenged_calls(invite_from("192.0.2.1")));
    port_dialog(101).challenge_refused = true;
    EXPECT_FALSE(too_many_challenged_calls(invite_from("192.0.2.1")));
    challenge(201, "192.0.2.1", 3001);
    ASSERT_TRUE(too_many_challenged_calls(invite_from("192.0.2.1")));
    call_ports[102].in_use = false;
    EXPECT_FALSE(too_many_challenged_calls(invite_from("192.0.2.1")));
    // A port cleared for its next call and challenged again counts once.
    clear_call_port_dialog(103);
    challenge(103, "192.0.2.1", 4000);
    challenge(103, "192.0.2.1", 4000);
    EXPECT_EQ(ports_awaiting_credentials(parse_ip_adr(str("192.0.2.1"))), 15);
}

TEST_F(challenge_limits, a_quarter_of_the_ports_waiting_lets_the_oldest_go) {
    // Challenged from many addresses, noted in no order of port or time;
    // two are equally old, and of those the lower port goes.
    const int quarter = call_port_count / 4;
    for (int n = 0; n < quarter; n++) {
        int port = call_port_count - 1 - n;
        char address[32];
        std::snprintf(address, sizeof address, "10.0.%d.%d", n / 200, n % 200 + 1);
        challenge(port, address, 5000 + (n * 7919) % 1000);
    }
    challenge(call_port_count - 1 - 50, "10.1.0.1", 10);
    challenge(call_port_count - 1 - 20, "10.1.0.2", 10);
    EXPECT_FALSE(too_many_challenged_calls(invite_from("10.2.0.1")));
    for (int n = 0; n < call_port_count; n++)
        EXPECT_EQ(port_dialog(n).challenge_refused, n == call_port_count - 1 - 50) << "port " << n;
    // The one let go no longer counts; below the quarter nothing goes.
    EXPECT_FALSE(too_many_challenged_calls(invite_from("10.2.0.1")));
    EXPECT_EQ(port_dialog(call_port_count - 1 - 20).challenge_refused, false);
}

}  // namespace
