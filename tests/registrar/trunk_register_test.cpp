// Tests of a trunk's registration on loopback UDP: the set-up message and
// its flags, the REGISTER on the wire, the final responses (refresh time,
// failures, 423, nextnonce, bindings), the keep-alive configuration and
// packets, the periodic restart and the deletion of a trunk.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bus/trunk_messages.h"
#include "core/str_format.h"
#include "net/dns.h"
#include "net/udp.h"
#include "registrar/registrar_trunk_handlers.h"
#include "sip/sip_auth.h"
#include "sip/sip_ports.h"
#include "trunk_test_util.h"

namespace {

const str trunk_local = parse_ip_adr(str("127.0.0.1"));

class TrunkRegister : public trunk_test {
protected:
    str key{"udp:961"};
    udp carrier;
    int carrier_port = 0;

    void SetUp() override {
        trunk_test::SetUp();
        ASSERT_TRUE(sip_udp_ports[key].bind(0, trunk_local, false));
        ASSERT_TRUE(carrier.bind(0, trunk_local, false));
        carrier_port = carrier.get_local_port();
    }
    void TearDown() override {
        reset_trunks();
        sip_udp_ports.erase(key);
        trunk_test::TearDown();
    }
    std::string carrier_receives(int wait_ms = 300) { return udp_receive(carrier, wait_ms); }
    // A SetupTrunk body with the given extra elements.
    std::string setup_body(const std::string& name, const std::string& extra) {
        return "<Name>" + name +
               "</Name><TrunkName>Carrier</TrunkName><Account>4711</Account>"
               "<Registrar>127.0.0.1:" +
               std::to_string(carrier_port) + "</Registrar><Password>pw</Password>" + extra;
    }
    // The carrier's answer to the request text, as received by the SIP thread.
    sip_message answer(const std::string& request_text, int status, const char* reason, const std::string& headers) {
        sip_message request(T(request_text));
        sip_message r(status, str(reason), request);
        std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const str& v : request.via) text += "Via: " + S(v) + "\r\n";
        text += "From: " + S(request.from.text()) + "\r\nTo: " + S(request.to.text()) +
                ";tag=reg\r\nCall-ID: " + S(request.call_id) + "\r\nCSeq: " + std::to_string(request.cseq) +
                " REGISTER\r\n" + headers + "Content-Length: 0\r\n\r\n";
        sip_message parsed(T(text));
        parsed.transport = 1;
        parsed.peer = ip_port(trunk_local, carrier_port);
        parsed.socket_key = key;
        return parsed;
    }
    static bool respond(sip_message response) { return trunk_response(response); }
    static std::string header(const std::string& text, const std::string& name) { return header_of(text, name); }
};

TEST_F(TrunkRegister, SetupSendsRegisterWithTheHeaders) {
    on_setup_trunk(T(setup_body("4",
                                "<Expires>120</Expires><UseUUID>true</UseUUID><UUID>urn:uuid:0001</UUID>"
                                "<ProxyRequire>pr</ProxyRequire><DisplayName>A &amp; B</DisplayName>")));
    trunk& t = srvtrunks[str("4")];
    std::string text = carrier_receives();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(was_logged("8 Trunk 4: no need to send discover message"));
    EXPECT_EQ(text.rfind("REGISTER sip:127.0.0.1:" + std::to_string(carrier_port) + " SIP/2.0\r\n", 0), 0u) << text;
    EXPECT_EQ(header(text, "Call-ID"), S(t.call_id));
    EXPECT_NE(header(text, "From").find("sip:4711@127.0.0.1:" + std::to_string(carrier_port)), std::string::npos);
    EXPECT_NE(header(text, "From").find(";tag=" + S(t.from_tag)), std::string::npos);
    EXPECT_EQ(header(text, "To").find("tag="), std::string::npos);
    std::string contact = header(text, "Contact");
    EXPECT_NE(contact.find("<sip:4711@127.0.0.1:"), std::string::npos) << contact;
    EXPECT_NE(contact.find(";transport=udp"), std::string::npos) << contact;
    EXPECT_NE(contact.find(";line=" + S(t.line_hash)), std::string::npos) << contact;
    EXPECT_NE(contact.find("+sip.instance=\"<urn:uuid:0001>\""), std::string::npos) << contact;
    EXPECT_EQ(header(text, "Expires"), "120");
    EXPECT_EQ(header(text, "Proxy-Require"), "pr");
    EXPECT_EQ(header(text, "Supported"), "outbound");
    EXPECT_EQ(header(text, "User-Agent"), S(trunk_user_agent()));
    EXPECT_EQ(t.state, 5);
    EXPECT_TRUE(t.registration_metrics.request_start.is_set());
}

TEST_F(TrunkRegister, SetupFlags) {
    struct row {
        const char* extra;
        bool disabled, send_instance;
        const char* expires;
        int keep_alive;
    } rows[] = {
        {"", false, true, "3600", 0},
        {"<Disabled>TRUE</Disabled>", true, true, "3600", 0},
        {"<Disabled>yes</Disabled>", false, true, "3600", 0},
        {"<UseUUID>false</UseUUID>", false, false, "3600", 0},
        {"<UseUUID>True</UseUUID>", false, true, "3600", 0},
        {"<Expires></Expires><Keepalive>25</Keepalive>", false, true, "", 25},
        {"<Keepalive>+25</Keepalive>", false, true, "3600", 0},
    };
    for (const row& r : rows) {
        on_setup_trunk(T(setup_body("8", r.extra)));
        trunk& t = srvtrunks[str("8")];
        EXPECT_EQ(t.disabled, r.disabled) << r.extra;
        EXPECT_EQ(t.send_instance, r.send_instance) << r.extra;
        EXPECT_EQ(S(t.expires), r.expires) << r.extra;
        EXPECT_EQ(t.keep_alive_interval, r.keep_alive) << r.extra;
        EXPECT_EQ(S(t.username), "4711") << "the account authenticates when Username is empty";
        std::string sent = carrier_receives(r.disabled ? 50 : 300);
        EXPECT_EQ(sent.empty(), r.disabled) << r.extra;
        if (!sent.empty()) {
            EXPECT_EQ(header(sent, "Expires"), "3600") << r.extra;
        }
        srvtrunks.erase(str("8"));
    }
    EXPECT_TRUE(was_logged("5 Trunk Carrier is disabled. Not sending registration"));
}

TEST_F(TrunkRegister, RefreshOnTheSameCallIdWithTheNextCSeq) {
    on_setup_trunk(T(setup_body("4", "<Expires>120</Expires>")));
    std::string first = carrier_receives();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(respond(answer(first, 200, "OK", "Contact: <sip:4711@127.0.0.1>;expires=120\r\n")));
    trunk& t = srvtrunks[str("4")];
    EXPECT_TRUE(t.registered);
    EXPECT_EQ(t.flow_transport, 1);
    EXPECT_EQ(t.flow_destination.port, carrier_port);
    int left = t.refresh_timer.seconds_left();
    EXPECT_GE(left, 59);
    EXPECT_LE(left, 60);
    auto status = posted_with("TrunkStatus");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("<Message>200 OK</Message><Minor>Refresh interval 60 seconds</Minor>"), std::string::npos)
        << status[0];

    trunk::refresh_procedure(str("4"));
    std::string second = carrier_receives();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(header(second, "Call-ID"), header(first, "Call-ID"));
    int cseq1 = std::stoi(header(first, "CSeq"));
    EXPECT_EQ(header(second, "CSeq"), std::to_string(cseq1 + 1) + " REGISTER");
}

TEST_F(TrunkRegister, RefreshTimeTable) {
    struct row {
        const char* headers;
        int keep_alive_interval, keep_alive_mode;
        int expected;  // seconds until the refresh; -1 for "No refresh interval"
    } rows[] = {
        {"Contact: <sip:a@h>;expires=3600\r\n", 0, 0, 1800},
        {"Contact: <sip:a@h>\r\nExpires: 600\r\n", 0, 0, 300},
        {"Contact: <sip:a@h>;expires=3600\r\n", 25, 0, 25},
        // The grant is shorter than twice the interval: the grant counts.
        {"Contact: <sip:a@h>;expires=30\r\n", 25, 0, 15},
        {"Contact: <sip:a@h>;expires=3600\r\n", 25, 3, 1800},
        // One second granted: no storm, the floor holds.
        {"Contact: <sip:a@h>;expires=1\r\n", 0, 0, 5},
        {"Contact: <sip:a@h>;expires=99999999999999\r\n", 0, 0, 7 * 24 * 3600 / 2},
        {"", 0, 0, -1},
        {"Contact: <sip:a@h>;expires=0\r\n", 0, 0, -1},
    };
    for (const row& r : rows) {
        trunk& t = make_trunk("6");
        t.account = str("4711");
        t.registrar = str("127.0.0.1");
        t.keep_alive_interval = r.keep_alive_interval;
        t.keep_alive_mode = r.keep_alive_mode;
        t.prepare_identifiers();
        t.registration_metrics.request_sent(str("127.0.0.1"), str());
        std::string req =
            "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\n"
            "From: <sip:4711@127.0.0.1>;tag=" +
            S(t.from_tag) +
            "\r\nTo: <sip:4711@127.0.0.1>\r\n"
            "Call-ID: " +
            S(t.call_id) + "\r\nCSeq: 5 REGISTER\r\nContent-Length: 0\r\n\r\n";
        clear_bus_queues();
        t.registration_result(answer(req, 200, "OK", r.headers));
        auto status = posted_with("TrunkStatus");
        ASSERT_EQ(status.size(), 1u);
        if (r.expected < 0) {
            EXPECT_NE(status[0].find("<Minor>No refresh interval</Minor>"), std::string::npos) << r.headers;
            EXPECT_FALSE(t.registered);
            EXPECT_GE(t.refresh_timer.seconds_left(), 59);
        } else {
            EXPECT_NE(status[0].find("Refresh interval " + std::to_string(r.expected) + " seconds"), std::string::npos)
                << r.headers << status[0];
            EXPECT_TRUE(t.registered);
            EXPECT_NEAR(t.refresh_timer.seconds_left(), r.expected, 1) << r.headers;
        }
        srvtrunks.erase(str("6"));
    }
}

TEST_F(TrunkRegister, BindingsChosenByLineParameter) {
    trunk& t = make_trunk("6");
    t.account = str("4711");
    t.prepare_identifiers();
    std::string req =
        "REGISTER sip:h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: <sip:a@h>;tag=1"
        "\r\nTo: <sip:a@h>\r\nCall-ID: " +
        S(t.call_id) + "\r\nCSeq: 1 REGISTER\r\n\r\n";
    std::string mine = "<sip:a@192.0.2.1;line=" + S(t.line_hash) + ">;expires=400";
    t.registration_result(answer(req, 200, "OK", "Contact: <sip:o@x>;expires=100, " + mine + "\r\n"));
    EXPECT_NEAR(t.refresh_timer.seconds_left(), 200, 1);
    // Three foreign bindings: the smallest expiry; a missing one counts as 0
    // and is replaced by the next.
    t.registration_result(
        answer(req, 200, "OK", "Contact: <sip:o@x>, <sip:p@x>;expires=900, <sip:q@x>;expires=700\r\n"));
    EXPECT_TRUE(was_logged("4 Registrar returned 3 bindings, but line parameter has been erased"));
    EXPECT_NEAR(t.refresh_timer.seconds_left(), 350, 1);
}

TEST_F(TrunkRegister, FailureClearsFlowAndKeepAlive) {
    trunk& t = make_trunk("6");
    t.account = str("4711");
    t.prepare_identifiers();
    t.flow_transport = 1;
    t.flow_socket = key;
    t.flow_destination = ip_port(trunk_local, carrier_port);
    t.registered = true;
    t.keep_alive_interval = 20;
    t.keep_alive_mode = 3;
    t.apply_keep_alive_configuration();
    ASSERT_TRUE(t.keep_alive_timeout.is_active());
    t.registration_metrics.request_sent(str("h"), str());
    std::string req =
        "REGISTER sip:h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: <sip:a@h>;tag=1"
        "\r\nTo: <sip:a@h>\r\nCall-ID: " +
        S(t.call_id) + "\r\nCSeq: 1 REGISTER\r\n\r\n";
    t.registration_result(answer(req, 403, "Forbidden", ""));
    EXPECT_EQ(t.flow_transport, 0);
    EXPECT_TRUE(t.flow_socket.empty());
    EXPECT_FALSE(t.registered);
    EXPECT_FALSE(t.keep_alive_timeout.is_active());
    EXPECT_NEAR(t.refresh_timer.seconds_left(), 60, 1);
    EXPECT_TRUE(was_logged("5 Clearing outbound proxy for trunk 6 (carrier-6)"));
    EXPECT_TRUE(was_logged("5 Registration on trunk 6 (carrier-6) failed with code 403. Retry in 60 seconds"));
    auto status = posted_with("TrunkStatus");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("<Message>403 Forbidden</Message><Minor>Registration failed, retry after 60 seconds"),
              std::string::npos);
    // Not registered any more: the retry runs the discover step first.
    trunk::refresh_procedure(str("6"));
    EXPECT_TRUE(was_logged("8 Trunk 6: Preparing for re-registration"));
    EXPECT_TRUE(was_logged("8 Trunk 6: no need to send discover message"));
}

TEST_F(TrunkRegister, IntervalTooBriefIsAskedAgainWithMinExpires) {
    on_setup_trunk(T(setup_body("4", "<Expires>60</Expires>")));
    std::string first = carrier_receives();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(respond(answer(first, 423, "Interval Too Brief", "Min-Expires: 600\r\n")));
    std::string second = carrier_receives();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(header(second, "Expires"), "600");
    // The same minimum again asks for nothing new: an ordinary failure.
    EXPECT_TRUE(respond(answer(second, 423, "Interval Too Brief", "Min-Expires: 600\r\n")));
    EXPECT_TRUE(carrier_receives(100).empty());
    EXPECT_NEAR(srvtrunks[str("4")].refresh_timer.seconds_left(), 60, 1);
}

TEST_F(TrunkRegister, StoredChallengePreAuthorisesAndNextNonceRestartsTheCount) {
    on_setup_trunk(T(setup_body("4", "<Expires>120</Expires>")));
    std::string first = carrier_receives();
    ASSERT_FALSE(first.empty());
    trunk& t = srvtrunks[str("4")];
    stored_challenge c{str("auth"), 1, str("carrier"), str("n1"), str("4711"), str("pw"), str(), str("Authorization")};
    trunk_store_challenge(t.call_id, c);
    trunk_store_challenge(str("other@pbx"), c);  // no trunk: nothing
    EXPECT_TRUE(respond(answer(first, 200, "OK", "Contact: <sip:a@h>;expires=120\r\n")));
    trunk::refresh_procedure(str("4"));
    std::string second = carrier_receives();
    std::string auth = header(second, "Authorization");
    EXPECT_NE(auth.find("nonce=\"n1\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nc=00000002"), std::string::npos) << auth;
    EXPECT_TRUE(respond(answer(second, 200, "OK",
                               "Contact: <sip:a@h>;expires=120\r\nAuthentication-Info: qop=auth, "
                               "nextnonce=\"n2\", rspauth=\"x\"\r\n")));
    trunk::refresh_procedure(str("4"));
    std::string third = carrier_receives();
    auth = header(third, "Authorization");
    EXPECT_NE(auth.find("nonce=\"n2\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nc=00000001"), std::string::npos) << auth;
    // The digest is right for the stored password.
    sip_message parsed(T(third));
    auto param = [&](const std::string& name) {
        size_t at = auth.find(name + "=");
        if (at == std::string::npos) return std::string();
        at += name.size() + 1;
        bool quoted = auth[at] == '"';
        if (quoted) at++;
        size_t end = auth.find(quoted ? "\"" : ",", at);
        return auth.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    EXPECT_EQ(param("uri"), S(parsed.request_uri.text()));
    EXPECT_EQ(param("response"),
              S(digest_response(str("n2"), str("4711"), str("carrier"), str("pw"), str("REGISTER"),
                                parsed.request_uri.text(), str("auth"), str("00000001"), T(param("cnonce")))));
}

TEST_F(TrunkRegister, KeepAliveConfiguration) {
    struct row {
        const char* proxy;
        int transport, interval, mode;
        int expected_mode, expected_interval;
    } rows[] = {
        {"sip:proxy.test;keepalive=CRLF", 1, 0, 0, 3, 20},
        {"sip:proxy.test;keepalive=stun;interval=45", 1, 0, 0, 2, 45},
        {"sip:proxy.test;keepalive=crlf", 2, 0, 0, 3, 60},
        {"", 2, 0, 0, 3, 30},
        {"", 1, 25, 0, 0, 25},
        {"", 1, 10, 3, 3, 10},
    };
    for (const row& r : rows) {
        trunk& t = make_trunk("2");
        t.outbound_proxy = str(r.proxy);
        t.flow_transport = r.transport;
        t.keep_alive_interval = r.interval;
        t.keep_alive_mode = r.mode;
        t.apply_keep_alive_configuration();
        EXPECT_EQ(t.keep_alive_mode, r.expected_mode) << r.proxy;
        EXPECT_EQ(t.keep_alive_interval, r.expected_interval) << r.proxy;
        EXPECT_EQ(t.keep_alive_timeout.is_active(), r.expected_mode != 0) << r.proxy;
        srvtrunks.erase(str("2"));
    }
}

TEST_F(TrunkRegister, FirewallSupportTurnsOnCrlf) {
    trunk& t = make_trunk("2");
    sip_message r(T("SIP/2.0 200 OK\r\nSupported: path, com.nortelnetworks.firewall\r\nContent-Length: 0\r\n\r\n"));
    t.check_firewall_support(r);
    EXPECT_TRUE(t.firewall);
    EXPECT_EQ(t.keep_alive_mode, 3);
    EXPECT_EQ(t.keep_alive_interval, 10);
    t.proxy_require = str("pr");
    t.account = str("4711");
    t.registrar = T("127.0.0.1:" + std::to_string(carrier_port));
    t.prepare_identifiers();
    t.send_register();
    std::string text = carrier_receives();
    size_t first = text.find("Proxy-Require: pr\r\n");
    size_t second = text.find("Proxy-Require: com.nortelnetworks.firewall\r\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(TrunkRegister, KeepAlivePackets) {
    EXPECT_EQ(S(keep_alive_packet(3)), "\r\n");
    EXPECT_EQ(S(keep_alive_packet(0)), std::string(4, '\0'));
    str stun = keep_alive_packet(2);
    ASSERT_EQ(stun.length(), 28);
    EXPECT_EQ(read_be16(stun, 0), 1);
    EXPECT_EQ(read_be16(stun, 2), 8);
    EXPECT_EQ(read_be16(stun, 20), 3);
    EXPECT_EQ(S(stun.substr(24)), std::string(4, '\0'));

    trunk& t = make_trunk("2");
    t.flow_transport = 1;
    t.flow_socket = key;
    t.flow_destination = ip_port(trunk_local, carrier_port);
    t.keep_alive_mode = 3;
    t.keep_alive_interval = 20;
    send_keep_alive(str("2"));
    EXPECT_EQ(carrier_receives(), "\r\n");
    EXPECT_NEAR(t.keep_alive_timeout.seconds_left(), 20, 1);
    t.flow_socket.clear();
    t.keep_alive_timeout.clear();
    send_keep_alive(str("2"));
    EXPECT_TRUE(was_logged("7 Cannot send keep alive on trunk carrier-2 because socket is not clear"));
    EXPECT_TRUE(t.keep_alive_timeout.is_active());
    send_keep_alive(str("gone"));  // a deleted trunk: nothing
}

TEST_F(TrunkRegister, PeriodicRestartAndDelete) {
    on_setup_trunk(T(setup_body("4", "")));
    ASSERT_FALSE(carrier_receives().empty());
    trunk& t = srvtrunks[str("4")];
    t.state = 4;
    reregister_timed_out_trunks();
    EXPECT_TRUE(was_logged("1 Re-Register after timeout on trunk 4"));
    EXPECT_FALSE(carrier_receives().empty());
    t.state = 4;
    t.registered = true;
    clear_log();
    reregister_timed_out_trunks();
    EXPECT_FALSE(was_logged("1 Re-Register after timeout on trunk 4"));

    str line = t.line_hash, call_id = t.call_id, tag = t.from_tag;
    on_delete_trunk(str("<Name>4</Name>"));
    EXPECT_EQ(srvtrunks.count("4"), 0u);
    EXPECT_EQ(trunk::index_hash.count(line), 0u);
    EXPECT_EQ(trunk::index_callid.count(call_id), 0u);
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(call_id, tag)), 0u);
    trunk::refresh_procedure(str("4"));
    EXPECT_TRUE(was_logged("1 refresh_procedure: could not find the trunk - 4"));
    on_delete_trunk(str("<Name>4</Name>"));  // again: nothing
    on_reregister_trunk(str("<Name>4</Name>"));
}

TEST_F(TrunkRegister, LineSecretFromTheRow) {
    on_setup_trunk(T(setup_body("4", "<Line>s3cr3tline</Line>")));
    std::string text = carrier_receives();
    EXPECT_NE(header(text, "Contact").find(";line=s3cr3tline"), std::string::npos);
    EXPECT_EQ(S(trunk::index_hash[str("s3cr3tline")]), "4");
    on_setup_trunk(T(setup_body("4", "<Line>another</Line>")));
    EXPECT_EQ(trunk::index_hash.count("s3cr3tline"), 0u);
    EXPECT_EQ(S(trunk::index_hash[str("another")]), "4");
}

}  // namespace

namespace {

// The discover step through the SIP routing: the outbound proxy becomes a
// trusted address, a literal further address is entered as written, a name
// through its cached A record with the line's port, and the end of the
// routing sends the REGISTER to the proxy.
TEST_F(TrunkRegister, DiscoverResolvesProxyAndAddressesThenRegisters) {
    dns_services.add_cache(str("host.discover.test"), str("198.51.100.9"), 300, dns_type_a);
    dns_services.add_cache(str("host.discover.test"), str(), 300, dns_type_aaaa);
    on_setup_trunk(T(setup_body("8", "<OutboundProxy>sip:127.0.0.1:" + std::to_string(carrier_port) +
                                         "</OutboundProxy><Address>192.0.2.7:5070 host.discover.test:5080</Address>")));
    trunk& t = srvtrunks[str("8")];
    std::string text = carrier_receives();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(was_logged("8 Trunk 8: Received reply for discover method"));
    EXPECT_EQ(text.rfind("REGISTER sip:127.0.0.1:" + std::to_string(carrier_port) + " SIP/2.0\r\n", 0), 0u) << text;
    EXPECT_TRUE(t.trusted_addresses.count(str("udp:127.0.0.1:") + str(carrier_port, 0))) << "proxy trusted";
    EXPECT_TRUE(t.inbound_addresses.count("192.0.2.7:5070"));
    EXPECT_TRUE(t.inbound_addresses.count("198.51.100.9:5080"));
    EXPECT_EQ(t.inbound_addresses.size(), 2u);
    EXPECT_EQ(t.state, 5);
}

// A trunk known by its registrar alone registers at once, without a
// discover step, and its registrar's domain is looked up beside it: every
// destination the SRV records name becomes a source address, while the
// address sets of the identification stay empty.
TEST_F(TrunkRegister, RegistrarOnlyTrunkLearnsItsDomainsProxies) {
    dns_services.add_cache(str("sources.test"), str(), 300, dns_type_naptr);
    dns_services.add_cache(str("_sips._tcp.sources.test"), str(), 300, dns_type_srv);
    dns_services.add_cache(str("_sip._tcp.sources.test"), str(), 300, dns_type_srv);
    dns_services.add_cache(str("_sip._udp.sources.test"),
                           str("0 0 one.sources.test 5060\r\n10 0 two.sources.test 5070\r\n"), 300, dns_type_srv);
    for (const char* host : {"sources.test", "one.sources.test", "two.sources.test"})
        dns_services.add_cache(str(host), str(), 300, dns_type_aaaa);
    dns_services.add_cache(str("sources.test"), str("198.51.100.20"), 300, dns_type_a);
    dns_services.add_cache(str("one.sources.test"), str("198.51.100.21"), 300, dns_type_a);
    dns_services.add_cache(str("two.sources.test"), str("198.51.100.22"), 300, dns_type_a);
    on_setup_trunk(T("<Name>9</Name><TrunkName>Carrier</TrunkName><Registrar>sources.test</Registrar>"));
    trunk& t = srvtrunks[str("9")];
    EXPECT_TRUE(was_logged("8 Trunk 9: no need to send discover message"));
    EXPECT_TRUE(t.trusted_addresses.empty());
    EXPECT_TRUE(t.inbound_addresses.empty());
    EXPECT_EQ(t.source_addresses, (std::set<str>{str("udp:198.51.100.20:5060"), str("udp:198.51.100.21:5060"),
                                                 str("udp:198.51.100.22:5070")}));
    EXPECT_TRUE(
        was_logged("8 Trunk 9 (Carrier) takes calls from the registrar's addresses: "
                   "udp:198.51.100.20:5060 udp:198.51.100.21:5060 udp:198.51.100.22:5070"));
    // Given addresses, the trunk has a discover step of its own.
    on_setup_trunk(
        T("<Name>9</Name><TrunkName>Carrier</TrunkName><Registrar>sources.test</Registrar>"
          "<Address>192.0.2.7</Address>"));
    EXPECT_TRUE(srvtrunks[str("9")].source_addresses.empty());
}

}  // namespace
