// Trunk rates: the CSV export and import with their round trip, the
// validity of imported lines, the look-up by the longest prefix, the
// rating check of a trunk call, and the AOC-D body checked by xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "routing/prepaid.h"
#include "routing/rates.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

class rates_test : public db_test::root_fixture {
protected:
    int domain = 0, trunk = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        declare_rates_table();
        load_cdr_tables();
        domain = add_domain("pbx.example");
        put(domains, domain, "country_code", "49");
        put(domains, domain, "area_code", "30");
        trunk = add_trunk();
    }
    int add_trunk() {
        int t = trunks.new_row(false);
        put(trunks, t, "name", "carrier");
        put(trunks, t, "domain", std::to_string(domain));
        return t;
    }
    int add_rate(int t, const char* name, const char* prefix, const char* price, const char* period = "",
                 const char* upfront = "") {
        int r = rates.new_row(false);
        put(rates, r, "trunk", std::to_string(t));
        put(rates, r, "name", name);
        put(rates, r, "prefix", prefix);
        put(rates, r, "price", price);
        put(rates, r, "period", period);
        put(rates, r, "upfront", upfront);
        return r;
    }
    // name|prefix|price|period|upfront of every rate of the trunk, in row order.
    std::vector<std::string> rows_of(int t) {
        std::vector<std::string> out;
        for (int r : rates.search("trunk", str(t, 0), db_table::no_limit, 0, false))
            out.push_back(get(rates, r, "name") + "|" + get(rates, r, "prefix") + "|" + get(rates, r, "price") + "|" +
                          get(rates, r, "period") + "|" + get(rates, r, "upfront"));
        return out;
    }
};

TEST_F(rates_test, export_and_reimport_give_the_same_rows) {
    put(trunks, trunk, "cur", "EUR");
    add_rate(trunk, "Germany", "+49", "0.02", "60");
    add_rate(trunk, "Mobile", "+4917", "0.15", "", "0.10");
    add_rate(trunk, "Quote \"and\", comma", "*", "0.5", "30", "1");
    add_rate(trunk, "=HYPERLINK(\"x\")", "+44", "0.03");
    int other = add_trunk();
    add_rate(other, "Elsewhere", "+1", "0.01");

    str csv = export_rates_csv(trunk);
    EXPECT_EQ(s(csv),
              "#Currency: EUR\r\nGermany,+49,0.02,60\r\nMobile,+4917,0.15,,0.10\r\n"
              "\"Quote \"\"and\"\", comma\",*,0.5,30,1\r\n"
              "\"'=HYPERLINK(\"\"x\"\")\",+44,0.03\r\n");
    std::vector<std::string> before = rows_of(trunk);
    delete_trunk_rates(trunk);
    EXPECT_TRUE(rows_of(trunk).empty());
    EXPECT_EQ(rows_of(other).size(), 1u) << "another trunk's rates stay";
    put(trunks, trunk, "cur", "");
    import_rates_csv(trunk, csv);
    EXPECT_EQ(rows_of(trunk), before);
    EXPECT_EQ(get(trunks, trunk, "cur"), "EUR");
    EXPECT_EQ(s(export_rates_csv(trunk)), s(csv));

    // Without a currency the export has no currency line, and the import
    // gives the default.
    put(trunks, other, "cur", "");
    str plain = export_rates_csv(other);
    EXPECT_EQ(s(plain), "Elsewhere,+1,0.01\r\n");
    delete_trunk_rates(other);
    import_rates_csv(other, plain);
    EXPECT_EQ(rows_of(other), std::vector<std::string>{"Elsewhere|+1|0.01||"});
    EXPECT_EQ(get(trunks, other, "cur"), "USD");
}

TEST_F(rates_test, import_skips_lines_whose_prefix_or_price_is_no_number) {
    struct {
        const char* prefix;
        const char* price;
        bool imported;
    } cases[] = {
        {"+49", "0.02", true}, {"*", "3", true},    {"49", " 1 ", true}, {"+ 49", "-1.5", true},
        {"49a", "1", false},   {"+", "1", false},   {"", "1", false},    {"**", "1", false},
        {"49", "0.x", false},  {"49", ".5", false}, {"49", "", false},   {"49", "1.", false},
    };
    for (const auto& k : cases) {
        delete_trunk_rates(trunk);
        import_rates_csv(trunk, str(("name," + std::string(k.prefix) + "," + k.price + "\n").c_str()));
        EXPECT_EQ(rows_of(trunk).size(), k.imported ? 1u : 0u)
            << "prefix '" << k.prefix << "' price '" << k.price << "'";
    }

    // Comment lines, the later currency line, mixed line ends, a quoted
    // field that holds a line break, and missing trailing fields.
    delete_trunk_rates(trunk);
    import_rates_csv(trunk, str("#Currency: EUR\r\nGermany,+49,0.02,60\r\nbad,49x,1\r\n## note: x\n\rRest,*,0.5\n"
                                "\"Two\nlines\",+44,1,,0.25\r\n# currency :\tGBP \n"));
    EXPECT_EQ(rows_of(trunk),
              (std::vector<std::string>{"Germany|+49|0.02|60|", "Rest|*|0.5||", "Two\nlines|+44|1||0.25"}));
    EXPECT_EQ(get(trunks, trunk, "cur"), "GBP");
}

TEST_F(rates_test, the_longest_prefix_of_the_global_form_wins) {
    int germany = add_rate(trunk, "Germany", "+49", "0.02");
    int mobile = add_rate(trunk, "Mobile", "+4917", "0.15");
    int rest = add_rate(trunk, "Rest", "*", "0.50");
    int shortcode = add_rate(trunk, "Short", "123", "0.01");
    int other = add_trunk();
    add_rate(other, "Other", "+4930", "9");
    struct {
        const char* destination;
        int rate;
    } cases[] = {
        {"+491701234567", mobile}, {"+4930123456", germany}, {"+12125551234", rest},
        {"12345", shortcode},      {"54321", rest},          {"01701234567", mobile},  // national form
        {"1234567", germany},  // a local number of the domain's area
    };
    for (const auto& k : cases) EXPECT_EQ(find_rate(trunk, str(k.destination)), k.rate) << k.destination;

    EXPECT_EQ(find_rate(other, str("+12125551234")), 0) << "no prefix and no \"*\": no rate";
    EXPECT_TRUE(trunk_has_rates(other));
    EXPECT_FALSE(trunk_has_rates(add_trunk()));
}

TEST_F(rates_test, rating_a_trunk_call) {
    int caller = add_account(domain, "101");
    put(trunks, trunk, "cur", "EUR");
    add_rate(trunk, "Germany", "+49", "0.10", "", "0.20");
    add_rate(trunk, "US", "+1", "0.05", "30");

    struct {
        const char* credit;
        const char* destination;
        int result;
    } cases[] = {
        {"0.30", "+4930123456", rate_charged},  // exactly upfront and one period
        {"0.29", "+4930123456", rate_no_credit}, {"-0.50", "+12125551234", rate_no_credit},
        {"0.05", "+12125551234", rate_charged},  {"100", "+33123456789", rate_missing},
    };
    for (const auto& k : cases) {
        put(users, caller, "credit", k.credit);
        trunk_call_rate rate;
        EXPECT_EQ(check_trunk_rate(trunk, caller, str(k.destination), rate), k.result)
            << k.credit << " " << k.destination;
    }
    trunk_call_rate rate;
    put(users, caller, "credit", "1");
    ASSERT_EQ(check_trunk_rate(trunk, caller, str("+4930123456"), rate), rate_charged);
    EXPECT_EQ(s(rate.price_text), "0.10 EUR");
    EXPECT_EQ(s(rate.price), "0.10");
    EXPECT_EQ(s(rate.period), "60") << "no period is a minute";
    EXPECT_EQ(s(rate.upfront), "0.20");

    int unrated = add_trunk();
    EXPECT_EQ(check_trunk_rate(unrated, caller, str("+4930123456"), rate), rate_not_charged);

    // After a restart the rates come from disk in the background: a trunk
    // that was ever given rates (it has a currency) refuses calls until then
    // instead of letting them through uncharged; one never rated goes on.
    declare_rates_table();
    EXPECT_TRUE(trunk_rates_pending(trunk));
    EXPECT_EQ(check_trunk_rate(trunk, caller, str("+4930123456"), rate), rate_loading);
    EXPECT_EQ(check_trunk_rate(unrated, caller, str("+4930123456"), rate), rate_not_charged);
    load_cdr_tables();
    EXPECT_FALSE(trunk_rates_pending(trunk));
    EXPECT_EQ(check_trunk_rate(trunk, caller, str("+4930123456"), rate), rate_charged);
}

TEST(aoc_d, body_is_well_formed_xml) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    char pattern[] = "/tmp/aoc_d_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    struct {
        const char* total;
        const char* currency;
    } cases[] = {{"0.30", "EUR"}, {"-1.30", "U<S>&\"D'"}, {"", ""}};
    for (const auto& k : cases) {
        str body = aoc_d_body(str(k.total), str(k.currency));
        {
            std::ofstream out(pattern, std::ios::binary);
            out << s(body);
        }
        std::string command = std::string("xmllint --noout ") + pattern + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << s(body);
    }
    unlink(pattern);
}

}  // namespace
