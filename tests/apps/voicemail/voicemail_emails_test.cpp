// The voicemail e-mail as the spool receives it: one multipart/mixed mail
// per address for "attach", whose audio part names the message file and
// carries the row of an "email" copy; one HTML mail for "plain"; the owner's
// `vmail_option` ("read" at once, "delete" only when the mail thread reports
// a mail accepted, and only while the row still names the file).
#include "apps/voicemail/voicemail_emails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "db/tables.h"
#include "email/mail_spool.h"
#include "net/bytes.h"
#include "tests/email/mail_templates.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::get;
using db_test::put;

class voicemail_emails : public mail_test::template_fixture {
protected:
    int domain = 0, owner = 0, message = 0;

    void SetUp() override {
        mail_test::template_fixture::SetUp();
        domain = db_test::add_domain("office");
        put(domains, domain, "email_from", "pbx@example.com");
        put(domains, domain, "code_return", "*69");
        owner = db_test::add_account(domain, "41");
        message = messages.new_row(false);
        put(messages, message, "user", std::to_string(owner));
        put(messages, message, "from", "\"Eve <b>\" <sip:40@office>");
        put(messages, message, "type", "vmail");
        put(messages, message, "new", "true");
        put(messages, message, "duration", "7");
        put(messages, message, "callid", "abc@host");
        // Just received: its file may still be on its way.
        put(messages, message, "start", s(ms_timestamp().to_text()));
        put(messages, message, "filename", "recordings/msg" + std::to_string(message) + ".wav");
    }
    void ext(const char* column, const char* value) { put(extensions, users.get(owner, "id").to_int(), column, value); }
    std::vector<int> rows_of_type(const char* type) {
        std::vector<int> out;
        for (int r = 1; r <= message + 10; r++)
            if (messages.has_row(r) && get(messages, r, "type") == type) out.push_back(r);
        return out;
    }
};

TEST_F(voicemail_emails, attach_one_mail_per_address_with_a_copy_each) {
    ext("email_vmail", "attach");
    ext("email_address", "a@example.com; ;b@example.com");
    send_voicemail_email(message);
    std::vector<spool_message> mails = spool_test::spooled();
    std::vector<int> copies = rows_of_type("email");
    ASSERT_EQ(mails.size(), 2u);
    ASSERT_EQ(copies.size(), 2u);
    std::string name = "msg" + std::to_string(message) + ".wav";
    for (size_t i = 0; i < 2; i++) {
        const spool_message& m = mails[i];
        EXPECT_EQ(s(m.to), i == 0 ? "<a@example.com>" : "<b@example.com>");
        EXPECT_EQ(s(m.content_type).rfind("multipart/mixed;boundary=\"b-", 0), 0u) << s(m.content_type);
        EXPECT_EQ(m.delete_message_when_sent, 0) << "no vmail_option";
        std::string body = s(m.body);
        EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n\r\n--b-", 0), 0u);
        EXPECT_NE(body.find("Content-Type: text/html;charset=\"utf-8\"\r\n"), std::string::npos);
        EXPECT_NE(body.find("Content-Disposition: attachment;filename=\"" + name +
                            "\"\r\n"
                            "Content-Type: audio/wav;name=\"" +
                            name + "\"\r\n\r\n" + std::to_string(copies[i]) + "\r\n"),
                  std::string::npos)
            << body;
        EXPECT_EQ(get(messages, copies[i], "callid"), "abc@host");
        EXPECT_EQ(get(messages, copies[i], "filename"), get(messages, message, "filename"));
    }
    EXPECT_EQ(s(mails[0].subject), "New voice message from Eve <b> (40)")
        << "the title, with the escaped caller back as it was";
    EXPECT_EQ(get(messages, message, "new"), "true");
}

TEST_F(voicemail_emails, plain_is_one_html_mail_and_read_marks_heard) {
    ext("email_vmail", "plain");
    ext("vmail_option", "read");
    ext("email_address", "a@example.com");
    send_voicemail_email(message);
    std::vector<spool_message> mails = spool_test::spooled();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(s(mails[0].content_type), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(s(mails[0].transfer_encoding), "base64");
    std::string html = s(base64_decode(mails[0].body));
    EXPECT_NE(html.find("Eve &#60;b&#62;"), std::string::npos) << "the caller's name is escaped";
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    EXPECT_NE(html.find("*69"), std::string::npos);
    EXPECT_TRUE(rows_of_type("email").empty());
    EXPECT_EQ(get(messages, message, "new"), "false");
}

TEST_F(voicemail_emails, delete_waits_for_the_accepted_mail) {
    ext("email_vmail", "plain");
    ext("vmail_option", "delete");
    ext("email_address", "a@example.com");
    send_voicemail_email(message);
    std::vector<spool_message> mails = spool_test::spooled();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].delete_message_when_sent, message);
    EXPECT_EQ(mails[0].delete_file_when_sent, messages.get(message, "filename"));
    ASSERT_TRUE(messages.has_row(message)) << "queued is not yet accepted";

    delete_mailed_message(message, str("recordings/other.wav"));
    EXPECT_TRUE(messages.has_row(message)) << "a row that names another file is another message";
    delete_mailed_message(message, mails[0].delete_file_when_sent);
    EXPECT_FALSE(messages.has_row(message));
}

TEST_F(voicemail_emails, nothing_without_a_style_or_an_address) {
    ext("vmail_option", "delete");
    ext("email_address", "a@example.com");
    send_voicemail_email(message);
    ext("email_vmail", "attach");
    ext("email_address", "");
    send_voicemail_email(message);
    EXPECT_TRUE(spool_test::spooled().empty());
    EXPECT_TRUE(rows_of_type("email").empty());
    EXPECT_TRUE(messages.has_row(message));
}

TEST_F(voicemail_emails, the_spool_file_keeps_the_message_to_delete) {
    spool_message m;
    m.from = str("<a@x>");
    m.to = str("<b@x>");
    m.delete_message_when_sent = 12;
    m.delete_file_when_sent = str("recordings/msg12.wav");
    spool_message back = spool_message::from_text(m.to_text());
    EXPECT_EQ(back.delete_message_when_sent, 12);
    EXPECT_EQ(s(back.delete_file_when_sent), "recordings/msg12.wav");
    EXPECT_EQ(s(spool_message().to_text()).find("Delete-When-Sent"), std::string::npos);
}

}  // namespace
