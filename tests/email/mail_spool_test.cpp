// The mail spool: numbering, the file format both ways, the choice of the
// next file and the renaming for further attempts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file.h"
#include "email/mail_spool.h"
#include "tests/db/db_fixture.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::put_file;
using db_test::read_file;

class mail_spool : public db_test::root_fixture {};

TEST_F(mail_spool, numbering_starts_at_one_and_only_grows) {
    ASSERT_TRUE(send_email(0, str("<a@x>"), str("<b@x>"), str("s"), str("text/plain"), str(), str("b")));
    EXPECT_TRUE(std::filesystem::exists("spool/0000001-00.msg"));
    EXPECT_EQ(read_file("spool/index.txt"), "1");
    EXPECT_EQ(s(next_spool_file()), "spool/0000001-00.msg");

    // A lost or broken index counts as 0, but a number a queued file holds
    // is never handed out again: the queued mail is not overwritten.
    std::string first = read_file("spool/0000001-00.msg");
    put_file("spool/index.txt", "not a number");
    send_email(0, str("<a@x>"), str("<c@x>"), str("s"), str("text/plain"), str(), str("other"));
    EXPECT_EQ(read_file("spool/index.txt"), "2");
    EXPECT_EQ(read_file("spool/0000001-00.msg"), first);
    std::filesystem::remove("spool/index.txt");
    put_file("spool/0000007-03.msg", "x");  // renamed after failed attempts
    send_email(0, str("<a@x>"), str("<c@x>"), str("s"), str("text/plain"), str(), str("other"));
    EXPECT_TRUE(std::filesystem::exists("spool/0000008-00.msg"));
    EXPECT_EQ(read_file("spool/0000007-03.msg"), "x");

    put_file("spool/index.txt", "9999999");
    send_email(0, str("<a@x>"), str("<b@x>"), str("s"), str("text/plain"), str(), str("b"));
    EXPECT_TRUE(std::filesystem::exists("spool/10000000-00.msg"));
    for (const std::string& path : spool_test::message_files()) std::filesystem::remove(path);

    // A renamed file takes a new number and the next attempt; attempt 50 is the last.
    put_file("spool/index.txt", "41");
    put_file("spool/0000005-49.msg", "x");
    ASSERT_TRUE(requeue_spool_file(str("spool/0000005-49.msg")));
    EXPECT_FALSE(std::filesystem::exists("spool/0000005-49.msg"));
    EXPECT_TRUE(std::filesystem::exists("spool/0000042-50.msg"));
    EXPECT_FALSE(requeue_spool_file(str("spool/0000042-50.msg")));
    EXPECT_TRUE(std::filesystem::exists("spool/0000042-50.msg")) << "the caller removes a used-up file";
    EXPECT_EQ(read_file("spool/index.txt"), "42");

    struct {
        const char* path;
        int attempt;
    } cases[] = {{"spool/0000042-07.msg", 7},
                 {"spool/0000042.msg", 0},
                 {"spool/0000042-xx.msg", 0},
                 {"spool/12345678-50.msg", 50}};
    for (const auto& c : cases) EXPECT_EQ(spool_attempt_number(str(c.path)), c.attempt) << c.path;
}

TEST_F(mail_spool, only_message_files_are_taken) {
    EXPECT_TRUE(next_spool_file().empty()) << "no folder";
    put_file("spool/index.txt", "3");
    put_file("spool/notes.txt", "x");
    EXPECT_TRUE(next_spool_file().empty());
    put_file("spool/0000003-00.msg", "x");
    EXPECT_EQ(s(next_spool_file()), "spool/0000003-00.msg");
}

TEST_F(mail_spool, file_text_both_ways) {
    spool_message m;
    m.from = str("PBX<pbx@x>");
    m.to = str("<b@x>");
    m.subject = str("Hello there");
    m.content_type = str("text/plain");
    m.body = str("Subject: not a header\r\n\r\nend");
    m.user = str("u");
    m.password = str("secret");
    EXPECT_EQ(s(m.to_text()),
              "From: PBX<pbx@x>\r\nTo: <b@x>\r\nSubject: Hello there\r\nContent-Type: text/plain\r\n\r\n"
              "Subject: not a header\r\n\r\nend")
        << "no domain, no encoding, never the credentials";
    m.domain = 7;
    m.transfer_encoding = str("base64");
    m.body = str();
    std::string text = s(m.to_text());
    EXPECT_EQ(text,
              "From: PBX<pbx@x>\r\nTo: <b@x>\r\nDomain: 7\r\nSubject: Hello there\r\nContent-Type: text/plain\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n");
    spool_message back = spool_message::from_text(z(text));
    EXPECT_EQ(back.domain, 7);
    EXPECT_EQ(s(back.transfer_encoding), "base64");
    EXPECT_EQ(s(back.body), "");

    spool_message old = spool_message::from_text(
        str("From: <a@x>\r\nTo: <b@x>\r\nUser: u\r\nPassword: p\r\nsubject: lower\r\nX-Other: 1\r\n"
            "Subject:: two colons \r\nContent-Type: text/plain\r\n\r\nFrom: body\r\n"));
    EXPECT_EQ(s(old.user), "");
    EXPECT_EQ(s(old.password), "");
    EXPECT_EQ(old.domain, 0);
    EXPECT_EQ(s(old.subject), "two colons");
    EXPECT_EQ(s(old.from), "<a@x>");
    EXPECT_EQ(s(old.body), "From: body\r\n");
    EXPECT_EQ(s(spool_message::from_text(str("From: <a@x>\r\nTo: <b@x>")).body), "") << "no empty line: no body";
}

TEST_F(mail_spool, queued_mail_survives_in_its_file) {
    ASSERT_TRUE(send_email(3, str("<a@x>"), str("Bea<b@x>"), str("Report"), str("multipart/mixed;boundary=\"b-1\""),
                           str(), str("This is a multi-part message in MIME format.\r\n\r\n--b-1--\r\n")));
    spool_message m = spool_message::from_text(z(read_file(s(next_spool_file()))));
    EXPECT_EQ(m.domain, 3);
    EXPECT_EQ(s(m.to), "Bea<b@x>");
    EXPECT_EQ(s(m.content_type), "multipart/mixed;boundary=\"b-1\"");
    EXPECT_EQ(s(m.body), "This is a multi-part message in MIME format.\r\n\r\n--b-1--\r\n");
}

TEST_F(mail_spool, a_line_break_in_a_header_value_stays_inside_it) {
    // A caller's name that ends up in a subject must not add a recipient.
    ASSERT_TRUE(send_email(0, str("<a@x>"), str("<b@x>"), str("Call from x\r\nTo: <evil@x>\n\nbody"), str("text/plain"),
                           str(), str("real body")));
    spool_message m = spool_message::from_text(z(read_file(s(next_spool_file()))));
    EXPECT_EQ(s(m.to), "<b@x>");
    EXPECT_EQ(s(m.subject), "Call from x  To: <evil@x>  body");
    EXPECT_EQ(s(m.body), "real body");
}

}  // namespace
