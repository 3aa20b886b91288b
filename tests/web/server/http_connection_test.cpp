// Tests of the connection record: plain sending, the error page, download
// chunks, the size rule for administrators' requests and the removal of a
// connection's account watches.
#include <fcntl.h>

#include <fstream>

#include "web/server/http_answers.h"
#include "web_fixture.h"

using namespace web_test;

namespace {

class http_connection_test : public web_fixture {};

TEST_F(http_connection_test, plain_send_writes_the_bytes_and_nothing_for_an_empty_text) {
    send(*connection, str("abc"));
    send(*connection, str());
    EXPECT_EQ(received(), "abc");
}

TEST_F(http_connection_test, error_page_with_an_empty_detail) {
    connection->version = str("HTTP/1.0");
    send_error_page(*connection, str("404 Not Found"), str("File x.htm not found."), str());
    std::string body =
        "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>File x.htm not found.</h1>\r\n<b></b>\r\n"
        "<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
    std::string expected = std::string("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n") +
                           "Cache-Control: no-cache\r\nCache-Control: no-store\r\n" + security_headers +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(received(), expected);
}

TEST_F(http_connection_test, downloads_come_in_chunks_of_30000_bytes) {
    struct download_case {
        int size;
        std::vector<int> chunks;
    };
    const download_case cases[] = {{0, {}}, {30000, {30000}}, {30001, {30000, 1}}};
    for (const download_case& t : cases) {
        SCOPED_TRACE(t.size);
        put_file("file.bin", std::string(static_cast<size_t>(t.size), 'x'));
        ASSERT_TRUE(send_file_download(*connection, str("file.bin"), str("application/octet-stream")));
        std::string head = received();
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(t.size) + "\r\n"), std::string::npos);
        EXPECT_EQ(body_of(head), "");
        for (int expected : t.chunks) EXPECT_EQ(read_download_chunk(*connection).length(), expected);
        EXPECT_TRUE(read_download_chunk(*connection).empty());
        EXPECT_EQ(connection->download_file, -1);
        EXPECT_TRUE(read_download_chunk(*connection).empty());
    }
}

TEST_F(http_connection_test, close_download_file_without_a_download_does_nothing) {
    close_download_file(*connection);
    EXPECT_EQ(connection->download_file, -1);
}

TEST_F(http_connection_test, only_an_administrators_request_may_grow_and_never_beyond_max_tcp_length) {
    http_session admin;
    admin.level = level_administrator;
    sessions[str("adminsession00000000")] = admin;
    http_session domain_admin;
    domain_admin.level = level_domain;
    sessions[str("domainsession0000000")] = domain_admin;
    ctrl_write_setting(setting::max_tcp_length, str("2000000"));
    struct limit_case {
        const char* cookie;
        int length;
        bool refused;
        int limit;
    };
    const limit_case cases[] = {
        {nullptr, 1048577, true, 1048576},
        {"Cookie: session=nosuchsession0000000\r\n", 1048577, true, 1048576},
        {"Cookie: session=domainsession0000000\r\n", 1048577, true, 1048576},
        {"Cookie: lang=en; session=\"adminsession00000000\"\r\n", 1048577, false, 2000000},
        {"Cookie: session=adminsession00000000\r\n", 2000001, true, 2000000},
    };
    for (const limit_case& t : cases) {
        SCOPED_TRACE(t.cookie ? t.cookie : "no cookie");
        connection->request_limit = http_connection::initial_request_limit;
        std::string request = std::string("POST /upload HTTP/1.1\r\nHost: pbx\r\n") + (t.cookie ? t.cookie : "") +
                              "Content-Length: 3000000\r\n\r\n";
        request.resize(static_cast<size_t>(t.length), 'x');
        connection->request = z(request);
        EXPECT_EQ(raise_limit_for_admin_session(*connection), t.refused);
        EXPECT_EQ(connection->request_limit, t.limit);
    }
}

TEST_F(http_connection_test, a_cookie_beyond_the_header_block_cannot_save_the_request) {
    http_session admin;
    admin.level = level_administrator;
    sessions[str("adminsession00000000")] = admin;
    std::string request = "POST /upload HTTP/1.1\r\nX-Filler: " + std::string(1048576, 'y') +
                          "\r\nCookie: session=adminsession00000000\r\n";
    connection->request = z(request);
    EXPECT_TRUE(raise_limit_for_admin_session(*connection));
}

TEST_F(http_connection_test, ending_a_connection_leaves_the_other_watchers_of_an_account) {
    auto other = open_connection(address_bytes(10, 0, 0, 6));
    account_watchers[7].insert(connection->wakeup.get_id());
    account_watchers[7].insert(other->wakeup.get_id());
    account_watchers[8].insert(connection->wakeup.get_id());
    connection->watched_before = {7, 8};
    other->watched_before = {7};
    connection.reset();
    ASSERT_EQ(account_watchers.count(7), 1u);
    EXPECT_EQ(account_watchers[7].size(), 1u);
    EXPECT_EQ(account_watchers.count(8), 0u);
    other.reset();
    EXPECT_TRUE(account_watchers.empty());
}

}  // namespace
