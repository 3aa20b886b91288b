// What the wiring gives the midnight jobs: the running server's domain
// status mail reaches the spool at the domain's midnight, and the nightly
// resets reach the extension status mail; the call-record reports stay
// empty until their mail templates exist.
#include "server/wiring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../db/db_fixture.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "email/report_emails.h"
#include "server/midnight.h"
#include "settings/settings_registry.h"
#include "tests/email/spool_files.h"

using namespace db_test;

namespace {

uint64_t wiring_at(int day, int hour, int minute) {
    return (uint64_t(86400) * (20000 + day) + hour * 3600 + minute * 60) * 1000;
}

int spool_files() { return static_cast<int>(spool_test::message_files().size()); }

class wiring : public root_fixture {
protected:
    static void SetUpTestSuite() { install_hooks(); }
    void SetUp() override {
        root_fixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        midnight_sleep = [](int) {};
        ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    }
    void TearDown() override {
        midnight_sleep = sleep_seconds;
        root_fixture::TearDown();
    }
};

TEST_F(wiring, midnight_jobs_reach_the_mails_that_exist) {
    EXPECT_EQ(midnight_mail.domain_status, send_domain_status_email);
    EXPECT_EQ(midnight_mail.extension_status, send_extension_status_email);
    EXPECT_EQ(midnight_mail.domain_cdr, send_cdr_report_email);
    EXPECT_EQ(midnight_mail.user_cdr, send_user_cdr_email);
}

TEST_F(wiring, domain_status_mail_is_spooled_at_midnight) {
    int domain = add_domain("example.com");
    add_account(domain, "40");
    ctrl_write_registry(setting::hosted_email_address, str("ops@example.com;noc@example.com"), false);
    domain_midnight_events(wiring_at(0, 23, 30), wiring_at(0, 23, 45));
    EXPECT_EQ(spool_files(), 0) << "not yet midnight";
    domain_midnight_events(wiring_at(0, 23, 45), wiring_at(1, 0, 0));
    EXPECT_EQ(spool_files(), 2) << "one mail per address";
}

}  // namespace
