// The midnight thread on an injected clock: the due-time rule (every
// account time met once a day whatever the wake-ups), the midnight and
// window tests, the nightly resets and agent log-out, the e-mail jobs and
// the automatic reboot through the guarded host layer.
#include "server/midnight.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../db/db_fixture.h"
#include "core/board.h"
#include "core/side_locks.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"

using namespace db_test;

namespace {

uint64_t at(int day, int hour, int minute) {
    return (uint64_t(86400) * (20000 + day) + hour * 3600 + minute * 60) * 1000;
}

std::vector<std::string> mails;
int slept = 0;

void fake_sleep(int seconds) { slept += seconds; }
void user_cdr(int, int account, const str& to, bool midnight, const str&) {
    mails.push_back("cdr " + std::to_string(account) + " " + s(to) + (midnight ? " midnight" : " own"));
}
void domain_status(int domain, const str& to) { mails.push_back("status " + std::to_string(domain) + " " + s(to)); }
void extension_status(int account) { mails.push_back("ext " + std::to_string(account)); }
// As the e-mail client does: a change of the hot-desk column mails the
// extension's status.
void hot_desk_listener(int account, const str& column, const str&, const str&) {
    if (column.equals("cfr")) extension_status(account);
}

class midnight : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        mails.clear();
        slept = 0;
        midnight_sleep = fake_sleep;
        midnight_mail = midnight_mail_senders();
        midnight_mail.user_cdr = user_cdr;
        midnight_mail.domain_status = domain_status;
        midnight_mail.extension_status = extension_status;
        saved_listeners = account_setting_listeners;
        account_setting_listeners.clear();
        domain = domains.new_row(false);
        put(domains, domain, "name", "example.com");
    }
    void TearDown() override {
        midnight_sleep = sleep_seconds;
        midnight_mail = midnight_mail_senders();
        account_setting_listeners = saved_listeners;
        root_fixture::TearDown();
    }
    int extension(const char* dnd, const char* cfr = "") {
        int account = users.new_row(false);
        put(users, account, "type", "extensions");
        put(users, account, "domain", std::to_string(domain));
        int row = extensions.new_row(false);
        put(extensions, row, "dnd", dnd);
        put(extensions, row, "cfr", cfr);
        put(users, account, "id", std::to_string(row));
        return account;
    }
    std::string ext(int account, const char* column) {
        return s(extensions.get(users.get(account, "id").to_int(), str(column)));
    }
    // Every quarter-hour wake-up over one day, starting 00:05 of day 0.
    void run_day() {
        uint64_t previous = at(0, 0, 5);
        for (int q = 1; q <= 96; q++) {
            uint64_t now = at(0, 0, 0) + uint64_t(q) * 15 * 60000 + 1000;  // one second late
            domain_midnight_events(previous, now);
            previous = now;
        }
    }
    int domain = 0;
    account_setting_listener_list saved_listeners{"saved_listeners"};
};

TEST_F(midnight, windows_and_due_times) {
    EXPECT_TRUE(is_near_midnight(at(0, 23, 56), str()));
    EXPECT_FALSE(is_near_midnight(at(0, 23, 55), str()));
    EXPECT_TRUE(is_near_midnight(at(0, 0, 10), str()));
    EXPECT_FALSE(is_near_midnight(at(0, 0, 11), str()));
    EXPECT_TRUE(in_time_window(str("08:20"), at(0, 8, 30), str()));
    EXPECT_FALSE(in_time_window(str("08:20"), at(0, 8, 34), str()));
    EXPECT_TRUE(time_due(str("08:20"), at(0, 8, 15), at(0, 8, 30), str()));
    EXPECT_FALSE(time_due(str("08:20"), at(0, 8, 30), at(0, 8, 45), str()));
    EXPECT_TRUE(time_due(str("00:00"), at(0, 23, 45), at(1, 0, 0), str()));
    EXPECT_FALSE(time_due(str("00:00"), at(1, 0, 0), at(1, 0, 15), str()));
    // Times no fixed window reaches are met by the next wake-up.
    for (const char* t : {"08:01", "08:16", "08:31", "08:46", "08:59", "23:59"}) {
        int hits = 0;
        for (int q = 0; q < 96; q++)
            hits += time_due(str(t), at(0, 0, 0) + uint64_t(q) * 900000, at(0, 0, 0) + uint64_t(q + 1) * 900000, str());
        EXPECT_EQ(hits, 1) << t;
    }
    EXPECT_FALSE(time_due(str("25:00"), at(0, 0, 0), at(1, 0, 0), str()));
}

TEST_F(midnight, account_times_and_midnight_once_a_day) {
    int own = extension("false");
    put(users, own, "email_cdr", "a@example.com");
    put(users, own, "cdr_time", "08:20");
    int plain = extension("false");
    put(users, plain, "email_cdr", "b@example.com");
    run_day();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0], "cdr " + std::to_string(own) + " a@example.com own");
    EXPECT_EQ(mails[1], "cdr " + std::to_string(plain) + " b@example.com midnight");
}

TEST_F(midnight, nightly_resets_only_where_switched_on) {
    account_setting_listeners.add(hot_desk_listener);
    put(domains, domain, "reset_dnd", "true");
    put(domains, domain, "reset_hot", "true");
    int busy = extension("true", "200");
    int free = extension("false");
    int empty = extension("");
    domain_midnight_events(at(0, 23, 45), at(1, 0, 0));
    EXPECT_EQ(ext(busy, "dnd"), "false");
    EXPECT_EQ(ext(busy, "cfr"), "");
    EXPECT_EQ(ext(free, "dnd"), "false");
    EXPECT_EQ(ext(empty, "dnd"), "");
    // One per change, only for the changed one: the hot desk's reset mails
    // once, by its listener.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0], "ext " + std::to_string(busy));
    EXPECT_EQ(mails[1], "ext " + std::to_string(busy));
    EXPECT_EQ(slept, 2);
    mails.clear();
    put(extensions, users.get(busy, "id").to_int(), "dnd", "true");
    domain_midnight_events(at(1, 0, 0), at(1, 0, 15));
    EXPECT_EQ(ext(busy, "dnd"), "true");
    EXPECT_TRUE(mails.empty());
}

TEST_F(midnight, status_mail_needs_receiver) {
    domain_midnight_events(at(0, 23, 45), at(1, 0, 0));
    EXPECT_TRUE(mails.empty());
    EXPECT_EQ(slept, 0);
    ctrl_write_registry(setting::hosted_email_address, str("ops@example.com"), false);
    domain_midnight_events(at(1, 23, 45), at(2, 0, 0));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], "status " + std::to_string(domain) + " ops@example.com");
    ctrl_write_registry(setting::hosted_email_address, str(), false);
}

TEST_F(midnight, reboot_waits_for_no_legs_and_uses_guarded_layer) {
    char dir[] = "/tmp/tarvelo_midnight_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string marker = std::string(dir) + "/reboots";
    board_reboot_marker = str(marker.c_str());
    ctrl_write_registry(setting::reboot, str("next"), false);
    int leg = legs.new_row(false);
    EXPECT_FALSE(midnight_reboot_check());
    EXPECT_EQ(s(ctrl_read_registry(setting::reboot)), "next");
    legs.delete_row(leg);
    EXPECT_TRUE(midnight_reboot_check());
    EXPECT_EQ(s(ctrl_read_registry(setting::reboot)), "");
    EXPECT_EQ(read_file(marker), "reboot\n");
    EXPECT_FALSE(midnight_reboot_check());
    std::string command = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(command.c_str()), 0);
}

// The jobs follow each domain's and each extension's zone from the zone
// table, not the process's local zone.
TEST_F(midnight, zones_from_the_zone_table) {
    load_time_zones_text(
        str("<timezones><zone name=\"East\"><gmt_offset>-18000</gmt_offset>"
            "<dst_offset>3600</dst_offset><dst_start_month>3</dst_start_month>"
            "<dst_start_day_of_week>1</dst_start_day_of_week>"
            "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
            "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
            "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>"
            "</zone><zone name=\"Plus9\"><gmt_offset>32400</gmt_offset></zone></timezones>"));
    setenv("TZ", "Asia/Kolkata", 1);  // the process's own zone plays no part
    tzset();
    // Day 0 is 2024-10-04: East is on daylight time (GMT-4).
    EXPECT_TRUE(is_near_midnight(at(0, 4, 0), str("East")));
    EXPECT_FALSE(is_near_midnight(at(0, 0, 0), str("East")));
    EXPECT_TRUE(is_near_midnight(at(0, 15, 0), str("Plus9")));
    EXPECT_TRUE(in_time_window(str("08:20"), at(0, 12, 30), str("East")));
    EXPECT_TRUE(time_due(str("00:00"), at(0, 3, 45), at(0, 4, 0), str("East")));
    EXPECT_FALSE(time_due(str("00:00"), at(0, 23, 45), at(1, 0, 0), str("East")));
    // An empty zone is the system zone of the settings.
    ctrl_write_registry(setting::timezone, str("Plus9"), false);
    EXPECT_TRUE(is_near_midnight(at(0, 15, 0), str()));
    EXPECT_TRUE(time_due(str("00:00"), at(0, 14, 45), at(0, 15, 0), str()));

    put(domains, domain, "tz", "East");
    put(domains, domain, "reset_dnd", "true");
    int busy = extension("true");
    int mine = extension("false");
    put(users, mine, "email_cdr", "m@example.com");
    put(extensions, users.get(mine, "id").to_int(), "tz", "Plus9");
    int other = domains.new_row(false);  // no zone of its own: the system zone
    put(domains, other, "reset_dnd", "true");
    int far = users.new_row(false);
    put(users, far, "type", "extensions");
    put(users, far, "domain", std::to_string(other));
    int far_row = extensions.new_row(false);
    put(extensions, far_row, "dnd", "true");
    put(users, far, "id", std::to_string(far_row));

    domain_midnight_events(at(0, 14, 45), at(0, 15, 0));  // midnight in Plus9 only
    EXPECT_EQ(ext(busy, "dnd"), "true");
    EXPECT_EQ(s(extensions.get(far_row, "dnd")), "false");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0], "cdr " + std::to_string(mine) + " m@example.com midnight");
    mails.clear();
    domain_midnight_events(at(0, 23, 45), at(1, 0, 0));  // midnight of the process zone: nothing
    EXPECT_TRUE(mails.empty());
    domain_midnight_events(at(1, 3, 45), at(1, 4, 0));  // midnight in East
    EXPECT_EQ(ext(busy, "dnd"), "false");
    ctrl_write_registry(setting::timezone, str("GMT"), false);
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
