// The notification mails: their gates and recipients, the variables each
// fills from its account, that the caller's texts (which anyone can put in
// a SIP header) neither break the subject line nor become markup, and that
// a template found nowhere sends nothing.
#include "email/call_emails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/tables.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "net/bytes.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "tests/email/mail_templates.h"
#include "tests/email/spool_files.h"
#include "webfiles/help_links.h"

namespace {

using db_test::put;

std::vector<queued_email> call_emails_queued;

int spool_files() { return static_cast<int>(spool_test::message_files().size()); }

std::string html_of(const queued_email& m) { return s(base64_decode(m.body)); }

class call_emails : public mail_test::template_fixture {
protected:
    int domain = 0, account = 0, call = 0;

    void SetUp() override {
        mail_test::template_fixture::SetUp();
        call_emails_queued.clear();
        email_recorders.queued = [](const queued_email& m) { call_emails_queued.push_back(m); };
        domain = db_test::add_domain("office");
        put(domains, domain, "email_from", "pbx@example.com");
        account = db_test::add_account(domain, "41");
        call = cobjs.new_row(false);
        put(cobjs, call, "from", "\"<b>Eve</b>\" <sip:%0d%0aBcc%3a%20x@evil.example>");
        put(cobjs, call, "to", "<sip:41@office>");
    }
    void TearDown() override {
        email_recorders.queued = nullptr;
        email_hooks = email_hook_table();
        mail_test::template_fixture::TearDown();
    }
    void ext(const char* column, const char* value) {
        put(extensions, users.get(account, "id").to_int(), column, value);
    }
};

TEST_F(call_emails, gates_and_recipients) {
    send_missed_call_email(account, call);
    send_blacklist_call_email(account, call, str("40"));
    EXPECT_TRUE(call_emails_queued.empty()) << "no email_address";
    ext("email_address", "ext41@example.com");
    ext("email_missed", "false");
    ext("email_black_call", "False");
    send_missed_call_email(account, call);
    send_blacklist_call_email(account, call, str("40"));
    ASSERT_EQ(call_emails_queued.size(), 1u) << "only the exact \"false\" closes the gate";
    EXPECT_EQ(s(call_emails_queued[0].subject), "Call from a blocked number dropped: 40");
    EXPECT_EQ(s(call_emails_queued[0].content_type), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(s(call_emails_queued[0].encoding), "base64");

    int before = spool_files();
    send_domain_blacklist_call_email(call, str("40"), domain);
    EXPECT_EQ(spool_files(), before) << "no email_cdr";
    put(domains, domain, "email_cdr", "admin@example.com");
    put(domains, domain, "display", "Our Office");
    send_domain_blacklist_call_email(call, str("40"), domain);
    EXPECT_EQ(spool_files(), before + 1);
    EXPECT_NE(s(base64_decode(spool_test::spooled().back().body)).find("Our Office"), std::string::npos);
}

TEST_F(call_emails, caller_texts_stay_one_line_and_plain_text) {
    ext("email_address", "ext41@example.com");
    put(cobjs, call, "ss", "1700000000.250");
    send_missed_call_email(account, call);
    ASSERT_EQ(call_emails_queued.size(), 1u);
    std::string subject = s(call_emails_queued[0].subject);
    EXPECT_EQ(subject.find('\r'), std::string::npos) << subject;
    EXPECT_EQ(subject.find('\n'), std::string::npos) << subject;
    std::string body = html_of(call_emails_queued[0]);
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    EXPECT_NE(body.find("&#60;b&#62;Eve"), std::string::npos) << body;
    EXPECT_NE(body.find("2023 11 14 22:13:20"), std::string::npos) << "start in the account's zone (GMT)";
    EXPECT_NE(body.find("41@office"), std::string::npos);
}

TEST_F(call_emails, a_template_found_nowhere_sends_nothing) {
    ext("email_address", "ext41@example.com");
    int row = webpages.new_row(false);
    put(webpages, row, "name", "email_mb_full.htm");
    put(webpages, row, "domain", std::to_string(domain));
    put(webpages, row, "content", "");  // a customised copy left empty
    int before = spool_files();
    send_mailbox_full_email(account, call, 12);
    EXPECT_EQ(spool_files(), before);
    EXPECT_TRUE(call_emails_queued.empty());
}

TEST_F(call_emails, the_status_mail_shows_the_extensions_settings) {
    ext("email_address", "Ann <ann@example.com>; ann2@example.com");
    ext("cfr", "42");
    ext("dnd", "true");
    int other = db_test::add_account(domain, "42");
    db_test::add_registration(account, account, "", "c1", db_test::expiry_hex(100), "<sip:41@10.0.0.9:5060>");
    db_test::add_registration(account, account, "", "c2", db_test::expiry_hex(-5), "<sip:41@10.0.0.8>");
    db_test::add_registration(account, other, "dialog", "c3", db_test::expiry_hex(100));
    email_hooks.mailbox_enabled = [](int) { return true; };
    email_hooks.mb_timeout = [](int) { return 25; };
    email_hooks.mailbox_counts = [](int, int& n, int& saved) {
        n = 3;
        saved = 5;
    };
    email_variables v = extension_status_variables(account);
    EXPECT_EQ(s(v[str("registrations")]), "1");
    EXPECT_EQ(s(v[str("messages")]), "3/5");
    EXPECT_EQ(s(v[str("mb_timeout")]), "25");
    EXPECT_EQ(s(v[str("cfn_timeout")]), "20");
    std::string rows = s(v[str("regtable")]);
    EXPECT_NE(rows.find("&#60;sip:41@10.0.0.9:5060&#62;"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("10.0.0.8"), std::string::npos) << "an expired registration is left out";

    send_extension_status_email(account);
    ASSERT_EQ(spool_test::spooled().size(), 2u) << "one mail per address";
    EXPECT_EQ(s(spool_test::spooled()[0].to), "Ann<ann@example.com>");
    std::string html = html_of(call_emails_queued.back());
    EXPECT_NE(html.find(">On<"), std::string::npos) << html;
    EXPECT_NE(html.find("<td style"), std::string::npos);
    EXPECT_EQ(s(call_emails_queued.back().subject), "Status of extension 41");
    email_hooks.mailbox_enabled = nullptr;
    EXPECT_EQ(s(extension_status_variables(account)[str("mb_timeout")]), "") << "no mailbox";
    ext("email_status", "false");
    call_emails_queued.clear();
    send_extension_status_email(account);
    EXPECT_TRUE(call_emails_queued.empty());
}

// The welcome mail carries the web password, which the user needs to log
// in, and never the SIP password.
TEST_F(call_emails, the_welcome_mail_carries_the_web_password_only) {
    ext("email_address", "ann@example.com");
    ext("email_missed", "false");
    ext("email_status", "false");
    ext("web_pass", "web-Secret1");
    put(users, account, "password", "sip-Secret2");
    ext("password", "sip-Secret2");
    ext("lang", "de");
    send_welcome_email(account);
    ASSERT_EQ(call_emails_queued.size(), 1u);
    std::string html = html_of(call_emails_queued[0]);
    EXPECT_NE(html.find("web-Secret1"), std::string::npos);
    EXPECT_EQ(html.find("sip-Secret2"), std::string::npos);
    EXPECT_NE(s(call_emails_queued[0].subject).find("41"), std::string::npos);
}

// The welcome mail's links name their pages even when no page has read
// helplinks.txt since the start, as after a restart.
TEST_F(call_emails, the_welcome_mail_reads_the_help_links_itself) {
    ext("email_address", "ann@example.com");
    load_help_links_text(str());
    int row = webpages.new_row(false);
    put(webpages, row, "name", "helplinks.txt");
    put(webpages, row, "content",
        "getting_start_link: start.html\npbx_uguide_link: guide.html\npw_pin_change_link: guide.html#pin\n");
    send_welcome_email(account);
    ASSERT_EQ(call_emails_queued.size(), 1u);
    std::string html = html_of(call_emails_queued[0]);
    std::string help = s(product_string(setting::app_help));
    for (const char* page : {"start.html\"", "guide.html\"", "guide.html#pin\""})
        EXPECT_NE(html.find("href=\"" + help + page), std::string::npos) << page << "\n" << html;
    EXPECT_EQ(html.find("href=\"" + help + "\""), std::string::npos) << "a bare help link\n" << html;
}

// The shipped helplinks.txt names no help site: the mail then has no help
// list, rather than links that lead nowhere.
TEST_F(call_emails, the_welcome_mail_without_help_links_has_no_help_list) {
    ext("email_address", "ann@example.com");
    ext("web_pass", "web-Secret1");
    load_help_links_text(str());
    send_welcome_email(account);
    ASSERT_EQ(call_emails_queued.size(), 1u);
    std::string html = html_of(call_emails_queued[0]);
    EXPECT_EQ(html.find("User guide"), std::string::npos) << html;
    EXPECT_EQ(html.find("Getting started"), std::string::npos) << html;
    EXPECT_EQ(html.find("href=\"\""), std::string::npos) << html;
    EXPECT_EQ(html.find("tarvelo.example"), std::string::npos) << html;
    EXPECT_NE(html.find("web-"), std::string::npos) << "the rest of the mail is there\n" << html;
}

TEST_F(call_emails, inline_pictures_make_a_related_message) {
    ext("email_address", "ext41@example.com");
    int row = webpages.new_row(false);
    put(webpages, row, "name", "email_missed.htm");
    put(webpages, row, "content", "<title>Missed</title>{ssi c2d dest robots.txt robots.txt}");
    send_missed_call_email(account, call);
    ASSERT_EQ(call_emails_queued.size(), 1u);
    std::string type = s(call_emails_queued[0].content_type);
    ASSERT_EQ(type.rfind("multipart/related;boundary=\"b-", 0), 0u) << type << " " << s(call_emails_queued[0].subject);
    std::string body = s(call_emails_queued[0].body);
    EXPECT_EQ(s(call_emails_queued[0].encoding), "");
    size_t first = body.find("Content-Id: <robots.txt>");
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_NE(body.find("Content-Id: <robots.txt>", first + 1), std::string::npos) << "named twice, attached twice";
}

}  // namespace
