// The shared set of emergency numbers: "911" always, each domain's e911
// entries as they stand and in global form, and a changed domain row
// refreshes the set.
#include <gtest/gtest.h>

#include "db/emergency_numbers.h"
#include "tests/db/db_fixture.h"

using namespace db_test;

namespace {

class emergency_numbers : public root_fixture {
protected:
    void TearDown() override {
        domains.set_change_callback(nullptr);
        root_fixture::TearDown();
    }
};

TEST_F(emergency_numbers, every_domains_entries_in_both_forms) {
    int a = add_domain("a.example");
    put(domains, a, "country_code", "49");
    put(domains, a, "area_code", "30");
    put(domains, a, "e911", "112  0301100");
    int b = add_domain("b.example");
    put(domains, b, "e911", "999");
    watch_emergency_numbers();
    struct {
        const char* number;
        bool listed;
    } cases[] = {{"911", true}, {"112", true},  {"0301100", true}, {"+49301100", true},
                 {"999", true}, {"110", false}, {"", false},       {"11", false}};
    for (const auto& c : cases) EXPECT_EQ(is_listed_emergency_number(str(c.number)), c.listed) << c.number;
    // A change of a domain row takes effect at once.
    put(domains, b, "e911", "110");
    EXPECT_TRUE(is_listed_emergency_number(str("110")));
    EXPECT_FALSE(is_listed_emergency_number(str("999")));
}

}  // namespace
