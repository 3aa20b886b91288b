// The dial string of a party: local parties (the domain's own, or
// user=phone) in the domain's dialling form, others with the domain's name.
#include <gtest/gtest.h>

#include "db/time_zones.h"
#include "tests/db/db_fixture.h"
#include "web/pages/party_text.h"

namespace {

class party_text : public db_test::root_fixture {};

TEST_F(party_text, dial_strings) {
    int domain = db_test::add_domain("example.com");
    db_test::put(domains, domain, "country_code", "49");
    db_test::put(domains, domain, "area_code", "30");
    struct {
        const char* party;
        const char* dial;
    } cases[] = {
        {"\"Ann\" <sip:101@example.com>;tag=x", "101"}, {"<sip:101@EXAMPLE.COM>", "101"},
        {"<sip:200@foreign.org>", "200@example.com"},   {"<sip:+49301234567@foreign.org;user=phone>", "1234567"},
        {"sip:+4940123456@example.com", "040123456"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(uri_to_dial_string(str(k.party), domain)), k.dial) << k.party;
}

// The parties as people read them: the number in the domain's display
// form, the display name where it says more, user and host for foreign
// parties, and a note only for the domain's own parties without a name.
TEST_F(party_text, display_texts) {
    int domain = db_test::add_domain("example.com");
    int other = db_test::add_domain("other.com");
    db_test::put(domains, domain, "country_code", "1");
    struct {
        const char* party;
        int domain;
        const char* note;
        const char* text;
    } cases[] = {
        {"\"Alice\" <sip:101@example.com>", domain, "", "Alice (101)"},
        {"\"Alice\" <sip:101@example.com>", other, "", "Alice (101@example.com)"},
        {"\"101\" <sip:101@EXAMPLE.com>;tag=1", domain, "Bob", "101"},
        {"<sip:101@example.com>", domain, "Bob", "101 (Bob)"},
        {"<sip:101@example.com>", domain, "", "101"},
        {"<sip:+12125551234@carrier.net;user=phone>", domain, "Bob", "212-555-1234 (Bob)"},
        {"<sip:200@foreign.org>", domain, "Bob", "200@foreign.org"},
        {"\"Carl\" <sip:200@Foreign.ORG>", domain, "", "Carl (200@foreign.org)"},
        {"", 0, "", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(s(format_party_for_display(str(k.party), k.domain, str(k.note))), k.text)
            << k.party << " for " << k.domain;
    EXPECT_EQ(s(append_parenthesized(str("101"), str())), "101");
    EXPECT_EQ(s(append_parenthesized(str("101"), str("desk"))), "101 (desk)");
}

}  // namespace

// Dates and times in the zone's clock and the language's order.
TEST_F(party_text, date_and_time_texts) {
    load_time_zones_text(
        str("<timezones><zone name=\"Plain\"><gmt_offset>0</gmt_offset></zone>"
            "<zone name=\"Clock12\"><gmt_offset>0</gmt_offset><ampm>12</ampm></zone></timezones>"));
    auto stamp = [](int hour, int minute, int second) {
        return std::to_string(get_time(str("GMT"), 2024, 3, 5, hour, minute, second)) + ".500";
    };
    struct {
        std::string stamp;
        const char *zone, *language;
        bool year, seconds;
        const char* text;
    } cases[] = {
        {stamp(14, 7, 9), "Plain", "de", true, false, "05.03.2024 14:07"},
        {stamp(14, 7, 9), "Plain", "en", true, false, "2024/03/05 14:07"},
        {stamp(14, 7, 9), "Plain", "en", false, false, "03/05 14:07"},
        {stamp(14, 7, 9), "Plain", "de", false, true, "05.03 14:07:09"},
        // The language orders the date, the zone only chooses the clock.
        {stamp(0, 30, 0), "Clock12", "de", false, false, "05.03 12:30A"},
        {stamp(9, 5, 0), "Clock12", "en", false, false, "03/05  9:05A"},
        {stamp(12, 0, 0), "Clock12", "en", true, false, "2024/03/05 12:00P"},
        {stamp(13, 5, 7), "Clock12", "en", false, true, "03/05 1:05:07P"},
        {"", "Plain", "en", true, false, "1970/01/01 00:00"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(s(format_date_time(db_test::z(k.stamp), str(k.zone), str(k.language), k.year, k.seconds)), k.text)
            << k.stamp << " " << k.zone;
}

// The date alone, in the same two forms.
TEST(format_date, the_language_orders_the_date) {
    EXPECT_EQ(s(format_date(2026, 12, 30, str("de"), true)), "30.12.2026");
    EXPECT_EQ(s(format_date(2026, 12, 30, str("de"), false)), "30.12");
    EXPECT_EQ(s(format_date(2026, 3, 7, str("en"), true)), "2026/03/07");
    EXPECT_EQ(s(format_date(2026, 3, 7, str(), false)), "03/07");
}
