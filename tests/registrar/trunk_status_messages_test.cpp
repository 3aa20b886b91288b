// Tests of the trunk status and service messages on the control side: the
// trunk's status columns, its mails and the status LED, administrator mails
// and their counters, blocked addresses, rejected certificates with their
// bound, and the builders' elements with credentials cut out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bus/bus.h"
#include "bus/trunk_status_messages.h"
#include "core/board.h"
#include "db/access_rows.h"
#include "db/tables.h"
#include "email/admin_messages.h"
#include "email/email_client.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "registrar/registrar_trunk_status_handlers.h"
#include "registrar/trunk.h"
#include "security/cert.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/email_recorder.h"

using namespace db_test;

namespace {

class TrunkStatusMessages : public root_fixture {
protected:
    log_capture logs;
    int row = 0;

    void SetUp() override {
        root_fixture::SetUp();
        clear_mails();
        clear_bus_queues();
        row = trunks.new_row(true);
        put(trunks, row, "name", "Carrier");
        put(trunks, row, "type", "register");
        board_led_directory = z((root / "leds").string());
        led_trigger_written = str();
    }
    void TearDown() override {
        clear_mails();
        clear_bus_queues();
        board_led_directory = str();
        root_fixture::TearDown();
    }
    static void clear_mails() {
        mutex_hold hold(admin_event_emails_mutex, "test", __LINE__);
        admin_event_emails.clear();
    }
    static std::vector<std::string> mail_subjects() {
        mutex_hold hold(admin_event_emails_mutex, "test", __LINE__);
        std::vector<std::string> out;
        for (const auto& m : admin_event_emails) out.push_back(s(m.subject));
        return out;
    }
    static std::string last_mail_body() {
        mutex_hold hold(admin_event_emails_mutex, "test", __LINE__);
        return admin_event_emails.empty() ? std::string() : s(admin_event_emails.back().body);
    }
    void status(const std::string& message, const std::string& minor, const std::string& report = "") {
        std::string body = "<Trunk>" + std::to_string(row) + "</Trunk><Message>" + message + "</Message>";
        if (!minor.empty()) body += "<Minor>" + minor + "</Minor>";
        if (!report.empty()) body += "<Report>" + report + "</Report>";
        on_trunk_status(z(body));
    }
    std::string led_file() { return (root / "leds" / "guruplug:red:wmode" / "trigger").string(); }
};

TEST_F(TrunkStatusMessages, StatusChangeWritesRowLogsAndMails) {
    put(trunks, row, "send_email", "true");
    status("200 OK", "Refresh interval 1800 seconds");
    EXPECT_EQ(get(trunks, row, "status"), "200 OK");
    EXPECT_EQ(get(trunks, row, "minor"), "Refresh interval 1800 seconds");
    std::string change = "Carrier (" + std::to_string(row) + ") changed to \"200 OK\" (Refresh interval 1800 seconds)";
    EXPECT_TRUE(logs.has("Trunk status " + change));
    EXPECT_EQ(mail_subjects(), std::vector<std::string>{"Status change on trunk Carrier"});
    EXPECT_NE(last_mail_body().find("Trunk Carrier (" + std::to_string(row) + ")"), std::string::npos);
    // The minor file write went to disk; the status too as part of the row.
    EXPECT_NE(read_file("trunks/" + std::to_string(row) + ".xml").find("<minor>Refresh interval 1800 seconds</minor>"),
              std::string::npos);

    // Same message, new minor: only the minor changes.
    status("200 OK", "Refresh interval 900 seconds");
    EXPECT_EQ(get(trunks, row, "minor"), "Refresh interval 900 seconds");
    EXPECT_EQ(logs.count("Trunk status "), 1);
    EXPECT_EQ(mail_subjects().size(), 1u);

    // A row number that does not exist, or no number: nothing.
    on_trunk_status(z("<Trunk>999</Trunk><Message>403 Forbidden</Message>"));
    on_trunk_status(z("<Trunk>x</Trunk><Message>403 Forbidden</Message>"));
    EXPECT_EQ(logs.count("Trunk status "), 1);
}

TEST_F(TrunkStatusMessages, MailChoice) {
    struct r {
        const char* send_email;
        bool status_mail, metrics_mail;
    } rows[] = {{"true", true, false}, {"metrics", false, true}, {"all", true, true}, {"no", false, false}};
    int n = 0;
    for (const r& c : rows) {
        clear_mails();
        put(trunks, row, "send_email", c.send_email);
        status("20" + std::to_string(n++) + " OK", "m", "x-RegData: RPN=h");
        std::vector<std::string> expected;
        if (c.status_mail) expected.push_back("Status change on trunk Carrier");
        if (c.metrics_mail) expected.push_back("Registration Metrics for trunk Carrier");
        EXPECT_EQ(mail_subjects(), expected) << c.send_email;
    }
}

TEST_F(TrunkStatusMessages, StatusLed) {
    put_file(led_file(), "none");
    int other = trunks.new_row(true);
    put(trunks, other, "name", "Gateway");
    put(trunks, other, "type", "gateway");
    status("200 OK", "a");
    EXPECT_EQ(read_file(led_file()), "default-on");
    put_file(led_file(), "touched");
    status("201 OK", "a");  // same value: the file is not written again
    EXPECT_EQ(read_file(led_file()), "touched");
    // A gateway's failure does not count, a registering trunk's does.
    put(trunks, other, "status", "503 Service Unavailable");
    EXPECT_EQ(s(trunk_led_value()), "default-on");
    status("503 Service Unavailable", "Registration failed, retry after 60 seconds");
    EXPECT_EQ(read_file(led_file()), "none");
    // No trigger file: no write and no error.
    std::filesystem::remove(led_file());
    status("200 OK", "a");
    EXPECT_FALSE(std::filesystem::exists(led_file()));
}

TEST_F(TrunkStatusMessages, AdminEmailCountsAndStripsCredentials) {
    int media = media_timeout_event_count;
    ctrl_write_setting(setting::email_rtp_timeout, str("false"));
    on_admin_email(z("<Type>email_rtp_timeout</Type><Subject>RTP timeout</Subject>"));
    EXPECT_EQ(media_timeout_event_count, media + 1);
    EXPECT_TRUE(mail_subjects().empty());
    on_admin_email(z("<Type>email_rtp_timeout</Type>"));  // no subject: nothing
    on_admin_email(z("<Type>no_such_setting</Type><Subject>x</Subject>"));
    EXPECT_EQ(media_timeout_event_count, media + 1);
    EXPECT_TRUE(mail_subjects().empty());
    on_admin_email(
        z("<Type>email_address_change</Type><Subject>Address change for sip:a@b</Subject>"
          "<Body>REGISTER sip:b SIP/2.0\r\nAuthorization: Digest response=\"1\"\r\n"
          "proxy-authorization: Digest x\r\nCall-ID: c\r\n</Body>"));
    EXPECT_EQ(mail_subjects(), std::vector<std::string>{"Address change for sip:a@b"});
    EXPECT_EQ(last_mail_body(), "REGISTER sip:b SIP/2.0\r\nCall-ID: c\r\n");
}

TEST_F(TrunkStatusMessages, BlacklistAddress) {
    ctrl_write_setting(setting::blacklist_expires, str("89"));
    std::string body =
        "<Adr>192.0.2.55</Adr><State>true</State><Reason>sip</Reason>"
        "<Body>INVITE sip:x SIP/2.0\r\nAuthorization: Digest secret\r\n</Body>";
    on_blacklist_adr(z(body));
    EXPECT_TRUE(
        logs.has("The IP address 192.0.2.55 has been blacklisted for 1 minutes because there were 10 "
                 "unsuccessful authentication attempts (sip)."));
    EXPECT_FALSE(logs.has("Digest secret"));
    EXPECT_EQ(mail_subjects(), std::vector<std::string>{"Address 192.0.2.55 has been blacklisted"});
    int found = accesslist.find("adr", str("192.0.2.55"), "mask", str("32"), "reason", str("sip"));
    ASSERT_GT(found, 0);
    EXPECT_EQ(get(accesslist, found, "type"), "false");
    EXPECT_FALSE(bw_valid_source(parse_ip_adr(str("192.0.2.55")), true));
    // Again (no State element counts as true): the same row.
    on_blacklist_adr(z("<Adr>192.0.2.55</Adr><Reason>sip</Reason>"));
    EXPECT_EQ(accesslist.count("adr", str("192.0.2.55")), 1);
    // Cleared failures: nothing.
    on_blacklist_adr(z("<Adr>192.0.2.56</Adr><State>false</State><Reason>sip</Reason>"));
    EXPECT_EQ(accesslist.count("adr", str("192.0.2.56")), 0);
    ctrl_write_setting(setting::blacklist_expires, str("29"));
    on_blacklist_adr(z("<Adr>[2001:db8::9]</Adr><Reason>http</Reason>"));
    EXPECT_TRUE(logs.has("[2001:db8::9] has been blacklisted for 0 minutes"));
    EXPECT_GT(accesslist.find("adr", str("[2001:db8::9]"), "mask", str("128")), 0);
}

TEST_F(TrunkStatusMessages, BlockedAccountsAreNamedKeptAndExpire) {
    ctrl_write_setting(setting::blacklist_expires, str("3600"));
    str office = parse_ip_adr(str("192.0.2.70"));
    on_blacklist_adr(z("<Adr>192.0.2.70</Adr><State>true</State><Reason>sip</Reason><Account>40@demo.test</Account>"));
    EXPECT_TRUE(
        logs.has("The account 40@demo.test has been blocked at the IP address 192.0.2.70 for 60 minutes because "
                 "there were 10 unsuccessful authentication attempts (sip)."));
    EXPECT_EQ(mail_subjects(), std::vector<std::string>{"Account 40@demo.test has been blocked at address 192.0.2.70"});
    int at = accesslist.find("adr", str("192.0.2.70"), "account", str("40@demo.test"));
    ASSERT_GT(at, 0);
    EXPECT_EQ(get(accesslist, at, "mask"), "32");
    EXPECT_TRUE(account_refused(str("40@demo.test"), office));
    EXPECT_TRUE(bw_valid_source(office, true)) << "the address stays open for the other accounts";

    on_blacklist_adr(
        z("<Adr></Adr><Reason>sip</Reason><Account>50@demo.test</Account><Others>192.0.2.1, 192.0.2.2, "
          "192.0.2.3</Others>"));
    EXPECT_TRUE(
        logs.has("The account 50@demo.test has been locked for 60 minutes because there were 10 unsuccessful "
                 "authentication attempts from several addresses (sip): 192.0.2.1, 192.0.2.2, 192.0.2.3."));
    // A distributed guess: the account at one of the sources, named with
    // the others.
    on_blacklist_adr(
        z("<Adr>192.0.2.2</Adr><Reason>sip</Reason><Account>51@demo.test</Account><Others>192.0.2.1, 192.0.2.2, "
          "192.0.2.3</Others>"));
    EXPECT_TRUE(
        logs.has("The account 51@demo.test has been blocked at the IP address 192.0.2.2 for 60 minutes because "
                 "there were 10 unsuccessful authentication attempts from several addresses (sip): 192.0.2.1, "
                 "192.0.2.2, 192.0.2.3. The account is still served at every other address."));
    EXPECT_TRUE(account_refused(str("51@demo.test"), parse_ip_adr(str("192.0.2.2"))));
    EXPECT_FALSE(account_refused(str("51@demo.test"), parse_ip_adr(str("203.0.113.9"))));
    int everywhere = accesslist.find("adr", str(), "account", str("50@demo.test"));
    ASSERT_GT(everywhere, 0);
    EXPECT_TRUE(account_refused(str("50@demo.test"), parse_ip_adr(str("203.0.113.9"))));

    on_blacklist_adr(z("<Adr>192.0.2.71</Adr><Reason>sip</Reason><Others>1@a, 2@a, 3@a</Others>"));
    EXPECT_TRUE(logs.has("unsuccessful authentication attempts (sip). Accounts tried: 1@a, 2@a, 3@a."));

    // Young blocks stay; once blacklist_expires seconds old they are lifted
    // and their rows deleted. Administered entries never expire.
    int administered = accesslist.new_row(false);
    accesslist.set(administered, "adr", str("10.0.0.0"), db_table::in_memory, db_table::silently);
    accesslist.set(administered, "mask", str("8"), db_table::in_memory, db_table::silently);
    accesslist.set(administered, "type", str("false"), db_table::to_file, db_table::notify);
    expire_blocks();
    EXPECT_GT(accesslist.find("account", str("40@demo.test")), 0);
    str old = ms_timestamp(ms_timestamp().value - 3601000).to_text();
    accesslist.set(at, "expires", old, db_table::to_file, db_table::notify);
    accesslist.set(everywhere, "expires", old, db_table::to_file, db_table::notify);
    expire_blocks();
    EXPECT_EQ(accesslist.find("account", str("40@demo.test")), 0);
    EXPECT_EQ(accesslist.find("account", str("50@demo.test")), 0);
    EXPECT_FALSE(account_refused(str("40@demo.test"), office));
    EXPECT_FALSE(account_refused(str("50@demo.test"), parse_ip_adr(str("203.0.113.9"))));
    EXPECT_TRUE(logs.has("The block of the account 40@demo.test at the IP address 192.0.2.70"));
    EXPECT_GT(accesslist.find("adr", str("192.0.2.71")), 0);
    EXPECT_GT(accesslist.find("adr", str("10.0.0.0")), 0);
    accesslist.delete_row(administered);
}

TEST_F(TrunkStatusMessages, StartWarnsOfABlockedLoopback) {
    on_blacklist_adr(z("<Adr>127.0.0.1</Adr><Reason>sip</Reason>"));
    int row = accesslist.find("adr", str("127.0.0.1"));
    ASSERT_GT(row, 0);
    bw_sub_source(parse_ip_adr(str("127.0.0.1")), 32, true);
    load_access_rows();
    EXPECT_FALSE(bw_valid_source(parse_ip_adr(str("127.0.0.1")), true)) << "loaded again at the start";
    EXPECT_TRUE(logs.has("Warning: the IP address 127.0.0.1 (accesslist row " + std::to_string(row) +
                         ") is blocked after failed logins"));
    bw_sub_source(parse_ip_adr(str("127.0.0.1")), 32, true);
}

TEST_F(TrunkStatusMessages, RejectedCertificatesOnceAndBounded) {
    on_report_rejected_certificate(z("<Subject>CN=a</Subject><Type>rc</Type><Certificate>C</Certificate>"));
    on_report_rejected_certificate(z("<Subject>CN=a</Subject><Type>rc</Type><Certificate>C</Certificate>"));
    EXPECT_EQ(certificates.count("subject", str("CN=a")), 1);
    EXPECT_EQ(logs.count("Adding rejected certificate for CN=a"), 1);
    for (int i = 0; i < max_rejected_certificates + 10; i++)
        on_report_rejected_certificate(
            z("<Subject>CN=n" + std::to_string(i) + "</Subject><Type>rs</Type><Certificate>C</Certificate>"));
    EXPECT_EQ(certificates.count("type", str("rc")) + certificates.count("type", str("rs")), max_rejected_certificates);
}

TEST_F(TrunkStatusMessages, RejectedCertificatesAreKeptAsTextThatImports) {
    std::string bytes;
    for (int i = 0; i < 130; i++) bytes += char((i * 37) % 256);  // NUL, '<' and '&' among them
    str der(bytes.data(), int(bytes.size()));
    post_report_rejected_certificate(str("peer.test"), str("rc"), der);
    std::vector<str> texts = ctrl_queue_texts();
    ASSERT_EQ(texts.size(), 1u);
    std::string posted = s(texts[0]);
    const std::string open = "<sns:ReportRejectedCertificate>", close = "</sns:ReportRejectedCertificate>";
    size_t from = posted.find(open), to = posted.find(close);
    ASSERT_NE(from, std::string::npos) << posted;
    ASSERT_NE(to, std::string::npos) << posted;
    on_report_rejected_certificate(z(posted.substr(from + open.size(), to - from - open.size())));
    int kept = certificates.find("subject", str("peer.test"));
    ASSERT_GT(kept, 0);
    std::string text = s(certificates.get(kept, "public"));
    std::string base64 = s(base64_encode(der, 0));
    ASSERT_EQ(base64.size(), 176u);
    EXPECT_EQ(text, "---BEGIN CERTIFICATE---\r\n" + base64.substr(0, 72) + "\r\n" + base64.substr(72, 72) + "\r\n" +
                        base64.substr(144) + "\r\n---END CERTIFICATE---\r\n");
    std::list<str> blocks =
        pem_blocks(str(text.data(), int(text.size())), str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(s(blocks.front()), bytes);
}

TEST_F(TrunkStatusMessages, Builders) {
    trunk t;
    t.name = str("3");
    post_trunk_status(t.name, str("200 OK"), str(), str());
    post_blacklist_adr(str("192.0.2.1"), true, str("sip"), str("REGISTER x\r\nProxy-Authorization: Digest p\r\n"));
    post_report_rejected_certificate(str("CN=<x>"), str("rs"), str("der"));
    std::vector<str> texts = ctrl_queue_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(s(texts[0]).find("<sns:TrunkStatus><Trunk>3</Trunk><Message>200 OK</Message></sns:TrunkStatus>"),
              std::string::npos);
    EXPECT_NE(
        s(texts[1]).find("<Adr>192.0.2.1</Adr><State>true</State><Reason>sip</Reason><Body>REGISTER x\r\n</Body>"),
        std::string::npos)
        << s(texts[1]);
    EXPECT_NE(s(texts[2]).find("<Subject>CN=&lt;x&gt;</Subject><Type>rs</Type>"), std::string::npos) << s(texts[2]);
    EXPECT_EQ(s(without_credentials(str("A: 1\nAuthorization: x\nB: 2"))), "A: 1\nB: 2");
    EXPECT_EQ(s(without_credentials(str("Authorization: only"))), "");
}

}  // namespace
