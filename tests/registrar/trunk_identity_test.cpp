// Tests of the trunk record and its identity (defaults, identifiers, index
// maps, address of record), of inbound identification by line parameter
// and address sets, and of the REGISTER metrics report.
#include <gtest/gtest.h>

#include <set>

#include "registrar/registration_metrics.h"
#include "registrar/trunk_identification.h"
#include "trunk_test_util.h"

namespace {

using TrunkRecord = trunk_test;

TEST_F(TrunkRecord, NewRecordDefaults) {
    trunk t;
    EXPECT_TRUE(t.prack);
    EXPECT_TRUE(t.send_instance);
    EXPECT_FALSE(t.rfc_rtp || t.analog || t.dtmf || t.firewall || t.disabled || t.registered);
    EXPECT_EQ(t.state, 0);
    EXPECT_EQ(t.keep_alive_interval, 0);
    EXPECT_EQ(t.flow_transport, 0);
    EXPECT_TRUE(t.call_id.empty() && t.line_hash.empty() && t.domains.empty());
    EXPECT_FALSE(t.refresh_timer.is_active() || t.keep_alive_timeout.is_active() || t.stun_timer.is_active());
    EXPECT_EQ(t.registration_metrics.report_interval, 300);
}

TEST_F(TrunkRecord, IdentifiersAreMadeOnceAndIndexed) {
    trunk& t = make_trunk("7");
    t.prepare_identifiers();
    std::string call_id = S(t.call_id);
    ASSERT_EQ(call_id.size(), 12u);
    EXPECT_EQ(call_id.substr(8), "@pbx");
    EXPECT_TRUE(S(t.from_tag).find_first_not_of("0123456789") == std::string::npos);
    EXPECT_EQ(t.line_hash.length(), 16);
    EXPECT_EQ(S(trunk::index_hash[t.line_hash]), "7");
    EXPECT_EQ(S(trunk::index_callid[t.call_id]), "7");
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(t.call_id, t.from_tag)), 1u);

    str line = t.line_hash, tag = t.from_tag;
    t.prepare_identifiers();
    EXPECT_EQ(S(t.call_id), call_id);
    EXPECT_EQ(t.line_hash, line);
    EXPECT_EQ(t.from_tag, tag);
}

TEST_F(TrunkRecord, LineSecretIsRandomNotTheRowNumbersHash) {
    // Two records of the same row number (after a delete) must not share a
    // line value, and none may be the old hash of the row number.
    std::set<std::string> seen;
    for (int i = 0; i < 20; i++) {
        trunk t;
        t.name = str("1");
        t.prepare_identifiers();
        seen.insert(S(t.line_hash));
        EXPECT_NE(S(t.line_hash), "c4ca4238");  // first digits of md5("1")
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(TrunkRecord, IndexLooksUpOnlyLiveTrunks) {
    trunk& t = make_trunk("3");
    t.prepare_identifiers();
    str line = t.line_hash;
    EXPECT_NE(find_from_index(trunk::index_hash, line), srvtrunks.end());
    EXPECT_EQ(find_from_index(trunk::index_hash, str("nothing")), srvtrunks.end());
    srvtrunks.clear();  // a Reset keeps the index entries
    EXPECT_EQ(trunk::index_hash.count(line), 1u);
    EXPECT_EQ(find_from_index(trunk::index_hash, line), srvtrunks.end());
}

TEST_F(TrunkRecord, AddressOfRecord) {
    struct row {
        const char* registrar;
        const char* uri;
    } rows[] = {
        {"sip.carrier.test", "sip:4711@sip.carrier.test"},
        {"sip.carrier.test:5080", "sip:4711@sip.carrier.test:5080"},
        {"192.0.2.1", "sip:4711@192.0.2.1"},
        {"[2001:db8::1]:5062", "sip:4711@[2001:db8::1]:5062"},
    };
    for (const row& r : rows) {
        trunk t;
        t.account = str("4711");
        t.display_name = str("Main Line");
        t.registrar = str(r.registrar);
        name_addr aor = t.address_of_record();
        EXPECT_EQ(S(aor.get_uri().text()), r.uri) << r.registrar;
        EXPECT_EQ(S(aor.get_display_name()), "Main Line");
        EXPECT_TRUE(aor.get_tag().empty());
    }
}

TEST_F(TrunkRecord, SizeAndState) {
    EXPECT_EQ(srvtrunks_size(), 0);
    make_trunk("1").disabled = true;
    make_trunk("2");
    EXPECT_EQ(srvtrunks_size(), 2);
    EXPECT_TRUE(trunk_set_state(str("2"), 4));
    EXPECT_EQ(srvtrunks[str("2")].state, 4);
    EXPECT_FALSE(trunk_set_state(str("9"), 4));
}

// ---- identification -----------------------------------------------------

class TrunkIdentification : public trunk_test {
protected:
    static sip_message invite(const std::string& ruri, const std::string& from, const char* source, int port,
                              int transport = 1) {
        sip_message m(m_invite, name_addr(T("<" + from + ">;tag=x")), name_addr(T("<" + ruri + ">")), str("c"),
                      m_invite);
        m.request_uri.assign(T(ruri));
        m.peer = ip_port(parse_ip_adr(str(source)), port);
        m.transport = transport;
        return m;
    }
};

TEST_F(TrunkIdentification, LineParameterWinsEvenForDisabledOrOutboundTrunks) {
    trunk& t = make_trunk("5");
    t.disabled = true;
    t.direction = str("o");
    t.prepare_identifiers();
    std::string uri = "sip:100@192.0.2.99;line=" + S(t.line_hash);
    EXPECT_EQ(S(find_trunk(invite(uri, "sip:x@y", "203.0.113.5", 5060))), "5");
    EXPECT_TRUE(was_logged("5 Identify trunk (line match) 5"));
    // A line value nobody owns falls through to the other criteria.
    EXPECT_TRUE(find_trunk(invite("sip:100@192.0.2.99;line=deadbeef", "sip:x@y", "203.0.113.5", 5060)).empty());
}

TEST_F(TrunkIdentification, Criteria) {
    struct row {
        const char* what;
        const char* source;
        int port;
        int transport;
        const char* ruri;
        const char* expected;
    } rows[] = {
        // 10 and 9 both list 192.0.2.20: the last in byte order (9) wins.
        {"inbound address, last name wins", "192.0.2.20", 5070, 1, "sip:555@pbx.test", "9"},
        // DID and address beat address/port and domain.
        {"DID beats domain", "192.0.2.30", 5060, 1, "sip:1234567@pbx.test", "20"},
        {"trusted with port 0 matches any port over tcp", "192.0.2.10", 40000, 2, "sip:1@other.test", "30"},
        {"trusted tcp entry is nothing for udp", "192.0.2.10", 40000, 1, "sip:1@other.test", ""},
        {"ipv6 trusted entry", "2001:db8::1", 5060, 1, "sip:1@other.test", "40"},
        {"unknown source", "198.51.100.1", 5060, 1, "sip:1@other.test", ""},
        // Domain alone: only the trunk that challenges its requests.
        {"domain alone with credentials", "198.51.100.1", 5060, 1, "sip:1@secure.test", "50"},
        {"domain alone without credentials", "198.51.100.1", 5060, 1, "sip:1@open.test", ""},
    };
    trunk& a = make_trunk("10");
    a.addresses = str("192.0.2.20");
    a.inbound_addresses = {str("192.0.2.20")};
    trunk& b = make_trunk("9");
    b.addresses = str("192.0.2.20");
    b.inbound_addresses = {str("192.0.2.20")};
    trunk& did = make_trunk("20");
    did.addresses = str("192.0.2.30");
    did.inbound_addresses = {str("192.0.2.30")};
    did.country_code = str("49");
    did.area_code = str("30");
    did.dids = {str("+49301234567")};
    trunk& dom = make_trunk("21");
    dom.addresses = str("192.0.2.30:5060");
    dom.inbound_addresses = {str("192.0.2.30:5060")};
    dom.domains = {str("pbx.test")};
    trunk& tcp = make_trunk("30");
    tcp.trusted_addresses = {str("tcp:192.0.2.10:0")};
    trunk& v6 = make_trunk("40");
    v6.trusted_addresses = {str("udp:[2001:db8::1]:5060")};
    trunk& secure = make_trunk("50");
    secure.domains = {str("secure.test")};
    secure.password = str("secret");
    trunk& open = make_trunk("51");
    open.domains = {str("open.test"), str("localhost")};
    for (const row& r : rows) {
        sip_message m = invite(r.ruri, "sip:carrier@elsewhere.test", r.source, r.port, r.transport);
        EXPECT_EQ(S(find_trunk(m)), r.expected) << r.what;
    }
}

TEST_F(TrunkIdentification, DomainOnlyTrunkNeverClaimsEveryRequest) {
    // "localhost" in the domains is no longer a licence to take every call.
    trunk& t = make_trunk("1");
    t.domains = {str("localhost")};
    EXPECT_TRUE(find_trunk(invite("sip:1@any.test", "sip:a@b", "198.51.100.7", 5060)).empty());
    EXPECT_TRUE(was_logged("8 Could not find a trunk (1 trunks)"));
    // The same request once authenticated may be the trunk's.
    sip_message m = invite("sip:1@any.test", "sip:a@b", "198.51.100.7", 5060);
    m.authenticated = true;
    EXPECT_EQ(S(find_trunk(m)), "1");
    EXPECT_TRUE(was_logged("5 Identify trunk (domain name match) 1"));
}

// What find_trunk names, a new call counts as the trunk's only from the
// trunk's own addresses.
TEST_F(TrunkIdentification, OnlyTheTrunksAddressesVerifyTheSource) {
    trunk& registered = make_trunk("5");
    registered.trusted_addresses = {str("udp:192.0.2.10:5060")};
    registered.prepare_identifiers();
    trunk& fixed = make_trunk("6");
    fixed.addresses = str("192.0.2.30");
    fixed.inbound_addresses = {str("192.0.2.30")};
    trunk& by_domain = make_trunk("7");
    by_domain.domains = {str("secure.test")};
    by_domain.password = str("secret");
    std::string line = "sip:100@192.0.2.99;line=" + S(registered.line_hash);
    struct {
        const char* what;
        std::string ruri;
        const char* source;
        const char* trunk;
        bool verified;
    } rows[] = {
        {"line value from the registration's flow", line, "192.0.2.10", "5", true},
        {"line value from a stranger", line, "203.0.113.5", "5", false},
        {"configured address", "sip:1@x.test", "192.0.2.30", "6", true},
        {"domain alone", "sip:1@secure.test", "198.51.100.1", "7", false},
    };
    for (const auto& r : rows) {
        sip_message m = invite(r.ruri, "sip:carrier@elsewhere.test", r.source, 5060);
        EXPECT_EQ(S(find_trunk(m)), r.trunk) << r.what;
        EXPECT_EQ(trunk_source_verified(str(r.trunk), m), r.verified) << r.what;
    }
    EXPECT_FALSE(trunk_source_verified(str("99"), invite("sip:1@x.test", "sip:a@b", "192.0.2.30", 5060)));
}

// A trunk that only registers (no proxy, no addresses) has empty address
// sets: the flow of its registration is where its calls come from.
TEST_F(TrunkIdentification, RegistrationFlowVerifiesARegistrarOnlyTrunk) {
    trunk& t = make_trunk("8");
    t.account = str("4711");
    t.registrar = str("192.0.2.40:5070");
    t.prepare_identifiers();
    std::string line = "sip:4711@192.0.2.99;line=" + S(t.line_hash);
    EXPECT_FALSE(trunk_source_verified(str("8"), invite(line, "sip:a@b", "192.0.2.40", 5070))) << "not registered yet";
    t.flow_transport = 1;
    t.flow_destination = ip_port(parse_ip_adr(str("192.0.2.40")), 5070);
    struct {
        const char* what;
        const char* source;
        int port;
        int transport;
        bool verified;
    } rows[] = {
        {"the registrar's address and port", "192.0.2.40", 5070, 1, true},
        {"the registrar's address, another port", "192.0.2.40", 5080, 1, true},
        {"the registrar's address over another transport", "192.0.2.40", 5070, 2, false},
        {"a stranger with the line value", "203.0.113.5", 5070, 1, false},
    };
    for (const auto& r : rows) {
        sip_message m = invite(line, "sip:carrier@elsewhere.test", r.source, r.port, r.transport);
        EXPECT_EQ(S(find_trunk(m)), "8") << r.what;
        EXPECT_EQ(trunk_source_verified(str("8"), m), r.verified) << r.what;
    }
}

// The carrier's calls may come from any proxy the trunk is known by, not
// only from the one it registered with: a record of its registrar's domain
// (resolved by the discover step, or for a trunk with neither proxy nor
// addresses by the look-up of the registrar alone) and an associated
// address count together. None of them identifies a trunk by itself.
TEST_F(TrunkIdentification, EveryKnownProxyVerifiesTheSource) {
    trunk& with_addresses = make_trunk("11");
    with_addresses.account = str("4711");
    with_addresses.registrar = str("carrier.test");
    with_addresses.addresses = str("192.0.2.50");
    with_addresses.inbound_addresses = {str("192.0.2.50")};
    with_addresses.trusted_addresses = {str("udp:192.0.2.51:5060"), str("udp:192.0.2.52:5060")};
    with_addresses.flow_transport = 1;
    with_addresses.flow_destination = ip_port(parse_ip_adr(str("192.0.2.51")), 5060);
    with_addresses.prepare_identifiers();
    trunk& registrar_only = make_trunk("12");
    registrar_only.account = str("4712");
    registrar_only.registrar = str("other.test");
    registrar_only.source_addresses = {str("udp:192.0.2.61:5060"), str("udp:192.0.2.62:5060")};
    registrar_only.flow_transport = 1;
    registrar_only.flow_destination = ip_port(parse_ip_adr(str("192.0.2.61")), 5060);
    registrar_only.prepare_identifiers();
    std::string line11 = "sip:4711@192.0.2.99;line=" + S(with_addresses.line_hash);
    std::string line12 = "sip:4712@192.0.2.99;line=" + S(registrar_only.line_hash);
    struct {
        const char* what;
        std::string ruri;
        const char* source;
        int port;
        int transport;
        const char* trunk;
        bool verified;
    } rows[] = {
        {"the proxy it registered with", line11, "192.0.2.51", 5060, 1, "11", true},
        {"another proxy of the registrar's domain", line11, "192.0.2.52", 5070, 1, "11", true},
        {"an associated address", line11, "192.0.2.50", 5060, 1, "11", true},
        {"another proxy, another transport", line11, "192.0.2.52", 5060, 2, "11", false},
        {"a stranger", line11, "203.0.113.5", 5060, 1, "11", false},
        {"registrar only: the proxy it registered with", line12, "192.0.2.61", 5060, 1, "12", true},
        {"registrar only: another proxy of the domain", line12, "192.0.2.62", 5099, 1, "12", true},
        {"registrar only: another trunk's proxy", line12, "192.0.2.52", 5060, 1, "12", false},
        {"registrar only: a stranger", line12, "203.0.113.5", 5060, 1, "12", false},
    };
    for (const auto& r : rows) {
        sip_message m = invite(r.ruri, "sip:carrier@elsewhere.test", r.source, r.port, r.transport);
        EXPECT_EQ(S(find_trunk(m)), r.trunk) << r.what;
        EXPECT_EQ(trunk_source_verified(str(r.trunk), m), r.verified) << r.what;
    }
    // The registrar's addresses alone do not make a request the trunk's.
    EXPECT_EQ(S(find_trunk(invite("sip:1@x.test", "sip:a@b", "192.0.2.62", 5060))), "");
}

TEST_F(TrunkIdentification, EmptyTableAndCounters) {
    EXPECT_TRUE(find_trunk(invite("sip:1@x.test", "sip:a@b", "192.0.2.1", 5060)).empty());
    EXPECT_TRUE(was_logged("8 Could not find a trunk (0 trunks)"));
    make_trunk("3");
    increase_service_access_fail_count(str("3"));
    increase_service_access_fail_count(str("3"));
    increase_service_access_fail_count(str("lo"));
    increase_service_access_fail_count(str("99"));
    EXPECT_EQ(get_service_access_fail_count(str("3")), 2);
    EXPECT_EQ(get_service_access_fail_count(str("lo")), 0);
    reset_service_access_fail_count(str("3"));
    EXPECT_EQ(get_service_access_fail_count(str("3")), 0);
    add_to_trusted(str("3"), 1, ip_port(parse_ip_adr(str("192.0.2.9")), 5060));
    add_to_inbound(str("3"), str("192.0.2.9:5080"));
    add_to_trusted(str("nope"), 1, ip_port(parse_ip_adr(str("192.0.2.9")), 5060));
    EXPECT_EQ(srvtrunks[str("3")].pending_trusted_addresses, std::set<str>{str("udp:192.0.2.9:5060")});
    EXPECT_EQ(srvtrunks[str("3")].pending_inbound_addresses, std::set<str>{str("192.0.2.9:5080")});
}

// ---- metrics --------------------------------------------------------------

rtimestamp fake_now;
rtimestamp fake_clock() { return fake_now; }

class RegistrationMetrics : public testing::Test {
protected:
    void SetUp() override {
        fake_now = rtimestamp::from_seconds(1000);
        registration_metrics::clock = fake_clock;
    }
    void TearDown() override { registration_metrics::clock = rtimestamp::current; }
    static void advance_ms(int ms) { fake_now += rtimestamp::from_ms(ms); }
    // One REGISTER answered after ms with the status and interval.
    static std::string exchange(registration_metrics& m, int ms, int status, int interval) {
        m.request_sent(str("sip.carrier.test"), str());
        advance_ms(ms);
        return S(m.response_received(status, interval));
    }
};

TEST_F(RegistrationMetrics, NothingWithoutAnOpenRequest) {
    registration_metrics m;
    EXPECT_TRUE(m.response_received(200, 3600).empty());
    m.request_sent(str("h"), str());
    EXPECT_TRUE(m.response_received(180, 3600).empty());
    EXPECT_TRUE(m.request_start.is_set());
    EXPECT_EQ(m.rsc, 0);
}

TEST_F(RegistrationMetrics, PerRegistrationReportFromTheInterval) {
    registration_metrics m;
    EXPECT_EQ(exchange(m, 42, 200, 300), "x-RegData: RPN=sip.carrier.test\r\nx-RegMetrics: RRD=42 RRS=200\r\n");
    EXPECT_EQ(m.rsc, 0);  // counters start again
    EXPECT_TRUE(exchange(m, 10, 200, 299).empty());
    EXPECT_TRUE(m.last_report.is_set());
}

TEST_F(RegistrationMetrics, IntervalReportCountsAndMean) {
    registration_metrics m;
    EXPECT_TRUE(exchange(m, 100, 200, 299).empty());  // the interval starts here
    advance_ms(100 * 1000);
    EXPECT_TRUE(exchange(m, 101, 200, 299).empty());
    EXPECT_TRUE(exchange(m, 5, 407, 0).empty());
    EXPECT_TRUE(exchange(m, 5, 408, 0).empty());
    EXPECT_TRUE(exchange(m, 5, 503, 0).empty());
    advance_ms(200 * 1000);
    // Two successes of 100 and 101 ms; 407, 408, 503 and the 500 below failed.
    std::string report = exchange(m, 200, 500, 0);
    EXPECT_EQ(report, "x-RegData: RPN=sip.carrier.test\r\nx-RegIntMetrics: RMD=101 RSC=2 RFC=4 RFT=1 RFU=1 RDU=0\r\n");
    EXPECT_EQ(m.rfc, 0);
    EXPECT_EQ(m.rrs, 500);
    EXPECT_EQ(m.rrd, 200);
}

TEST_F(RegistrationMetrics, MeanRoundsToNearest) {
    registration_metrics m;
    EXPECT_TRUE(exchange(m, 100, 200, 10).empty());
    EXPECT_TRUE(exchange(m, 101, 200, 10).empty());
    advance_ms(300 * 1000);
    m.request_sent(str("sip.carrier.test"), str());
    EXPECT_EQ(S(m.response_received(503, 0)),
              "x-RegData: RPN=sip.carrier.test\r\nx-RegIntMetrics: RMD=101 RSC=2 RFC=1 RDU=0\r\n");
}

}  // namespace
