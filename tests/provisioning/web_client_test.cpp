// Tests of the HTTP client: URL splitting, request text, answer parsing, queue
// limits, and loopback exchanges against scripted servers and python3's http.server,
// plain and over TLS with throw-away certificates, feeding the configuration pull.
#include "provisioning/web_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../db/db_fixture.h"
#include "db/config_pull.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "provisioning/software_update.h"
#include "security/cert.h"
#include "security/hash.h"
#include "settings/settings_registry.h"
#include "tests/helper_process.h"

using namespace db_test;

namespace {

struct answer_seen {
    int calls = 0;
    std::string context, host, path, body, content_type;
    int status = -1;
    bool trusted = true;
};
answer_seen seen;

void remember(const str& context, const str& host, const str& path, int status, const str& body,
              const str& content_type, bool trusted) {
    seen.calls++;
    seen.context = s(context);
    seen.host = s(host);
    seen.path = s(path);
    seen.status = status;
    seen.body = s(body);
    seen.content_type = s(content_type);
    seen.trusted = trusted;
}

// One connection on a loopback port: reads the request head (unless told
// to speak first), then plays the script (bytes, or a pause for an entry
// starting with "\x01" and the milliseconds), then closes.
class scripted_server {
public:
    int port = 0;
    std::string request;
    explicit scripted_server(std::vector<std::string> script, bool read_request = true)
        : script_(std::move(script)), read_request_(read_request) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_server() {
        thread_.join();
        close(listener_);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

private:
    void serve() {
        int c = accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        while (read_request_ && request.find("\r\n\r\n") == std::string::npos) {
            ssize_t r = recv(c, buffer, sizeof buffer, 0);
            if (r <= 0) break;
            request.append(buffer, static_cast<size_t>(r));
        }
        for (const std::string& step : script_) {
            if (!step.empty() && step[0] == '\x01') {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(1))));
                continue;
            }
            send(c, step.data(), step.size(), MSG_NOSIGNAL);
        }
        close(c);
    }
    std::vector<std::string> script_;
    bool read_request_ = true;
    int listener_ = -1;
    std::thread thread_;
};

// A loopback port nobody listens on now.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

class web_client_test : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        web_requests.clear();
        web_responses.clear();
        seen = answer_seen();
    }
    void TearDown() override {
        web_requests.clear();
        web_responses.clear();
        web_client_timer.clear();
        root_fixture::TearDown();
    }
    // Carries out every queued request and delivers the answers.
    void run_queue() {
        while (web_client_serve_next()) {
        }
        process_web();
    }
};

TEST(web_client_pure, split_url) {
    struct {
        const char *url, *scheme, *host, *path;
        bool ok;
    } cases[] = {
        {"https://example.com/a/b", "https", "example.com:443", "/a/b", true},
        {"http://example.com", "http", "example.com:80", "/", true},
        {"http://example.com:8080/x?y=1", "http", "example.com:8080", "/x?y=1", true},
        {"http://example.com:/x", "http", "example.com:80", "/x", true},
        {"http://[::1]:81/", "http", "[::1]:81", "/", true},
        {"HTTP://example.com/", "none", "", "", false},
        {"ftp://example.com/", "none", "", "", false},
        {"http:///path", "http", "", "/path", true},
    };
    for (const auto& c : cases) {
        str scheme("none"), host("old"), path("old");
        EXPECT_EQ(split_url(str(c.url), scheme, host, path), c.ok) << c.url;
        EXPECT_EQ(s(scheme), c.scheme) << c.url;
        EXPECT_EQ(s(host), c.host) << c.url;
        EXPECT_EQ(s(path), c.path) << c.url;
    }
}

TEST(web_client_pure, request_text) {
    web_request r;
    r.host = str("example.com:80");
    r.path = str("/config.xml");
    r.method = str("GET");
    r.headers = str("Accept: */*\r\n");
    EXPECT_EQ(s(client_request_text(r)),
              "GET /config.xml HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n"
              "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n");
    r.kind = web_kind_https;
    r.host = str("example.com:443");
    r.method = str("POST");
    r.body = str("0123456789");
    r.headers = str();
    EXPECT_EQ(s(client_request_text(r)),
              "POST /config.xml HTTP/1.1\r\nHost: example.com:443\r\nContent-Length: 10\r\n"
              "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n0123456789");
    r.kind = web_kind_plain;
    EXPECT_EQ(s(client_request_text(r)), "0123456789");
}

TEST(web_client_pure, parsing_answers) {
    struct {
        const char* input;
        bool closed, complete;
        const char *body, *rest;
        int status;
        const char* type;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/xml\r\n\r\nabcdef", false, true, "abc", "def", 200,
         "text/xml"},
        {"HTTP/1.1 200 OK\r\nl: 5\r\nc:  text/plain \r\n\r\nabc", false, false, "", "", 200, "text/plain"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", true, true, "", "", 200, ""},  // cut short
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n", false,
         true, "hello0123456789", "\r\n", 200, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nab", true, false, "hello", "", 200,
         ""},
        {"HTTP/1.1 404 Not Found\r\n\r\nno length", false, false, "", "", 404, ""},
        {"HTTP/1.1 404 Not Found\r\n\r\nno length", true, true, "no length", "", 404, ""},
        {"\r\n\r\nHTTP/1.0 204 No\n\nrest", true, true, "rest", "", 204, ""},
        {"garbage without end", true, true, "", "", 0, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabc", true, true, "abc", "", 200, ""},
    };
    for (const auto& c : cases) {
        str input(c.input);
        web_answer a;
        parse_web_response(input, c.closed, a);
        EXPECT_EQ(a.complete, c.complete) << c.input;
        EXPECT_EQ(s(a.body), c.body) << c.input;
        if (c.complete) {
            EXPECT_EQ(s(input), c.rest) << c.input;
        }
        EXPECT_EQ(web_answer_status(a.header), c.status) << c.input;
        EXPECT_EQ(s(web_answer_content_type(a.header)), c.type) << c.input;
    }
}

TEST_F(web_client_test, queue_refusals_and_limits) {
    log_capture log;
    http_client_request(str(), str("http"), str(), str("/"), str("GET"), str(), str(), remember);
    EXPECT_TRUE(log.has("HTTP address is empty"));
    plain_client_request(str(), str(), str("x"), remember);
    EXPECT_TRUE(log.has("Plain address is empty"));
    http_get_url(str("c"), str("ftp://example.com/"), remember);
    EXPECT_TRUE(log.has("HTTP client: Cannot resolve URL ftp://example.com/"));
    EXPECT_EQ(web_requests_size(), 0);

    ctrl_write_setting(setting::max_web_requests, str("2"));
    for (int i = 0; i < 3; i++) http_get_url(str("c"), str("http://example.com/a"), remember);
    EXPECT_EQ(web_requests_size(), 2);
    EXPECT_TRUE(log.has("Too many webclient requests, dropping http://example.com:80//a"));
    // A plain delivery waits in the same queue: it is bounded alike.
    plain_client_request(str(), str("example.com:9"), str("x"), remember);
    EXPECT_EQ(web_requests_size(), 2);
    EXPECT_TRUE(log.has("Too many webclient requests, dropping plain delivery to example.com:9"));
    EXPECT_TRUE(too_many_requests());
    ctrl_write_setting(setting::max_web_requests, str("500"));
}

TEST_F(web_client_test, exchanges_on_loopback) {
    struct {
        std::vector<std::string> script;
        int status;
        const char *body, *type;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>"}, 200, "<a/>", "text/xml"},
        // An interim answer, then the final one in a later read.
        {{"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n",
          "\x01"
          "50",
          "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"},
         201,
         "ok",
         ""},
        // Chunks split over reads.
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
          "\x01"
          "50",
          "lo\r\n0\r\n\r\n"},
         200,
         "hello",
         ""},
        // No length: the body ends when the server closes.
        {{"HTTP/1.0 200 OK\r\n\r\nuntil ",
          "\x01"
          "50",
          "closed"},
         200,
         "until closed",
         ""},
        // An interim answer without length is all there is.
        {{"HTTP/1.1 100 Continue\r\n\r\nrest"}, 100, "rest", ""},
    };
    for (const auto& c : cases) {
        scripted_server server(c.script);
        seen = answer_seen();
        http_get_url(str("ctx"), z("http://" + server.host() + "/doc.xml"), remember);
        run_queue();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.content_type, c.type);
        EXPECT_EQ(seen.context, "ctx");
        EXPECT_EQ(seen.path, "/doc.xml");
        EXPECT_FALSE(seen.trusted);
        EXPECT_EQ(server.request.rfind("GET /doc.xml HTTP/1.1\r\nHost: " + server.host() + "\r\nAccept: */*\r\n", 0),
                  0u)
            << server.request;
    }
    EXPECT_EQ(web_responses_size(), 0);
}

TEST_F(web_client_test, failures_end_with_status_zero) {
    log_capture log;
    ctrl_write_setting(setting::web_client_delay, str("1"));
    {
        // The server takes the request and never answers: the wait is bounded.
        scripted_server server({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                                "\x01"
                                "2500"});
        auto start = std::chrono::steady_clock::now();
        http_get_url(str(), z("http://" + server.host() + "/"), remember);
        run_queue();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 2.4);
        EXPECT_EQ(seen.status, 200);  // the head had arrived
        EXPECT_EQ(seen.body, "");
        EXPECT_TRUE(log.has("HTTP client: Timeout on 127.0.0.1:" + std::to_string(server.port)));
    }
    // Nobody listens.
    int closed_port = free_port();
    seen = answer_seen();
    http_get_url(str(), z("http://127.0.0.1:" + std::to_string(closed_port) + "/"), remember);
    run_queue();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, 0);
    // HTTPS to a server that answers in plain text: no session, no answer.
    {
        scripted_server server({"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"}, false);
        seen = answer_seen();
        http_get_url(str(), z("https://" + server.host() + "/"), remember);
        run_queue();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.status, 0);
        EXPECT_EQ(seen.body, "");
        EXPECT_FALSE(seen.trusted);
        EXPECT_TRUE(log.has("HTTP client: No TLS session with " + server.host()));
        EXPECT_FALSE(log.has("Certificate mismatch"));
    }
    ctrl_write_setting(setting::web_client_delay, str("60"));
}

TEST_F(web_client_test, plain_delivery) {
    scripted_server server({});
    plain_client_request(str("p"), z(server.host()), str("line one\r\n\r\n"), remember);
    run_queue();
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.context, "p");
    // The server thread joins in the destructor; the bytes are in its request.
}

// A python3 server on a loopback port it picks and names in its first
// line, stopped when this goes.
class python_server {
public:
    int port = 0;
    python_server(std::vector<std::string> arguments, bool quiet) {
        port = port_named_in(start_helper(std::move(arguments), quiet, pid_));
    }
    ~python_server() { stop_helper(pid_); }
    python_server(const python_server&) = delete;
    python_server& operator=(const python_server&) = delete;

private:
    pid_t pid_ = -1;
};

// The configuration pull: a Config document from python3's http.server is
// fetched and applied.
TEST_F(web_client_test, configuration_pull_from_http_server) {
    if (system("python3 -c 'import http.server' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    put_file("served/config.xml",
             "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Config>"
             "<SetSetting name=\"log_length\">123</SetSetting>"
             "<DeleteTable table=\"trunks\"/>"
             "<SetEntry table=\"trunks\" row=\"7\"><Column name=\"name\">pulled</Column></SetEntry>"
             "</Config>");
    bool up = false;
    {
        python_server server(
            {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", "served"}, false);
        up = server.port > 0;
        if (up) {
            std::string base = "http://127.0.0.1:" + std::to_string(server.port);
            http_get_url(str("config"), z(base + "/config.xml"), on_config_available);
            http_get_url(str("missing"), z(base + "/missing.xml"), remember);
            run_queue();
        }
    }
    ASSERT_TRUE(up) << "http.server did not start";
    EXPECT_EQ(s(ctrl_read_registry(setting::log_length)), "123");
    EXPECT_EQ(get(trunks, 7, "name"), "pulled");
    EXPECT_EQ(seen.status, 404);
    ctrl_write_setting(setting::log_length, str("100"));
}

// ---- HTTPS -------------------------------------------------------------------

bool shell(const std::string& dir, const std::string& command) {
    std::string full = "cd " + dir + " && ( " + command + " ) >/dev/null 2>&1";
    return system(full.c_str()) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// python3's http.server behind its ssl module: the files of a directory,
// and two answers without a length, one ended by close_notify ("/ended"),
// one by dropping the connection ("/cut").
const char* tls_server_script = R"(import functools, http.server, ssl, sys
chain, key, root, version = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
class handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path not in ('/cut', '/ended'):
            return super().do_GET()
        self.wfile.write(b'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length')
        self.wfile.flush()
        if self.path == '/ended':
            self.connection.settimeout(5)
            self.connection.unwrap()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(chain, key)
if version == '1.2':
    context.maximum_version = ssl.TLSVersion.TLSv1_2
server = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(handler, directory=root))
server.socket = context.wrap_socket(server.socket, server_side=True)
print('Serving HTTPS on 127.0.0.1 port %d' % server.server_address[1], flush=True)
server.serve_forever()
)";

std::string cert_dir;

// One python3 TLS server on a loopback port of its own, stopped when it goes.
class tls_http_server {
public:
    python_server process;
    int port = process.port;
    bool up = port > 0;
    tls_http_server(const char* chain, const char* key, const std::string& root, const char* version = "1.3")
        : process({"python3", cert_dir + "/tls_server.py", cert_dir + "/" + chain, cert_dir + "/" + key, root, version},
                  true) {}
    std::string url(const char* host, const char* path) const {
        return std::string("https://") + host + ":" + std::to_string(port) + path;
    }
};

// The throw-away authority, trusted by the store as servers' authorities
// are; a server certificate it signed for web.example and 127.0.0.1, one it
// signed for web.example alone, and a self-signed one for both names.
class web_client_https_test : public web_client_test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        if (system("python3 -c 'import ssl, http.server' >/dev/null 2>&1") != 0) return;
        char name[] = "/tmp/web_client_tls_XXXXXX";
        if (!mkdtemp(name)) return;
        cert_dir = name;
        const char* steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Web Test CA'",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:web.example,IP:127.0.0.1\\n' > good.ext",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:web.example\\n' > named.ext",
            "openssl req -newkey rsa:2048 -nodes -keyout good.key -out good.csr -subj '/CN=web.example'",
            "openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile good.ext "
            "-out good.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout named.key -out named.csr -subj '/CN=web.example'",
            "openssl x509 -req -in named.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile named.ext "
            "-out named.pem",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 30 -subj "
            "'/CN=web.example' "
            "-addext subjectAltName=DNS:web.example,IP:127.0.0.1",
            "cat good.pem ca.pem > good_chain.pem",
            "cat named.pem ca.pem > named_chain.pem",
        };
        for (const char* step : steps) {
            if (!shell(cert_dir, step)) {
                ADD_FAILURE() << step;
                return;
            }
        }
        std::ofstream(cert_dir + "/tls_server.py") << tls_server_script;
        ready = true;
    }
    static void TearDownTestSuite() {
        if (!cert_dir.empty()) shell("/tmp", "rm -rf " + cert_dir);
        cert_dir.clear();
        ready = false;
    }
    void SetUp() override {
        web_client_test::SetUp();
        if (!ready) GTEST_SKIP() << "python3 ssl or the openssl tool not available";
        certificate::certmap.clear();
        std::string ca = slurp(cert_dir + "/ca.pem");
        certificate::import(certificate::c_server, str("Web Test CA"), z(ca), str());
        // Names come from the resolver's cache, never from the network.
        dns_services.reset();
        saved_ipv4 = system_ipv4;
        saved_ipv6 = system_ipv6;
        system_ipv4 = true;
        system_ipv6 = false;
        for (const char* name : {"web.example", "other.example"})
            dns_services.add_cache(str(name), str("127.0.0.1"), 300, dns_type_a);
        ctrl_write_setting(setting::web_client_delay, str("5"));
    }
    void TearDown() override {
        if (ready) {
            ctrl_write_setting(setting::web_client_delay, str("60"));
            dns_services.reset();
            system_ipv4 = saved_ipv4;
            system_ipv6 = saved_ipv6;
            certificate::certmap.clear();
        }
        web_client_test::TearDown();
    }
    static bool ready;
    bool saved_ipv4 = true, saved_ipv6 = true;
};
bool web_client_https_test::ready = false;

// A chain the store trusts, for the name asked for: the answer arrives and
// counts as trusted, over TLS 1.3 and 1.2, by name and by address.
TEST_F(web_client_https_test, verified_server_gives_trusted_answers) {
    put_file("served/doc.xml", "<doc>over tls</doc>");
    for (const char* version : {"1.3", "1.2"}) {
        tls_http_server server("good_chain.pem", "good.key", (root / "served").string(), version);
        ASSERT_TRUE(server.up) << "python3 TLS server did not start";
        struct {
            const char *host, *path;
            int status;
            const char* body;
            bool trusted;
        } cases[] = {
            {"web.example", "/doc.xml", 200, "<doc>over tls</doc>", true},
            {"127.0.0.1", "/doc.xml", 200, "<doc>over tls</doc>", true},
            // Errors come over the same verified session.
            {"web.example", "/missing.xml", 404, nullptr, true},
            // A body that ends with the connection is whole only with close_notify.
            {"web.example", "/ended", 200, "no length", true},
            {"web.example", "/cut", 200, "no length", false},
        };
        for (const auto& c : cases) {
            log_capture log;
            seen = answer_seen();
            seen.trusted = !c.trusted;
            http_get_url(str("ctx"), z(server.url(c.host, c.path)), remember);
            run_queue();
            std::string what = std::string(version) + " " + c.host + c.path;
            EXPECT_EQ(seen.calls, 1) << what;
            EXPECT_EQ(seen.status, c.status) << what;
            if (c.body) {
                EXPECT_EQ(seen.body, c.body) << what;
            }
            EXPECT_EQ(seen.trusted, c.trusted) << what;
            EXPECT_EQ(seen.context, "ctx") << what;
            EXPECT_EQ(seen.host, std::string(c.host) + ":" + std::to_string(server.port)) << what;
            EXPECT_FALSE(log.has("Certificate mismatch")) << what;
        }
    }
}

// A name the certificate does not carry, or a chain no trusted authority
// signed: no answer at all, status 0, and the host named in the log.
TEST_F(web_client_https_test, unverified_servers_are_refused) {
    put_file("served/doc.xml", "<doc>secret</doc>");
    tls_http_server named("named_chain.pem", "named.key", (root / "served").string());
    tls_http_server rogue("rogue.pem", "rogue.key", (root / "served").string());
    ASSERT_TRUE(named.up && rogue.up) << "python3 TLS server did not start";
    struct {
        std::string url;
        const char* host;
    } cases[] = {
        {named.url("other.example", "/doc.xml"), "other.example"},  // chain good, name wrong
        {named.url("127.0.0.1", "/doc.xml"), "127.0.0.1"},          // no address in the certificate
        {rogue.url("web.example", "/doc.xml"), "web.example"},      // name right, chain untrusted
        {rogue.url("127.0.0.1", "/doc.xml"), "127.0.0.1"},
    };
    for (const auto& c : cases) {
        log_capture log;
        seen = answer_seen();
        http_get_url(str("ctx"), z(c.url), remember);
        run_queue();
        EXPECT_EQ(seen.calls, 1) << c.url;
        EXPECT_EQ(seen.status, 0) << c.url;
        EXPECT_EQ(seen.body, "") << c.url;
        EXPECT_EQ(seen.content_type, "") << c.url;
        EXPECT_FALSE(seen.trusted) << c.url;
        EXPECT_EQ(log.count(std::string("Certificate mismatch for ") + c.host), 1) << c.url;
    }
    // The same servers are fine once their names and authorities check out.
    seen = answer_seen();
    http_get_url(str(), z(named.url("web.example", "/doc.xml")), remember);
    run_queue();
    EXPECT_EQ(seen.status, 200);
    EXPECT_TRUE(seen.trusted);
}

// The configuration pull over HTTPS may change credentials; the same
// document over plain HTTP may not, and a refused server applies nothing.
TEST_F(web_client_https_test, configuration_pull_over_https) {
    std::string document =
        "<?xml version=\"1.0\"?>\r\n<Config><SetSetting name=\"log_length\">77</SetSetting>"
        "<SetSetting name=\"pw_pass\">pulled-secret</SetSetting></Config>";
    put_file("served/config.xml", document);
    std::string before = s(ctrl_read_registry(setting::pw_pass));
    {
        scripted_server plain(
            {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document});
        log_capture log;
        http_get_url(str(), z("http://" + plain.host() + "/config.xml"), on_config_available);
        run_queue();
        EXPECT_EQ(s(ctrl_read_registry(setting::log_length)), "77");
        EXPECT_EQ(s(ctrl_read_registry(setting::pw_pass)), before);
        EXPECT_TRUE(log.has("not trusted"));
    }
    {
        tls_http_server rogue("rogue.pem", "rogue.key", (root / "served").string());
        ASSERT_TRUE(rogue.up);
        ctrl_write_setting(setting::log_length, str("100"));
        log_capture log;
        http_get_url(str(), z(rogue.url("web.example", "/config.xml")), on_config_available);
        run_queue();
        EXPECT_EQ(s(ctrl_read_registry(setting::log_length)), "100");
        EXPECT_TRUE(log.has("Loading Configuration: Server returned 0"));
    }
    tls_http_server good("good_chain.pem", "good.key", (root / "served").string());
    ASSERT_TRUE(good.up);
    http_get_url(str(), z(good.url("web.example", "/config.xml")), on_config_available);
    run_queue();
    EXPECT_EQ(s(ctrl_read_registry(setting::log_length)), "77");
    EXPECT_EQ(s(ctrl_read_registry(setting::pw_pass)), "pulled-secret");
    ctrl_write_setting(setting::log_length, str("100"));
}

}  // namespace

// The software update from python3's TLS server: a list signed with the
// update key installs its file into the sandbox and keeps the old one; a
// wrong hash, an unsigned or wrongly signed list, a name outside the root
// and a write that fails change nothing.
TEST_F(web_client_https_test, software_update) {
    if (!shell(cert_dir,
               "openssl genpkey -algorithm ed25519 -out update.key && "
               "openssl pkey -in update.key -pubout -out update.pub && "
               "openssl genpkey -algorithm ed25519 -out other.key"))
        GTEST_SKIP() << "openssl cannot make Ed25519 keys";
    ctrl_write_setting(setting::update_public_key, z(slurp(cert_dir + "/update.pub")));
    tls_http_server server("good_chain.pem", "good.key", (root / "served").string());
    ASSERT_TRUE(server.up) << "python3 TLS server did not start";
    const std::string program = "new program\n";
    const std::string good_hash = s(bytes_to_hex(sha256(z(program)), false));
    put_file("served/prog.bin", program);
    auto run_update = [&](const std::string& list, const char* key, const std::string& signed_text) {
        put_file("served/list.xml", list);
        put_file("served/signed.txt", signed_text);
        if (key) {
            std::string sign = std::string("openssl pkeyutl -sign -rawin -inkey ") + cert_dir + "/" + key + " -in " +
                               (root / "served/signed.txt").string() + " | base64 -w0 > " +
                               (root / "served/list.xml.sig").string();
            ASSERT_TRUE(shell(cert_dir, sign));
        }
        put_file("sandbox/prog", "old program\n");
        std::filesystem::remove("sandbox/prog.old");
        start_software_update(z(server.url("web.example", "/list.xml")));
        for (int i = 0; i < 20 && (!web_requests.empty() || !web_responses.empty()); i++) run_queue();
    };
    auto list = [&](const std::string& name, const std::string& hash) {
        return "<update-list><file link=\"" + server.url("web.example", "/prog.bin") + "\" name=\"" + name +
               "\" hash=\"" + hash + "\" rename=\"sandbox/prog.old\" type=\"executable\"/></update-list>";
    };
    struct {
        std::string list;
        const char* key;
        bool sign_other_text;
        const char* logged;
    } refused[] = {
        {list("sandbox/prog", std::string(64, '0')), "update.key", false, "SHA-256 fingerprint did not match"},
        {list("sandbox/prog", good_hash), "other.key", false, "not signed by the update key"},
        {list("sandbox/prog", good_hash), "update.key", true, "not signed by the update key"},
        {list("../prog", good_hash), "update.key", false, "is outside the root"},
        {list("/tmp/prog", good_hash), "update.key", false, "is outside the root"},
        {list("sandbox/prog/inside", good_hash), "update.key", false, "Could not write"},
    };
    // What was logged instead, when an expected line is missing.
    auto logged_lines = [] {
        std::string all;
        for (const std::string& m : log_capture::messages()) all += "\n  " + m;
        return all;
    };
    for (const auto& c : refused) {
        log_capture log;
        run_update(c.list, c.key, c.sign_other_text ? c.list + " " : c.list);
        EXPECT_TRUE(log.has(c.logged)) << c.list << logged_lines();
        EXPECT_EQ(read_file("sandbox/prog"), "old program\n") << c.list;
        EXPECT_FALSE(std::filesystem::exists("sandbox/prog.old")) << c.list;
    }
    {
        log_capture log;
        std::filesystem::remove(root / "served/list.xml.sig");
        run_update(list("sandbox/prog", good_hash), nullptr, "");
        EXPECT_TRUE(log.has("not signed by the update key")) << "no signature at all" << logged_lines();
        EXPECT_EQ(read_file("sandbox/prog"), "old program\n");
    }
    log_capture log;
    run_update(list("sandbox/prog", good_hash), "update.key", list("sandbox/prog", good_hash));
    EXPECT_EQ(read_file("sandbox/prog"), program);
    EXPECT_EQ(read_file("sandbox/prog.old"), "old program\n");
    EXPECT_NE(std::filesystem::status("sandbox/prog").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_TRUE(log.has("Software update finished")) << logged_lines();
    ctrl_write_setting(setting::update_public_key, str());
}
