// The access lists by prefix and the blocking of sources after repeated
// failed authentication, with the bus report captured.
#include <gtest/gtest.h>

#include <vector>

#include "net/access_list.h"
#include "net/ip_port.h"
#include "net/net_hooks.h"
#include "net_test_util.h"
#include "settings/settings_registry.h"

namespace {

struct report {
    std::string address;
    bool blocked;
    std::string reason, body, account, others;
};
std::vector<report> reports;

void capture(const block_report& r) {
    reports.push_back(report{s(r.address), r.blocked, s(r.reason), s(r.body), s(r.account), s(r.others)});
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
    std::vector<std::pair<str, str>> refused;  // account blocks to lift

    void add(const char* address, int length, bool allow, bool sip) {
        bw_add_source(ip(address), length, allow, sip);
        added.push_back(entry{ip(address), length, sip});
    }
    void SetUp() override {
        reports.clear();
        net_hooks.report_block = capture;
        ctrl_write_setting(setting::blacklist_attempts, str("10"));
        ctrl_write_setting(setting::blacklist_period, str("1000"));
        mutex_hold hold(bw_mutex, "SetUp", __LINE__);
        authentication_failures.clear();
        authentication_list.clear();
    }
    void TearDown() override {
        for (const entry& e : added) bw_sub_source(e.address, e.length, e.sip);
        for (const auto& [account, address] : refused) unblock_account(account, address);
        net_hooks.report_block = nullptr;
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

TEST_F(access_list_test, an_emptied_list_serves_all_and_a_later_entry_counts_again) {
    // The same prefix set twice is one entry: one removal empties the list.
    bw_add_source(ip("192.0.2.0"), 24, false, true);
    bw_add_source(ip("192.0.2.0"), 24, false, true);
    EXPECT_FALSE(bw_valid_source(ip("192.0.2.1"), true));
    bw_sub_source(ip("192.0.2.0"), 24, true);
    EXPECT_TRUE(bw_valid_source(ip("192.0.2.1"), true));
    // Removing what is not there, on either list, leaves no debt that would
    // hide the next entry.
    bw_sub_source(ip("192.0.2.0"), 24, true);
    bw_sub_source(ip("192.0.2.0"), 24, false);
    add("198.51.100.0", 24, false, true);
    EXPECT_FALSE(bw_valid_source(ip("198.51.100.1"), true));
    EXPECT_TRUE(bw_valid_source(ip("198.51.100.1"), false)) << "the web list holds nothing";
    EXPECT_FALSE(bw_valid_source(str("abcde"), true)) << "a malformed address stays refused";
}

TEST_F(access_list_test, a_success_still_prunes_what_earlier_failures_left) {
    str source = ip("203.0.113.40"), other = ip("203.0.113.41");
    for (int i = 0; i < 3; i++) authentication_result(at_ms(i), source, false, true, str("sip"), str());
    authentication_result(at_ms(10), source, true, true, str("sip"), str());
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_EQ(authentication_list_size(), 3) << "the times stay until they are older than the period";
    authentication_result(at_ms(2000), other, true, true, str("sip"), str());
    EXPECT_EQ(authentication_list_size(), 0);
    authentication_result(at_ms(2010), other, true, true, str("sip"), str());
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_TRUE(reports.size() == 1 && !reports[0].blocked) << "only the first success lifted anything";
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

// Failures of one account from one address: that account is refused from
// that address only; the address and its other accounts stay welcome.
TEST_F(access_list_test, one_account_failing_blocks_only_that_account_at_that_address) {
    str office = ip("198.51.100.7");
    str account("40@demo.test");
    refused.push_back({account, office});
    for (int i = 0; i < 9; i++)
        authentication_result(at_ms(i * 20), office, false, true, str("sip"), str(), str(), account);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(account_refused(account, office));
    // A correct phone of another account in between changes nothing for 40.
    authentication_result(at_ms(190), office, true, true, str("sip"), str(), str(), str("41@demo.test"));
    authentication_result(at_ms(200), office, false, true, str("sip"), str("REGISTER"), str(), account);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, "198.51.100.7");
    EXPECT_EQ(reports[0].account, "40@demo.test");
    EXPECT_TRUE(reports[0].blocked);
    EXPECT_TRUE(account_refused(account, office));
    EXPECT_TRUE(account_refused(account, ip("::ffff:c633:6407"))) << "the mapped form is the same source";
    EXPECT_FALSE(account_refused(account, ip("198.51.100.8"))) << "from elsewhere the account is welcome";
    EXPECT_FALSE(account_refused(str("41@demo.test"), office));
    EXPECT_TRUE(bw_valid_source(office, true)) << "the address itself is not blocked";
    unblock_account(account, office);
    EXPECT_FALSE(account_refused(account, office));
}

// The rules side by side: which failures block what.
TEST_F(access_list_test, scans_and_distributed_guesses) {
    struct failure {
        const char* address;
        const char* account;
    };
    struct scenario {
        const char* name;
        std::vector<failure> failures;
        std::string address, account, others;  // of the one report expected, or none
    };
    auto spread = [](const char* address, std::vector<const char*> accounts, int n) {
        std::vector<failure> out;
        for (int i = 0; i < n; i++) out.push_back(failure{address, accounts[static_cast<size_t>(i) % accounts.size()]});
        return out;
    };
    auto many = [](std::vector<const char*> addresses, const char* account, int n) {
        std::vector<failure> out;
        for (int i = 0; i < n; i++)
            out.push_back(failure{addresses[static_cast<size_t>(i) % addresses.size()], account});
        return out;
    };
    const std::vector<scenario> scenarios = {
        {"scan over three accounts blocks the address", spread("192.0.2.10", {"1@a", "2@a", "3@a"}, 10), "192.0.2.10",
         "", "1@a, 2@a, 3@a"},
        {"two accounts are no scan", spread("192.0.2.11", {"1@a", "2@a"}, 10), "", "", ""},
        {"one guess per account still scans",
         spread("192.0.2.12", {"1@a", "2@a", "3@a", "4@a", "5@a", "6@a", "7@a", "8@a", "9@a", "10@a"}, 10),
         "192.0.2.12", "", "10@a, 1@a, 2@a, 3@a, 4@a, 5@a, 6@a, 7@a, 8@a, 9@a"},
        {"one account from three addresses is blocked at each of them",
         many({"192.0.2.20", "192.0.2.21", "192.0.2.22"}, "40@a", 10), "192.0.2.20", "40@a",
         "192.0.2.20, 192.0.2.21, 192.0.2.22"},
        {"two addresses are no distributed guess", many({"192.0.2.30", "192.0.2.31"}, "40@b", 10), "", "", ""},
        {"failures without an account block the address", spread("192.0.2.40", {""}, 10), "192.0.2.40", "", ""},
    };
    int base = 0;
    for (const scenario& c : scenarios) {
        SCOPED_TRACE(c.name);
        reports.clear();
        {
            mutex_hold hold(bw_mutex, "test", __LINE__);
            authentication_failures.clear();
            authentication_list.clear();
        }
        // Ten failures, all within the period of a second.
        base += 100000;
        int i = 0;
        for (const failure& f : c.failures)
            authentication_result(at_ms(base + 50 * i++), ip(f.address), false, true, str("sip"), str(), str(),
                                  str(f.account));
        if (c.address.empty() && c.account.empty()) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0].address, c.address);
        EXPECT_EQ(reports[0].account, c.account);
        EXPECT_EQ(reports[0].others, c.others);
        if (!c.address.empty() && c.account.empty()) {
            EXPECT_FALSE(bw_valid_source(ip(c.address.c_str()), true));
            added.push_back(entry{ip(c.address.c_str()), 32, true});
        } else {
            // Each guessing source in turn, once; the owner's own address
            // is still served.
            ASSERT_EQ(reports.size(), 3u);
            for (int k = 0; k < 3; k++) {
                std::string source = "192.0.2.2" + std::to_string(k);
                EXPECT_EQ(reports[k].address, source);
                EXPECT_TRUE(account_refused(str(c.account.c_str()), ip(source.c_str())));
                refused.push_back({str(c.account.c_str()), ip(source.c_str())});
            }
            EXPECT_FALSE(account_refused(str(c.account.c_str()), ip("203.0.113.1"))) << "not locked everywhere";
        }
    }
}

// While a guess at an account from several sources is counted, a further
// source is blocked at its first failure, and the owner's success from an
// address that never failed is not refused.
TEST_F(access_list_test, distributed_guess_spares_the_owner) {
    const char* guessers[] = {"192.0.2.90", "192.0.2.91", "192.0.2.92"};
    for (int i = 0; i < 10; i++)
        authentication_result(at_ms(500000 + 10 * i), ip(guessers[i % 3]), false, true, str("sip"), str(), str(),
                              str("41@a"));
    for (const char* g : guessers) refused.push_back({str("41@a"), ip(g)});
    reports.clear();
    authentication_result(at_ms(500200), ip("192.0.2.93"), false, true, str("sip"), str(), str(), str("41@a"));
    refused.push_back({str("41@a"), ip("192.0.2.93")});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, "192.0.2.93");
    EXPECT_TRUE(account_refused(str("41@a"), ip("192.0.2.93"))) << "one guess from a new source";
    EXPECT_FALSE(account_refused(str("41@a"), ip("198.51.100.7")));
    authentication_result(at_ms(500300), ip("198.51.100.7"), true, true, str("sip"), str(), str(), str("41@a"));
    EXPECT_FALSE(account_refused(str("41@a"), ip("198.51.100.7")));
}

// A web page answered proves nothing about a password: it clears the
// source's count of unanswered requests, not its failed logins; a
// successful login clears both.
TEST_F(access_list_test, served_page_keeps_failed_logins) {
    str source = ip("192.0.2.80");
    authentication_result(at_ms(0), source, false, false, str("http"), str());
    for (int i = 0; i < 3; i++)
        authentication_result(at_ms(1 + i), source, false, false, str("http"), str(), str(), str("40@example.test"));
    EXPECT_EQ(authentication_failures_size(), 2);
    authentication_result(at_ms(10), source, true, false, str("http"), str(), str(), str(), false);
    ASSERT_EQ(authentication_failures_size(), 1) << "the account's failures stay";
    EXPECT_EQ(s(authentication_failures.begin()->first.second), "40@example.test");
    for (int i = 0; i < 7; i++)
        authentication_result(at_ms(20 + i), source, false, false, str("http"), str(), str(), str("40@example.test"));
    EXPECT_TRUE(account_refused(str("40@example.test"), source)) << "ten failed logins, a page served between";
    refused.push_back({str("40@example.test"), source});
    authentication_result(at_ms(40), source, true, false, str("http"), str());
    EXPECT_EQ(authentication_failures_size(), 0) << "a successful login vouches for the source";
}
