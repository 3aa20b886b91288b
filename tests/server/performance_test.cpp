// The day graph of registrations as the registrar's listener fills it: a
// new row adds a sample of every row and of those without an event, a
// device going adds none.
#include "server/performance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "../db/db_fixture.h"
#include "db/tables.h"
#include "registrar/registration_changes.h"

using namespace db_test;

namespace {

class registration_samples : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        registration_graph.clear();
        // The graph drops what comes in the last minutes before local
        // midnight: a zone in which the test's moment is about midday.
        const char* zone = getenv("TZ");
        saved_zone = zone ? zone : "";
        had_zone = zone != nullptr;
        int utc_hour = static_cast<int>(time(nullptr) / 3600 % 24);
        int east = (12 - utc_hour + 24) % 24;
        if (east > 12) east -= 24;
        // POSIX zones give the offset west of UTC.
        std::string midday = "XMT" + std::to_string(-east);
        setenv("TZ", midday.c_str(), 1);
        tzset();
    }
    void TearDown() override {
        if (had_zone)
            setenv("TZ", saved_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        root_fixture::TearDown();
    }
    std::string saved_zone;
    bool had_zone = false;
};

TEST_F(registration_samples, a_new_row_is_sampled) {
    int domain = add_domain("a.example");
    int account = add_account(domain, "10");
    add_registration(account, account, "", "r1", expiry_hex(60), "<sip:10@192.0.2.1>");
    add_registration(account, account, "", "r2", expiry_hex(60), "<sip:10@192.0.2.2>");
    int watch = add_registration(account, account, "dialog", "r3", expiry_hex(60), "<sip:10@192.0.2.3>");
    registration_change change;
    change.moment = registration_moment::removed;
    change.account = account;
    sample_registrations(change);
    EXPECT_EQ(max_of_registration_graph(), 0);
    change.moment = registration_moment::added;
    change.registration = watch;
    change.package = str("dialog");
    sample_registrations(change);
    int slot = registration_graph.last_slot;
    EXPECT_EQ(registration_graph.a[slot], 2) << "without an event";
    EXPECT_EQ(registration_graph.b[slot], 3);
}

}  // namespace
