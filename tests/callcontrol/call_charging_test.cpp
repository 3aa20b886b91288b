// The charging step of prepaid calls with a credit kept in cents by the
// test: each step takes the price, adds it to the charged leg's cost, arms
// the next step and sends the advice of charge; tones follow the domain's
// charge_beep; a short credit ends the call. Client matter codes by rule,
// the renaming of recordings that wait for the code (also for a hostile
// code from the phone), and callers in the address book.
#include <gtest/gtest.h>

#include <map>

#include "call_fixture.h"
#include "callcontrol/call_charging.h"
#include "tests/callcontrol/call_recorder.h"

namespace {

using call_test_hooks::starting;

std::map<int, int> credit;  // cents per account

int cents(const str& amount) {
    std::string a = s(amount);
    size_t dot = a.find('.');
    int whole = std::stoi(dot == std::string::npos ? a : a.substr(0, dot));
    std::string fraction = dot == std::string::npos ? "" : (a.substr(dot + 1) + "00").substr(0, 2);
    return whole * 100 + (fraction.empty() ? 0 : std::stoi(fraction));
}
str amount(int c) {
    char text[32];
    snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
    return str(text);
}

class call_charging : public call_test {
protected:
    int domain = 0, payer = 0, call = 0, caller = 0, trunk_leg = 0;
    void SetUp() override {
        call_test::SetUp();
        credit.clear();
        call_hooks.charge_credit = [](int a, const str& x) {
            credit[a] -= cents(x);
            hooks().push_back("charge " + std::to_string(a) + " " + s(x));
        };
        call_hooks.credit_covers = [](int a, const str& x) { return credit[a] >= cents(x); };
        call_hooks.add_decimal_amounts = [](const str& a, const str& b) {
            return amount((a.empty() ? 0 : cents(a)) + (b.empty() ? 0 : cents(b)));
        };
        call_hooks.aoc_d_body = [](const str& total, const str& currency) {
            return str("AOC ") + total + str(" ") + currency;
        };
        domain = add_domain("example.com");
        payer = make_extension(domain, "101", "pw");
        call = make_call(domain, "extcall");
        caller = make_leg("5", "c5@h", "connected", true, call);
        put(cobjs, call, "leg", std::to_string(caller));
        trunk_leg = make_leg("6", "c6@h", "connected", false, call);
        put(legs, trunk_leg, "cu", std::to_string(payer));
        put(legs, trunk_leg, "cp", "0.10 EUR");
        put(legs, trunk_leg, "cd", "60");
        put(legs, trunk_leg, "cc", "0.05");
    }
    static std::string timeout_post() {
        return "<sns:SetDialogTimeout><CallID>5</CallID><Arg1>tocrg</Arg1><Arg2></Arg2><Expires>60000</Expires>"
               "<SIP-ID>c5@h</SIP-ID></sns:SetDialogTimeout>";
    }
    static std::string tone_post(const char* file) {
        return std::string(
                   "<sns:SetPlayfile><CallID>5</CallID><PlayLoop>false</PlayLoop><Cache>true</Cache>"
                   "<PlayFile>audio_moh/") +
               file + "</PlayFile><PlayAlert>true</PlayAlert><SIP-ID>c5@h</SIP-ID></sns:SetPlayfile>";
    }
    static std::string aoc_post(const char* total) {
        return std::string("<sns:SendAOC><CallID>5</CallID><AOC>AOC ") + total + " EUR</AOC></sns:SendAOC>";
    }
};

TEST_F(call_charging, each_step_charges_the_interval_on_the_charged_leg) {
    credit[payer] = 100;
    put(domains, domain, "charge_beep", "always");
    // At answer: the amount due at answer first, then the first interval,
    // the next step armed, no tone, the advice of charge.
    charging_step(call, caller, str("5"), str("0.05"), true);
    EXPECT_EQ(starting("charge"), (std::vector<std::string>{"charge " + std::to_string(payer) + " 0.05",
                                                            "charge " + std::to_string(payer) + " 0.10"}));
    EXPECT_EQ(credit[payer], 85);
    EXPECT_EQ(get(legs, trunk_leg, "cc"), "0.15");
    EXPECT_EQ(to_server(), (std::vector<std::string>{timeout_post(), aoc_post("0.15")}));

    // The port's timer report runs the next steps.
    for (const char* total : {"0.25", "0.35"}) {
        clear_bus_queues();
        call_on_timeout(timeout_event{str("5"), str("tocrg"), str()});
        EXPECT_EQ(get(legs, trunk_leg, "cc"), total);
        EXPECT_EQ(to_server(),
                  (std::vector<std::string>{timeout_post(), tone_post("bi_charge1.wav"), aoc_post(total)}));
    }
    EXPECT_EQ(credit[payer], 65);
    EXPECT_TRUE(call_control_seen.timeouts.empty()) << "the charging timer is not an application's";

    // The credit runs short: the call ends, nothing more is charged.
    credit[payer] = 9;
    clear_bus_queues();
    hooks().clear();
    call_on_timeout(timeout_event{str("5"), str("tocrg"), str()});
    EXPECT_TRUE(starting("charge").empty());
    EXPECT_EQ(get(legs, trunk_leg, "cc"), "0.35");
    std::vector<std::string> posts = to_server();
    ASSERT_EQ(posts.size(), 2u);
    for (const std::string& p : posts) {
        EXPECT_NE(p.find("<sns:SetDialogState>"), std::string::npos) << p;
        EXPECT_NE(p.find("<StateCode>486</StateCode><StateReason>Busy Here</StateReason>"), std::string::npos) << p;
    }
    EXPECT_EQ(get(legs, caller, "state"), "terminated");
}

TEST_F(call_charging, tones_follow_charge_beep) {
    struct {
        const char* beep;
        int credit;        // before the step; the price is 10
        const char* tone;  // empty: none
    } cases[] = {
        {"never", 100, ""},
        {"never", 15, ""},
        {"always", 100, "bi_charge1.wav"},
        {"always", 15, "bi_charge3.wav"},
        {"", 100, ""},
        {"", 15, "bi_charge3.wav"},
        {"sometimes", 100, ""},
        {"sometimes", 15, "bi_charge3.wav"},
    };
    for (const auto& k : cases) {
        put(domains, domain, "charge_beep", k.beep);
        credit[payer] = k.credit;
        clear_bus_queues();
        charging_step(call, caller, str("5"), str(), false);
        std::vector<std::string> posts = to_server();
        ASSERT_FALSE(posts.empty()) << k.beep << " " << k.credit;
        EXPECT_EQ(posts.front(), timeout_post());
        if (*k.tone)
            EXPECT_EQ(posts, (std::vector<std::string>{posts[0], tone_post(k.tone), posts.back()}))
                << k.beep << " " << k.credit;
        else
            EXPECT_EQ(posts.size(), 2u) << k.beep << " " << k.credit;
    }
    // The first step never plays a tone.
    put(domains, domain, "charge_beep", "always");
    credit[payer] = 15;
    clear_bus_queues();
    charging_step(call, caller, str("5"), str(), true);
    EXPECT_EQ(to_server().size(), 2u);
}

TEST_F(call_charging, legs_without_an_interval_are_not_charged) {
    credit[payer] = 100;
    for (const char* interval : {"", "0", "-5"}) {
        put(legs, trunk_leg, "cd", interval);
        clear_bus_queues();
        charging_step(call, caller, str("5"), str("0.05"), true);
        EXPECT_TRUE(to_server().empty()) << "[" << interval << "]";
        EXPECT_EQ(credit[payer], 100);
    }
}

TEST_F(call_charging, client_matter_codes_by_rule) {
    struct {
        const char* rule;
        const char* last_cmc;  // the domain's before
        const char* code;      // empty: none; "#####" five digits
        const char* stored;    // the domain's after
    } cases[] = {
        {"A4", "41", "0042", "0042"}, {"A4", "", "0001", "0001"}, {"A2", "123", "124", "124"},
        {"R0", "7", "", "7"},         {"R5", "7", "#####", "7"},  {"X3", "7", "", "7"},
    };
    for (const auto& k : cases) {
        put(domains, domain, "last_cmc", k.last_cmc);
        put(cobjs, call, "cmc", "old");
        std::string code = s(generate_cmc(call, domain, str(k.rule)));
        if (std::string(k.code) == "#####")
            EXPECT_TRUE(has_shape(code, "~~~~~")) << k.rule << " " << code;
        else
            EXPECT_EQ(code, k.code) << k.rule;
        EXPECT_EQ(get(cobjs, call, "cmc"), code) << k.rule;
        EXPECT_EQ(get(domains, domain, "last_cmc"), k.stored) << k.rule;
    }
    put(cobjs, call, "cmc", "old");
    EXPECT_EQ(s(generate_cmc(call, domain, str())), "");
    EXPECT_EQ(get(cobjs, call, "cmc"), "old") << "an empty rule changes nothing";
    EXPECT_EQ(s(generate_cmc(call, domain, str("A1000000"))).size(), 20u) << "huge counts are bounded";
}

TEST_F(call_charging, recordings_waiting_for_the_code_are_renamed_with_a_safe_code) {
    put(legs, caller, "rec", "recordings/example.com/101/20240101-120000-o-%cmc%.wav");
    put(legs, trunk_leg, "rec", "recordings/other.wav");
    struct {
        const char* code;
        const char* in_name;
    } cases[] = {{"4711", "4711"}, {"../../etc/passwd", "etcpasswd"}, {"a/b c", "abc"}, {"x%cmc%", "xcmc"}};
    for (const auto& k : cases) {
        clear_bus_queues();
        set_call_cmc(call, str(k.code));
        EXPECT_EQ(get(cobjs, call, "cmc"), k.code) << "the call keeps the code as given";
        EXPECT_EQ(to_server(),
                  std::vector<std::string>{std::string("<sns:ChangeRecordFilename><CallID>5</CallID><ID>tape</ID>"
                                                       "<RecordFile>recordings/example.com/101/20240101-120000-o-") +
                                           k.in_name +
                                           ".wav</RecordFile><SIP-ID>c5@h</SIP-ID>"
                                           "</sns:ChangeRecordFilename>"})
            << k.code;
        EXPECT_EQ(get(legs, caller, "rec"), "recordings/example.com/101/20240101-120000-o-%cmc%.wav");
    }
    put(legs, caller, "rec", "recordings/x.wav");
    clear_bus_queues();
    set_call_cmc(call, str("1"));
    EXPECT_TRUE(to_server().empty());
}

TEST_F(call_charging, callers_in_the_address_book) {
    put(domains, domain, "country_code", "1");
    put(domains, domain, "area_code", "978");
    put(cobjs, call, "from", "\"Bob\" <sip:9781234567@example.com;user=phone>;tag=1");
    int row = add_caller_to_adrbook(call, payer, domain, 0);
    ASSERT_GT(row, 0);
    EXPECT_EQ(get(adrbook, row, "domain"), std::to_string(domain));
    EXPECT_EQ(get(adrbook, row, "user"), std::to_string(payer));
    EXPECT_EQ(get(adrbook, row, "number"), "+19781234567");
    EXPECT_EQ(get(adrbook, row, "display_number"), "9781234567");
    EXPECT_EQ(get(adrbook, row, "expires"), "");
    EXPECT_EQ(add_caller_to_adrbook(call, payer, domain, 3), row) << "an entry is added once";
    int shared = add_caller_to_adrbook(call, 0, domain, 3);
    EXPECT_NE(shared, row) << "the domain's own entry";
    EXPECT_EQ(get(adrbook, shared, "user"), "");
    EXPECT_TRUE(has_shape(get(adrbook, shared, "expires"), "20~~~~~~"));
    EXPECT_EQ(add_caller_to_adrbook(call, 0, domain, 3), shared);

    put(cobjs, call, "from", "<sip:9781234567@example.com>");
    EXPECT_EQ(add_caller_to_adrbook(call, payer, domain, 0), 0) << "only user=phone callers";
    put(cobjs, call, "from", "<sip:@example.com;user=phone>");
    EXPECT_EQ(add_caller_to_adrbook(call, payer, domain, 0), 0);
}

}  // namespace
