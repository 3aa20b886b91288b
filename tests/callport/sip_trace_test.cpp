// The SIP trace gate: call-port messages go to their call's trace, others
// to the packet-trace log by switch and watch list.
#include "sip/sip_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "callport/call_port_trace.h"
#include "core/log.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"

namespace {

std::string text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

class sip_trace_test : public testing::Test {
protected:
    // A call port's messages go to its own trace, as the start-up wires it;
    // wired for these tests only, since the other files of the folder share
    // the program (cmake/tarvelo.cmake).
    void SetUp() override {
        sip_hooks.port_trace = format_sip_trace;
        log_up = true;
        set_all_log_levels(5);
        for (int id = 3; id <= 6; id++) ctrl_write_setting(id, str("false"));
        ctrl_write_setting(7, str());
        static int run = 0;
        log_add_message(log_general, level_packet, str(++run, 0), str("flush"));
        mutex_hold hold(log_mutex, "SetUp", __LINE__);
        log_entries.clear();
    }
    void TearDown() override {
        log_up = false;
        sip_hooks.port_trace = nullptr;
    }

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
    clear_call_port_trace(7);
    trace_sip_message(request("REGISTER"), str("udp:10.0.0.5:5060"), str("Rx"), str("REGISTER sip:x SIP/2.0"));
    trace_sip_message(request("INVITE", 7), str("udp:10.0.0.5:5060"), str("Tx"), str("INVITE sip:y SIP/2.0"));
    EXPECT_TRUE(logged().empty());
    std::string trace = text(call_port_trace(7));
    const std::string header = " Tx: udp:10.0.0.5:5060 (20 bytes)\r\nINVITE sip:y SIP/2.0";
    ASSERT_GE(trace.size(), header.size()) << trace;
    EXPECT_EQ(trace.substr(trace.size() - header.size()), header) << trace;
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

// A call port's own trace: a time-stamped header line per message, nothing
// when collection is off, cut once with a single marker, and never a key or
// a credential, whoever hands the message over.
TEST_F(sip_trace_test, call_port_trace_lines_cut_and_masks) {
    const int port = 9;
    clear_call_port_trace(port);
    std::string invite = "INVITE sip:y SIP/2.0\r\n" + std::string(778, 'x');
    format_sip_trace(port, str(invite.c_str()), str("Rx"), str("udp:10.0.0.5:5060"));
    std::string trace = text(call_port_trace(port));
    // The header line: "Y/M/D h:m:s Rx: key (n bytes)", then the message.
    std::string head = trace.substr(0, trace.find("\r\n"));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    ASSERT_EQ(std::sscanf(head.c_str(), "%4d/%2d/%2d %2d:%2d:%2d %n", &year, &month, &day, &hour, &minute, &second,
                          &consumed),
              6)
        << head;
    EXPECT_GE(year, 2000) << head;
    EXPECT_EQ(head.substr(static_cast<size_t>(consumed)), "Rx: udp:10.0.0.5:5060 (800 bytes)");
    EXPECT_EQ(trace.compare(head.size(), 14, "\r\nINVITE sip:y"), 0) << trace.substr(0, 80);
    EXPECT_EQ(trace.size(), trace.find("\r\n") + 2 + 800);
    EXPECT_TRUE(logged().empty()) << "log_sip_dialog is off and the peer is not watched";

    // Keys and credentials are masked even when handed over directly.
    clear_call_port_trace(port);
    format_sip_trace(port,
                     str("INVITE sip:y SIP/2.0\r\nAuthorization: Digest response=\"s3cret\"\r\n\r\n"
                         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"),
                     str("Rx"), str("tls:10.0.0.5:5061"));
    trace = text(call_port_trace(port));
    EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("WVNfX19z"), std::string::npos) << trace;
    EXPECT_NE(trace.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << trace;

    // Past the limit only one marker is added, however many messages follow.
    call_port_traces[port] = str(std::string(65536, 'y').c_str());
    format_sip_trace(port, str("BYE sip:y SIP/2.0\r\n"), str("Tx"), str("udp:10.0.0.5:5060"));
    format_sip_trace(port, str("BYE sip:y SIP/2.0\r\n"), str("Tx"), str("udp:10.0.0.5:5060"));
    trace = text(call_port_trace(port));
    EXPECT_EQ(trace.size(), 65536u + 7u);
    EXPECT_EQ(trace.substr(65536), "[...]\r\n");

    // Collection off: the trace stays empty, the log still has the message
    // when the dialog switch is on, or when the peer is watched.
    ctrl_write_setting(setting::sip_log_collection, str("false"));
    ctrl_write_setting(setting::log_sip_dialog, str("true"));
    clear_call_port_trace(port);
    format_sip_trace(port, str("ACK sip:y SIP/2.0\r\n"), str("Tx"), str("udp:10.0.0.5:5060"));
    EXPECT_TRUE(call_port_trace(port).empty());
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0], "SIP Tx udp:10.0.0.5:5060:|ACK sip:y SIP/2.0\r\n");
    ctrl_write_setting(setting::log_sip_dialog, str("false"));
    ctrl_write_setting(7, str("10.0.0.5"));
    format_sip_trace(port, str("BYE sip:y SIP/2.0\r\n"), str("Tx"), str("udp:10.0.0.5:5060"));
    EXPECT_EQ(logged().size(), 2u);
    ctrl_write_setting(setting::sip_log_collection, str("true"));
}

// A call's messages one after another: the trace holds each in turn, the
// later ones written into the block the trace already has, and a copy taken
// of the trace meanwhile (an e-mail's attachment) keeps what it showed.
TEST_F(sip_trace_test, call_port_trace_grows_in_place_and_copies_stay) {
    const int port = 11;
    clear_call_port_trace(port);
    const std::string messages[] = {"INVITE sip:y SIP/2.0\r\n" + std::string(900, 'i'), "SIP/2.0 100 Trying\r\n",
                                    "SIP/2.0 180 Ringing\r\n", "SIP/2.0 200 OK\r\n" + std::string(700, 'o'),
                                    "ACK sip:y SIP/2.0\r\n"};
    std::string expected;
    const char* block_before = nullptr;
    str copy;
    for (size_t i = 0; i < std::size(messages); i++) {
        format_sip_trace(port, str(messages[i].c_str()), str("Rx"), str("udp:10.0.0.5:5060"));
        std::string trace = text(call_port_trace(port));
        std::string tail =
            " Rx: udp:10.0.0.5:5060 (" + std::to_string(messages[i].size()) + " bytes)\r\n" + messages[i];
        ASSERT_GE(trace.size(), expected.size() + tail.size()) << i;
        EXPECT_EQ(trace.compare(0, expected.size(), expected), 0) << i << ": the earlier messages stay as they were";
        EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << i;
        expected = trace;
        const char* block = call_port_trace(port).data();
        if (i == 2) {
            EXPECT_EQ(block, block_before) << "a short message goes into the trace's own block";
            copy = call_port_trace(port);
        }
        block_before = block;
    }
    std::string copied = text(copy);
    EXPECT_EQ(text(call_port_trace(port)).compare(0, copied.size(), copied), 0);
    EXPECT_LT(copied.size(), expected.size());
    EXPECT_EQ(copied.find("200 OK"), std::string::npos) << "the copy never shows what came after it";
    EXPECT_LE(call_port_trace(port).buffer_size(), static_cast<int>(expected.size()) * 2 + 128)
        << "the room a trace keeps is bounded by its length";
}

// The trace is written out when it is read, each message as it was when it
// came: one taken while collection was on stays, one that came while it was
// off never shows, and a long call's trace is cut with one marker after as
// many entries as fit, however often it is read on the way.
TEST_F(sip_trace_test, call_port_trace_is_written_as_the_messages_came) {
    const int port = 12;
    clear_call_port_trace(port);
    format_sip_trace(port, str("INVITE sip:y SIP/2.0\r\n"), str("Rx"), str("udp:10.0.0.5:5060"));
    ctrl_write_setting(setting::sip_log_collection, str("false"));
    format_sip_trace(port, str("CANCEL sip:y SIP/2.0\r\n"), str("Rx"), str("udp:10.0.0.5:5060"));
    ctrl_write_setting(setting::sip_log_collection, str("true"));
    std::string trace = text(call_port_trace(port));
    EXPECT_NE(trace.find(" Rx: udp:10.0.0.5:5060 (22 bytes)\r\nINVITE sip:y SIP/2.0\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("CANCEL"), std::string::npos) << trace;

    const std::string body = "INFO sip:y SIP/2.0\r\n" + std::string(980, 'i');
    for (int read_every : {0, 7}) {
        SCOPED_TRACE(read_every);
        clear_call_port_trace(port);
        for (int i = 1; i <= 90; i++) {
            format_sip_trace(port, str(body.c_str()), str("Tx"), str("udp:10.0.0.5:5060"));
            if (read_every && i % read_every == 0) call_port_trace(port);
        }
        trace = text(call_port_trace(port));
        const std::string marker = "[...]\r\n";
        ASSERT_GT(trace.size(), 65535u + marker.size());
        EXPECT_EQ(trace.substr(trace.size() - marker.size()), marker);
        EXPECT_EQ(trace.find(marker), trace.size() - marker.size()) << "one marker only";
        // Entries were added while the trace held at most 65535 bytes.
        size_t entries = 0;
        for (size_t at = trace.find(" Tx: "); at != std::string::npos; at = trace.find(" Tx: ", at + 1)) entries++;
        size_t entry = (trace.size() - marker.size()) / entries;
        EXPECT_EQ(entries, 65535 / entry + 1) << trace.size();
    }
    clear_call_port_trace(port);
    EXPECT_TRUE(call_port_trace(port).empty());
}

}  // namespace
