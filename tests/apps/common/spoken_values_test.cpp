// Spoken values: digits, telephone numbers, key prompts, numbers, amounts,
// times, dates and addresses as prompt lists, in English and German.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "apps/common/spoken_values.h"
#include "net/interfaces.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

// Prompt lists written short: "7" is $a/bi_7.wav, "and" $a/mb_and.wav and
// "_" the pause space10.
std::string expand(const std::string& words) {
    std::string out;
    size_t i = 0;
    while (i <= words.size()) {
        size_t j = words.find(' ', i);
        if (j == std::string::npos) j = words.size();
        std::string w = words.substr(i, j - i);
        if (!out.empty() || i > 0) out += ' ';
        if (w == "_")
            out += "space10";
        else if (w == "and")
            out += "$a/mb_and.wav";
        else if (!w.empty())
            out += "$a/bi_" + w + ".wav";
        i = j + 1;
    }
    return out;
}

TEST(spoken_values, numbers_amounts_and_times_in_english_and_german) {
    struct {
        const char* kind;  // n: say_number, a: say_amount, t: say_time
        const char* value;
        const char* english;
        const char* german;
    } cases[] = {
        {"n", "7", "7", "7"},
        {"n", "23", "23", "23"},
        {"n", "24", "20 4", "4 and 20"},
        {"n", "42", "40 2", "2 and 40"},
        {"n", "21", "21", "21"},
        {"n", "31", "30 1", "1n and 30"},
        {"n", "50", "50", "50"},
        {"n", "99", "90 9", "9 and 90"},
        {"n", "100", "100", "100"},
        {"n", "115", "100 15", "100 15"},
        {"n", "300", "3 100", "3 100"},
        {"n", "1999", "1 1000 9 100 90 9", "1 1000 9 100 9 and 90"},
        {"n", "2000", "2000", "2000"},
        {"n", "2024", "2000 20 4", "2000 4 and 20"},
        {"n", "2098", "2000 90 8", "2000 8 and 90"},
        {"n", "2099", "2 1000 90 9", "2 1000 9 and 90"},
        {"n", "123456", "100 23 1000 4 100 50 6", "100 23 1000 4 100 6 and 50"},
        {"n", "999999", "9 100 90 9 1000 9 100 90 9", "9 100 9 and 90 1000 9 100 9 and 90"},
        {"n", "-5", "minus 5", "minus 5"},
        {"n", "1000000", "", ""},
        {"n", "-1000000", "minus ", "minus "},
        {"n", "-2147483648", "minus ", "minus "},
        {"a", "12.50", "12 dot 50", "12 dot 50"},
        {"a", "12.5", "12 dot 50", "12 dot 50"},
        {"a", "12.05", "12 dot 0 5", "12 dot 0 5"},
        {"a", "12.00", "12 dot 0", "12 dot 0"},
        {"a", "7", "7", "7"},
        {"a", "-0.50", "minus 0 dot 50", "minus 0 dot 50"},
        {"a", "-1.30", "minus 1 dot 30", "minus 1 dot 30"},
        {"a", ".75", "0 dot 70 5", "0 dot 5 and 70"},
        {"a", "31.25", "30 1 dot 20 5", "1n and 30 dot 5 and 20"},
        {"a", "3.0001234567", "3 dot 0 0 0 1 2 3 4 5 6 7", "3 dot 0 0 0 1 2 3 4 5 6 7"},
        {"t", "14:05", "2 0 5 pm", "14 oclock 5"},
        {"t", "0:00", "12 oclock am", "0 oclock"},
        {"t", "12:00", "12 oclock pm", "12 oclock"},
        {"t", "12:30", "12 30 pm", "12 oclock 30"},
        {"t", "9:45", "9 40 5 am", "9 oclock 5 and 40"},
        {"t", "23:59", "11 50 9 pm", "23 oclock 9 and 50"},
        {"t", "21:31:10", "9 30 1 pm", "21 oclock 1n and 30"},
    };
    for (const auto& k : cases) {
        for (const char* language : {"en", "de"}) {
            str l(language), v(k.value), got;
            std::string kind = k.kind;
            if (kind == "n")
                got = say_number(static_cast<int>(std::stoll(k.value)), l);
            else if (kind == "a")
                got = say_amount(v, l);
            else
                got = say_time(v, l);
            std::string want = expand(l == "de" ? k.german : k.english);
            EXPECT_EQ(s(got), want) << kind << " " << k.value << " in " << language;
        }
    }
}

TEST(spoken_values, digits_phone_numbers_and_keys) {
    struct {
        const char* text;
        const char* digits;  // say_digits
        const char* phone;   // say_phone_number
    } cases[] = {
        {"*12#", "star 1 2 pound", "star 1 2 pound"},
        {"1-800", "1 minus 8 0 0", "1 minus 8 _ 0 0"},
        {"(030) 12", "0 3 0 1 2", "0 3 _ 0 _ 1 2"},
        {"a1b", "1", "1"},
        {"abc", "", ""},
        {"12125551234", "1 2 1 2 5 5 5 1 2 3 4", "1 2 1 2 _ 5 5 5 _ 1 2 3 4"},
        {"+12125551234", "plus 1 2 1 2 5 5 5 1 2 3 4", "2 1 2 _ 5 5 5 _ 1 2 3 4"},
        {"4930123456", "4 9 3 0 1 2 3 4 5 6", "4 9 3 _ 0 1 2 _ 3 4 5 6"},
        {"+4930", "plus 4 9 3 0", "plus 4 9 _ 3 0"},
        {"1234", "1 2 3 4", "1 2 3 4"},
        {"21255512345", "2 1 2 5 5 5 1 2 3 4 5", "2 1 2 _ 5 5 5 _ 1 2 3 _ 4 5"},
        {"+1", "plus 1", " _  _ "},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(s(say_digits(str(k.text))), expand(k.digits)) << k.text;
        EXPECT_EQ(s(say_phone_number(str(k.text))), expand(k.phone)) << k.text;
    }
    EXPECT_EQ(s(say_digits(str("1#"), str("de"))), "audio_de/bi_1.wav audio_de/bi_pound.wav");

    struct {
        const char* text;
        bool speakable;
    } speakable[] = {{"", false}, {"12a", false}, {"+1-2.3#*", true}, {"0", true}, {" 1", false}};
    for (const auto& k : speakable) EXPECT_EQ(can_say_digits(str(k.text)), k.speakable) << k.text;

    EXPECT_EQ(s(press_key_prompt(0)), "$a/bi_press_0.wav");
    EXPECT_EQ(s(press_key_prompt(9)), "$a/bi_press_9.wav");
    EXPECT_EQ(s(press_key_prompt(10)), "");
    EXPECT_EQ(s(press_key_prompt(-1)), "");
    EXPECT_EQ(s(press_key_file(str("#"))), "$a/bi_press_pound.wav");
    EXPECT_EQ(s(press_key_file(str("*"), str("en"))), "audio_en/bi_press_star.wav");
    EXPECT_EQ(s(press_key_file(str("3"), str("de"))), "audio_de/bi_press_3.wav");
}

int64_t at(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<int64_t>(timegm(&t)) * 1000;
}

TEST(spoken_values, dates_relative_to_now) {
    struct {
        int64_t event;
        int64_t now;
        const char* language;
        const char* spoken;
    } cases[] = {
        {at(2023, 3, 5, 14, 5), at(2024, 1, 10, 9, 0), "en", "mar 5th 2000 23 _ 2 0 5 pm"},
        {at(2023, 3, 5, 14, 5), at(2023, 3, 6, 8, 0), "en", "yesterday 2 0 5 pm"},
        {at(2023, 3, 5, 14, 5), at(2023, 3, 5, 20, 0), "en", "today 2 0 5 pm"},
        {at(2023, 3, 5, 14, 5), at(2023, 3, 5, 20, 0), "de", "today 14 oclock 5"},
        {at(2023, 2, 28, 23, 0), at(2023, 3, 1, 1, 0), "en", "yesterday 11 oclock pm"},  // across a month end
        {at(2023, 12, 31, 22, 30), at(2024, 1, 1, 0, 10), "en", "dec 31th 2000 23 _ 10 30 pm"},
        {at(2023, 1, 2, 7, 0), at(2023, 3, 5, 12, 0), "en", "jan 2th _ 7 oclock am"},
        {at(2023, 1, 21, 7, 0), at(2024, 3, 5, 12, 0), "de", "jan 21th 2000 23 _ 7 oclock"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(s(say_date(k.event, k.now, str(k.language), str("GMT"))), expand(k.spoken)) << k.spoken;
}

TEST(spoken_values, addresses_byte_by_byte) {
    const unsigned char bytes[] = {192, 168, 0, 21};
    const unsigned char loopback[] = {127, 0, 0, 1};
    EXPECT_EQ(s(say_ip_address(str(bytes, 4), str("en"))), expand("100 90 2 dot 100 60 8 dot 0 dot 21"));
    EXPECT_EQ(s(say_ip_address(str(bytes, 4), str("de"))), expand("100 2 and 90 dot 100 8 and 60 dot 0 dot 21"));
    EXPECT_EQ(s(say_ip_address(str(loopback, 4), str("en"))), expand("100 20 7 dot 0 dot 0 dot 1"));
    EXPECT_EQ(s(say_ip_address(str(bytes, 3), str("en"))), "");

    // The own address comes from the interface list; whatever it is here,
    // the announcement frames exactly its bytes.
    str own = say_own_ip(str("en"));
    EXPECT_EQ(s(own), "$a/aa_your_ip_is.wav " + s(say_ip_address(own_ipv4_address(), str("en"))) + " space50");
}

class spoken_language : public db_test::root_fixture {};

TEST_F(spoken_language, the_call_language_decides_not_the_system_setting) {
    ctrl_write_registry(setting::language_audio, str("de"), false);
    EXPECT_EQ(s(say_number(42, str("en"))), expand("40 2"));
    EXPECT_EQ(s(say_number(42, str())), expand("2 and 40")) << "no language: the system's";
    ctrl_write_registry(setting::language_audio, str("en"), false);
    EXPECT_EQ(s(say_number(42, str("de"))), expand("2 and 40"));
    EXPECT_EQ(s(say_number(42, str())), expand("40 2"));
}

}  // namespace
