// Tests of the answers with a status line of their own: the 200 forms, the
// filled page, any status with its report to the access lists, redirects
// that stay on this server, the download head and the HTTP date forms.
#include <sys/stat.h>

#include "net/access_list.h"
#include "settings/branding.h"
#include "web/server/http_answers.h"
#include "web_fixture.h"

using namespace web_test;

namespace {

class http_answers_test : public web_fixture {
protected:
    std::string server_line = std::string("Server: PBX/") + version_text + " (Tarvelo mini)\r\n";
    std::string date_line() { return "Date: " + s(http_date_text(0)) + "\r\n"; }
    // One failure recorded for the peer, so that a success shows as its removal.
    void record_failure() {
        authentication_result(rtimestamp::current(), connection->connection.get_remote_address().address, false, false,
                              str("http"), str());
    }
};

TEST_F(http_answers_test, server_line) { EXPECT_EQ(s(server_identification_line()), server_line); }

TEST_F(http_answers_test, date_forms) {
    // Thu, 17 Dec 2026 11:51:34 GMT
    const int64_t now = 1797508294;
    struct date_case {
        int64_t now;
        int offset;
        const char* text;
    };
    const date_case cases[] = {
        {now, 0, "Thu, 17 Dec 2026 11:51:34 GMT"},
        {now, -5, "Thu, 17 Dec 2026 11:51:34 GMT"},
        {now, 86400, "Fri, 18-Dec-2026 11:51:34 GMT"},
        {now - 11 * 3600 - 51 * 60 - 34 + 12 * 3600, 86400, "Fri, 18-Dec-2026 12:00:00 GMT"},
        {978307199, 0, "Sun, 31 Dec 2000 23:59:59 GMT"},
        {978307199, 1, "Mon, 01-Jan-2001 00:00:00 GMT"},
    };
    for (const date_case& t : cases) EXPECT_EQ(s(http_date_text_at(t.now, t.offset)), t.text);
    // The Date form is the present time, to the second.
    int64_t before = ::time(nullptr);
    std::string date = s(http_date_text(0));
    int64_t after = ::time(nullptr);
    EXPECT_TRUE(date == s(http_date_text_at(before, 0)) || date == s(http_date_text_at(after, 0))) << date;
}

TEST_F(http_answers_test, plain_200_forms) {
    struct ok_case {
        const char* body;
        const char* type;
        const char* last_modified;
        bool keep_alive;
        std::string tail;
    };
    const ok_case cases[] = {
        {"", "", "", false, "Cache-Control: no-cache\r\n"},
        {"abc", "text/plain", "", true,
         "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\nCache-Control: no-cache\r\nContent-Type: text/plain\r\n"},
        {"abc", "text/css", "Wed, 16 Dec 2026 10:00:00 GMT", false,
         "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\nCache-Control: public\r\nContent-Type: text/css\r\n"},
    };
    for (const ok_case& t : cases) {
        SCOPED_TRACE(t.tail);
        send_200_response(*connection, str(t.body), str(t.type), str(t.last_modified), t.keep_alive);
        std::string answer = received();
        std::string expected = "HTTP/1.1 200 Ok\r\n" + date_line() +
                               "Content-Length: " + std::to_string(strlen(t.body)) + "\r\n" + server_line + t.tail +
                               security_headers + "\r\n" + t.body;
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(count_of(answer, "Cache-Control:"), 1);
    }
}

TEST_F(http_answers_test, page_answer_empties_the_body) {
    connection->body = str("<p>page</p>");
    send_page_answer(*connection, str("text/html"));
    EXPECT_EQ(received(), "HTTP/1.1 200 Ok\r\n" + date_line() +
                              "Content-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n" +
                              server_line + security_headers + "Content-Length: 11\r\n\r\n<p>page</p>");
    EXPECT_TRUE(connection->body.empty());
}

TEST_F(http_answers_test, answers_report_success_only_for_2xx) {
    struct status_case {
        int code;
        const char* reason;
        int failures_after;
    };
    const status_case cases[] = {{204, "No Content", 0}, {404, "Not Found", 1}, {200, "Ok", 0}};
    for (const status_case& t : cases) {
        SCOPED_TRACE(t.code);
        record_failure();
        ASSERT_EQ(authentication_failures_size(), 1);
        send_answer(*connection, t.code, str(t.reason), str(), str("xy"));
        EXPECT_EQ(received(), "HTTP/1.1 " + std::to_string(t.code) + " " + t.reason + "\r\nContent-Type: \r\n" +
                                  security_headers + "Content-Length: 2\r\n\r\nxy");
        EXPECT_EQ(authentication_failures_size(), t.failures_after);
        authentication_result(rtimestamp::current(), connection->connection.get_remote_address().address, true, false,
                              str("http"), str());
    }
}

TEST_F(http_answers_test, redirect_waits_a_second_and_sets_the_cookie_with_its_attributes) {
    struct cookie_case {
        const char* cookie;
        bool tls;
        const char* line;  // null: no Set-Cookie line
    };
    const cookie_case cases[] = {
        {"", false, nullptr},
        {"abcdefghij0123456789", false, "Set-Cookie: session=abcdefghij0123456789; Path=/; HttpOnly; SameSite=Lax\r\n"},
        {"abcdefghij0123456789", true,
         "Set-Cookie: session=abcdefghij0123456789; Path=/; HttpOnly; SameSite=Lax; Secure\r\n"},
        {"remembered; Expires=Fri, 18-Dec-2026 12:00:00 GMT; Path=/", false,
         "Set-Cookie: session=remembered; Expires=Fri, 18-Dec-2026 12:00:00 GMT; Path=/\r\n"},
    };
    for (const cookie_case& t : cases) {
        SCOPED_TRACE(t.cookie);
        connection->suppress_depth = 3;
        // Only the plain path reads the socket directly; TLS output would be
        // records, so the head is checked through the cookie attributes.
        if (t.tls) {
            connection->tls_flag = true;
            EXPECT_EQ(s(session_cookie_attributes(*connection)), "; Path=/; HttpOnly; SameSite=Lax; Secure");
            connection->tls_flag = false;
            continue;
        }
        rtimestamp start = rtimestamp::current();
        send_redirect(*connection, str("reg_index.htm"), str(t.cookie));
        EXPECT_GE(rtimestamp::current().ms_since(start), 950);
        EXPECT_EQ(connection->suppress_depth, 0);
        std::string answer = received();
        std::string body =
            "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected automatically, "
            "please click <a href=\"reg_index.htm\">here</a>\r\n</body></html>\r\n";
        std::string expected = std::string("HTTP/1.1 302 Moved Temporarily\r\nLocation: reg_index.htm\r\n") +
                               "Content-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n" +
                               security_headers + (t.line ? t.line : "") +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        EXPECT_EQ(answer, expected);
    }
    EXPECT_EQ(s(session_cookie_attributes(*connection)), "; Path=/; HttpOnly; SameSite=Lax");
}

TEST_F(http_answers_test, redirect_targets_stay_on_this_server) {
    struct target_case {
        const char* location;
        const char* kept;
    };
    const target_case cases[] = {
        {"//evil.example/x", "/x"},
        {"http://evil/x", "/x"},
        {"/\\evil", "/evil"},
        {"a\r\nSet-Cookie: x", "%20x"},
        {"javascript:alert(1)", "alert(1)"},
        {"https://evil", "login.htm"},
        {"http:http://evil/y", "/y"},
        {"", "login.htm"},
        {"usr_index.htm?x=\"<b>\"", "usr_index.htm?x=%22%3Cb%3E%22"},
        {"/reg_index.htm", "/reg_index.htm"},
    };
    for (const target_case& t : cases) {
        SCOPED_TRACE(t.location);
        send_redirect(*connection, str(t.location), str());
        std::string answer = received();
        std::string head = head_of(answer);
        EXPECT_NE(head.find(std::string("\r\nLocation: ") + t.kept + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(count_of(head, "\r\n"), 9) << head;
        EXPECT_EQ(count_of(head, "Set-Cookie"), 0);
        EXPECT_NE(body_of(answer).find(std::string("<a href=\"") + t.kept + "\">"), std::string::npos);
    }
}

TEST_F(http_answers_test, download_head_and_a_file_that_cannot_be_opened) {
    log_capture capture;
    record_failure();
    put_file("data.bin", "12345");
    ASSERT_TRUE(send_file_download(*connection, str("data.bin"), str("application/octet-stream")));
    EXPECT_EQ(received(), "HTTP/1.1 200 Ok\r\n" + date_line() + "Content-Length: 5\r\n" + server_line +
                              security_headers + "Content-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_TRUE(capture.has("HTTP Request data.bin"));
    close_download_file(*connection);

    EXPECT_FALSE(send_file_download(*connection, str("missing.bin"), str("text/plain")));
    std::filesystem::create_directory("folder");
    EXPECT_FALSE(send_file_download(*connection, str("folder"), str("text/plain"))) << "a folder has no bytes to send";
    if (geteuid() != 0) {
        put_file("secret.bin", "x");
        chmod("secret.bin", 0);
        EXPECT_FALSE(send_file_download(*connection, str("secret.bin"), str("text/plain")));
    }
    EXPECT_EQ(received(), "");
    EXPECT_EQ(connection->download_file, -1);
}

}  // namespace
