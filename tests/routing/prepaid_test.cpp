// Money texts, prepaid credit of accounts and domains, the AOC-D body, and
// the expiry of a record table by the age its keep setting allows.
#include <gtest/gtest.h>

#include "routing/call_records.h"
#include "routing/prepaid.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

class prepaid : public db_test::root_fixture {};

TEST(decimal_amounts, sums_and_differences) {
    // Amounts mean what their writers wrote: "-0.50" is minus fifty cents.
    struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
    } cases[] = {
        {"1.5", "2.75", "4.25", "-1.25"},
        {"0.99", "0.01", "1.00", "0.98"},
        {"3", "4", "7", "-1"},
        {"1.05", "2", "3.05", "-0.95"},
        {"-2.70", "1.50", "-1.20", "-4.20"},
        {"0.5", "0.05", "0.55", "0.45"},
        {"", "1.10", "1.10", "-1.10"},
        {"9.9", "0.1", "10.0", "9.8"},
        {"5.00", "1.25", "6.25", "3.75"},
        {"1.20", "1.50", "2.70", "-0.30"},
        {"10", "0.25", "10.25", "9.75"},
        {"0.25", "", "0.25", "0.25"},
        {"-0.50", "-1.30", "-1.80", "0.80"},
        {"-0.50", "0.50", "0.00", "-1.00"},
        {"-1.30", "1", "-0.30", "-2.30"},
        {"-0.05", "0.1", "0.05", "-0.15"},
        {"-7", "-3", "-10", "-4"},
        {".5", "1", "1.5", "-0.5"},
        {"+2.5", "0.25", "2.75", "2.25"},
        {"0.000000001", "1", "1.000000001", "-0.999999999"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(s(add_decimal_amounts(str(k.a), str(k.b))), k.sum) << k.a << " + " << k.b;
        EXPECT_EQ(s(subtract_decimal_amounts(str(k.a), str(k.b))), k.difference) << k.a << " - " << k.b;
    }
    EXPECT_EQ(s(subtract_decimal_amounts(str(), str("0.01"))), "-0.01");
}

TEST(decimal_amounts, comparisons) {
    struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"1.00", "1.00", false},   {"0.99", "1", true},      {"1", "0.99", false},     {"-0.50", "0", true},
        {"-0.50", "-1.30", false}, {"-1.30", "-0.50", true}, {"-0.50", "-0.5", false}, {"0", "-0.01", false},
        {"", "0.01", true},        {"0.01", "", false},      {"", "", false},          {"2", "10", true},
    };
    for (const auto& k : cases) EXPECT_EQ(amount_less_than(str(k.a), str(k.b)), k.less) << k.a << " < " << k.b;
}

TEST(decimal_amounts, aoc_d_body) {
    EXPECT_EQ(s(aoc_d_body(str("0.30"), str("E<R"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>E&lt;R</currency-id><currency-amount>0.30"
              "</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging"
              "</billing-id></aoc-d></aoc>");
}

TEST_F(prepaid, the_account_pays_else_its_domain) {
    int domain = add_domain("example.com");
    int own = add_account(domain, "101");
    int shared = add_account(domain, "102");
    put(users, own, "credit", "1.00");
    put(domains, domain, "credit", "0.15");
    EXPECT_TRUE(credit_covers(own, str("1.00")));
    EXPECT_FALSE(credit_covers(own, str("1.01")));
    charge_credit(own, str("0.30"));
    EXPECT_EQ(get(users, own, "credit"), "0.70");
    EXPECT_EQ(get(domains, domain, "credit"), "0.15");

    EXPECT_TRUE(credit_covers(shared, str("0.10")));
    charge_credit(shared, str("0.10"));
    EXPECT_EQ(get(domains, domain, "credit"), "0.05");
    EXPECT_FALSE(credit_covers(shared, str("0.10")));
    charge_credit(shared, str("0.10"));
    EXPECT_EQ(get(domains, domain, "credit"), "-0.05") << "a charge may go below zero";
    EXPECT_FALSE(credit_covers(shared, str("0")));

    put(domains, domain, "credit", "");
    EXPECT_FALSE(credit_covers(shared, str("0.01"))) << "an empty credit is zero";
    EXPECT_TRUE(credit_covers(shared, str("0")));
}

TEST_F(prepaid, record_rows_expire_by_age) {
    declare_cdr_tables();
    cdri.delete_all();
    ctrl_write_registry(setting::cdr_keep, str("1h"), false);
    uint64_t now = 10000000000ull;  // ms
    int old1 = cdri.new_row(false), old2 = cdri.new_row(false), fresh = cdri.new_row(false);
    put(cdri, old1, "s", "9990000.5");   // 10000 s ago
    put(cdri, old2, "s", "9996399.0");   // 3601 s ago
    put(cdri, fresh, "s", "9996400.0");  // exactly the hour
    expire_cdr_rows(setting::cdr_keep, now, cdri, str("s"), str());
    EXPECT_FALSE(cdri.has_row(old1));
    EXPECT_FALSE(cdri.has_row(old2));
    EXPECT_TRUE(cdri.has_row(fresh));

    for (int i = 0; i < 30; i++) put(cdri, cdri.new_row(false), "s", "1.0");
    // The oldest row (by number) is the fresh one: nothing goes before it.
    expire_cdr_rows(setting::cdr_keep, now, cdri, str("s"), str());
    EXPECT_EQ(cdri.size(), 31);
    cdri.delete_row(fresh);
    expire_cdr_rows(setting::cdr_keep, now, cdri, str("s"), str());
    EXPECT_EQ(cdri.size(), 5) << "at most 25 rows per run";

    struct {
        const char* text;
        int64_t seconds;
    } durations[] = {{"", 0},        {"90", 90},      {"90s", 90},        {"2m", 120}, {"3h", 10800}, {"7d", 604800},
                     {"1w", 604800}, {" 2 h ", 7200}, {"7d\r\n", 604800}, {"15M", 15}, {"w", 0},      {"-1d", -86400}};
    for (const auto& d : durations) EXPECT_EQ(parse_duration_suffix(str(d.text)), d.seconds) << d.text;
}

}  // namespace
