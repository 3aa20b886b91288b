// The senders and the plain-text and administrator mails: which spool
// files they write (sender, recipients, domain, subject) and what they
// refuse; the recorder a test installs sees every request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "email/email_client.h"
#include "email/mail_spool.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::put;
using spool_test::spooled;

std::vector<queued_email> queued;

class mail_entries : public db_test::root_fixture {
protected:
    void SetUp() override {
        db_test::root_fixture::SetUp();
        queued.clear();
        email_recorders.queued = [](const queued_email& m) { queued.push_back(m); };
    }
    void TearDown() override {
        email_recorders.queued = nullptr;
        db_test::root_fixture::TearDown();
    }
};

TEST_F(mail_entries, mails_need_a_sender_and_an_addressee) {
    log_capture log;
    int domain = db_test::add_domain("office");
    int user = db_test::add_account(domain, "41");
    send_plain_email(str("ops@example.com"), str("s"), str("b"), str("text/plain"), str());
    EXPECT_FALSE(send_email_to_user(user, str("s"), str("text/plain"), str("base64"), str("b")));
    EXPECT_EQ(log.count("No from address for sending text email"), 1);
    EXPECT_EQ(log.count("No valid source address for sending email to user"), 1);

    put(domains, domain, "email_from", "PBX <pbx@example.com>");
    EXPECT_FALSE(send_email_to_user(user, str("s"), str("text/plain"), str("base64"), str("b")));
    EXPECT_EQ(log.count("No valid destination address for sending email to user"), 1);
    EXPECT_FALSE(send_email_to_user(0, str("s"), str("text/plain"), str("base64"), str("b")));
    EXPECT_EQ(log.count("Cannot send Email to user 0"), 1);
    // Domain 0 has no row and so no sender while email_global is not "true".
    EXPECT_FALSE(send_email_to_address(0, str("a@example.com"), str("s"), str("text/plain"), str(), str("b")));
    EXPECT_FALSE(send_email_to_address(domain, str("<>"), str("s"), str("text/plain"), str(), str("b")));
    EXPECT_TRUE(spooled().empty());
    EXPECT_FALSE(send_email(0, str(), str("<a@b>"), str("s"), str("text/plain"), str(), str("b")));
    EXPECT_EQ(log.count("Dont send email because To/From header is empty"), 1);
    log.clear();
    EXPECT_FALSE(send_email(0, str("<a@b>"), str(), str("s"), str("text/plain"), str(), str("b")));
    EXPECT_EQ(log.count("Dont send email because To/From header is empty"), 1);
    EXPECT_TRUE(spooled().empty());
    // The recorder saw what the producers asked for.
    EXPECT_EQ(queued.size(), 3u);
}

TEST_F(mail_entries, an_account_gets_one_spool_file_per_address) {
    int domain = db_test::add_domain("office");
    int user = db_test::add_account(domain, "41");
    put(domains, domain, "email_from", "Office PBX <pbx@office.example>");
    put(extensions, users.get(user, "id").to_int(), "email_address", " a@example.com ; Bea Bauer <b@example.com>;<>;");
    ASSERT_TRUE(send_email_to_user(user, str("to user"), str("text/plain"), str("base64"), str("Ym9keQ==")));
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[0].to), "<a@example.com>");
    EXPECT_EQ(s(m[1].to), "Bea Bauer<b@example.com>");
    for (const spool_message& x : m) {
        EXPECT_EQ(s(x.from), "Office PBX<pbx@office.example>");
        EXPECT_EQ(x.domain, domain);
        EXPECT_EQ(s(x.subject), "to user");
        EXPECT_EQ(s(x.transfer_encoding), "base64");
        EXPECT_EQ(s(x.body), "Ym9keQ==");
    }
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].user, user);

    // Only items without an address: true, nothing queued.
    put(extensions, users.get(user, "id").to_int(), "email_address", "<>;\"x\" <>");
    EXPECT_TRUE(send_email_to_user(user, str("s"), str("text/plain"), str(), str("b")));
    EXPECT_EQ(spooled().size(), 2u);

    // With email_global the system's sender, the domain still recorded; a
    // ";" list is several recipients (taken whole it would be one address
    // of the server's choosing).
    ctrl_write_registry(setting::email_global, str("true"), false);
    ctrl_write_registry(setting::email_from, str("sys@example.com"), false);
    ASSERT_TRUE(
        send_email_to_address(domain, str("x@example.com;y@example.com"), str("s"), str("text/html"), str(), str("b")));
    m = spooled();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(s(m[2].from), "<sys@example.com>");
    EXPECT_EQ(s(m[2].to), "<x@example.com>");
    EXPECT_EQ(s(m[3].to), "<y@example.com>");
    EXPECT_EQ(m[2].domain, domain);
}

TEST_F(mail_entries, a_domain_without_a_sender_mails_as_the_system) {
    int domain = db_test::add_domain("office");
    int user = db_test::add_account(domain, "41");
    put(extensions, users.get(user, "id").to_int(), "email_address", "a@example.com");
    ctrl_write_registry(setting::email_from, str("PBX <pbx@example.com>"), false);
    ASSERT_TRUE(send_email_to_user(user, str("s"), str("text/plain"), str(), str("b")));
    put(domains, domain, "email_from", "Office <office@example.com>");
    ASSERT_TRUE(send_email_to_user(user, str("s"), str("text/plain"), str(), str("b")));
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[0].from), "PBX<pbx@example.com>");
    EXPECT_EQ(s(m[1].from), "Office<office@example.com>") << "the domain's own sender comes first";
}

TEST_F(mail_entries, plain_and_event_mails_go_to_the_system_list) {
    ctrl_write_registry(setting::email_from, str("\"PBX, main\" <pbx@example.com>"), false);
    ctrl_write_registry(setting::sys_name, str("Office"), false);
    ctrl_write_registry(setting::email_list_performance, str("ops@example.com;Ann Admin <ann@example.com>;"), false);
    send_admin_event_email(setting::email_restart_system, str("PBX Start"), str(std::string(200, 'x').c_str()), str());
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[0].to), "<ops@example.com>");
    EXPECT_EQ(s(m[1].to), "Ann Admin<ann@example.com>");
    EXPECT_EQ(s(m[0].from), "PBX, main<pbx@example.com>");
    EXPECT_EQ(s(m[0].subject), "Office: PBX Start");
    EXPECT_EQ(m[0].domain, 0);
    EXPECT_EQ(s(m[0].content_type), "text/plain");
    EXPECT_EQ(s(m[0].transfer_encoding), "");
    EXPECT_EQ(s(m[0].body), std::string(200, 'x') + "\r\n") << "a long word stays whole";

    // Only the exact "false" switches an event off.
    ctrl_write_registry(setting::email_trunk_failover, str("False"), false);
    send_admin_event_email(setting::email_trunk_failover, str("f"), str("b"), str());
    ctrl_write_registry(setting::email_trunk_failover, str("false"), false);
    send_admin_event_email(setting::email_trunk_failover, str("g"), str("b"), str());
    m = spooled();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(s(m[3].subject), "Office: f");

    // With an attachment: multipart/mixed, both parts base64, body unwrapped.
    ctrl_write_registry(setting::email_list_performance, str("ops@example.com"), false);
    std::string long_line(100, 'y');
    send_admin_event_email(setting::email_rtp_timeout, str("RTP timeout"), z(long_line), str("INVITE sip:a SIP/2.0"));
    m = spooled();
    ASSERT_EQ(m.size(), 5u);
    std::string type = s(m[4].content_type);
    ASSERT_EQ(type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << type;
    std::string boundary = type.substr(type.find('"') + 1, 28);
    std::string body = s(m[4].body);
    EXPECT_EQ(s(m[4].transfer_encoding), "");
    EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n", 0), 0u);
    std::string b64 = s(base64_encode(z(long_line), 18));
    EXPECT_EQ(b64.find("\r\n"), 72u) << "72 characters a line";
    EXPECT_NE(body.find("Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n" + b64),
              std::string::npos);
    EXPECT_NE(body.find(s(base64_encode(str("INVITE sip:a SIP/2.0"), 18))), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
}

std::vector<int> status_mails;

// The e-mail client's listener of setting changes takes cfr alone.
TEST_F(mail_entries, a_new_cfr_asks_for_the_status_mail) {
    email_recorders.extension_status = [](int account) { status_mails.push_back(account); };
    for (const char* column : {"cfr", "cfa", "dnd", "email_address"})
        status_mail_setting_changed(7, str(column), str(), str("1"));
    email_recorders.extension_status = nullptr;
    EXPECT_EQ(status_mails, std::vector<int>{7});
}

}  // namespace
