// The request dispatcher: what it derives of a request, the order in which
// it tries the routes (recorders in the route table stand for the
// subsystems), the token that a state-changing POST needs, and the file
// server's content types and kinds of file.
#include "web/server/request_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/bytes.h"
#include "net/ip_port.h"
#include "net/tcp.h"
#include "security/password_hash.h"
#include "tests/db/db_fixture.h"
#include "tests/security/tls_peer.h"
#include "web/server/file_server.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_login.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

namespace {

using db_test::put_file;

struct derived_case {
    const char* request;
    const char* content_type;
    const char* version;
    bool close;
    const char* path;
    const char* first_segment;
    const char* session_id;
};

TEST(read_http_request, derives_the_values_every_route_reads) {
    const derived_case cases[] = {
        {"POST /soap HTTP/1.1\r\nContent-Type: Text/XML; charset=x\r\n\r\n", "text/xml", "HTTP/1.1", false, "soap",
         "soap", ""},
        {"POST / HTTP/1.1\r\nc: application/x-www-form-urlencoded\r\n\r\n", "application/x-www-form-urlencoded",
         "HTTP/1.1", false, "", "", ""},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "", "HTTP/1.0", true, "", "", ""},
        {"GET / HTTP/2.0\r\n\r\n", "", "HTTP/2.0", false, "", "", ""},
        {"GET /index.htm\r\n\r\n", "", "", true, "index.htm", "index.htm", ""},
        {"GET / HTTP/1.1\r\nConnection: close, foo\r\n\r\n", "", "HTTP/1.1", true, "", "", ""},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", "", "HTTP/1.1", true, "", "", ""},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, foo\r\n\r\n", "", "HTTP/1.1", false, "", "", ""},
        {"GET /css/skin.css?x=1&y HTTP/1.1\r\n\r\n", "", "HTTP/1.1", false, "css/skin.css", "css", ""},
        {"GET /a.htm&x=1 HTTP/1.1\r\nCookie: a=b; SESSION=\"abc def\"\r\n\r\n", "", "HTTP/1.1", false, "a.htm", "a.htm",
         "abc"},
        {"GET   /x.cgi   HTTP/1.1\r\nCookie: session=0123456789abcdefghij\r\n\r\n", "", "HTTP/1.1", false, "x.cgi",
         "x.cgi", "0123456789abcdefghij"},
    };
    for (const derived_case& c : cases) {
        http_request r;
        str version;
        bool close = false;
        ASSERT_TRUE(read_http_request(str(c.request), r, version, close)) << c.request;
        EXPECT_EQ(s(r.content_type), c.content_type) << c.request;
        EXPECT_EQ(s(version), c.version) << c.request;
        EXPECT_EQ(close, c.close) << c.request;
        EXPECT_EQ(s(r.path), c.path) << c.request;
        EXPECT_EQ(s(r.first_segment), c.first_segment) << c.request;
        EXPECT_EQ(s(r.session_id), c.session_id) << c.request;
    }
    http_request r;
    str version;
    bool close = false;
    EXPECT_FALSE(read_http_request(str("http/1.1 200 OK\r\n\r\n"), r, version, close)) << "an answer sent to us";
    EXPECT_TRUE(read_http_request(str("HTTP/1.1 200 OK\r\n\r\n"), r, version, close)) << "only lower case is dropped";
}

TEST(content_type_of_file, by_the_last_four_characters) {
    const char* const cases[][2] = {
        {"a.gif", "image/gif"},
        {"img/a.jpg", "image/jpg"},
        {"a.tif", "image/tiff"},
        {"a.bmp", "image/bmp"},
        {"a.ico", "image/x-icon"},
        {"style.css", "text/css"},
        {"a.wav", "audio/wav"},
        {"img/add_new.png", "image/png"},
        {"A.GIF", "application/octet-stream"},
        {"gif", "application/octet-stream"},
        {".css", "text/css"},
        {"templates.md", "text/plain; charset=utf-8"},
        {"templates.mdx", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(content_type_of_file(str(c[0]))), c[1]) << c[0];
}

TEST(web_file_kind_of, by_the_second_field_then_the_ending) {
    struct kind_case {
        const char* name;
        web_file_kind kind;
        const char* type;
    };
    const kind_case cases[] = {
        {"reg_index.htm", file_page_template, "text/html"},
        {"page.html", file_page_template, "text/html"},
        {"reg_index.htm.old", file_page_template, "text/html"},
        {"phone.xml", file_page_template, "text/xml"},
        {"notes.txt", file_page_template, "text/plain"},
        {"wac/js/library/jquery.color.js", file_script_template, "application/x-javascript"},
        {"calls.csv", file_csv_template, "application/csv;charset=utf-8"},
        {"css/skin.css", file_static, "text/css"},
        {"img/logo.gif", file_static, "image/gif"},
        {"page.HTM", file_static, "application/octet-stream"},
    };
    for (const kind_case& c : cases) {
        str type;
        EXPECT_EQ(web_file_kind_of(str(c.name), type), c.kind) << c.name;
        EXPECT_EQ(s(type), c.type) << c.name;
    }
}

// What the route recorders saw, in order.
std::vector<std::string> calls;
http_request last_request;

template <const char* name, bool answers>
bool recorder(http_connection&, http_request& r) {
    calls.push_back(name);
    last_request = r;
    return answers;
}

constexpr char n_tftp[] = "serve_tftp_file", n_recording[] = "serve_recording",
               n_provisioning[] = "handle_provisioning_request", n_post[] = "handle_post_command",
               n_phone[] = "serve_phone_file", n_logout[] = "handle_logout", n_ajax[] = "handle_ajax_request",
               n_trusted[] = "login_trusted_administrator", n_restore[] = "restore_session_from_cookie",
               n_remote[] = "handle_remote_call", n_pac[] = "handle_pac_login", n_basic[] = "handle_basic_access",
               n_login[] = "start_login_session", n_download[] = "serve_session_download",
               n_login_page[] = "handle_login_page", n_multipart[] = "parse_multipart_request",
               n_action[] = "handle_form_action";

void soap_recorder(http_session& session, const str& body, int& status, str& reason, str& answer) {
    calls.push_back("soap level " + std::to_string(session.level) + " " + s(body));
    status = 200;
    reason = str("OK");
    answer = str("<r/>");
}

class dispatcher : public db_test::root_fixture {
protected:
    int fds[2] = {-1, -1};
    tcp_tls_socket listener;
    http_connection* connection = nullptr;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        http_dir = str("html/");
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        connection = new http_connection(listener);
        connection->connection.record->socket = fds[0];
        from("127.0.0.1");
        // Loopback is a trusted administrator's address by default; the
        // routes are tried here as a stranger sees them.
        ctrl_write_registry(setting::pw_trusted, str(), false);
        calls.clear();
        last_request = http_request();
        web_routes = web_route_table();
        web_routes.handle_soap_request = soap_recorder;
        web_routes.serve_tftp_file = recorder<n_tftp, false>;
        web_routes.serve_recording = recorder<n_recording, false>;
        web_routes.handle_provisioning_request = recorder<n_provisioning, true>;
        web_routes.handle_post_command = recorder<n_post, true>;
        web_routes.serve_phone_file = recorder<n_phone, true>;
        web_routes.handle_logout = recorder<n_logout, true>;
        web_routes.handle_ajax_request = recorder<n_ajax, true>;
        web_routes.login_trusted_administrator = recorder<n_trusted, true>;
        web_routes.restore_session_from_cookie = recorder<n_restore, false>;
        web_routes.handle_remote_call = recorder<n_remote, true>;
        web_routes.handle_pac_login = recorder<n_pac, true>;
        web_routes.handle_basic_access = recorder<n_basic, true>;
        web_routes.start_login_session = recorder<n_login, true>;
        web_routes.serve_session_download = recorder<n_download, false>;
        web_routes.handle_login_page = recorder<n_login_page, true>;
        web_routes.parse_multipart_request = recorder<n_multipart, true>;
        web_routes.handle_form_action = recorder<n_action, true>;
    }
    void TearDown() override {
        web_routes = web_route_table();
        delete connection;
        sessions.clear();
        close(fds[1]);
        db_test::root_fixture::TearDown();
    }
    void from(const char* address) {
        connection->connection.record->remote = ip_port(parse_ip_adr(str(address)), 4000);
    }
    // Dispatches the request; what was answered.
    std::string request(const std::string& text) {
        handle_http_request(*connection, z(text));
        EXPECT_TRUE(connection->session_id.empty()) << "the binding is cleared after each request";
        return received();
    }
    // What the other end of the socket pair has received so far.
    std::string received() {
        std::string out;
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    std::string session_at(int level, const char* token = "") {
        static int made = 0;
        std::string number = std::to_string(++made);
        std::string id = "s" + std::string(19 - number.size(), '0') + number;
        http_session& session = sessions[z(id)];
        session.level = level;
        if (*token) session.set(str("token"), str(token));
        return id;
    }
    std::vector<std::string> take_calls() {
        std::vector<std::string> out = calls;
        calls.clear();
        return out;
    }
};

using list = std::vector<std::string>;

TEST_F(dispatcher, soap_bodies_from_trusted_addresses_and_logged_in_sessions_only) {
    std::string soap = "POST /soap HTTP/1.1\r\nContent-Type: Text/XML; charset=x\r\nContent-Length: 4\r\n\r\n<a/>";
    std::string answer = request(soap);
    EXPECT_EQ(take_calls(), list{"soap level 4 <a/>"}) << "localhost is trusted by default; a fresh session";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<r/>"), std::string::npos) << answer;

    from("10.0.0.1");
    request(soap);
    EXPECT_EQ(take_calls(), list{n_login}) << "untrusted: routed like any other request";

    std::string login = session_at(level_login);
    request("POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\nCookie: session=" + login +
            "\r\nContent-Length: 4\r\n\r\n<a/>");
    list seen = take_calls();
    EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0) << "a login-level session is none for SOAP";

    std::string user = session_at(level_user);
    request("POST /soap HTTP/1.1\r\nContent-Type: application/xml\r\nCookie: session=" + user +
            "\r\nContent-Length: 4\r\n\r\n<a/>");
    seen = take_calls();
    EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0) << "a user's session may not use the API";

    std::string admin = session_at(level_administrator);
    std::string as_admin = "POST /soap HTTP/1.1\r\nContent-Type: application/xml\r\nCookie: session=" + admin +
                           "\r\nContent-Length: 4\r\n\r\n<a/>";
    request(as_admin);
    seen = take_calls();
    EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0) << "an administrator from outside: over TLS only";
    connection->tls_flag = true;
    request(as_admin);
    EXPECT_EQ(take_calls(), list{"soap level 0 <a/>"});

    // The administrator's Basic credentials over TLS count the same; a
    // wrong password costs the failure's pause.
    credential_failure_pause_ms = 0;
    ctrl_write_registry(setting::pw_user, str("admin"), false);
    ctrl_write_registry(setting::pw_pass, password_hash(str("secret")), false);
    auto basic = [](const char* credentials) {
        return "POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\nAuthorization: Basic " +
               s(base64_encode(str(credentials), 100)) + "\r\nContent-Length: 4\r\n\r\n<a/>";
    };
    request(basic("admin:secret"));
    EXPECT_EQ(take_calls(), list{"soap level 4 <a/>"});
    request(basic("admin:wrong"));
    seen = take_calls();
    EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0);
    connection->tls_flag = false;
    request(basic("admin:secret"));
    seen = take_calls();
    EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0) << "not over plain HTTP";
}

TEST_F(dispatcher, soap_trusted_list_never_trusts_every_address) {
    std::string soap = "POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>";
    from("10.0.0.1");
    for (const char* list_text : {"0.0.0.0/0", "10.0.0.0/0 localhost", "::/0"}) {
        ctrl_write_registry(setting::soap_trusted_ip, str(list_text), false);
        request(soap);
        list seen = take_calls();
        EXPECT_TRUE(seen.empty() || seen[0].rfind("soap", 0) != 0) << list_text;
    }
    ctrl_write_registry(setting::soap_trusted_ip, str("10.0.0.0/8"), false);
    request(soap);
    EXPECT_EQ(take_calls(), list{"soap level 4 <a/>"}) << "a narrower prefix still trusts";
    from("127.0.0.1");
    ctrl_write_registry(setting::soap_trusted_ip, str("0.0.0.0/0 localhost"), false);
    request(soap);
    EXPECT_EQ(take_calls(), list{"soap level 4 <a/>"}) << "the other words of the list stay";
}

TEST_F(dispatcher, files_before_any_login) {
    put_file("html/wac/page.htm", "secret page");
    put_file("html/img/logo.gif", "GIF89a");

    std::string answer = request("GET /wac/page.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.find("secret page"), std::string::npos) << "a page template of a sub-folder is not served raw";
    EXPECT_EQ(take_calls(), list{n_login});

    request("GET /img/logo.gif HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_login}) << "img/ is not served before the login";

    answer = request("GET /x.cgi?a=1 HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find("500 Loop Detected"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Request would create a loop"), std::string::npos) << answer;
    EXPECT_TRUE(take_calls().empty());

    request("GET /prov/x.cfg HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_provisioning});
    request("GET /post.htm?user=a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_post});
}

// The routes that read the web folder before any login.
TEST_F(dispatcher, sub_folder_files_tftp_and_recordings) {
    put_file("html/css/skin.css", "body{}");

    std::string answer = request("GET /css/skin.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("body{}"), std::string::npos) << answer;
    EXPECT_TRUE(take_calls().empty());

    request("GET /css/missing.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_login});

    request("GET /tftp/a.cfg HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), (list{n_tftp, n_phone})) << "a file the tftp route lacks goes to the phone files";
    request("GET /images/rec.wav HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), (list{n_recording, n_login}));
}

TEST_F(dispatcher, static_route_answers_the_short_lived_objects) {
    std::string answer = request("GET /static/nothing HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find(" 404 "), std::string::npos) << answer;
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(dispatcher, logins_without_a_session) {
    request("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_login});
    EXPECT_EQ(s(last_request.page), "login.htm");

    request("GET /x.htm?auth=Basic HTTP/1.1\r\nCookie: session=0123456789abcdefghij\r\n\r\n");
    EXPECT_EQ(take_calls(), (list{n_restore, n_basic})) << "a 20-character id is tried as a remembered login";

    request("GET /pac_login.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_pac});

    ctrl_write_registry(setting::pw_trusted, str("10.0.0.5\r\n[fe80::1]"), false);
    from("10.0.0.5");
    request("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_trusted});

    // The default trusts no address, loopback included.
    ctrl_write_registry(setting::pw_trusted, setting_default(setting::pw_trusted), false);
    for (const char* address : {"127.0.0.1", "::1", "127.0.0.2"}) {
        from(address);
        request("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(take_calls(), list{n_login}) << address;
    }
}

TEST_F(dispatcher, a_body_value_replaces_the_query_value) {
    request(
        "POST /page.htm?a=1&c=4 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 7\r\n\r\na=2&b=3");
    EXPECT_EQ(take_calls(), list{n_login});
    EXPECT_EQ(s(last_request.arguments[str("a")]), "2");
    EXPECT_EQ(s(last_request.arguments[str("b")]), "3");
    EXPECT_EQ(s(last_request.arguments[str("c")]), "4");
    request("POST /page.htm?a=1 HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\na=2&b=3");
    EXPECT_EQ(s(last_request.arguments[str("a")]), "1") << "only urlencoded bodies are arguments";
}

TEST_F(dispatcher, routes_of_a_session) {
    std::string id = session_at(level_user, "t1");
    std::string cookie = "Cookie: session=" + id + "\r\n";
    request("GET /logout.htm HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(take_calls(), list{n_logout});
    request("GET /ajax.htm?action=x HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(take_calls(), list{n_ajax});
    request("GET /pbx.tar HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(take_calls(), list{n_download}) << "nothing to send: the page is served";

    request("GET /usr_index.htm?id=3 HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(take_calls(), list{n_action});
    EXPECT_FALSE(last_request.may_change_state) << "a GET never changes state";
    EXPECT_EQ(s(sessions[z(id)].arguments[str("id")]), "3");
    EXPECT_EQ(s(sessions[z(id)].get(str("filename"))), "usr_index.htm?id=3");
    EXPECT_EQ(s(sessions[z(id)].page), "usr_index.htm");

    std::string answer = request("PUT /usr_index.htm HTTP/1.1\r\n" + cookie + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Allow: GET, POST\r\n"), std::string::npos) << answer;

    request("GET /login.htm HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(take_calls(), list{n_login_page});
    EXPECT_EQ(sessions[z(id)].level, level_login) << "login.htm returns the session to the login level";
}

TEST_F(dispatcher, a_post_changes_state_only_with_the_session_token) {
    std::string id = session_at(level_user, "t1");
    std::string head = "POST /usr_index.htm HTTP/1.1\r\nCookie: session=" + id +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    std::string answer = request(head + "Content-Length: 3\r\n\r\na=1");
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Permission Denied\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Please log in with the appropriate permissions"), std::string::npos);

    answer = request(head + "Content-Length: 8\r\n\r\ntoken=t2");
    EXPECT_TRUE(take_calls().empty()) << "a wrong token";

    request(head + "Content-Length: 12\r\n\r\na=1&token=t1");
    EXPECT_EQ(take_calls(), list{n_action});
    EXPECT_TRUE(last_request.may_change_state);

    request("POST /upload.htm HTTP/1.1\r\nCookie: session=" + id +
            "\r\nX-Tarvelo-Token: t1\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(take_calls(), list{n_multipart});
    EXPECT_TRUE(last_request.may_change_state);
}

// A page fetched with Basic credentials: served in a session of the
// account that lasts for the one request; wrong credentials get 401.
TEST_F(dispatcher, basic_access_serves_the_page_for_the_one_request) {
    int saved_pause = credential_failure_pause_ms;
    credential_failure_pause_ms = 0;
    int domain = db_test::add_domain("a.example");
    int alice = db_test::add_account(domain, "alice");
    db_test::put(extensions, users.get(alice, "id").to_int(), "web_pass", "secret");
    put_file("html/info.htm", "info page");
    web_routes.handle_basic_access = handle_basic_access;
    std::string head = "GET /info.htm?auth=basic HTTP/1.1\r\nHost: a.example\r\nAuthorization: Basic ";

    std::string answer = request(head + s(base64_encode(str("alice:secret"), 0)) + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("info page"), std::string::npos) << answer;
    EXPECT_TRUE(sessions.empty()) << "the session lasts for the one request";

    answer = request(head + s(base64_encode(str("alice:wrong"), 0)) + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
    answer = request("GET /info.htm?auth=basic HTTP/1.1\r\nHost: a.example\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << "no credentials: " << answer;
    EXPECT_TRUE(sessions.empty());
    credential_failure_pause_ms = saved_pause;
}

// The input handler: each complete request to the dispatcher in order,
// the 400 for input it cannot frame, the 408 answer, and XML that comes
// without its CSTA frame ending the connection.
TEST_F(dispatcher, input_is_cut_into_requests) {
    str csta;
    bool poll = false;
    on_input(*connection, str("GET /x.cgi?1 HTTP/1.1\r\n\r\nGET /pac_login.htm HTTP/1.1\r\n\r\nGET /x.c"), csta, poll,
             fds[0]);
    EXPECT_EQ(take_calls(), list{n_pac});
    EXPECT_EQ(connection->requests_handled, 2);
    on_input(*connection, str("gi HTTP/1.0\r\n\r\n"), csta, poll, fds[0]);
    EXPECT_TRUE(connection->close) << "HTTP/1.0";
    std::string answers = received();
    EXPECT_EQ(answers.find("HTTP/1.1 500 Loop Detected"), 0u) << answers;
    EXPECT_NE(answers.find("HTTP/1.0 500 Loop Detected"), std::string::npos) << answers;

    http_connection other(listener);
    other.connection.record->socket = fds[0];
    on_input(other, str("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"), csta, poll, fds[0]);
    EXPECT_TRUE(other.close);
    answers = received();
    EXPECT_EQ(answers.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answers;
    answer_request_timeout(other);
    answers = received();
    EXPECT_EQ(answers.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answers;
    other.connection.record->socket = -1;

    // Empty lines before a request: the kind waits for what follows them.
    http_connection blank(listener);
    blank.connection.record->socket = fds[0];
    on_input(blank, str("\r\n"), csta, poll, fds[0]);
    EXPECT_EQ(blank.kind, stream_kind::undecided);
    on_input(blank, str("\r\nGET /robots.txt HTTP/1.1\r\n\r\n"), csta, poll, fds[0]);
    EXPECT_EQ(blank.kind, stream_kind::http);
    answers = received();
    EXPECT_EQ(answers.rfind("HTTP/1.1 ", 0), 0u) << answers;
    blank.connection.record->socket = -1;

    http_connection csta_connection(listener);
    on_input(csta_connection, str("<?xml version=\"1.0\"?><x/>"), csta, poll, -1);
    EXPECT_EQ(csta_connection.kind, stream_kind::csta);
    EXPECT_TRUE(csta_connection.close);
    EXPECT_TRUE(csta_connection.request.empty());

    // A framed CSTA message: the zero bytes its header begins with are no
    // empty line before a request.
    std::string xml = "<?xml version=\"1.0\"?><x/>";
    std::string frame = std::string("\0\0\0", 3) + char(8 + xml.size()) + "0001" + xml;
    http_connection framed(listener);
    on_input(framed, str(frame.data(), static_cast<int>(frame.size())), csta, poll, -1);
    EXPECT_EQ(framed.kind, stream_kind::csta);
}

// An answer without its Date line, which differs between two answers.
std::string without_date(std::string answer) {
    size_t at = answer.find("\r\nDate: ");
    if (at != std::string::npos) answer.erase(at, answer.find("\r\n", at + 2) - at);
    return answer;
}

// The answers of public files that the connection thread gives without
// the lock are those the dispatcher gives under it; every other request,
// and a file not known to be current, waits for the lock.
TEST_F(dispatcher, public_files_are_answered_without_the_lock_as_under_it) {
    put_file("html/css/skin.css", "body{}");
    from("10.0.0.7");
    str csta;
    bool poll = false;
    std::string get_skin = "GET /css/skin.css HTTP/1.1\r\nHost: pbx\r\n\r\n";
    EXPECT_TRUE(take_input_unlocked(*connection, z(get_skin)));
    EXPECT_EQ(received(), "") << "not known to be current before it was read under the lock";
    EXPECT_EQ(connection->requests_handled, 0);
    on_input(*connection, str(), csta, poll, fds[0]);
    std::string locked = received();
    EXPECT_EQ(locked.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << locked;
    EXPECT_EQ(connection->requests_handled, 1);

    // Two requests in one read: the file is answered, the page waits.
    EXPECT_TRUE(take_input_unlocked(*connection, z(get_skin + "GET /pac_login.htm HTTP/1.1\r\n\r\n")));
    EXPECT_EQ(without_date(received()), without_date(locked));
    EXPECT_EQ(connection->requests_handled, 2);
    EXPECT_EQ(s(connection->request), "GET /pac_login.htm HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(take_calls().empty());
    on_input(*connection, str(), csta, poll, fds[0]);
    EXPECT_EQ(take_calls(), list{n_pac});
    received();

    // Requests that another route answers first, or that are no public
    // file, each for a file that is known to be current.
    for (const char* name : {"robots.txt", "static/a.css", "tftp/a.gif", "images/a.wav", "performance/a.gif"}) {
        put_file("html/" + std::string(name), "x");
        str modified;
        get_public_web_file(str(name), modified);
    }
    const char* const locked_only[] = {
        "GET /css/skin.css?x=1 HTTP/1.1\r\n\r\n",
        "GET /css/skin.css&x HTTP/1.1\r\n\r\n",
        "POST /css/skin.css HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n\r\n",
        "GET /robots.txt HTTP/1.1\r\n\r\n",
        "GET /static/a.css HTTP/1.1\r\n\r\n",
        "GET /tftp/a.gif HTTP/1.1\r\n\r\n",
        "GET /images/a.wav HTTP/1.1\r\n\r\n",
        "GET /performance/a.gif HTTP/1.1\r\n\r\n",
        "GET /css/missing.css HTTP/1.1\r\n\r\n",
        "http/1.1 200 Ok\r\n\r\n",
    };
    for (const char* text : locked_only) {
        SCOPED_TRACE(text);
        connection->request.clear();
        EXPECT_TRUE(take_input_unlocked(*connection, str(text)));
        EXPECT_EQ(received(), "");
        EXPECT_EQ(s(connection->request), text);
        EXPECT_EQ(connection->requests_handled, 3);
    }
    connection->request.clear();

    // Connections that owe something, or whose TLS session has ended, take
    // nothing (a handshake in progress is taken: see the TLS case below).
    connection->tls_flag = true;
    connection->tls_state.closed = true;
    EXPECT_FALSE(take_input_unlocked(*connection, z(get_skin)));
    connection->tls_state.closed = false;
    connection->tls_flag = false;
    connection->download_file = 0;
    EXPECT_FALSE(take_input_unlocked(*connection, z(get_skin)));
    connection->download_file = -1;
    EXPECT_TRUE(connection->request.empty());
    EXPECT_EQ(received(), "");

    // HTTP/1.0 closes after its answer: what followed waits for the lock.
    EXPECT_TRUE(
        take_input_unlocked(*connection, str("GET /css/skin.css HTTP/1.0\r\n\r\nGET /css/skin.css HTTP/1.1\r\n\r\n")));
    std::string answer = received();
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 Ok\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nbody{}"), std::string::npos) << answer;
    EXPECT_TRUE(connection->close);
    EXPECT_EQ(connection->requests_handled, 4);
    EXPECT_FALSE(take_input_unlocked(*connection, str()));
}

// Over TLS the handshake and then the records are taken without the lock: a
// current public file is answered, encrypted, as under the lock, and the
// request behind it waits there; a close_notify ends the connection with
// the request before it, as under the lock.
TEST_F(dispatcher, public_files_are_answered_without_the_lock_over_tls) {
    ASSERT_TRUE(install_test_certificate());
    put_file("html/css/skin.css", "body{}");
    from("10.0.0.7");
    connection->tls_flag = true;
    tls_peer client;
    str csta;
    bool poll = false;
    str to_server = client.send(std::string());
    for (int round = 0; round < 10 && !connection->tls_state.handshake_finished; round++) {
        EXPECT_TRUE(take_input_unlocked(*connection, to_server)) << "the handshake needs no lock";
        client.take(z(received()));
        to_server = client.send(std::string());
    }
    ASSERT_TRUE(connection->tls_state.handshake_finished && client.finished());
    EXPECT_TRUE(connection->request.empty());
    EXPECT_EQ(connection->kind, stream_kind::undecided) << "a handshake tells no stream kind";

    std::string get_skin = "GET /css/skin.css HTTP/1.1\r\nHost: pbx\r\n\r\n";
    on_input(*connection, client.send(get_skin), csta, poll, fds[0]);
    std::string locked = client.take(z(received()));
    EXPECT_EQ(locked.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << locked;
    EXPECT_EQ(connection->requests_handled, 1);

    EXPECT_TRUE(take_input_unlocked(*connection, client.send(get_skin + "GET /pac_login.htm HTTP/1.1\r\n\r\n")));
    std::string wire = received();
    EXPECT_EQ(wire.find("body{}"), std::string::npos) << "encrypted";
    std::string unlocked = client.take(z(wire));
    EXPECT_EQ(without_date(unlocked), without_date(locked));
    EXPECT_EQ(connection->requests_handled, 2);
    EXPECT_EQ(s(connection->request), "GET /pac_login.htm HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(take_calls().empty());
    on_input(*connection, str(), csta, poll, fds[0]);
    EXPECT_EQ(take_calls(), list{n_pac});
    client.take(z(received()));
    EXPECT_TRUE(connection->tls_state.holds_nothing());

    // A request and the peer's close_notify in one read.
    str last = client.send(get_skin);
    EXPECT_TRUE(take_input_unlocked(*connection, last + client.close()));
    EXPECT_TRUE(connection->close);
    EXPECT_TRUE(connection->request.empty());
    EXPECT_EQ(connection->requests_handled, 3);
    EXPECT_EQ(client.take(z(received())), "") << "only the close_notify answers";
    EXPECT_FALSE(take_input_unlocked(*connection, str()));
}

// A domain administrator may not reach into another domain by a number in
// the address: such an "id" is dropped, with a warning.
TEST_F(dispatcher, remembered_arguments_stay_in_the_session_domain) {
    int own = db_test::add_domain("a.example"), other = db_test::add_domain("b.example");
    int mine = db_test::add_account(own, "10"), foreign = db_test::add_account(other, "20");
    // The button profiles 3 of the own domain and 4 of the other.
    button_lists.set(3, "domain", str(own, 0), db_table::in_memory, db_table::silently);
    button_lists.set(4, "domain", str(other, 0), db_table::in_memory, db_table::silently);
    std::string id = session_at(level_domain);
    sessions[z(id)].set(str("domain"), str(own, 0));
    sessions[z(id)].set(str("skip"), "5");
    std::string cookie = "Cookie: session=" + id + "\r\n";
    request("GET /dom_index.htm?id=" + std::to_string(foreign) + "&button=3 HTTP/1.1\r\n" + cookie + "\r\n");
    http_session& session = sessions[z(id)];
    EXPECT_FALSE(session.has(str("id")));
    EXPECT_EQ(s(session.get(str("button"))), "3");
    request("GET /dom_index.htm?button=4 HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(s(sessions[z(id)].get(str("button"))), "3") << "another domain's button profile is refused";
    request("GET /dom_index.htm?button=3 HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(s(session.get(str("skip"))), "0") << "an absent skip is reset";
    EXPECT_EQ(s(session.get(str("registered"))), "all");
    request("GET /dom_index.htm?id=" + std::to_string(mine) + " HTTP/1.1\r\n" + cookie + "\r\n");
    EXPECT_EQ(s(sessions[z(id)].get(str("id"))), std::to_string(mine));
    EXPECT_EQ(s(sessions[z(id)].get(str("button"))), "3") << "an absent button keeps its value";

    std::string admin = session_at(level_administrator);
    request("GET /reg_index.htm?id=999&trunk=7 HTTP/1.1\r\nCookie: session=" + admin + "\r\n\r\n");
    EXPECT_EQ(s(sessions[z(admin)].get(str("id"))), "999") << "a system administrator without a domain: any row";
    EXPECT_EQ(s(sessions[z(admin)].get(str("trunk"))), "7");
}

}  // namespace
