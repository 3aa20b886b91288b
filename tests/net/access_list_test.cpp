// The access lists by prefix and the blocking of sources after repeated
// failed authentication, with the bus report captured.
#include <gtest/gtest.h>

#include <vector>

#include "net/access_list.h"
#include "net/ip_port.h"
#include "net_test_util.h"
#include "settings/settings_registry.h"

namespace {

struct report {
    std::string address;
    bool blocked;
    std::string reason, body;
};
std::vector<report> reports;

void capture(const str& address, bool blocked, const str& reason, const str& body) {
    reports.push_back(report{s(address), blocked, s(reason), s(body)});
}

str ip(const char* text) { return parse_ip_adr(str(text)); }

// Every entry a test adds is removed again through this list.
struct entry {
    str address;
    int length;
    bool sip;
};

class access_list_test : public testing::Test {
protected:
    std::vector<entry> added;

    void add(const char* address, int length, bool allow, bool sip) {
        bw_add_source(ip(address), length, allow, sip);
        added.push_back(entry{ip(address), length, sip});
    }
    void SetUp() override {
        reports.clear();
        post_blacklist_adr_function = capture;
        ctrl_write_setting(setting::blacklist_attempts, str("10"));
        ctrl_write_setting(setting::blacklist_period, str("1000"));
        mutex_hold hold(bw_mutex, "SetUp", __LINE__);
        authentication_failures.clear();
        authentication_list.clear();
    }
    void TearDown() override {
        for (const entry& e : added) bw_sub_source(e.address, e.length, e.sip);
        post_blacklist_adr_function = nullptr;
    }
};

rtimestamp at_ms(int ms) { return rtimestamp(int64_t(1000000000) + int64_t(ms) * 1000000); }

}  // namespace

TEST_F(access_list_test, empty_lists_allow_every_valid_address) {
    for (bool sip : {true, false}) {
        EXPECT_TRUE(bw_valid_source(ip("192.0.2.1"), sip));
        EXPECT_TRUE(bw_valid_source(ip("2001:db8::1"), sip));
        EXPECT_FALSE(bw_valid_source(str(), sip));
        EXPECT_FALSE(bw_valid_source(str("abcde"), sip));
    }
}

TEST_F(access_list_test, longest_prefix_wins) {
    add("0.0.0.0", 0, false, true);        // deny all IPv4 on SIP
    add("192.0.2.7", 32, true, true);      // but this host
    add("198.51.100.0", 16, true, true);   // and this /16
    add("198.51.100.0", 24, false, true);  // except this /24 inside it
    struct row {
        const char* address;
        bool allowed;
    };
    const row rows[] = {
        {"192.0.2.7", true},       {"192.0.2.8", false},    {"198.51.7.1", true},
        {"198.51.100.9", false},   {"10.0.0.1", false},     {"2001:db8::1", true},  // IPv6 is another family
        {"::ffff:c000:207", true}, {"::ffff:a00:1", false},                         // mapped addresses are IPv4
    };
    for (const row& r : rows) {
        EXPECT_EQ(bw_valid_source(ip(r.address), true), r.allowed) << r.address;
        EXPECT_TRUE(bw_valid_source(ip(r.address), false)) << "the web list is separate: " << r.address;
    }
    add("2001:db8::", 64, false, false);
    EXPECT_FALSE(bw_valid_source(ip("2001:db8::ffff"), false));
    EXPECT_TRUE(bw_valid_source(ip("2001:db8:0:1::1"), false));
    // The host bits of the given address do not matter.
    bw_sub_source(ip("198.51.100.77"), 24, true);
    EXPECT_TRUE(bw_valid_source(ip("198.51.100.9"), true));
}

TEST_F(access_list_test, lengths_outside_the_families_tables_are_ignored) {
    add("192.0.2.0", 31, false, true);
    add("192.0.2.0", 12, false, true);
    add("2001:db8::", 48, false, true);
    add("2001:db8::", 32, false, true);
    EXPECT_TRUE(bw_valid_source(ip("192.0.2.0"), true));
    EXPECT_TRUE(bw_valid_source(ip("192.0.2.1"), true));
    EXPECT_TRUE(bw_valid_source(ip("2001:db8::"), true));
    bw_sub_source(ip("192.0.2.0"), 31, true);  // nothing to remove, no effect
}

TEST_F(access_list_test, repeated_failures_block_and_report) {
    str source = ip("203.0.113.5");
    for (int i = 0; i < 9; i++) authentication_result(at_ms(i * 50), source, false, true, str("sip"), str("REGISTER"));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(bw_valid_source(source, true));
    authentication_result(at_ms(900), source, false, true, str("sip"), str("REGISTER"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, "203.0.113.5");
    EXPECT_TRUE(reports[0].blocked);
    EXPECT_EQ(reports[0].reason, "sip");
    EXPECT_EQ(reports[0].body, "REGISTER");
    EXPECT_FALSE(bw_valid_source(source, true)) << "blocked on the SIP list";
    EXPECT_TRUE(bw_valid_source(source, false)) << "but not on the web list";
    added.push_back(entry{source, 32, true});
    authentication_result(at_ms(950), source, false, true, str("sip"), str());
    EXPECT_EQ(reports.size(), 2u) << "a further failure reports again";
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 11);
}

TEST_F(access_list_test, ipv6_and_web_blocks_and_success_clears) {
    str source = ip("2001:db8::66");
    for (int i = 0; i < 10; i++) authentication_result(at_ms(i), source, false, false, str("http"), str());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, "[2001:db8::66]");
    EXPECT_EQ(reports[0].body, "");
    EXPECT_FALSE(bw_valid_source(source, false));
    EXPECT_TRUE(bw_valid_source(source, true));
    added.push_back(entry{source, 128, false});

    str other = ip("198.51.100.20");
    for (int i = 0; i < 9; i++) authentication_result(at_ms(100 + i), other, false, true, str("sip"), str());
    authentication_result(at_ms(200), other, true, true, str("sip"), str());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].blocked) << "a success removes the record and reports";
    authentication_result(at_ms(210), other, true, true, str("sip"), str());
    EXPECT_EQ(reports.size(), 2u) << "a success without a record posts nothing";
}

TEST_F(access_list_test, sip_and_web_failures_count_together) {
    str source = ip("192.0.2.50");
    for (int i = 0; i < 5; i++) authentication_result(at_ms(i), source, false, true, str("sip"), str());
    for (int i = 0; i < 5; i++) authentication_result(at_ms(10 + i), source, false, false, str("http"), str());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "http");
    EXPECT_FALSE(bw_valid_source(source, false));
    EXPECT_TRUE(bw_valid_source(source, true));
    added.push_back(entry{source, 32, false});
    // A mapped form of the same source counts on the same record.
    authentication_result(at_ms(20), ip("::ffff:c000:232"), false, false, str("http"), str());
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].address, "192.0.2.50");
}

TEST_F(access_list_test, allow_entries_exempt_and_pruning_restarts_counts) {
    add("192.0.2.0", 24, true, true);
    add("192.0.2.9", 32, false, true);
    str exempt = ip("192.0.2.9");
    EXPECT_FALSE(bw_valid_source(exempt, true)) << "the /32 deny wins the look-up";
    for (int i = 0; i < 20; i++) authentication_result(at_ms(i), exempt, false, true, str("sip"), str());
    EXPECT_TRUE(reports.empty()) << "but the /24 allow exempts it from counting";
    EXPECT_EQ(authentication_failures_size(), 0);

    str source = ip("203.0.113.77");
    for (int i = 0; i < 9; i++) authentication_result(at_ms(i), source, false, true, str("sip"), str());
    // After a pause longer than the period, any report prunes the stale record.
    authentication_result(at_ms(5000), ip("203.0.113.78"), true, true, str("sip"), str());
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_EQ(authentication_list_size(), 0);
    for (int i = 0; i < 9; i++) authentication_result(at_ms(6000 + i), source, false, true, str("sip"), str());
    EXPECT_TRUE(reports.empty()) << "the count started again at 1";

    // With one attempt allowed, the second failure blocks.
    ctrl_write_setting(setting::blacklist_attempts, str("1"));
    str quick = ip("203.0.113.99");
    authentication_result(at_ms(7000), quick, false, true, str("sip"), str());
    EXPECT_TRUE(reports.empty());
    authentication_result(at_ms(7001), quick, false, true, str("sip"), str());
    EXPECT_EQ(reports.size(), 1u);
    added.push_back(entry{quick, 32, true});
}

TEST_F(access_list_test, stale_record_is_counted_before_pruning) {
    str source = ip("203.0.113.10");
    for (int i = 0; i < 9; i++) authentication_result(at_ms(i), source, false, true, str("sip"), str());
    // The next failure comes late: the raised count (10) blocks first.
    authentication_result(at_ms(3000), source, false, true, str("sip"), str());
    EXPECT_EQ(reports.size(), 1u);
    added.push_back(entry{source, 32, true});
    EXPECT_EQ(authentication_failures_size(), 0) << "then pruning removes the stale record";
}
