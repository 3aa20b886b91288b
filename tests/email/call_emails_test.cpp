// The notification mails of calls to an extension: their gates and
// recipients, and that the caller's texts (which anyone can put in a SIP
// header) neither break the subject line nor become markup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "email/call_emails.h"
#include "email/email_client.h"
#include "net/bytes.h"
#include "tests/db/db_fixture.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::put;

std::vector<queued_email> queued;

int spool_files() { return static_cast<int>(spool_test::message_files().size()); }

class call_emails : public db_test::root_fixture {
protected:
    int domain = 0, account = 0, call = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        queued.clear();
        email_recorders.queued = [](const queued_email& m) { queued.push_back(m); };
        domain = db_test::add_domain("office");
        put(domains, domain, "email_from", "pbx@example.com");
        account = db_test::add_account(domain, "41");
        call = cobjs.new_row(false);
        put(cobjs, call, "from", "\"<b>Eve</b>\" <sip:%0d%0aBcc%3a%20x@evil.example>");
        put(cobjs, call, "to", "<sip:41@office>");
    }
    void TearDown() override {
        email_recorders.queued = nullptr;
        db_test::root_fixture::TearDown();
    }
    void ext(const char* column, const char* value) {
        put(extensions, users.get(account, str("id")).to_int(), column, value);
    }
};

TEST_F(call_emails, gates_and_recipients) {
    send_missed_call_email(account, call);
    send_blacklist_call_email(account, call, str("40"));
    EXPECT_TRUE(queued.empty()) << "no email_address";
    ext("email_address", "ext41@example.com");
    ext("email_missed", "false");
    ext("email_black_call", "False");
    send_missed_call_email(account, call);
    send_blacklist_call_email(account, call, str("40"));
    ASSERT_EQ(queued.size(), 1u) << "only the exact \"false\" closes the gate";
    EXPECT_EQ(s(queued[0].subject), "Call from black-listed number 40 dropped");

    int before = spool_files();
    send_domain_blacklist_call_email(call, str("40"), domain);
    EXPECT_EQ(spool_files(), before) << "no email_cdr";
    put(domains, domain, "email_cdr", "admin@example.com");
    send_domain_blacklist_call_email(call, str("40"), domain);
    EXPECT_EQ(spool_files(), before + 1);
}

TEST_F(call_emails, caller_texts_stay_one_line_and_plain_text) {
    ext("email_address", "ext41@example.com");
    send_missed_call_email(account, call);
    ASSERT_EQ(queued.size(), 1u);
    std::string subject = s(queued[0].subject);
    EXPECT_EQ(subject.find('\r'), std::string::npos) << subject;
    EXPECT_EQ(subject.find('\n'), std::string::npos) << subject;
    std::string body = s(base64_decode(queued[0].body));
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    EXPECT_NE(body.find("&#60;b&#62;Eve"), std::string::npos) << body;
}

}  // namespace
