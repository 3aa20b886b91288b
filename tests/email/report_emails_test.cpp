// The domain status report: its text line by line (the first line ends in
// two line feeds, the others in CR LF), the counts by account type and of
// the current registrations, and one multipart mail per recipient with the
// notice and the text as its two parts.
#include "email/report_emails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "db/time_zones.h"
#include "email/mail_spool.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::add_registration;
using db_test::expiry_hex;
using db_test::put;
using spool_test::spooled;

// The decoded parts of a multipart body, in order.
std::vector<std::string> parts(const std::string& body) {
    std::vector<std::string> out;
    for (size_t at = body.find("Content-Type: "); at != std::string::npos; at = body.find("Content-Type: ", at)) {
        size_t start = body.find("\r\n\r\n", at) + 4;
        size_t end = body.find("\r\n--", start);
        out.push_back(s(base64_decode(z(body.substr(start, end - start)))));
        at = end;
    }
    return out;
}

class domain_status : public db_test::root_fixture {
protected:
    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = add_domain("office.example");
        int first = add_account(domain, "40");
        int second = add_account(domain, "41");
        add_account(domain, "50", "acds");
        add_account(domain, "60", "hunts");
        add_account(domain, "70", "colines");
        int other = users.new_row(false);  // a type the report has no line for
        put(users, other, "type", "pnp");
        put(users, other, "domain", std::to_string(domain));
        add_account(add_domain("elsewhere.example"), "40");
        add_registration(first, first, "", "r1", expiry_hex(60));
        add_registration(first, first, "", "r2", expiry_hex(60));
        add_registration(second, second, "dialog", "r3", expiry_hex(60));  // a subscription
        add_registration(second, second, "", "r4", expiry_hex(-60));       // expired
    }
    int domain = 0;
};

TEST_F(domain_status, text_counts_accounts_by_type_and_registrations) {
    std::string expected =
        "Status of office.example on 2026/12/17\n\n"
        "Domain Name: office.example\r\n\r\n"
        "Total: 6\r\n\r\n"
        "Extensions: 2\r\nAttendants: 0\r\nConferences: 0\r\nPark Orbits: 0\r\nHuntGroups: 1\r\nACDs: 1\r\n"
        "CallingCards: 0\r\nPaging: 0\r\nServiceFlags: 0\r\nIVRnodes: 0\r\n"
        "COlines: 1\r\n\r\n"
        "Registrations: 2\r\n";
    EXPECT_EQ(s(domain_status_text(domain, str("2026/12/17"))), expected);
    put(domains, domain, "display", "Office");
    std::string shown = s(domain_status_text(domain, str("2026/12/17")));
    EXPECT_EQ(
        shown.rfind("Status of Office (office.example) on 2026/12/17\n\nDomain Name: Office (office.example)\r\n", 0),
        0u)
        << shown;
}

TEST_F(domain_status, one_mail_per_recipient_with_the_text_attached) {
    ctrl_write_registry(setting::email_from, str("pbx@office.example"), false);
    put(domains, domain, "display", "Office");
    std::string before = s(local_time_text(int64_t(ms_timestamp().seconds()) - 43200, domain_timezone(domain)));
    send_domain_status_email(domain, str(" ops@example.com ;;<>; Ann Admin <ann@example.com>"));
    std::string after = s(local_time_text(int64_t(ms_timestamp().seconds()) - 43200, domain_timezone(domain)));
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[0].to), "<ops@example.com>");
    EXPECT_EQ(s(m[1].to), "Ann Admin<ann@example.com>");
    for (const spool_message& x : m) {
        EXPECT_EQ(s(x.from), "<pbx@office.example>");
        EXPECT_EQ(x.domain, 0);
        EXPECT_EQ(s(x.subject), "Status of Office (office.example)");
        EXPECT_EQ(s(x.content_type).rfind("multipart/mixed;", 0), 0u);
        std::vector<std::string> p = parts(s(x.body));
        ASSERT_EQ(p.size(), 2u);
        std::string date = p[0].substr(p[0].rfind(' ') + 1);
        EXPECT_EQ(p[0], "Please find the attached text file for the accounts & registration status on " + date);
        auto slashed = [](const std::string& t) {
            return t.substr(0, 4) + "/" + t.substr(5, 2) + "/" + t.substr(8, 2);
        };
        EXPECT_TRUE(date == slashed(before) || date == slashed(after)) << date;
        EXPECT_EQ(p[1], s(domain_status_text(domain, z(date))));
    }
}

}  // namespace
