// The TLS engine: two engines (or the library's own client) pumping bytes
// in memory, and real peers on loopback (openssl s_client, curl, openssl
// s_server). Certificates come from the openssl tool. Run by ctest as security.tls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/str_format.h"
#include "core/timer.h"
#include "net/bytes.h"
#include "security/cert.h"
#include "security/der.h"
#include "security/tls.h"
#include "tests/security/print_str.h"
#include "tests/security/tls_peer.h"
#include "tests/security/tool_util.h"

namespace {

std::string dir;

str text(const char* name) { return read(dir, name); }
str der(const char* name) { return pem_blocks(text(name), str("BEGIN CERTIFICATE"), str("END CERTIFICATE")).front(); }
std::string path(const char* name) { return dir + "/" + name; }

// The store as a running system has it: our default certificate with its
// chain, one domain of its own, the authority we trust for servers and
// the one we trust for client certificates.
void fill_store() {
    certificate::certmap.clear();
    certificate::import(certificate::c_default, str(), text("pbx.pem") + text("ca.pem"), text("pbx.key"));
    certificate::import(certificate::c_domain, str("other.example"), text("other.pem"), text("other.key"));
    certificate::import(certificate::c_server, str("Test TLS CA"), text("ca.pem"), str());
    certificate c = certificate::import(certificate::c_client, str("Test Client CA"), text("clientca.pem"), str());
    tls::distinguished_names = {der_encode(0x30, c.issuer)};
}

void clear_sessions() {
    tls::session_mutex.lock("clear_sessions", __LINE__);
    tls::sessions.clear();
    tls::session_mutex.unlock("clear_sessions", __LINE__);
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        dir = make_temp_dir();
        const char* steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Test TLS CA'",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout clientca.key -out clientca.pem -days 30 "
            "-subj '/CN=Test Client CA'",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 30 "
            "-subj '/CN=pbx.example' -addext subjectAltName=DNS:pbx.example",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:pbx.example,DNS:*.pbx.example,IP:127.0.0.1\\n' "
            "> pbx.ext",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:other.example\\n' > other.ext",
            "printf 'basicConstraints=CA:FALSE\\n' > plain.ext",
            "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > client.ext",
            "openssl req -newkey rsa:2048 -nodes -keyout pbx.key -out pbx.csr -subj '/CN=pbx.example'",
            "openssl x509 -req -in pbx.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile pbx.ext -out "
            "pbx.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj '/CN=other.example'",
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile other.ext "
            "-out other.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout cn.key -out cn.csr -subj '/CN=*.cn.example'",
            "openssl x509 -req -in cn.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile plain.ext -out "
            "cn.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout alice.key -out alice.csr -subj '/CN=alice@example.com'",
            "openssl x509 -req -in alice.csr -CA clientca.pem -CAkey clientca.key -CAcreateserial -days 10 "
            "-extfile client.ext -out alice.pem",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout mallory.key -out mallory.pem -days 30 "
            "-subj '/CN=mallory@example.com'",
        };
        for (const char* step : steps) ASSERT_TRUE(run(dir, step)) << step;
    }
    static void TearDownTestSuite() { run("/tmp", "rm -rf " + dir); }
    void SetUp() override {
        fill_store();
        clear_sessions();
    }
};

// Moves records between the two ends until both are quiet, collecting the
// application data each end receives.
void pump(tls& client, tls& server, str* client_got = nullptr, str* server_got = nullptr) {
    for (int round = 0; round < 50; round++) {
        str to_server = client.send(str());
        str to_client = server.send(str());
        if (to_server.empty() && to_client.empty()) return;
        str a = server.receive(to_server);
        str b = client.receive(to_client);
        if (server_got) *server_got += a;
        if (client_got) *client_got += b;
    }
    ADD_FAILURE() << "the two ends never went quiet";
}

tls new_client(const char* name) {
    tls c;
    c.set_server_name(str(name));
    c.connect();
    return c;
}

// The library's own client, for what our client role never does: offer an
// old session, stop at TLS 1.2, present a certificate of its own.
struct library_client {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;
    bool done = false;

    library_client(int max_version, const char* cert_file, const char* key_file, SSL_SESSION* resume) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(ctx, max_version);
        if (cert_file) {
            SSL_CTX_use_certificate_file(ctx, path(cert_file).c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, path(key_file).c_str(), SSL_FILETYPE_PEM);
        }
        ssl = SSL_new(ctx);
        connect_over_memory(ssl, in, out);
        if (resume) SSL_set_session(ssl, resume);
    }
    ~library_client() {
        // Ended cleanly, so that its session stays resumable.
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    str step(const str& bytes, str* got) {
        if (!bytes.empty()) BIO_write(in, bytes.data(), bytes.length());
        if (!done) done = SSL_do_handshake(ssl) == 1;
        if (done) {
            char buffer[4096];
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                if (got) got->append(buffer, n);
        }
        ERR_clear_error();
        str output;
        char buffer[4096];
        int n;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) output.append(buffer, n);
        return output;
    }
};

void pump(library_client& client, tls& server, str* client_got = nullptr) {
    str to_client;
    for (int round = 0; round < 50; round++) {
        str to_server = client.step(to_client, client_got);
        server.receive(to_server);
        to_client = server.send(str());
        if (to_server.empty() && to_client.empty()) return;
    }
    ADD_FAILURE() << "the two ends never went quiet";
}

// A first connection that leaves a session in the client's hands.
SSL_SESSION* first_session(int version, tls& server, const char* cert = nullptr, const char* key = nullptr) {
    library_client c(version, cert, key, nullptr);
    pump(c, server);
    return SSL_get1_session(c.ssl);
}

TEST_F(Tls, HandshakeAndDataBothWays) {
    tls client = new_client("pbx.example");
    tls server;
    str hello = client.send(str("sent early"));  // the data wait for the handshake
    str client_got, server_got;
    server_got += server.receive(hello);
    pump(client, server, &client_got, &server_got);
    ASSERT_TRUE(client.handshake_finished && server.handshake_finished);
    EXPECT_EQ(client.protocol, str("TLSv1.3"));
    EXPECT_EQ(server_got, str("sent early"));
    EXPECT_EQ(client.server_certificate_name, str("pbx.example"));
    EXPECT_FALSE(client.alert_was_sent() || server.alert_was_sent() || client.closed || server.closed);
    EXPECT_TRUE(server.is_server());
    EXPECT_FALSE(client.is_server());

    // A copy is the same connection: the map that holds it goes on with it.
    tls held = server;
    str big;
    for (int i = 0; i < 40000; i++) big += static_cast<char>('a' + i % 26);
    str records = held.send(big);
    EXPECT_GT(records.length(), big.length());
    EXPECT_LT(records.find("abcdefghij"), 0) << "application data went out in the clear";
    EXPECT_EQ(client.receive(records), big);
    EXPECT_EQ(held.receive(client.send(str("answer"))), str("answer"));

    // Bytes trickling in one at a time make the same data.
    str piece = client.send(str("split"));
    str got;
    for (int i = 0; i < piece.length(); i++) got += held.receive(piece.substr(i, 1));
    EXPECT_EQ(got, str("split"));
}

// A session that holds nothing may wait for its peer's next bytes in
// another owner's hands (a web connection kept without its thread and
// resumed by a new one): only between whole records, with nothing owed
// either way, and the copy then goes on with it on another thread.
TEST_F(Tls, SessionThatHoldsNothingGoesOnInAnotherOwner) {
    tls client = new_client("pbx.example");
    auto server = std::make_unique<tls>();
    EXPECT_FALSE(server->holds_nothing()) << "before its first bytes";
    server->receive(client.send(str()));
    EXPECT_FALSE(server->holds_nothing()) << "its answer to the hello waits to go";
    client.receive(server->send(str()));
    pump(client, *server);
    ASSERT_TRUE(server->handshake_finished);
    EXPECT_TRUE(server->holds_nothing());

    str request = client.send(str("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(server->receive(request.left(request.length() - 1)), str());
    EXPECT_FALSE(server->holds_nothing()) << "part of a record is buffered";
    EXPECT_EQ(server->receive(request.right(1)), str("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(server->holds_nothing());

    // The first owner is gone; the copy answers from another thread.
    tls kept = *server;
    server.reset();
    str next = client.send(str("next"));
    str got, answer;
    bool quiet_after = false;
    std::thread resumed([&] {
        got = kept.receive(next);
        answer = kept.send(str("answer"));
        quiet_after = kept.holds_nothing();
    });
    resumed.join();
    EXPECT_EQ(got, str("next"));
    EXPECT_EQ(client.receive(answer), str("answer"));
    EXPECT_TRUE(quiet_after);

    // Closed by the peer: nothing more to wait for.
    client.send_alert(1, 0);
    kept.receive(client.send(str()));
    EXPECT_TRUE(kept.closed);
    EXPECT_FALSE(kept.holds_nothing());
}

// A key update the peer asked for is owed until it has gone out.
TEST_F(Tls, SessionOwesARequestedKeyUpdate) {
    tls server;
    library_client c(TLS1_3_VERSION, nullptr, nullptr, nullptr);
    pump(c, server);
    ASSERT_EQ(server.protocol, str("TLSv1.3"));
    ASSERT_TRUE(server.holds_nothing());
    ASSERT_EQ(SSL_key_update(c.ssl, SSL_KEY_UPDATE_REQUESTED), 1);
    ASSERT_EQ(SSL_write(c.ssl, "x", 1), 1);
    EXPECT_EQ(server.receive(c.step(str(), nullptr)), str("x"));
    EXPECT_FALSE(server.holds_nothing());
    str got;
    c.step(server.send(str("y")), &got);
    EXPECT_EQ(got, str("y"));
    EXPECT_TRUE(server.holds_nothing());
}

TEST_F(Tls, CertificateChosenByServerName) {
    struct {
        const char* asked;
        bool check;
        const char* domain;       // what the server picked, empty: the default
        const char* certificate;  // what the client saw
    } cases[] = {
        {"other.example", true, "other.example", "other.example"},
        {"OTHER.example", true, "OTHER.example", "other.example"},
        {"pbx.example", true, "", "pbx.example"},
        {"unknown.example", false, "", "pbx.example"},
        {"", true, "", "pbx.example"},
    };
    for (const auto& c : cases) {
        tls client;
        client.set_server_name(str(c.asked));
        client.set_check_server_name(c.check);
        client.connect();
        tls server;
        pump(client, server);
        EXPECT_TRUE(client.handshake_finished) << c.asked;
        EXPECT_EQ(server.server_name, str(c.domain)) << c.asked;
        EXPECT_EQ(client.server_certificate_name, str(c.certificate)) << c.asked;
    }
}

TEST_F(Tls, HostNameMatching) {
    struct {
        const char* pattern;
        const char* host;
        bool match;
    } cases[] = {
        {"pbx.example", "pbx.example", true},
        {"PBX.Example", "pbx.EXAMPLE", true},
        {"*.pbx.example", "a.pbx.example", true},
        {"*.pbx.example", "A.PBX.example", true},
        {"*.pbx.example", "pbx.example", false},
        {"*.pbx.example", "a.b.pbx.example", false},
        {"*.pbx.example", "a.other.example", false},
        {"*.example", "pbx.example", false},
        {"*.pbx.example", ".pbx.example", false},
        {"a*.pbx.example", "ab.pbx.example", false},
        {"pbx.example", "other.example", false},
        {"", "pbx.example", false},
        {"pbx.example", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_name_matches(str(c.pattern), str(c.host)), c.match) << c.pattern << " / " << c.host;
}

// The client role against our own server showing different certificates:
// subjectAltName decides when present, the common name only without it,
// and an address is checked against the address entries.
TEST_F(Tls, ClientChecksTheName) {
    struct {
        const char* cert;  // what the server shows (as its default)
        const char* key;
        const char* checked;  // the name the client wants
        bool accepted;
    } cases[] = {
        {"pbx.pem", "pbx.key", "pbx.example", true},
        {"pbx.pem", "pbx.key", "PBX.Example", true},
        {"pbx.pem", "pbx.key", "sip.pbx.example", true},  // SAN wildcard, one label
        {"pbx.pem", "pbx.key", "a.sip.pbx.example", false},
        {"pbx.pem", "pbx.key", "127.0.0.1", true},  // SAN address entry
        {"pbx.pem", "pbx.key", "127.0.0.2", false},
        {"pbx.pem", "pbx.key", "wrong.example", false},
        {"cn.pem", "cn.key", "x.cn.example", true},  // no SAN: the common name
        {"cn.pem", "cn.key", "cn.example", false},
    };
    for (const auto& c : cases) {
        certificate::import(certificate::c_default, str(), text(c.cert) + text("ca.pem"), text(c.key));
        tls checked = new_client(c.checked);
        tls answering;
        pump(checked, answering);
        EXPECT_EQ(checked.handshake_finished && !checked.closed, c.accepted) << c.cert << " / " << c.checked;
        if (c.accepted) continue;
        EXPECT_TRUE(checked.alert_was_sent());
        EXPECT_EQ(checked.last_alert_sent, 42) << c.checked;  // bad_certificate
        EXPECT_TRUE(answering.closed) << "the server closes on the fatal alert it received";
        EXPECT_EQ(answering.last_alert_received, 42);
        EXPECT_FALSE(checked.has_rejected_certificate()) << "a trusted chain is not reported";
    }
}

TEST_F(Tls, UntrustedChainRefusedAndReported) {
    certificate::remove(certificate::c_server, str("Test TLS CA"));
    tls client = new_client("pbx.example");
    tls server;
    pump(client, server);
    EXPECT_FALSE(client.handshake_finished);
    EXPECT_TRUE(client.closed && client.alert_was_sent());
    EXPECT_EQ(client.last_alert_sent, 48);  // unknown_ca
    EXPECT_TRUE(server.closed);
    // The chain was leaf and authority: the one nearest the root is reported.
    ASSERT_TRUE(client.has_rejected_certificate());
    EXPECT_EQ(client.rejected_certificate, der("ca.pem"));
    EXPECT_EQ(client.rejected_subject, str("Test TLS CA"));

    // The check cannot be switched off: without a name the chain still counts.
    tls unnamed;
    unnamed.set_check_server_name(false);
    unnamed.connect();
    tls other_server;
    pump(unnamed, other_server);
    EXPECT_FALSE(unnamed.handshake_finished);
    EXPECT_EQ(unnamed.last_alert_sent, 48);
}

TEST_F(Tls, FatalAlertClosesBothEnds) {
    tls client = new_client("pbx.example");
    tls server;
    pump(client, server);
    ASSERT_TRUE(server.handshake_finished);
    // A record whose protection does not check out.
    str forged = str(static_cast<char>(23), 1) + str(static_cast<char>(3), static_cast<char>(3)) +
                 str(static_cast<char>(0), static_cast<char>(40)) + random_bytes(40);
    EXPECT_EQ(server.receive(forged), str());
    EXPECT_TRUE(server.closed && server.alert_was_sent());
    EXPECT_EQ(server.last_alert_sent, 20);  // bad_record_mac
    EXPECT_EQ(server.receive(client.send(str("late"))), str()) << "nothing is read after a fatal alert";
    str alert = server.send(str("more"));
    EXPECT_FALSE(alert.empty());
    EXPECT_EQ(server.send(str("more")), str()) << "nothing more is written";
    client.receive(alert);
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(client.last_alert_received, 20);
}

TEST_F(Tls, CloseNotifyEndsTheSession) {
    tls client = new_client("pbx.example");
    tls server;
    pump(client, server);
    server.send_alert(1, 0);
    EXPECT_TRUE(server.alert_was_sent() && server.closed);
    EXPECT_EQ(server.last_alert_sent, 0);
    str bye = server.send(str());
    EXPECT_FALSE(bye.empty());
    client.receive(bye);
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(client.last_alert_received, 0);
    EXPECT_FALSE(client.send(str()).empty()) << "the client answers with its own close_notify";

    // An owner that gives up before the handshake sends nothing and is closed.
    tls idle;
    idle.send_alert(0, 1);
    EXPECT_TRUE(idle.closed);
    EXPECT_EQ(idle.send(str()), str());
}

str client_hello(int major, int minor, const str& suites) {
    str body = str(static_cast<char>(major), static_cast<char>(minor)) + random_bytes(32) +
               str(static_cast<char>(0), 1) + int_to_bytes(suites.length(), 2) + suites +
               str(static_cast<char>(1), static_cast<char>(0));
    str message = str(static_cast<char>(1), 1) + int_to_bytes(body.length(), 3) + body;
    return str(static_cast<char>(22), 1) + str(static_cast<char>(3), static_cast<char>(minor ? 1 : 0)) +
           int_to_bytes(message.length(), 2) + message;
}

TEST_F(Tls, OldProtocolsAndSuitesRefused) {
    str rc4 = str(static_cast<char>(0), static_cast<char>(5)) + str(static_cast<char>(0), static_cast<char>(4));
    str aes = str(static_cast<char>(0xc0), static_cast<char>(0x2f));  // ECDHE-RSA-AES128-GCM-SHA256
    struct {
        int major, minor;
        str suites;
        int alert;
    } cases[] = {
        {3, 0, rc4, 40},  // SSL 3.0: the library does not even parse it
        {3, 1, rc4, 70},  // TLS 1.0
        {3, 2, aes, 70},  // TLS 1.1
        {3, 3, rc4, 40},  // TLS 1.2 offering only RC4: no common suite
    };
    for (const auto& c : cases) {
        tls server;
        EXPECT_EQ(server.receive(client_hello(c.major, c.minor, c.suites)), str());
        EXPECT_TRUE(server.closed) << c.minor;
        EXPECT_EQ(server.last_alert_sent, c.alert) << c.minor;
        str answer = server.send(str());
        // Nothing but the alert record: no ServerHello.
        ASSERT_EQ(answer.length(), 7) << c.minor;
        EXPECT_EQ(answer.at(0), 21);
        EXPECT_EQ(answer.at(6), c.alert);
    }
}

TEST_F(Tls, HandshakeMessagesAreBounded) {
    // A ClientHello that declares 16 MB is refused at its header.
    str huge = str(static_cast<char>(22), 1) + str(static_cast<char>(3), static_cast<char>(1)) + int_to_bytes(4, 2) +
               str(static_cast<char>(1), 1) + int_to_bytes(0xffffff, 3);
    tls server;
    server.receive(huge);
    EXPECT_TRUE(server.closed && server.alert_was_sent());

    // A certificate list beyond 64 KiB is refused by the client before it
    // is all there: the server's chain padded with many copies.
    std::string padded;
    for (int i = 0; i < 100; i++) padded += std::string(text("ca.pem").data(), text("ca.pem").length());
    certificate::import(certificate::c_default, str(), text("pbx.pem") + str(padded.c_str()), text("pbx.key"));
    tls client = new_client("pbx.example");
    tls big_server;
    pump(client, big_server);
    EXPECT_FALSE(client.handshake_finished);
    EXPECT_TRUE(client.closed && client.alert_was_sent());
}

TEST_F(Tls, RenegotiationRefused) {
    tls server;
    library_client c(TLS1_2_VERSION, nullptr, nullptr, nullptr);
    pump(c, server);
    ASSERT_TRUE(server.handshake_finished);
    ASSERT_EQ(server.protocol, str("TLSv1.2"));
    ASSERT_EQ(SSL_renegotiate(c.ssl), 1);
    c.done = false;
    pump(c, server);
    EXPECT_TRUE(server.alert_was_sent());
    EXPECT_EQ(server.last_alert_sent, 100);  // no_renegotiation
    EXPECT_TRUE(server.closed) << "the client gives up with a fatal alert, which closes";
}

TEST_F(Tls, SessionsResumedFromTheCache) {
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        clear_sessions();
        tls first;
        first.set_session_caching(true);
        SSL_SESSION* session = first_session(version, first);
        ASSERT_TRUE(first.handshake_finished);
        EXPECT_FALSE(first.session_reused);
        EXPECT_EQ(sessions_size(), 1) << version;
        // The first session in an empty cache lives 1095 seconds.
        tls::session_mutex.lock("test", __LINE__);
        int left = tls::sessions.empty() ? 0 : tls::sessions.begin()->second.expiry.seconds_left();
        tls::session_mutex.unlock("test", __LINE__);
        EXPECT_NEAR(left, 1095, 2);

        tls second;
        second.set_session_caching(true);
        library_client c(version, nullptr, nullptr, session);
        pump(c, second);
        EXPECT_TRUE(second.handshake_finished);
        EXPECT_TRUE(second.session_reused) << version;
        EXPECT_TRUE(SSL_session_reused(c.ssl));
        EXPECT_EQ(sessions_size(), 1) << "a resumed session is never kept twice " << version;
        SSL_SESSION_free(session);
    }
}

TEST_F(Tls, NoCachingWithoutTheFlag) {
    tls first;
    SSL_SESSION* session = first_session(TLS1_2_VERSION, first);
    EXPECT_EQ(sessions_size(), 0);
    tls second;
    library_client c(TLS1_2_VERSION, nullptr, nullptr, session);
    pump(c, second);
    EXPECT_TRUE(second.handshake_finished);
    EXPECT_FALSE(second.session_reused);
    SSL_SESSION_free(session);
}

TEST_F(Tls, ExpiredSessionGivesAFullHandshake) {
    tls first;
    first.set_session_caching(true);
    SSL_SESSION* session = first_session(TLS1_2_VERSION, first);
    ASSERT_EQ(sessions_size(), 1);
    ASSERT_EQ(http_thread_queue.size(), 1);
    http_thread_queue.next();  // the expiry fires
    EXPECT_EQ(sessions_size(), 0);
    tls second;
    second.set_session_caching(true);
    library_client c(TLS1_2_VERSION, nullptr, nullptr, session);
    pump(c, second);
    EXPECT_TRUE(second.handshake_finished);
    EXPECT_FALSE(second.session_reused);
    EXPECT_EQ(sessions_size(), 1) << "the full handshake stores a new session";
    SSL_SESSION_free(session);
    clear_sessions();
}

TEST_F(Tls, SessionLifetimeShrinksWithTheCache) {
    struct {
        int entries;
        int seconds;
    } cases[] = {{0, 1205}, {1, 1095}, {10, 605}, {100, 114}, {1000, 16}, {11990, 6}, {11991, 5}};
    for (const auto& c : cases) {
        tls::session_mutex.lock("test", __LINE__);
        tls::sessions.clear();
        for (int i = 0; i < c.entries; i++) tls::sessions[int_to_bytes(i, 4)];
        EXPECT_EQ(get_session_duration(), c.seconds) << c.entries;
        tls::session_mutex.unlock("test", __LINE__);
    }
    tls::session_delete(int_to_bytes(3, 4));
    EXPECT_EQ(sessions_size(), 11990);
    tls::session_delete(int_to_bytes(3, 4));  // gone already: nothing happens
    EXPECT_EQ(sessions_size(), 11990);
    clear_sessions();
}

TEST_F(Tls, ClientCertificateName) {
    struct {
        const char* cert;
        const char* key;
        bool request;
        const char* name;
        bool rejected;
    } cases[] = {
        {"alice.pem", "alice.key", true, "alice@example.com", false},
        {"mallory.pem", "mallory.key", true, "", true},  // not from a trusted authority
        {nullptr, nullptr, true, "", false},
        {"alice.pem", "alice.key", false, "", false},  // not asked for
    };
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (const auto& c : cases) {
            clear_sessions();
            tls server;
            server.set_session_caching(true);
            server.set_request_client_certificate(c.request);
            SSL_SESSION* session = first_session(version, server, c.cert, c.key);
            EXPECT_TRUE(server.handshake_finished);
            EXPECT_EQ(server.client_certificate_name, str(c.name)) << c.cert << " " << version;
            EXPECT_EQ(server.has_rejected_certificate(), c.rejected) << c.cert;
            // A resumed login keeps the name the full handshake verified.
            tls again;
            again.set_session_caching(true);
            again.set_request_client_certificate(c.request);
            library_client resumed(version, c.cert, c.key, session);
            pump(resumed, again);
            EXPECT_TRUE(again.session_reused) << c.cert << " " << version;
            EXPECT_EQ(again.client_certificate_name, str(c.name)) << c.cert << " " << version;
            SSL_SESSION_free(session);
        }
    }
    // Without any client authority no certificate is asked for.
    certificate::remove(certificate::c_client, str("Test Client CA"));
    tls::distinguished_names.clear();
    tls server;
    server.set_request_client_certificate(true);
    SSL_SESSION* session = first_session(TLS1_3_VERSION, server, "alice.pem", "alice.key");
    EXPECT_TRUE(server.handshake_finished);
    EXPECT_EQ(server.client_certificate_name, str());
    SSL_SESSION_free(session);
}

TEST_F(Tls, ClientPresentsItsCertificateWhenAsked) {
    // Our own client against our own server that asks: the default
    // certificate goes out; it is not from a client authority, so no name.
    certificate ca = certificate::import(certificate::c_client, str("Test TLS CA"), text("ca.pem"), str());
    tls::distinguished_names.push_back(der_encode(0x30, ca.issuer));
    tls client = new_client("pbx.example");
    tls server;
    server.set_request_client_certificate(true);
    pump(client, server);
    EXPECT_TRUE(server.handshake_finished);
    EXPECT_EQ(server.client_certificate_name, str("pbx.example"));
}

TEST_F(Tls, CertificateRequestNamesTheCollectedAuthorities) {
    // The request names the list the certificates table gave, in its order,
    // not every client entry of the store.
    certificate::import(certificate::c_client, str("Test TLS CA"), text("ca.pem"), str());
    certificate listed = certificate::import(certificate::c_server, str("x"), text("rogue.pem"), str());
    tls::distinguished_names.push_back(der_encode(0x30, listed.issuer));
    tls server;
    server.set_request_client_certificate(true);
    library_client c(TLS1_3_VERSION, nullptr, nullptr, nullptr);
    pump(c, server);
    EXPECT_TRUE(server.handshake_finished);
    std::vector<std::string> named;
    STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(c.ssl);
    for (int i = 0; names && i < sk_X509_NAME_num(names); i++) {
        char line[256];
        X509_NAME_oneline(sk_X509_NAME_value(names, i), line, sizeof line);
        named.push_back(line);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"/CN=Test Client CA", "/CN=pbx.example"}));
}

// ---- real peers on loopback ------------------------------------------------

int listen_on_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int free_port() {
    int port = 0;
    int fd = listen_on_loopback(port);
    close(fd);
    return port;
}

bool write_all(int fd, const str& data) {
    int done = 0;
    while (done < data.length()) {
        ssize_t n = write(fd, data.data() + done, data.length() - done);
        if (n <= 0) return false;
        done += static_cast<int>(n);
    }
    return true;
}

// Our server role on a loopback port: every connection gets one answer
// that tells what the engine saw, then close_notify.
class loopback_server {
public:
    int port = 0;
    explicit loopback_server(bool caching) : caching_(caching) {
        listener_ = listen_on_loopback(port);
        worker_ = std::thread([this] { run(); });
    }
    ~loopback_server() {
        stop_ = true;
        worker_.join();
        close(listener_);
    }

private:
    bool caching_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;

    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) serve(fd);
        }
    }
    void serve(int fd) {
        tls t;
        t.set_log_prefix(str("test"));
        t.set_session_caching(caching_);
        t.set_request_client_certificate(true);
        str request;
        for (int rounds = 0; rounds < 200 && !t.closed; rounds++) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            char buffer[16384];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            request += t.receive(str(buffer, static_cast<int>(n)));
            if (!write_all(fd, t.send(str()))) break;
            if (request.find("\r\n\r\n") >= 0) {
                str body = str_format("name=%s domain=%s reused=%d protocol=%s\n", &t.client_certificate_name,
                                      &t.server_name, t.session_reused ? 1 : 0, &t.protocol);
                str answer =
                    str_format("HTTP/1.0 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n", body.length()) +
                    body;
                write_all(fd, t.send(answer));
                t.send_alert(1, 0);
                write_all(fd, t.send(str()));
                break;
            }
        }
        close(fd);
    }
};

// A shell command's output (standard error included), bounded in time.
std::string output_of(const std::string& command) {
    std::string full = "cd " + dir + " && timeout 20 " + command + " 2>&1";
    FILE* f = popen(full.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (f && (n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    if (f) pclose(f);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Tls, ServerRoleWithOpensslClient) {
    loopback_server server(true);
    std::string connect = " -connect 127.0.0.1:" + std::to_string(server.port);
    std::string get = "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | openssl s_client -ign_eof";

    // The certificate is chosen by the name the client sends.
    std::string out = output_of(get + connect + " -servername other.example");
    EXPECT_TRUE(contains(out, "CN = other.example")) << out;
    EXPECT_TRUE(contains(out, "domain=other.example reused=0 protocol=TLSv1.3")) << out;
    out = output_of(get + connect + " -servername pbx.example");
    EXPECT_TRUE(contains(out, "CN = pbx.example")) << out;
    EXPECT_TRUE(contains(out, "domain= reused=0")) << out;

    // A session kept by the client is resumed, in TLS 1.3 and in TLS 1.2.
    for (std::string version : {"-tls1_3", "-tls1_2"}) {
        out = output_of(get + connect + " " + version + " -sess_out session.pem");
        EXPECT_TRUE(contains(out, "New, TLSv1.")) << out;
        out = output_of(get + connect + " " + version + " -sess_in session.pem");
        EXPECT_TRUE(contains(out, "Reused, TLSv1.")) << out;
        EXPECT_TRUE(contains(out, "reused=1")) << out;
    }

    // A client certificate from a trusted authority is reported by name.
    out = output_of(get + connect + " -cert alice.pem -key alice.key");
    EXPECT_TRUE(contains(out, "name=alice@example.com ")) << out;
    EXPECT_TRUE(contains(out, "Acceptable client certificate CA names")) << out;
    out = output_of(get + connect + " -cert mallory.pem -key mallory.key");
    EXPECT_TRUE(contains(out, "name= domain=")) << out;

    // Nothing older than TLS 1.2 is spoken.
    out = output_of("openssl s_client -tls1_1 -cipher DEFAULT@SECLEVEL=0" + connect + " </dev/null");
    EXPECT_TRUE(contains(out, "Cipher is (NONE)")) << out;
    EXPECT_TRUE(contains(out, "alert protocol version")) << out;
}

TEST_F(Tls, ServerRoleWithCurl) {
    loopback_server server(true);
    std::string port = std::to_string(server.port);
    std::string resolve =
        " --resolve pbx.example:" + port + ":127.0.0.1 --resolve other.example:" + port + ":127.0.0.1";
    std::string out = output_of("curl -sS --cacert ca.pem" + resolve + " https://pbx.example:" + port + "/");
    EXPECT_TRUE(contains(out, "name= domain= reused=0 protocol=TLSv1.3")) << out;
    out = output_of("curl -sS --cacert ca.pem" + resolve + " https://other.example:" + port + "/");
    EXPECT_TRUE(contains(out, "domain=other.example")) << out;
    out = output_of("curl -sS --tlsv1.2 --tls-max 1.2 --cacert ca.pem --cert alice.pem --key alice.key" + resolve +
                    " https://pbx.example:" + port + "/");
    EXPECT_TRUE(contains(out, "name=alice@example.com domain= reused=0 protocol=TLSv1.2")) << out;
    // curl's own check refuses a name the certificate does not carry.
    out = output_of("curl -sS --cacert ca.pem --resolve wrong.example:" + port +
                    ":127.0.0.1 https://wrong.example:" + port + "/");
    EXPECT_FALSE(contains(out, "name=")) << out;
}

// openssl s_server on a loopback port, stopped when the test ends.
class openssl_server {
public:
    int port = free_port();
    std::string log_file;
    openssl_server(const char* cert, const char* key, const char* chain) {
        log_file = path("s_server.log");
        std::string command = "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " + cert +
                              " -key " + key + (chain ? std::string(" -cert_chain ") + chain : std::string()) +
                              " -www > s_server.log 2>&1";
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it takes connections (at most 10 s).
        for (int i = 0; i < 200; i++) {
            int fd = connect_once();
            if (fd >= 0) {
                close(fd);
                break;
            }
            usleep(50000);
        }
    }
    ~openssl_server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int connect_once() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        return -1;
    }
    std::string log() const {
        str t = read(dir, "s_server.log");
        return std::string(t.data(), t.length());
    }

private:
    pid_t pid_ = -1;
};

// Our client role over a real socket: GET once the handshake allows,
// everything received until the peer closes or the engine gives up.
str fetch(const openssl_server& s, tls& client) {
    int fd = s.connect_once();
    if (fd < 0) return str();
    client.connect();
    str got;
    write_all(fd, client.send(str("GET / HTTP/1.0\r\n\r\n")));
    for (int rounds = 0; rounds < 200 && !client.closed; rounds++) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got += client.receive(str(buffer, static_cast<int>(n)));
        write_all(fd, client.send(str()));
    }
    close(fd);
    return got;
}

TEST_F(Tls, ClientRoleWithOpensslServer) {
    {
        openssl_server s("pbx.pem", "pbx.key", "ca.pem");
        tls good;
        good.set_server_name(str("pbx.example"));
        str page = fetch(s, good);
        EXPECT_TRUE(good.handshake_finished);
        EXPECT_EQ(page.left(15), str("HTTP/1.0 200 ok")) << std::string(page.data(), page.length());
        EXPECT_EQ(good.server_certificate_name, str("pbx.example"));
        EXPECT_FALSE(good.has_rejected_certificate());

        tls wrong;
        wrong.set_server_name(str("wrong.example"));
        page = fetch(s, wrong);
        EXPECT_EQ(page, str());
        EXPECT_TRUE(wrong.closed && wrong.alert_was_sent());
        EXPECT_EQ(wrong.last_alert_sent, 42);
        EXPECT_FALSE(wrong.has_rejected_certificate());
        usleep(200000);
        EXPECT_TRUE(contains(s.log(), "bad certificate")) << s.log();
    }
    {
        openssl_server s("rogue.pem", "rogue.key", nullptr);
        tls untrusted;
        untrusted.set_server_name(str("pbx.example"));
        str page = fetch(s, untrusted);
        EXPECT_EQ(page, str());
        EXPECT_TRUE(untrusted.closed && untrusted.alert_was_sent());
        EXPECT_EQ(untrusted.last_alert_sent, 48);
        // What the SIP connection reports to the control side.
        EXPECT_EQ(untrusted.rejected_certificate, der("rogue.pem"));
        EXPECT_EQ(untrusted.rejected_subject, str("pbx.example"));
        usleep(200000);
        EXPECT_TRUE(contains(s.log(), "unknown ca")) << s.log();
    }
}

}  // namespace
