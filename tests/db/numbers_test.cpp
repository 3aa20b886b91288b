// Tests of the telephone number forms: country-code lengths, the global,
// shown and dialled forms under the North American plan and elsewhere,
// the domain versions, and the stored form of entered numbers.
#include <gtest/gtest.h>

#include "core/str_format.h"
#include "db/number_forms.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

TEST(country_code_length, follows_the_two_digits_after_the_plus) {
    struct length_case {
        const char* number;
        int length;
    };
    const length_case cases[] = {
        {"+12125551234", 1},
        {"+74951234567", 1},
        {"+201234567", 2},
        {"+211234567", 3},
        {"+271234567", 2},
        {"+281234567", 2},
        {"+291234567", 3},
        {"+351234567", 3},
        {"+341234567", 2},
        {"+371234567", 3},
        {"+421234567", 3},
        {"+441234567", 2},
        {"+501234567", 3},
        {"+591234567", 3},
        {"+551234567", 2},
        {"+671234567", 3},
        {"+691234567", 3},
        {"+611234567", 2},
        {"+801234567", 3},
        {"+851234567", 3},
        {"+861234567", 2},
        {"+961234567", 3},
        {"+981234567", 2},
        {"+011234567", 0},
        // Too short, no plus, or not two digits after it.
        {"+4", 0},
        {"", 0},
        {"4930123", 0},
        {"+a1234", 0},
        {"+4x1234", 0},
        {"+\xFF"
         "91234",
         0},
        {"+ 91234", 0},
    };
    for (const length_case& c : cases) EXPECT_EQ(country_code_length(str(c.number)), c.length) << c.number;
    for (int d = 0; d < 100; d++) {
        int n = country_code_length(str_format("+%02d123", d));
        EXPECT_TRUE(n >= 0 && n <= 3) << d;
    }
}

struct global_case {
    const char* cc;
    const char* ac;
    const char* number;
    const char* global;
    bool logged;
};

TEST(number_to_global, builds_the_global_form_by_country_and_area_code) {
    const global_case cases[] = {
        // North American plan, area code 512.
        {"1", "512", "2345678", "+15122345678", false},
        {"1", "512", "2125551234", "+12125551234", false},
        {"1", "512", "12125551234", "+12125551234", false},
        {"1", "512", "01149301234", "+49301234", false},
        {"1", "512", "0114930", "+4930", false},
        {"1", "512", "5551234", "+15551234", false},
        {"1", "", "5551234", "+15551234", false},
        {"1", "512", "15551234", "+15551234", false},
        {"1", "512", "212555123", "212555123", true},
        {"1", "512", "011493", "011493", true},
        {"1", "", "2345678", "2345678", true},
        // Elsewhere: country code 49, area code written with its "0".
        {"49", "030", "0044201234", "+44201234", false},
        {"49", "030", "0891234567", "+49891234567", false},
        {"49", "030", "123456", "+4930123456", false},
        {"49", "30", "123456", "+4930123456", false},
        {"49", "-", "123456", "+49123456", false},
        {"49", "", "123456", "123456", true},
        // Any domain.
        {"49", "030", "12345", "12345", false},
        {"49", "030", "+4930123456", "+4930123456", false},
        {"49", "030", "*7812345", "*7812345", false},
        {"49", "030", "alice.smith", "alice.smith", false},
        {"", "030", "0891234567", "0891234567", false},
        {"abc", "030", "0891234567", "0891234567", false},
    };
    for (const global_case& c : cases) {
        log_capture log;
        EXPECT_EQ(s(number_to_global(str(c.cc), str(c.ac), str(c.number))), c.global) << c.cc << " " << c.number;
        EXPECT_EQ(log.has(std::string("Cannot convert number ") + c.number + " into global format"), c.logged)
            << c.cc << " " << c.number;
    }
}

TEST(number_forms, shown_and_dialled_forms_of_global_numbers) {
    struct form_case {
        const char* cc;
        const char* ac;
        const char* number;
        const char* shown;
        const char* dialled;
    };
    const form_case cases[] = {
        {"1", "512", "+12125551234", "212-555-1234", "2125551234"},
        {"1", "512", "+15551234", "555-1234", "5551234"},
        {"1", "512", "+4930123456", "011-49-30123456", "0114930123456"},
        {"1", "512", "+35312345", "011-353-12345", "01135312345"},
        {"49", "030", "+4930123456", "030123456", "123456"},
        {"49", "030", "+4989123456", "089123456", "089123456"},
        {"49", "", "+4930123456", "030123456", "030123456"},
        {"49", "030", "+4420123456", "+44-20123456", "004420123456"},
        {"49", "030", "+12125551234", "+1-212-555-1234", "0012125551234"},
        {"49", "030", "+35312345", "+353-12345", "0035312345"},
        // Not global, too short, or no usable country code: unchanged.
        {"49", "030", "4930123456", "4930123456", "4930123456"},
        {"49", "030", "+4930", "+4930", "+4930"},
        {"", "030", "+4930123456", "+4930123456", "+4930123456"},
        {"x", "030", "+4930123456", "+4930123456", "+4930123456"},
    };
    for (const form_case& c : cases) {
        EXPECT_EQ(s(display_number_form(str(c.cc), str(c.number))), c.shown) << c.cc << " " << c.number;
        EXPECT_EQ(s(local_number_form(str(c.cc), str(c.ac), str(c.number))), c.dialled) << c.cc << " " << c.number;
    }
}

class domain_numbers_test : public root_fixture {
protected:
    int germany = 0, texas = 0, none = 0;
    void SetUp() override {
        root_fixture::SetUp();
        germany = domains.new_row(false);
        put(domains, germany, "country_code", "49");
        put(domains, germany, "area_code", "030");
        texas = domains.new_row(false);
        put(domains, texas, "country_code", "1");
        put(domains, texas, "area_code", "512");
        none = domains.new_row(true);
    }
};

TEST_F(domain_numbers_test, conversions_use_the_domain_columns) {
    EXPECT_EQ(s(to_global_number(germany, str("123456"))), "+4930123456");
    EXPECT_EQ(s(to_global_number(germany, str("0891234567"))), "+49891234567");
    EXPECT_EQ(s(to_global_number(texas, str("2345678"))), "+15122345678");
    EXPECT_EQ(s(to_global_number(texas, str("12345"))), "12345");
    EXPECT_EQ(s(number_to_display(germany, str("+4930123456"))), "030123456");
    EXPECT_EQ(s(number_to_local(germany, str("+4930123456"))), "123456");
    EXPECT_EQ(s(number_to_display(texas, str("+12125551234"))), "212-555-1234");
    EXPECT_EQ(s(number_to_local(texas, str("+4930123456"))), "0114930123456");
    log_capture log;
    // No country code: every conversion gives its input, and nothing is logged.
    EXPECT_EQ(s(to_global_number(none, str("0891234567"))), "0891234567");
    EXPECT_EQ(s(number_to_display(none, str("+4930123456"))), "+4930123456");
    EXPECT_EQ(s(number_to_local(none, str("+4930123456"))), "+4930123456");
    EXPECT_EQ(s(to_global_number(0, str("0891234567"))), "0891234567");
    EXPECT_FALSE(log.has("Cannot convert"));
}

TEST_F(domain_numbers_test, entered_numbers_lose_their_separators_before_the_global_form) {
    struct entered_case {
        const char* text;
        const char* stored;
    };
    const entered_case cases[] = {
        {"+1 (55) 3", "+1553"},
        {"030 / 123-456", "+4930123456"},
        {"(030) 123.456", "+4930123456"},
        {"+49 30 123456", "+4930123456"},
        {"0044 20 1234", "+44201234"},
        {"123 456", "+4930123456"},
        {"200", "200"},
        {"---", ""},
        {"", ""},
        {"john.doe", "john.doe"},
        {"Alice", "Alice"},
        {"12a34", "12a34"},
        {"1+2345678", "1+2345678"},
        {"tel:123456", "tel:123456"},
    };
    for (const entered_case& c : cases) EXPECT_EQ(s(normalize_number(germany, str(c.text))), c.stored) << c.text;
    EXPECT_EQ(s(normalize_number(texas, str("(212) 555-1234"))), "+12125551234");
    EXPECT_EQ(s(normalize_number(none, str("030 123456"))), "030123456");
}

}  // namespace
