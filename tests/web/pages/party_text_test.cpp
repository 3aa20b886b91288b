// The dial string of a party: local parties (the domain's own, or
// user=phone) in the domain's dialling form, others with the domain's name.
#include <gtest/gtest.h>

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

}  // namespace
