// The plain and per-user mail entries (what they queue and what they
// refuse) and the MIME multipart pieces.
#include <gtest/gtest.h>

#include <vector>

#include "email/email_client.h"
#include "email/mime_builder.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::put;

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
    send_email_to_user(user, str("s"), str("text/plain"), str("base64"), str("b"));
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(log.count("No from address for sending text email"), 1);
    EXPECT_EQ(log.count("No valid source address for sending email to user"), 1);

    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    send_email_to_user(user, str("s"), str("text/plain"), str("base64"), str("b"));
    EXPECT_EQ(log.count("No valid destination address for sending email to user"), 1);
    send_email_to_user(0, str("s"), str("text/plain"), str("base64"), str("b"));
    EXPECT_EQ(log.count("Cannot send Email to user 0"), 1);
    send_plain_email(str(" "), str("s"), str("b"), str("text/plain"), str());
    EXPECT_TRUE(queued.empty());

    put(extensions, users.get(user, str("id")).to_int(), "email_address", "a@example.com;b@example.com");
    send_email_to_user(user, str("to user"), str("text/plain"), str("base64"), str("b"));
    send_plain_email(str("ops@example.com"), str("plain"), str("body"), str("text/plain"), str("X-A: 1\r\n"));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].user, user);
    EXPECT_EQ(s(queued[0].encoding), "base64");
    EXPECT_EQ(s(queued[1].to), "ops@example.com");
    EXPECT_EQ(s(queued[1].headers), "X-A: 1\r\n");
}

TEST(mime_builder, pieces_of_a_multipart_message) {
    str b = mime_make_boundary();
    ASSERT_EQ(b.length(), 28);
    EXPECT_EQ(s(b.left(2)), "b-");
    for (int i = 2; i < b.length(); i++) {
        char c = static_cast<char>(b.at(i));
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
    }
    EXPECT_NE(s(mime_make_boundary()), s(b));

    str text;
    mime_add_boundary(text, str("b-1"));
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(text, str("text/plain"), str(".one\r\ntwo\r\n.three"), true);
    mime_add_part_body(text, str("text/plain"), str(".kept"), false);
    mime_add_final_boundary(text, str("b-1"));
    EXPECT_EQ(
        s(text),
        "--b-1\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n..one\r\ntwo\r\n..three\r\n"
        "Content-Type: text/plain\r\n\r\n.kept\r\n--b-1--\r\n");
}

}  // namespace
