// The SIP trace gate: call-port messages go to their call's trace, others
// to the packet-trace log by switch and watch list.
#include "sip/sip_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/call_port_trace.h"
#include "core/log.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"

namespace {

// A call port's messages go to its own trace, as the start-up wires it.
const bool port_trace_wired = (sip_hooks.port_trace = format_sip_trace, true);

std::string text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

class sip_trace_test : public testing::Test {
protected:
    void SetUp() override {
        log_up = true;
        set_all_log_levels(5);
        for (int id = 3; id <= 6; id++) ctrl_write_setting(id, str("false"));
        ctrl_write_setting(7, str());
        static int run = 0;
        log_add_message(log_general, 9, str(++run, 0), str("flush"));
        mutex_hold hold(log_mutex, "SetUp", __LINE__);
        log_entries.clear();
    }
    void TearDown() override { log_up = false; }

    static sip_message request(const char* method, int port = -1) {
        sip_message m;
        m.is_request = true;
        m.method = str(method);
        m.port_index = port;
        return m;
    }
    // The messages logged since SetUp, as "message|extra".
    static std::vector<std::string> logged() {
        mutex_hold hold(log_mutex, "logged", __LINE__);
        std::vector<std::string> out;
        for (const log_entry& e : log_entries) out.push_back(text(e.message) + "|" + text(e.extra));
        return out;
    }
};

TEST_F(sip_trace_test, with_every_switch_off_only_call_ports_trace) {
    call_port_traces[7] = str();
    trace_sip_message(request("REGISTER"), str("udp:10.0.0.5:5060"), str("Rx"), str("REGISTER sip:x SIP/2.0"));
    trace_sip_message(request("INVITE", 7), str("udp:10.0.0.5:5060"), str("Tx"), str("INVITE sip:y SIP/2.0"));
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(text(call_port_traces[7]), "Tx udp:10.0.0.5:5060:\r\nINVITE sip:y SIP/2.0\r\n");
}

TEST_F(sip_trace_test, switches_select_by_method) {
    struct row {
        int setting;
        const char* method;
    };
    const row rows[] = {{3, "REGISTER"}, {6, "INVITE"}, {4, "SUBSCRIBE"}, {4, "NOTIFY"}, {5, "OPTIONS"}};
    for (const row& r : rows) {
        SetUp();
        ctrl_write_setting(r.setting, str("False"));  // only exactly "false" is off
        trace_sip_message(request(r.method), str("tcp:10.0.0.5:5060"), str("Rx"), str(r.method));
        auto got = logged();
        ASSERT_EQ(got.size(), 1u) << r.method;
        EXPECT_EQ(got[0], std::string("SIP Rx tcp:10.0.0.5:5060:|") + r.method);
        trace_sip_message(request(r.method == std::string("OPTIONS") ? "REGISTER" : "OPTIONS"),
                          str("tcp:10.0.0.5:5060"), str("Rx"), str("other kind"));
        EXPECT_EQ(logged().size(), 1u) << "the other kinds stay off";
    }
}

TEST_F(sip_trace_test, watched_peers_are_traced_whatever_the_switches) {
    ctrl_write_setting(7, str("192.0.2.1  [2001:db8::7]:5070 10.0.0.5:9999"));
    EXPECT_TRUE(sip_watchlist_contains(str("udp:10.0.0.5:5060"))) << "the port never matters";
    EXPECT_TRUE(sip_watchlist_contains(str("tls:[2001:db8::7]:5061")));
    EXPECT_FALSE(sip_watchlist_contains(str("udp:10.0.0.50:5060")));
    trace_sip_message(request("OPTIONS"), str("udp:192.0.2.1:5060"), str("Tr"), str("OPTIONS"));
    EXPECT_EQ(logged().size(), 1u);

    set_all_log_levels(4);  // --log below 5 silences the packet trace
    trace_sip_message(request("OPTIONS"), str("udp:192.0.2.1:5060"), str("Tr"), str("OPTIONS again"));
    EXPECT_EQ(logged().size(), 1u);
}

}  // namespace
