// Tests of credentials given with a request: Basic parsing and look-up, the
// passwords that may match, client certificate names, the refusal of Basic
// on plain non-loopback connections, the pause per source and per account,
// and the Basic challenge.
#include <thread>

#include "db/account_lookup.h"
#include "net/bytes.h"
#include "tests/waiting_thread.h"
#include "web/server/request_auth.h"
#include "web_fixture.h"

using namespace web_test;

namespace {

constexpr int test_pause_ms = 300;

class request_auth_test : public web_fixture {
protected:
    int office = 0, other = 0, localhost = 0;
    int alice = 0, bob = 0;
    int saved_pause = 0;

    void SetUp() override {
        web_fixture::SetUp();
        saved_pause = credential_failure_pause_ms;
        credential_failure_pause_ms = test_pause_ms;
        office = add_domain("office.example");
        other = add_domain("other.example");
        localhost = add_domain("localhost");
        alice = add_account(office, "alice");
        put(extensions, users.get(alice, "id").to_int(), "web_pass", "secret");
        bob = add_account(office, "bob");  // no web password
        add_account(other, "alice");
        put(extensions, users.get(add_account(localhost, "carol"), "id").to_int(), "web_pass", "c-pass");
        connection = open_connection(address_bytes(127, 0, 0, 1));
    }
    void TearDown() override {
        credential_failure_pause_ms = saved_pause;
        web_fixture::TearDown();
    }

    static str basic(const std::string& decoded) { return str("Basic ") + base64_encode(z(decoded), 0); }
    struct outcome {
        bool ok;
        int user, domain;
        int ms;
    };
    outcome attempt(http_connection& c, const std::string& decoded, const std::string& host = "office.example",
                    bool phone_files = true) {
        outcome o{};
        rtimestamp start = rtimestamp::current();
        o.ok = authenticate_request(c, z("GET /x HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), basic(decoded), o.user,
                                    o.domain, phone_files);
        o.ms = rtimestamp::current().ms_since(start);
        return o;
    }
};

TEST_F(request_auth_test, basic_credentials) {
    put(domains, office, "prov_pass", "domain-wide");
    int carol = find_user(localhost, str("carol"), false, false);
    struct auth_case {
        const char* decoded;
        const char* host;
        bool ok;
        int* user;
        int* domain;
        bool pause;
    };
    int zero = 0;
    const auth_case cases[] = {
        {"alice:secret", "office.example", true, &alice, &office, false},
        {"alice@office.example:secret", "other.example", true, &alice, &office, false},
        {"alice@other.example;domain=office.example:secret", "other.example", true, &alice, &office, false},
        {"alice;Domain=\"office.example\":secret", "", true, &alice, &office, false},
        {"carol:c-pass", "office.example:8080", true, &carol, &localhost, false},
        {"alice:::secret", "office.example", true, &alice, &office, false},
        {"alice:sec:ret", "office.example", false, &alice, &office, true},
        {"alice:wrong", "office.example", false, &alice, &office, true},
        {"bob:domain-wide", "office.example", true, &bob, &office, false},
        {"alice:domain-wide", "office.example", true, &alice, &office, false},
        {"bob:", "office.example", false, &bob, &office, true},
        {"", "office.example", false, &zero, &office, false},
        {"nobody:x", "office.example", false, &zero, &office, true},
    };
    for (const auth_case& t : cases) {
        SCOPED_TRACE(t.decoded);
        // The pages' check pays the pause at once (a phone file's check pays
        // it at the next attempt, below); the domain's provisioning password
        // counts for phone files only.
        bool phone_files = std::string(t.decoded).find("domain-wide") != std::string::npos;
        outcome o = attempt(*connection, t.decoded, t.host, phone_files);
        EXPECT_EQ(o.ok, t.ok);
        EXPECT_EQ(o.user, *t.user);
        EXPECT_EQ(o.domain, *t.domain);
        if (t.pause)
            EXPECT_GE(o.ms, test_pause_ms - 20);
        else
            EXPECT_LT(o.ms, test_pause_ms / 2);
    }
}

// The domain's provisioning password fetches phone files only: for an
// account's pages and settings it is a wrong password.
TEST_F(request_auth_test, the_provisioning_password_is_for_phone_files_only) {
    put(domains, office, "prov_pass", "domain-wide");
    outcome files = attempt(*connection, "bob:domain-wide", "office.example", true);
    EXPECT_TRUE(files.ok);
    outcome pages = attempt(*connection, "bob:domain-wide", "office.example", false);
    EXPECT_FALSE(pages.ok);
    EXPECT_GE(pages.ms, test_pause_ms - 20) << "it costs the pause of a wrong password";
    outcome own = attempt(*connection, "alice:secret", "office.example", false);
    EXPECT_TRUE(own.ok);
}

TEST_F(request_auth_test, both_passwords_empty_match_nothing) {
    outcome o = attempt(*connection, "bob:");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.user, bob);
}

TEST_F(request_auth_test, no_domain_at_all_pauses_with_both_numbers_zero) {
    users.delete_row(find_user(localhost, str("carol"), false, false));
    domain_alias.delete_row(domain_alias.find("name", str("localhost")));
    outcome o = attempt(*connection, "alice:secret", "unknown.example", false);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.user, 0);
    EXPECT_EQ(o.domain, 0);
    EXPECT_GE(o.ms, test_pause_ms - 20);
}

TEST_F(request_auth_test, basic_is_refused_on_a_plain_connection_from_elsewhere) {
    struct peer_case {
        str address;
        bool tls;
        bool allowed;
    };
    const unsigned char v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const unsigned char v6_other[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const peer_case cases[] = {
        {address_bytes(127, 0, 0, 1), false, true}, {str(v6_loopback, 16), false, true},
        {address_bytes(10, 0, 0, 5), false, false}, {str(v6_other, 16), false, false},
        {address_bytes(10, 0, 0, 5), true, true},
    };
    for (const peer_case& t : cases) {
        auto c = open_connection(t.address);
        c->tls_flag = t.tls;
        EXPECT_EQ(basic_credentials_allowed(*c), t.allowed);
        if (t.tls) continue;
        outcome o = attempt(*c, "alice:secret");
        EXPECT_EQ(o.ok, t.allowed);
        if (!t.allowed) {
            EXPECT_EQ(o.user, 0);
            EXPECT_LT(o.ms, test_pause_ms / 2);
        }
    }
}

TEST_F(request_auth_test, a_certificate_name_found_in_macs_authenticates) {
    int row = macs.new_row(false);
    put(macs, row, "adr", "0004F2ABCDEF");
    put(macs, row, "user", std::to_string(alice));
    int empty = macs.new_row(false);
    put(macs, empty, "adr", "0004F2000000");
    struct certificate_case {
        const char* name;
        bool ok;
        int user;
        int domain;
    };
    const certificate_case cases[] = {
        {"0004f2abcdef", true, alice, office},
        {"0004F2000000", true, 0, 0},
        {"0004f2999999", false, alice, office},  // falls through to the Basic attempt below
    };
    for (const certificate_case& t : cases) {
        SCOPED_TRACE(t.name);
        auto c = open_connection(address_bytes(10, 0, 0, 9));
        c->tls_flag = true;
        c->tls_state.client_certificate_name = str(t.name);
        int user = -1, domain = -1;
        bool ok = authenticate_request(*c, str("Host: office.example\r\n\r\n"), str(), user, domain, true);
        EXPECT_EQ(ok, t.ok);
        if (t.ok) {
            EXPECT_EQ(user, t.user);
            EXPECT_EQ(domain, t.domain);
        }
    }
    // Without the TLS flag a recorded name counts for nothing.
    connection->tls_state.client_certificate_name = str("0004F2ABCDEF");
    outcome o = attempt(*connection, "");
    EXPECT_FALSE(o.ok);
}

// A failure holds its source and its account: a parallel attempt that shares
// either waits for the first pause to end before it pays its own.
TEST_F(request_auth_test, failure_pause_per_source_and_per_account) {
    struct parallel_case {
        const char* name;
        str second_source;
        const char* second_credentials;
        bool waits;
    };
    const parallel_case cases[] = {
        {"same source, other account", address_bytes(127, 0, 0, 1), "bob:wrong", true},
        {"other source, same account", address_bytes(10, 0, 0, 7), "alice:wrong", true},
        {"other source, other account", address_bytes(10, 0, 0, 8), "bob:wrong", false},
    };
    for (const parallel_case& t : cases) {
        SCOPED_TRACE(t.name);
        auto first = open_connection(address_bytes(127, 0, 0, 1));
        auto second = open_connection(t.second_source);
        second->tls_flag = true;  // Basic is allowed over TLS from anywhere
        ctrl_run_mutex.unlock("failure_pause_test", __LINE__);
        std::thread earlier([&] {
            mutex_hold hold(ctrl_run_mutex, "failure_pause_test", __LINE__);
            attempt(*first, "alice:wrong", "office.example", false);
        });
        ::usleep(test_pause_ms * 1000 / 3);
        ctrl_run_mutex.lock("failure_pause_test", __LINE__);
        outcome o = attempt(*second, t.second_credentials, "office.example", false);
        ctrl_run_mutex.unlock("failure_pause_test", __LINE__);
        earlier.join();
        ctrl_run_mutex.lock("failure_pause_test", __LINE__);
        EXPECT_FALSE(o.ok);
        if (t.waits)
            EXPECT_GE(o.ms, test_pause_ms * 2 - test_pause_ms / 3 - 30);
        else
            EXPECT_LT(o.ms, test_pause_ms * 2 - test_pause_ms / 3 - 30);
        // Let every cooling time pass before the next case.
        ::usleep(test_pause_ms * 1000);
    }
}

// A phone whose password was wrong is answered at once, so that it asks
// again; guessing is no faster for it: its next attempt, from the same
// address or for the same account, waits until the pause has passed.
TEST_F(request_auth_test, a_phone_file_failure_answers_at_once_and_the_next_attempt_waits) {
    outcome wrong = attempt(*connection, "alice:wrong");
    EXPECT_FALSE(wrong.ok);
    EXPECT_LT(wrong.ms, test_pause_ms / 2);
    outcome right = attempt(*connection, "alice:secret");
    EXPECT_TRUE(right.ok);
    EXPECT_GE(wrong.ms + right.ms, test_pause_ms - 20);
}

TEST_F(request_auth_test, slowdown_releases_the_lock_only_for_a_positive_pause) {
    rtimestamp start = rtimestamp::current();
    slowdown(*connection, 0);
    slowdown(*connection, -3);
    EXPECT_LT(rtimestamp::current().ms_since(start), 50);
    // A thread waiting for the lock gets it during a pause of a second.
    with_waiting_change([] {},
                        [&] {
                            slowdown(*connection, 1);
                            return std::string();
                        });
}

TEST_F(request_auth_test, basic_challenge) {
    connection->version = str("HTTP/1.0");
    send_401_basic(*connection, str("Tarvelo \"mini\"\r\nX: y"));
    EXPECT_EQ(received(),
              std::string("HTTP/1.0 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"Tarvelo miniX: y\"\r\n"
                          "Content-Type: text/plain\r\n") +
                  security_headers + "Content-Length: 22\r\n\r\nUnauthorized request\r\n");
}

}  // namespace
