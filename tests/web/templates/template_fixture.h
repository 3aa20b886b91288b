// Shared by the template tests: a fresh root with the tables loaded and
// ctrl_run_mutex held, the log captured, a connection record over one end of
// a socket pair and, when a test asks for one, a session bound to it. fill()
// runs the scanner on a text as the file server does before each page.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/db/db_fixture.h"
#include "tests/web/server/web_fixture.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"
#include "web/templates/template_scanner.h"
#include "webfiles/dictionary.h"

namespace template_test {

using namespace db_test;

class template_fixture : public root_fixture_on<logging_test> {
protected:
    int peer = -1;
    std::unique_ptr<http_connection> connection;

    void SetUp() override {
        root_fixture_on<logging_test>::SetUp();
        sessions.clear();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        const unsigned char loopback[] = {127, 0, 0, 1};
        connection = std::make_unique<http_connection>(tcp_connection::adopt(fds[0], ip_port(str(loopback, 4), 40000)));
        load_dictionary_text(str());
        clear_log();
    }
    void TearDown() override {
        connection.reset();
        if (peer >= 0) ::close(peer);
        sessions.clear();
        load_dictionary_text(str());
        root_fixture_on<logging_test>::TearDown();
    }

    // A session of the level bound to the connection.
    http_session& bind_session(int level, int domain = 0, int account = 0) {
        http_session& session = sessions[str("tsession")];
        session.level = level;
        if (domain) session.set(str("domain"), str(domain, 0));
        if (account) session.set(str("id"), str(account, 0));
        connection->session_id = str("tsession");
        return session;
    }
    // The same on a session that starts without variables.
    http_session& fresh_session(int level, int domain = 0, int account = 0) {
        sessions.erase(str("tsession"));
        return bind_session(level, domain, account);
    }
    http_session& session() { return sessions[str("tsession")]; }

    // Everything sent on the connection so far, without waiting.
    std::string received() { return web_test::read_available(peer); }

    // The page the template gives, as the file server fills it.
    std::string fill(const std::string& text, const std::string& page = "page.htm") {
        connection->body.clear();
        connection->suppress_depth = 0;
        connection->status = 200;
        expand_template(*connection, z(text), z(page));
        return s(connection->body);
    }
};

}  // namespace template_test
