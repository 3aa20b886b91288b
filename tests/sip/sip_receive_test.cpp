// Tests of the receive entry and interface sending over loopback UDP:
// keep-alives, the access list, refused lengths, attempts, trace masking, Via.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/side_locks.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_hooks.h"
#include "sip/sip_ports.h"
#include "sip/sip_receive.h"
#include "sip_test_util.h"

namespace {

const str receive_local = parse_ip_adr(str("127.0.0.1"));

// The methods of the requests the receive entry handed on to the layers above.
std::vector<std::string> handed_on;

// A SIP UDP socket of the system and a phone's socket that talks to it.
class SipReceive : public testing::Test {
protected:
    str key{"udp:900"};
    sip_hook_table saved_hooks;
    udp phone;
    ip_port phone_address;

    void SetUp() override {
        srv_run_mutex.lock("SipReceive", __LINE__);
        assign_setting_defaults();
        ASSERT_TRUE(sip_udp_ports[key].bind(0, receive_local, false));
        ASSERT_TRUE(phone.bind(0, receive_local, false));
        phone_address = ip_port(receive_local, phone.get_local_port());
        saved_hooks = sip_hooks;
        handed_on.clear();
        sip_hooks.request = [](sip_message& request, const str&) {
            handed_on.push_back(std::string(request.method.data(), request.method.length()));
        };
    }
    void TearDown() override {
        sip_hooks = saved_hooks;
        sip_udp_ports.erase(key);
        sip_connections.clear();
        srv_run_mutex.unlock("SipReceive", __LINE__);
    }
    // What the phone received within a short wait; empty when nothing.
    std::string phone_receives() { return udp_receive(phone, 200); }
    bool receive(const std::string& text, const char* transport = "udp") {
        return sip_receive_message(key, T(text), phone_address, str(transport));
    }
};

std::string request(const std::string& method, const std::string& extra, bool with_via = true) {
    std::string text = method + " sip:pbx@127.0.0.1 SIP/2.0\r\n";
    if (with_via) text += "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-r1\r\n";
    return text + "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c-" + method + "\r\nCSeq: 1 " + method + "\r\n" +
           extra + "\r\n";
}

bool logged(const std::string& message, const std::string& extra_part = "") {
    mutex_hold hold(log_mutex, "test", __LINE__);
    for (const log_entry& e : log_entries)
        if (S(e.message) == message && S(e.extra).find(extra_part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(SipReceive, KeepAlivesAreAnsweredHere) {
    uint64_t received = sip_receive;
    receive("\r\n\r\n");
    EXPECT_EQ(sip_receive, received);

    receive(request("NOTIFY", "Event: Keep-Alive\r\nContent-Length: 0\r\n"));
    std::string answer = phone_receives();
    EXPECT_EQ(answer.substr(0, 27), "SIP/2.0 200 Keep Alive\r\nVia");
    EXPECT_NE(answer.find("Call-ID: c-NOTIFY\r\n"), std::string::npos);
    EXPECT_EQ(sip_receive, received + 1);

    EXPECT_TRUE(handed_on.empty());
    uint64_t sent = sip_transmit;
    receive(request("NOTIFY", "o: keep-alive\r\nContent-Length: 0\r\n"), "tcp");
    // Over TCP the NOTIFY is no keep-alive: it is handed on, not answered here.
    EXPECT_EQ(sip_transmit, sent);
    EXPECT_EQ(handed_on, std::vector<std::string>{"NOTIFY"});
    sent = sip_transmit;

    receive(request("PING", "Content-Length: 0\r\n"), "tls");
    EXPECT_EQ(sip_transmit, sent + 1);
    EXPECT_EQ(phone_receives().substr(0, 22), "SIP/2.0 200 Keep Alive");
    // Without a Via it is malformed, and its sender is told so.
    receive(request("PING", "Content-Length: 0\r\n", false));
    EXPECT_EQ(phone_receives().substr(0, 24), "SIP/2.0 400 Bad Request\r");
}

// Requests that lack what every request needs are answered with the fault
// before anything else looks at them; an ACK is never answered.
TEST_F(SipReceive, MalformedRequestsGetTheirFault) {
    const std::string tail = "Content-Length: 0\r\n";
    auto without = [&](const std::string& header) {
        std::string text = request("OPTIONS", tail);
        size_t at = text.find(header + ":");
        return text.erase(at, text.find("\r\n", at) + 2 - at);
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = request("OPTIONS", tail);
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        std::string text;
        const char* status_line;
    } cases[] = {
        {without("Call-ID"), "SIP/2.0 400 Bad Request"},
        {without("From"), "SIP/2.0 400 Bad Request"},
        {without("To"), "SIP/2.0 400 Bad Request"},
        {without("CSeq"), "SIP/2.0 400 Bad Request"},
        {without("Via"), "SIP/2.0 400 Bad Request"},
        {request("OPTIONS", "Content-Length: 0\r\nContent-Length: 4\r\n"), "SIP/2.0 400 Bad Request"},
        {replaced("CSeq: 1 OPTIONS", "CSeq: 1 INVITE"), "SIP/2.0 400 Bad Request"},
        {replaced("SIP/2.0\r\n", "SIP/3.0\r\n"), "SIP/2.0 505 Version Not Supported"},
        {replaced("SIP/2.0\r\n", "SIP/2.00\r\n"), "SIP/2.0 505 Version Not Supported"},
        {replaced(" sip:pbx@127.0.0.1 ", " http://pbx/ "), "SIP/2.0 416 Unsupported URI Scheme"},
    };
    for (const auto& c : cases) {
        receive(c.text);
        std::string answer = phone_receives();
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << c.text;
    }
    EXPECT_TRUE(handed_on.empty());
    // The same length twice, lower-case version, a tel: URI and more blanks
    // between the words are fine.
    receive(request("OPTIONS", "Content-Length: 0\r\nl: 0\r\n"));
    receive(replaced("SIP/2.0\r\n", "sip/2.0\r\n"));
    receive(replaced(" sip:pbx@127.0.0.1 ", " tel:+4930123 "));
    receive(replaced(" sip:pbx@127.0.0.1 SIP/2.0\r\n", "  sip:pbx@127.0.0.1 \tSIP/2.0 \r\n"));
    EXPECT_EQ(handed_on.size(), 4u);
    std::string ack = request("ACK", tail);
    receive(ack.erase(ack.find("Call-ID:"), ack.find("\r\n", ack.find("Call-ID:")) + 2 - ack.find("Call-ID:")));
    EXPECT_EQ(phone_receives(), "");
}

// The answer of the entry says whether the text was a message fit to
// handle: only those renew a stream connection's idle time.
TEST_F(SipReceive, FitMessagesAreTold) {
    const std::string tail = "Content-Length: 0\r\n";
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\n";
    const std::string identity = "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\nCall-ID: c-resp\r\n";
    const struct {
        std::string text;
        bool fit;
    } cases[] = {
        {request("OPTIONS", tail), true},
        {request("PING", tail), true},  // a keep-alive request, answered here
        {request("OPTIONS", tail, false), false},
        {request("MESSAGE", "Content-Length: 500\r\n") + "short", false},
        {"NONSENSE\r\n\r\n", false},
        {"\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\n" + via + identity + "CSeq: 1 OPTIONS\r\n" + tail + "\r\n", true},
        {"SIP/2.0 200 OK\r\n" + identity + "CSeq: 1 OPTIONS\r\n" + tail + "\r\n", false},
        {"SIP/2.0 200 OK\r\n" + via + "CSeq: 1 OPTIONS\r\n" + tail + "\r\n", false},
        {"SIP/2.0 200 OK\r\n" + via + identity + tail + "\r\n", false},
        {"SIP/2.0 99 Odd\r\n" + via + identity + "CSeq: 1 OPTIONS\r\n" + tail + "\r\n", false},
        {"SIP/2.0 700 Odd\r\n" + via + identity + "CSeq: 1 OPTIONS\r\n" + tail + "\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receive(c.text), c.fit) << c.text;
        phone_receives();
    }
    bw_add_source(receive_local, 32, false, true);
    EXPECT_FALSE(receive(request("OPTIONS", tail)));
    bw_sub_source(receive_local, 32, true);
}

TEST_F(SipReceive, RefusedSourcesAreIgnored) {
    bw_add_source(receive_local, 32, false, true);
    uint64_t received = sip_receive;
    receive(request("PING", "Content-Length: 0\r\n"));
    bw_sub_source(receive_local, 32, true);
    EXPECT_EQ(sip_receive, received);
    EXPECT_EQ(phone_receives(), "");
}

TEST_F(SipReceive, ContentLengthBeyondTheDatagramIsRefused) {
    receive(request("MESSAGE", "Content-Type: text/plain\r\nContent-Length: 500\r\n") + "short body");
    std::string answer = phone_receives();
    EXPECT_EQ(answer.substr(0, 24), "SIP/2.0 400 Bad Request\r");
    receive("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\nContent-Length: 99\r\n\r\n");
    EXPECT_EQ(phone_receives(), "") << "responses are dropped, never answered";
}

// Receiving a request proves nothing either way: only a check of its
// credentials (or a refused account) counts against its source, so an office
// of phones behind one address can all register at once.
TEST_F(SipReceive, RequestsAloneAreNoFailedLogins) {
    const str invite_source = parse_ip_adr(str("192.0.2.50"));
    for (int i = 0; i < 20; i++)
        sip_receive_message(key, T(request("INVITE", "Content-Length: 0\r\n")), ip_port(invite_source, 5060),
                            str("udp"));
    mutex_hold hold(bw_mutex, "test", __LINE__);
    for (const auto& record : authentication_failures) EXPECT_NE(record.first.first, invite_source);
}

TEST_F(SipReceive, TraceMasksSrtpKeys) {
    log_up = true;
    set_all_log_levels(9);
    ctrl_write_setting(setting::log_sip_other, str("true"));
    std::string body = "v=0\r\nm=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY|2^20\r\n";
    receive(
        request("OPTIONS", "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
        body);
    std::string trace_line = "SIP Rx udp:127.0.0.1:" + std::to_string(phone_address.port) + ":";
    EXPECT_TRUE(logged(trace_line, "inline:***|2^20"));
    EXPECT_FALSE(logged(trace_line, "SECRETKEY"));
    log_up = false;
}

TEST(ViaReceivedRport, RecordsTheRealSender) {
    struct row {
        const char* sender;
        int port;
        const char* via;
        const char* expected;
        const char* received;
    } rows[] = {
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 192.168.1.20:5060;rport", "SIP/2.0/UDP 192.168.1.20:5060;rport=5062", ""},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 192.168.1.20:5060", "SIP/2.0/UDP 192.168.1.20:5060", ""},
        {"2001:db8::1", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;received=2001:db8::1", "2001:db8::1"},
        {"2001:db8::1", 5062, "SIP/2.0/UDP [2001:DB8::1]:5060;branch=z9hG4bK-1",
         "SIP/2.0/UDP [2001:DB8::1]:5060;branch=z9hG4bK-1", ""},
        {"10.0.0.9", 7000, "SIP/2.0/TCP 10.0.0.9;rport=1;x=\"a;b\"", "SIP/2.0/TCP 10.0.0.9;rport=7000;x=\"a;b\"", ""},
        {"10.0.0.9", 7000, "garbage", "garbage;rport=7000;received=10.0.0.9", "10.0.0.9"},
        // The one-pass reading of the common shape and the general one agree
        // wherever they meet: rport first or with a value, names that only
        // look like it, blanks, empty and bracketed parts.
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-2",
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;branch=z9hG4bK-2;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-3;rport=99",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-3;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-4;RPORT",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-4;RPORT;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-5;rportx;rport=",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-5;rportx;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5;rport;rport",
         "SIP/2.0/UDP 10.0.0.5;rport=5062;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 192.168.1.200:5060;rport",
         "SIP/2.0/UDP 192.168.1.200:5060;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 192.168.1.20;branch=a/b", "SIP/2.0/UDP 192.168.1.20;branch=a/b", ""},
        {"192.168.1.20", 5062, "SIP/2.0/UDP  10.0.0.5:5060;rport",
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060 ;rport",
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;;rport",
         "SIP/2.0/UDP 10.0.0.5:5060;;rport;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/UDP 10.0.0.5:5060;branch=x;",
         "SIP/2.0/UDP 10.0.0.5:5060;branch=x;;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP/2.0/TLS host.example.com:5061;rport;branch=z",
         "SIP/2.0/TLS host.example.com:5061;rport=5062;branch=z;received=192.168.1.20", "192.168.1.20"},
        {"192.168.1.20", 5062, "SIP / 2.0 / UDP 10.0.0.5:5060;rport",
         "SIP 10.0.0.5:5060;rport=5062;received=192.168.1.20", "192.168.1.20"},
        {"2001:db8::1", 5062, "SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-6",
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;branch=z9hG4bK-6;received=2001:db8::1", "2001:db8::1"},
    };
    for (const row& r : rows) {
        sip_message m;
        m.via.push_back(str(r.via));
        via_received_rport(m, ip_port(parse_ip_adr(str(r.sender)), r.port));
        EXPECT_EQ(S(m.via[0]), r.expected) << r.via;
        EXPECT_EQ(S(m.received), r.received) << r.via;
    }
    sip_message none;
    via_received_rport(none, ip_port(receive_local, 1));
    EXPECT_TRUE(none.via.empty());
}

TEST_F(SipReceive, SendingAndContacts) {
    uint64_t sent = sip_transmit;
    send_on_interface(key, ip_port(receive_local, 0), str("x"), 1);
    EXPECT_EQ(sip_transmit, sent);
    send_on_interface(key, phone_address, str("hello"), 1);
    EXPECT_EQ(sip_transmit, sent + 1);
    EXPECT_EQ(phone_receives(), "hello");
    send_on_interface(str("10.9.9.9:5060"), phone_address, str("x"), 2);
    EXPECT_EQ(sip_transmit, sent + 1);

    EXPECT_EQ(S(sip_get_contact(key).text()), "sip:{x-pre-adr}:{x-pre-port}");
    EXPECT_EQ(S(sip_get_contact(str("t:1.2.3.4:5060")).text()), "sip:{x-pre-adr}:{x-pre-port}");
    sip_connections[str("1.2.3.4:5061")].tls_on = true;
    sip_connections[str("1.2.3.4:5062")].tls_on = false;
    EXPECT_EQ(S(sip_get_contact(str("1.2.3.4:5061")).text()), "sip:{x-pre-adr}:{x-pre-port};transport=tls");
    EXPECT_EQ(S(sip_get_contact(str("1.2.3.4:5062")).text()), "sip:{x-pre-adr}:{x-pre-port};transport=tcp");
    EXPECT_EQ(S(sip_get_contact(str("nowhere")).text()), "sip:");
    EXPECT_EQ(transport_from_name(str("TLS")), 3);
    EXPECT_EQ(transport_from_name(str("sctp")), 0);
}
