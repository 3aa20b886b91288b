// The page element commands: the button, the permission test, the watch
// registrations and the parts of a pushed page, the photo and links with
// what the request and the tables give them escaped, the width and the
// alias deletion that needs the session's token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "core/mutex.h"
#include "db/account_identity.h"
#include "template_fixture.h"
#include "tests/security/tls_peer.h"
#include "web/server/file_server.h"
#include "web/server/web_routes.h"
#include "web/templates/page_element_commands.h"

namespace template_test {
namespace {

class page_element_commands_test : public template_fixture {};

TEST_F(page_element_commands_test, button) {
    bind_session(level_user);
    set_dictionary_item(str("button"), str("save"), str("en"), str("Save"));
    set_dictionary_item(str("button"), str("quoted"), str("en"), str("Say \"hi\""));
    struct {
        const char *text, *page;
    } cases[] = {
        {"{ssi button save ok}", "<input type=\"submit\" class=\"cSubmit\" value=\"Save\" name=\"ok\" id=\"ok\" />"},
        {"{ssi button save ok 4 check()}",
         "<input type=\"submit\" class=\"cSubmit\" value=\"Save\" name=\"ok\" id=\"ok\" tabindex=\"4\" "
         "onclick=\"return check();\" />"},
        {"{ssi button save ok 4 check}",
         "<input type=\"submit\" class=\"cSubmit\" value=\"Save\" name=\"ok\" id=\"ok\" tabindex=\"4\" "
         "onclick=\"return check();\" />"},
        {"{ssi button}", "<input type=\"submit\" class=\"cSubmit\" value=\"\" name=\"\" id=\"\" />"},
        // A quote in a translation does not end the attribute.
        {"{ssi button quoted q}",
         "<input type=\"submit\" class=\"cSubmit\" value=\"Say &#34;hi&#34;\" name=\"q\" id=\"q\" />"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;
}

TEST_F(page_element_commands_test, permission_by_level_and_area) {
    struct {
        const char* area;
        bool passes[5];  // levels 0 to 4
    } cases[] = {
        {"user", {true, true, true, false, false}},     {"domain", {true, true, false, false, false}},
        {"console", {true, false, false, true, false}}, {"", {true, false, false, false, false}},
        {"other", {true, false, false, false, false}},
    };
    for (const auto& c : cases)
        for (int level = 0; level < 5; level++) {
            EXPECT_EQ(permission_passes(level, z(c.area)), c.passes[level]) << c.area << " " << level;
            bind_session(level);
            std::string page = fill(std::string("a{ssi permission ") + c.area + "}b");
            EXPECT_EQ(connection->status, c.passes[level] ? 200 : 403) << c.area << " " << level;
            EXPECT_EQ(page, c.passes[level] ? "ab" : "a") << c.area << " " << level;
        }
}

TEST_F(page_element_commands_test, watch_registrations_follow_the_page) {
    semaphore mine, other;
    account_watchers.clear();
    account_watchers[9].insert(mine.get_id());
    account_watchers[7].insert(mine.get_id());
    account_watchers[7].insert(other.get_id());
    std::set<int> now = {5, 7}, before = {7, 9};
    update_account_watchers(&mine, now, before);
    EXPECT_EQ(account_watchers.count(9), 0u);
    EXPECT_EQ(account_watchers[5], std::set<int>({mine.get_id()}));
    EXPECT_EQ(account_watchers[7], std::set<int>({mine.get_id(), other.get_id()}));
    EXPECT_EQ(before, std::set<int>({5, 7}));
    EXPECT_TRUE(now.empty());
    account_watchers.clear();
}

TEST_F(page_element_commands_test, wait_seconds) {
    struct {
        const char* argument;
        int seconds;
    } cases[] = {{"", 30}, {"0", 30}, {"-3", 30}, {"x", 30}, {"5", 5}, {"12s", 12}};
    for (const auto& c : cases) EXPECT_EQ(wait_seconds(z(c.argument)), c.seconds) << c.argument;
}

TEST_F(page_element_commands_test, wait_sends_the_head_once_per_connection_and_a_part_each_time) {
    http_session& sess = bind_session(level_user);
    sess.set(str("filename"), "monitor.htm?x=1");
    sess.set(str("host"), "pbx.example:8080");
    connection->version = str("HTTP/1.1");
    connection->close = true;  // the client's request asked to close
    // A signal given before the wait ends it at once.
    connection->wakeup.signal();
    EXPECT_EQ(fill("<p>one</p>{ssi wait 5}tail"), "tail");
    std::string first = received();
    std::string boundary = s(connection->stream_boundary);
    ASSERT_EQ(boundary.size(), 28u);
    EXPECT_EQ(boundary.substr(0, 2), "b-");
    EXPECT_EQ(first.find("HTTP/1.1 200 Ok\r\nContent-Type: multipart/x-mixed-replace;boundary=" + boundary + "\r\n"),
              0u)
        << first;
    std::string part = "\r\n--" + boundary + "\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n<p>one</p>";
    EXPECT_EQ(first.substr(first.size() - part.size()), part);
    EXPECT_EQ(s(connection->request),
              "GET /monitor.htm HTTP/1.1\r\nHost: pbx.example:8080\r\nCookie: session=tsession\r\n\r\n");
    EXPECT_FALSE(connection->close);
    EXPECT_EQ(connection->stream_parts, 1);

    // The next build of the page sends only a part, with the same boundary
    // (the connection has taken the repeated request off its input).
    connection->request.clear();
    connection->wakeup.signal();
    fill("<b>two</b>{ssi wait}");
    std::string second = received();
    EXPECT_EQ(second, "\r\n--" + boundary + "\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n<b>two</b>");

    // Another connection of the same session begins its own answer.
    auto saved = std::move(connection);
    int saved_peer = peer;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    const unsigned char loopback[] = {127, 0, 0, 1};
    connection = std::make_unique<http_connection>(tcp_connection::adopt(fds[0], ip_port(str(loopback, 4), 40000)));
    connection->session_id = str("tsession");
    connection->wakeup.signal();
    fill("x{ssi wait 1}");
    std::string other = received();
    EXPECT_EQ(other.find("HTTP/1.1 200 Ok\r\nContent-Type: multipart/x-mixed-replace;boundary="), 0u) << other;
    EXPECT_NE(s(connection->stream_boundary), boundary);
    ::close(saved_peer);
    saved.reset();
}

TEST_F(page_element_commands_test, wait_ends_the_stream_on_pipelined_input_and_when_the_peer_goes) {
    http_session& sess = bind_session(level_user);
    sess.set(str("filename"), "monitor.htm");
    // A request behind the page's is not answered inside the stream.
    connection->request = str("GET /other.htm HTTP/1.1\r\n\r\n");
    fill("a{ssi wait 5}");
    EXPECT_TRUE(connection->close);
    EXPECT_TRUE(connection->request.empty());
    std::string sent = received();
    EXPECT_NE(sent.find("--" + s(connection->stream_boundary) + "--\r\n"), std::string::npos) << sent;
    EXPECT_EQ(count_logged("bytes of further requests are not answered"), 1);

    // Input that arrives while the page waits is not taken into the stream.
    connection->close = false;
    const std::string pipelined = "GET /x HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(peer, pipelined.data(), pipelined.size(), 0), static_cast<ssize_t>(pipelined.size()));
    rtimestamp asked = rtimestamp::current();
    fill("i{ssi wait 20}");
    EXPECT_LT(rtimestamp::current().seconds_since(asked), 3);
    EXPECT_TRUE(connection->close);
    EXPECT_TRUE(connection->request.empty());
    EXPECT_EQ(count_logged("ends: the peer sent input"), 1);

    // A peer that closes ends the wait long before its time, and is sent
    // no closing delimiter: it would only answer with a reset.
    connection->close = false;
    received();
    web_test::read_available(connection->connection.get_socket());  // the input above
    ::shutdown(peer, SHUT_WR);
    rtimestamp started = rtimestamp::current();
    fill("b{ssi wait 20}");
    EXPECT_LT(rtimestamp::current().seconds_since(started), 3);
    EXPECT_TRUE(connection->close);
    EXPECT_TRUE(connection->request.empty());
    EXPECT_EQ(count_logged("ends: the peer closed"), 1);
    sent = received();
    EXPECT_EQ(sent.find("--" + s(connection->stream_boundary) + "--"), std::string::npos) << sent;

    // A session back at the login is shown no more parts.
    connection->close = false;
    sess.level = level_login;
    fill("l{ssi wait 1}");
    EXPECT_TRUE(connection->close);
    EXPECT_EQ(count_logged("ends: the session has ended"), 1);
    sess.level = level_user;

    // A path that cannot stand in a request line is not requested again.
    connection->close = false;
    sess.set(str("filename"), "a\x01b.htm");
    fill("c{ssi wait 1}");
    EXPECT_TRUE(connection->close);
}

// A browser that leaves a pushed page resets its TCP connection while the
// page waits: the stream ends at once and nothing more is sent into the
// reset connection.
TEST_F(page_element_commands_test, a_peer_that_resets_ends_the_wait_and_is_sent_nothing_more) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(accepted, 0);
    const unsigned char loopback[] = {127, 0, 0, 1};
    connection = std::make_unique<http_connection>(tcp_connection::adopt(accepted, ip_port(str(loopback, 4), 40000)));
    http_session& sess = bind_session(level_user);
    sess.set(str("filename"), "monitor.htm");

    std::thread leaves([browser] {
        // The page's first part arrives; then the browser goes with a reset.
        char buffer[4096];
        pollfd p = {browser, POLLIN, 0};
        if (::poll(&p, 1, 10000) > 0) (void)::recv(browser, buffer, sizeof buffer, 0);
        linger abortive = {1, 0};
        ::setsockopt(browser, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(browser);
    });
    rtimestamp started = rtimestamp::current();
    fill("r{ssi wait 20}");
    leaves.join();
    EXPECT_LT(rtimestamp::current().seconds_since(started), 5);
    EXPECT_TRUE(connection->close);
    EXPECT_FALSE(connection->connection.has_pending_output());
    EXPECT_EQ(count_logged("ends: the peer closed"), 1);
    EXPECT_EQ(count_logged("Could not send"), 0);
}

// Over TLS a browser that leaves a pushed page sends its close_notify
// first: that ends the stream as a closed connection does, with nothing
// more sent, while a request's data behind the page still ends it as input.
TEST_F(page_element_commands_test, a_tls_peer_that_closes_ends_the_wait_and_is_sent_nothing_more) {
    ASSERT_TRUE(install_test_certificate());
    connection->tls_flag = true;
    tls& server = connection->tls_state;
    tls_peer client;
    str to_server = client.send(std::string());
    for (int round = 0; round < 10 && !server.handshake_finished; round++) {
        server.receive(to_server);
        client.take(server.send(str()));
        to_server = client.send(std::string());
    }
    ASSERT_TRUE(server.handshake_finished && client.finished());
    http_session& sess = bind_session(level_user);
    sess.set(str("filename"), "monitor.htm");

    struct leaving {
        const char* records;
        const char* logged;
        bool delimiter;
    };
    const leaving cases[] = {
        {"request", "ends: the peer sent input", true},
        {"close_notify", "ends: the peer closed", false},
    };
    for (const leaving& k : cases) {
        SCOPED_TRACE(k.records);
        connection->close = false;
        clear_log();
        web_test::read_available(connection->connection.get_socket());  // what a case before left unread
        std::string first_part;
        std::thread browser([&] {
            // The page's first part arrives; then the browser sends its records.
            pollfd p = {peer, POLLIN, 0};
            if (::poll(&p, 1, 10000) > 0) first_part = client.take(z(received()));
            str records = k.delimiter ? client.send("GET /x HTTP/1.1\r\n\r\n") : client.close();
            (void)::send(peer, records.data(), static_cast<size_t>(records.length()), 0);
        });
        rtimestamp started = rtimestamp::current();
        fill("t{ssi wait 20}");
        browser.join();
        EXPECT_LT(rtimestamp::current().seconds_since(started), 5);
        EXPECT_NE(first_part.find("\r\n\r\nt"), std::string::npos) << first_part;
        EXPECT_TRUE(connection->close);
        EXPECT_EQ(count_logged(k.logged), 1);
        std::string wire = received();
        if (k.delimiter) {
            std::string after = client.take(z(wire));
            EXPECT_NE(after.find("--" + s(connection->stream_boundary) + "--"), std::string::npos) << after;
        } else {
            EXPECT_EQ(wire.size(), 0u) << "no record at all after the close_notify";
        }
    }
    EXPECT_EQ(count_logged("Could not send"), 0);
}

TEST_F(page_element_commands_test, the_file_server_sends_no_answer_of_its_own_into_a_stream) {
    web_routes.expand_template = expand_template;
    http_session& sess = bind_session(level_user);
    sess.set(str("filename"), "s.htm");
    put_file("html/s.htm", "a{ssi wait 1}tail");
    connection->wakeup.signal();
    serve_web_file(*connection, str("s.htm"), str(), 0, 0);
    std::string sent = received();
    std::string boundary = s(connection->stream_boundary);
    EXPECT_EQ(sent.find("HTTP/1.1 200 Ok\r\nContent-Type: multipart/x-mixed-replace"), 0u) << sent;
    EXPECT_EQ(sent.find("tail"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("HTTP/1.1", 1), std::string::npos) << sent;
    EXPECT_TRUE(connection->body.empty());
    EXPECT_FALSE(connection->close);

    // A page that no longer waits is the stream's last part.
    connection->request.clear();
    put_file("html/s.htm", "last");
    serve_web_file(*connection, str("s.htm"), str(), 0, 0);
    EXPECT_EQ(received(), "\r\n--" + boundary + "\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nlast\r\n--" +
                              boundary + "--\r\n");
    EXPECT_TRUE(connection->close);

    // Neither a refused nor a missing page answers inside the stream.
    for (const char* text : {"x{ssi permission domain}", ""}) {
        connection->close = false;
        put_file("html/s.htm", text);
        serve_web_file(*connection, str("s.htm"), str(), 0, 0);
        EXPECT_EQ(received(), "\r\n--" + boundary + "--\r\n") << text;
        EXPECT_TRUE(connection->close);
    }
    web_routes = web_route_table();
}

TEST_F(page_element_commands_test, photo_and_links_escape_what_the_request_and_the_tables_give) {
    int domain = add_domain("example.test");
    int account = add_account(domain, "41");
    http_session& sess = bind_session(level_user, domain, account);
    sess.set(str("filename"), "usr_edit.htm");
    sess.set(str("scheme"), "https://");
    struct {
        const char *host, *picture, *photo, *link;
    } cases[] = {
        {"pbx.example", "http://{x-pre-http}/images/p1.jpg",
         "<img class=\"thumbnail\" src=\"http://pbx.example/images/p1.jpg\">",
         "https://pbx.example/usr_edit.htm?auth=basic&x=1"},
        {"pbx.example", "pic\"onerror=\"x.jpg", "<img class=\"thumbnail\" src=\"pic&#34;onerror=&#34;x.jpg\">",
         "https://pbx.example/usr_edit.htm?auth=basic&x=1"},
        // A Host that is no address is not shown.
        {"a\"><script>", "http://{x-pre-http}/p.jpg", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        sess.set(str("host"), z(c.host));
        put(extensions, users.get(account, "id").to_int(), "picture", c.picture);
        std::string photo = fill("{ssi userphoto}");
        if (c.photo) {
            EXPECT_EQ(photo, c.photo);
        } else {
            EXPECT_EQ(photo.find("script"), std::string::npos) << photo;
            EXPECT_EQ(photo.find(c.host), std::string::npos) << photo;
        }
        std::string plain = fill("{ssi link}");
        if (c.link) {
            EXPECT_EQ(plain, "https://pbx.example/usr_edit.htm?auth=basic");
            EXPECT_EQ(fill("{ssi link usr_index.htm &x=1}"), "https://pbx.example/usr_index.htm?auth=basic&x=1");
            EXPECT_EQ(fill("{ssi xml-link usr_index.htm &x=1}"),
                      "https://pbx.example/usr_index.htm?auth=basic&amp;x=1");
        } else {
            EXPECT_EQ(plain.find("script"), std::string::npos) << plain;
        }
    }
    // The requested path cannot leave the attribute it stands in.
    sess.set(str("host"), "pbx.example");
    sess.set(str("filename"), "p.htm\"><script>?q=1");
    EXPECT_EQ(fill("{ssi link}"), "https://pbx.example/p.htm%22%3E%3Cscript%3E?auth=basic");
    // No account: no photo.
    sess.set(str("id"), "0");
    EXPECT_EQ(fill("{ssi userphoto}"), "");
}

TEST_F(page_element_commands_test, web_width_and_lists) {
    bind_session(level_user);
    EXPECT_EQ(fill("{ssi web_width 20}|{ssi web_width}|{ssi web_width 1000}"), "964|984|-16");
    ctrl_write_setting(setting::web_width, str("1200"));
    EXPECT_EQ(fill("{ssi web_width 200}"), "1000");
    EXPECT_EQ(fill("{ssi list_recordings cdre}{ssi list_outbounds outbounds}"), "");
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

TEST_F(page_element_commands_test, recording_state_of_the_accounts_call) {
    http_session& sess = bind_session(level_user);
    sess.set(str("user"), "41");
    struct {
        const char *state, *rec, *rm, *other_rec;
        const char *idle, *recorded, *adhoc, *mute;
    } cases[] = {
        {nullptr, "", "", "", "true", "", "", ""},
        {"ringing", "", "", "", "true", "", "", ""},
        {"connected", "", "", "", "false", "false", "false", ""},
        {"connected", "", "", "r.wav", "false", "true", "false", "false"},
        {"connected", "", "adhoc mute", "", "false", "false", "true", "true"},
        {"connected", "a.wav", "mute", "", "false", "true", "false", "true"},
    };
    for (const auto& c : cases) {
        for (int row : legs.list_rows(db_table::no_limit, 0, false)) legs.delete_row(row);
        sess.variables.erase(str("rec"));
        sess.variables.erase(str("adhoc"));
        sess.variables.erase(str("mute"));
        if (c.state) {
            int leg = legs.new_row(false), other = legs.new_row(false);
            put(legs, leg, "ext", "41");
            put(legs, leg, "state", c.state);
            put(legs, leg, "ref", "7");
            put(legs, leg, "rec", c.rec);
            put(legs, leg, "rm", c.rm);
            put(legs, other, "ref", "7");
            put(legs, other, "rec", c.other_rec);
        }
        EXPECT_EQ(fill("{ssi recording}"), "");
        EXPECT_EQ(s(sess.get(str("idle"))), c.idle) << (c.state ? c.state : "none");
        EXPECT_EQ(s(sess.get(str("rec"))), c.recorded) << c.rm;
        EXPECT_EQ(s(sess.get(str("adhoc"))), c.adhoc) << c.rm;
        EXPECT_EQ(s(sess.get(str("mute"))), c.mute) << c.rm;
    }
}

TEST_F(page_element_commands_test, delete_user_alias_needs_the_sessions_token) {
    int domain = add_domain("example.test");
    int account = add_account(domain, "41");
    int second = user_alias.new_row(false);
    put(user_alias, second, "user", std::to_string(account));
    put(user_alias, second, "domain", std::to_string(domain));
    put(user_alias, second, "name", "4141");
    http_session& sess = bind_session(level_domain, domain);
    sess.set(str("token"), "tok123");

    EXPECT_EQ(fill("{ssi delete_user_alias}"), "");
    EXPECT_FALSE(sess.has(str("delalias")));

    sess.set(str("delalias"), str(second, 0));
    fill("{ssi delete_user_alias}");
    EXPECT_TRUE(user_alias.has_row(second)) << "a page without the token deletes nothing";
    EXPECT_FALSE(sess.has(str("delalias")));

    sess.set(str("delalias"), str(second, 0));
    sess.arguments[str("token")] = str("tok123");
    fill("{ssi delete_user_alias}");
    EXPECT_FALSE(user_alias.has_row(second));
    EXPECT_FALSE(sess.has(str("delalias")));

    // An alias of another domain is not the session's.
    int other = add_domain("other.test");
    int stranger = add_account(other, "50");
    int stranger_alias = user_alias.find("user", str(stranger, 0));
    sess.set(str("delalias"), str(stranger_alias, 0));
    fill("{ssi delete_user_alias}");
    EXPECT_TRUE(user_alias.has_row(stranger_alias));
}

}  // namespace
}  // namespace template_test
