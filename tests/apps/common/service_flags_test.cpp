// Office hours and service flags: ranges with PM and AM suffixes, holiday
// lists, the weekday columns, the state a manual and a clock-driven flag
// answer, and the run that writes the clock state at the edges only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/account_checks.h"
#include "apps/common/service_flags.h"
#include "callcontrol/account_state_listeners.h"
#include "db/db_hooks.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

// A Wednesday (weekday 4) at the time.
str wednesday(const char* time) { return str((std::string("2026 12 16 ") + time + " 4").c_str()); }

TEST(office_hours, ranges_hold_their_start_and_not_their_end) {
    struct {
        const char* list;
        const char* time;
        bool outside;
    } cases[] = {
        {"9:00-17:00", "08:59:59", true},
        {"9:00-17:00", "09:00:00", false},
        {"9:00-17:00", "16:59:30", false},
        {"9:00-17:00", "17:00:00", true},
        {"9-5PM", "16:00:00", false},
        {"12:30PM-1:30P", "13:00:00", false},
        {"12:30PM-1:30P", "00:45:00", true},
        {"12:00AM-6:00AM", "00:30:00", false},  // 12:00AM is midnight
        {"12:00AM-6:00AM", "12:30:00", true},
        {"8:00AM-12:00PM", "11:59:00", false},  // 12:00PM is noon
        {"8:00AM-12:00PM", "12:00:00", true},
        // 12:00AM as an end is midnight at the end of the day.
        {"8:00AM-12:00AM", "07:59:00", true},
        {"8:00AM-12:00AM", "12:30:00", false},
        {"8:00AM-12:00AM", "23:59:00", false},
        {"10:00PM-12:00AM", "21:59:00", true},
        {"10:00PM-12:00AM", "22:00:00", false},
        {"10:00PM-12:00AM", "23:59:59", false},
        {"10:00PM-12:00AM", "00:00:00", true},
        {"12:00AM-12:00AM", "00:00:00", false},
        {"12:00AM-12:00AM", "23:59:00", false},
        {"8PM-12A", "23:00:00", false},
        {"8:00PM-12:30AM", "23:59:00", false},
        {"22:00-6:00", "23:00:00", true},  // no range across midnight
        {"0:00-6:00 22:00-24:00", "23:00:00", false},
        {"", "10:00:00", true},
        {"-17:00 9:00-", "10:00:00", true},
        {"1:00-2:00  9:00-17:00", "10:00:00", false},  // past a blank item
    };
    for (const auto& k : cases)
        EXPECT_EQ(outside_hours(wednesday(k.time), str(k.list)), k.outside) << k.list << " at " << k.time;
}

TEST(office_hours, holidays_recur_and_the_list_goes_on_past_blanks) {
    struct {
        const char* list;
        bool holiday;
    } cases[] = {
        {"12/16", true}, {"1/1 12/16", true}, {"01/01  12/16", true}, {"12/25", false}, {"", false}, {"16/12", false},
    };
    for (const auto& k : cases) EXPECT_EQ(is_holiday(wednesday("10:00:00"), str(k.list)), k.holiday) << k.list;
}

TEST(office_hours, weekday_columns_and_the_days_of_an_extension) {
    EXPECT_STREQ(weekday_column(1), "sun");
    EXPECT_STREQ(weekday_column(7), "sat");
    EXPECT_STREQ(weekday_column(0), "");
    EXPECT_STREQ(weekday_column(8), "");
}

class service_flag : public db_test::root_fixture {
public:
    int domain = 0, flag = 0, row = 0;
    std::vector<int> announced;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = add_domain("example.com");
        flag = add_account(domain, "700", "srvflags");
        row = std::stoi(get(users, flag, "id"));
        static std::vector<int>* sink;
        sink = &announced;
        account_state_listeners.clear();
        account_state_listeners.add([](int account) { sink->push_back(account); });
    }
    void TearDown() override {
        account_state_listeners.clear();
        db_test::root_fixture::TearDown();
    }
};

TEST_F(service_flag, manual_flags_answer_their_state_and_other_accounts_false) {
    put(srvflags, row, "state", "true");
    EXPECT_EQ(get_service_flag_state(flag), "true");
    int ext = add_account(domain, "40");
    EXPECT_EQ(get_service_flag_state(ext), "false");
}

TEST_F(service_flag, the_clock_writes_its_state_at_the_edges_only) {
    put(srvflags, row, "mode", "clock");
    // Office hours all day every day but Wednesday 10:00 to 11:00.
    for (const char* day : {"sun", "mon", "tue", "thu", "fri", "sat"}) put(srvflags, row, day, "0:00-24:00");
    put(srvflags, row, "wed", "10:00-11:00");
    int64_t ten = get_time(domain_timezone(domain), 2026, 12, 16, 10, 0, 0);
    ASSERT_GT(ten, 0);
    update_service_flags(ten - 1);
    EXPECT_EQ(get(srvflags, row, "state"), "true");
    EXPECT_EQ(announced, std::vector<int>{flag});
    update_service_flags(ten);
    EXPECT_EQ(get(srvflags, row, "state"), "false");
    EXPECT_EQ(get(srvflags, row, "last"), "false");
    // A hand-made change stands until the next edge.
    put(srvflags, row, "state", "true");
    update_service_flags(ten + 60);
    EXPECT_EQ(get(srvflags, row, "state"), "true");
    update_service_flags(ten + 3600);
    EXPECT_EQ(get(srvflags, row, "last"), "true");
    EXPECT_EQ(get(srvflags, row, "state"), "true");
    EXPECT_EQ(announced.size(), 2u) << "no announcement when the state was already the clock's";
}

TEST_F(service_flag, everyone_sees_a_change_by_hand_of_a_clock_flag_until_the_next_edge) {
    put(srvflags, row, "mode", "clock");
    // Office hours all day, every day: the clock says "false" at any time.
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}) put(srvflags, row, day, "0:00-24:00");
    struct case_row {
        const char* last;
        const char* state;
        const char* answer;
    };
    const case_row cases[] = {
        // The keep-alive run saw this clock value: the stored state stands,
        // also when it was switched on by hand.
        {"false", "true", "true"},
        {"false", "false", "false"},
        // An edge the run has not written yet: the clock's value counts.
        {"true", "true", "false"},
        {"", "true", "false"},
    };
    for (const case_row& k : cases) {
        put(srvflags, row, "last", k.last);
        put(srvflags, row, "state", k.state);
        EXPECT_EQ(get_service_flag_state(flag), k.answer) << k.last << " " << k.state;
        // The applications that route calls ask the same question.
        EXPECT_EQ(service_flag_on(flag), str(k.answer) == "true") << k.last << " " << k.state;
    }
}

}  // namespace
