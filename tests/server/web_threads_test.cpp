// The web connection threads as the server runs them: several loopback
// connections accepted by fork_http, each served on its own thread under
// ctrl_run_mutex, while the clients talk at once. One connection waits in a
// long poll that another thread wakes, and it shares its session with a
// connection that keeps asking meanwhile. Run under ThreadSanitizer by
// tools/tsan.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../db/db_fixture.h"
#include "core/file.h"
#include "db/tables.h"
#include "net/access_list.h"
#include "presence/notification_sessions.h"
#include "server/web_connections.h"
#include "server/wiring.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"
#include "tests/security/tls_peer.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

using namespace db_test;

namespace {

constexpr int answer_wait_ms = 20000;
str loopback() { return str("\x7f\0\0\x01", 4); }

// A blocking loopback client of the listener's port.
int connect_client(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Sends one request and reads its whole answer (the head, then as many
// body bytes as its Content-Length says); empty when none came in time.
std::string round_trip(int fd, const std::string& request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::string();
    std::string in;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
    for (;;) {
        size_t head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            size_t length = 0;
            size_t at = in.find("Content-Length: ");
            if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 16));
            if (in.size() >= head_end + 4 + length) return in;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return std::string();
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return in;
        in.append(buffer, static_cast<size_t>(n));
    }
}

std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string get(const std::string& target, const std::string& cookie = "") {
    std::string r = "GET /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) r += "Cookie: session=" + cookie + "\r\n";
    return r + "\r\n";
}

// A main loop that takes idle connections back after 200 ms, for the
// test's length.
struct linger_kept {
    linger_kept() { keep_alive_linger_ms = 200; }
    ~linger_kept() { keep_alive_linger_ms = -1; }
};

class web_threads : public root_fixture {
protected:
    static void SetUpTestSuite() { install_hooks(); }

    tcp_tls_socket listener;
    int port = 0;
    std::vector<int> clients;

    void SetUp() override {
        root_fixture::SetUp();
        sessions.clear();
        port = free_loopback_port();
        ASSERT_TRUE(listener.open(port, false, loopback()));
        ASSERT_GE(listener.get_socket(), 0);
    }
    void TearDown() override {
        // The peers' ends close: every connection thread sees it, destroys
        // its record and leaves.
        for (int fd : clients) ::close(fd);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        for (int k = 0; k < 2000 && http_threads_running.load() > 0; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        EXPECT_EQ(http_threads_running.load(), 0);
        listener.close();
        sessions.clear();
        root_fixture::TearDown();
    }

    // A client connected and its connection thread started, as the main
    // loop starts one for a listener that became readable. Under the lock.
    int open_client() {
        int fd = connect_client(port);
        clients.push_back(fd);
        fork_http(listener);
        return fd;
    }

    // One pass of the main loop over its kept connections: the set, the
    // wait without the lock, the reads, answers and thread starts.
    static void pass(int pace_ms, int wait_ms) {
        poll_set set;
        add_held_web_connections(set, true, pace_ms);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        set.wait(wait_ms);
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        start_ready_web_connections(set, pace_ms);
    }
    static void put(int fd, const str& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.length(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.length()));
    }
    // Over the TLS peer's session: sends the request, or the records when
    // given (either may be empty: then nothing), once the handshake is
    // finished, and returns what the server sent, decrypted, once an answer
    // is whole (or the wait is over). Called under the lock, which it
    // releases meanwhile.
    static std::string answer_to(tls_peer& peer, int fd, const std::string& request, const str& records) {
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
        std::string in;
        bool sent = false;
        for (;;) {
            if (peer.finished() && !sent) {
                put(fd, peer.send(std::string()));
                put(fd, records.empty() ? peer.send(request) : records);
                sent = true;
            }
            size_t head_end = in.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t at = in.find("Content-Length: ");
                size_t length = at != std::string::npos && at < head_end ? std::stoul(in.substr(at + 16)) : 0;
                if (in.size() >= head_end + 4 + length) break;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            char buffer[16384];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in += peer.take(str(buffer, static_cast<int>(n)));
            if (!peer.finished()) put(fd, peer.send(std::string()));
        }
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        return in;
    }
    // The answer the peer has received (one read), read without the lock.
    static std::string answer_of(int fd) {
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        std::string answer;
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, answer_wait_ms) == 1 ? recv(fd, buffer, sizeof buffer, 0) : 0;
        if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        return answer;
    }
    // Until the connections' threads have given them back to the kept ones.
    static void wait_until_given_back() {
        for (int k = 0; k < 400 && (http_thread_count() > 0 || held_web_connection_count() == 0); k++) {
            ctrl_run_mutex.unlock("web_threads_test", __LINE__);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ctrl_run_mutex.lock("web_threads_test", __LINE__);
        }
    }

    // A user's session of the account, stored under the id; under the lock.
    void log_in(const char* id, int domain, int account) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ::close(fds[1]);
        http_connection holder(tcp_connection::adopt(fds[0], ip_port(loopback(), 40000)));
        http_session session;
        session.level = level_user;
        session.set(str("domain"), str(domain, 0));
        session.set(str("id"), users.get(account, "id"));
        session.set(str("token"), "tok");
        store_http_session(holder, session, str(id));
    }
};

TEST_F(web_threads, connections_are_served_at_once_and_a_long_poll_is_woken_from_another_thread) {
    // A template page of the web folder, its token filled per session.
    ASSERT_TRUE(write_file(str("<html><body>[{ssi var token}]</body></html>"), str("html/view.htm")));
    // A style sheet, answered without the lock once it is known, between
    // the pages that take it.
    ASSERT_TRUE(write_file(str("body{}"), str("html/css/site.css")));
    int office = add_domain("office.example");
    int alice = add_account(office, "alice");
    int alice_number = users.get(alice, "id").to_int();
    const std::string session_id = "abcdefghij0123456789";
    log_in(session_id.c_str(), office, alice);

    int waiting = open_client();
    int sharing = open_client();
    int viewers[] = {open_client(), open_client()};
    EXPECT_EQ(http_thread_count(), 4);
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);

    std::string poll_answer;
    std::thread poller([&] { poll_answer = round_trip(waiting, get("ajax.htm?action=wait_for_im", session_id)); });
    // The same session asks on its second connection while the first waits.
    std::vector<std::string> shared_answers;
    std::thread asker([&] {
        for (int k = 0; k < 3; k++)
            shared_answers.push_back(round_trip(sharing, get("ajax.htm?action=get_user_id&user=alice", session_id)));
    });
    // Two browsers from loopback, named a trusted address: the first
    // request logs each in as the administrator, the next ones view its
    // page.
    ctrl_write_registry(setting::pw_trusted, str("127.0.0.1"), false);
    std::vector<std::string> page_answers[2];
    std::vector<std::string> sheet_answers[2];
    std::vector<std::thread> readers;
    for (int v = 0; v < 2; v++)
        readers.emplace_back([&, v] {
            std::string first = round_trip(viewers[v], get(""));
            page_answers[v].push_back(first);
            size_t at = first.find("Set-Cookie: session=");
            std::string cookie = at == std::string::npos ? std::string() : first.substr(at + 20, 20);
            for (int k = 0; k < 3; k++) {
                page_answers[v].push_back(round_trip(viewers[v], get("view.htm", cookie)));
                sheet_answers[v].push_back(round_trip(viewers[v], get("css/site.css", cookie)));
            }
        });

    for (int k = 0; k < 2000 && count_im_waiters() < 1; k++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count_im_waiters(), 1);
    asker.join();
    for (std::thread& t : readers) t.join();
    {
        // The control side posts the message, as the sender's page does.
        mutex_hold hold(ctrl_run_mutex, "web_threads_test", __LINE__);
        signal_im_agent(alice_number, str("lunch?"));
    }
    poller.join();
    ctrl_run_mutex.lock("web_threads_test", __LINE__);

    EXPECT_EQ(status_of(poll_answer), "HTTP/1.1 200 Ok") << poll_answer;
    EXPECT_NE(poll_answer.find("<IM>lunch?</IM>"), std::string::npos) << poll_answer;
    ASSERT_EQ(shared_answers.size(), 3u);
    for (const std::string& a : shared_answers) EXPECT_EQ(status_of(a), "HTTP/1.1 200 Ok") << a;
    for (const auto& answers : page_answers) {
        ASSERT_EQ(answers.size(), 4u);
        EXPECT_EQ(status_of(answers[0]), "HTTP/1.1 302 Moved Temporarily") << answers[0];
        for (size_t k = 1; k < answers.size(); k++) {
            EXPECT_EQ(status_of(answers[k]), "HTTP/1.1 200 Ok") << answers[k];
            EXPECT_EQ(answers[k].find("[{"), std::string::npos) << answers[k];
        }
    }
    for (const auto& answers : sheet_answers) {
        ASSERT_EQ(answers.size(), 3u);
        for (const std::string& a : answers) {
            EXPECT_EQ(status_of(a), "HTTP/1.1 200 Ok") << a;
            EXPECT_EQ(a.substr(a.size() - 6), "body{}") << a;
        }
    }
    EXPECT_EQ(count_im_waiters(), 0);
    EXPECT_EQ(http_thread_count(), 4) << "keep-alive connections stay open";
}

TEST_F(web_threads, a_session_removed_during_a_long_poll_ends_the_wait_cleanly) {
    int office = add_domain("office.example");
    int alice = add_account(office, "alice");
    const std::string session_id = "klmnopqrst0123456789";
    log_in(session_id.c_str(), office, alice);
    int waiting = open_client();
    int other = open_client();
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);

    std::string poll_answer;
    std::thread poller([&] { poll_answer = round_trip(waiting, get("ajax.htm?action=wait_for_im", session_id)); });
    for (int k = 0; k < 2000 && count_im_waiters() < 1; k++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(count_im_waiters(), 1);
    // The session logs out on its other connection while the wait holds no
    // lock, and its removal timer runs; the waiter is then woken and
    // answers for a session that is gone.
    std::string logout = round_trip(other, get("logout.htm", session_id));
    {
        mutex_hold hold(ctrl_run_mutex, "web_threads_test", __LINE__);
        str id(session_id.c_str());
        ASSERT_EQ(sessions.count(id), 1u);
        EXPECT_EQ(sessions[id].level, level_login);
        remove_http_session(id);
        EXPECT_EQ(sessions.count(id), 0u);
        signal_im_agent(users.get(alice, "id").to_int(), str("late"));
    }
    poller.join();
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
    EXPECT_FALSE(logout.empty());
    EXPECT_EQ(status_of(poll_answer), "HTTP/1.1 200 Ok") << poll_answer;
}

// A source past its share of the connections, and one the access list
// refuses, is closed as it is accepted: no thread is started for it, and
// the connections already open are served on.
TEST_F(web_threads, connections_past_a_source_share_are_closed_without_a_thread) {
    ctrl_write_setting(setting::web_connections_per_address, str("2"));
    int kept[] = {open_client(), open_client()};
    EXPECT_EQ(http_thread_count(), 2);
    int extra = open_client();
    EXPECT_EQ(http_thread_count(), 2) << "no thread for the connection past the share";
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);
    char byte = 0;
    pollfd p{extra, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
    EXPECT_EQ(recv(extra, &byte, 1, 0), 0) << "closed at once";
    for (int fd : kept) EXPECT_EQ(status_of(round_trip(fd, get(""))), "HTTP/1.1 302 Moved Temporarily");
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
    EXPECT_EQ(http_thread_count(), 2);

    // The loopback address refused by the web access list.
    bw_add_source(loopback(), 32, false, false);
    int refused = open_client();
    EXPECT_EQ(http_thread_count(), 2);
    bw_sub_source(loopback(), 32, false);
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);
    p = pollfd{refused, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
    EXPECT_LE(recv(refused, &byte, 1, 0), 0);
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
    ctrl_write_setting(setting::web_connections_per_address, str("10"));
}

// The main loop's way: a connection that has sent nothing waits without a
// thread; once it has sent a whole head, it gets one, unless its source had
// one started within the pace, while another source's is served at once.
TEST_F(web_threads, a_connection_gets_its_thread_when_it_sends_and_the_pace_holds_only_its_source) {
    constexpr int pace_ms = 1000;
    auto pass = [&](int wait_ms) {
        poll_set set;
        int next = add_held_web_connections(set, true, pace_ms);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        set.wait(wait_ms);
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        start_ready_web_connections(set, pace_ms);
        return next;
    };
    auto connect_from = [&](const char* source) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients.push_back(fd);
        EXPECT_EQ(accept_web_connection(listener), web_accepted);
        return fd;
    };
    std::string request = get("");

    int idle = connect_from("127.0.0.1");
    int next = pass(200);
    EXPECT_EQ(held_web_connection_count(), 1);
    EXPECT_EQ(http_thread_count(), 0) << "no thread while it sends nothing";
    EXPECT_GT(next, 25000) << "it is kept until its idle time ends";
    ASSERT_EQ(send(idle, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pass(answer_wait_ms);
    EXPECT_EQ(http_thread_count(), 1);
    EXPECT_EQ(held_web_connection_count(), 0);

    // The same source again within the pace, and another source.
    int paced = connect_from("127.0.0.1");
    int other = connect_from("127.0.0.2");
    for (int fd : {paced, other})
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pass(answer_wait_ms);
    // Their heads are read now: the next pass waits for the pace alone.
    next = pass(0);
    EXPECT_GT(next, 0);
    EXPECT_LE(next, pace_ms);
    EXPECT_EQ(http_thread_count(), 2) << "the other source's connection is served at once";
    EXPECT_EQ(held_web_connection_count(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    pass(answer_wait_ms);
    EXPECT_EQ(http_thread_count(), 3) << "and the paced one once its source's pace has passed";
    EXPECT_EQ(held_web_connection_count(), 0);
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);
    std::string answers[3];
    int fds[] = {idle, paced, other};
    for (int k = 0; k < 3; k++) {
        pollfd p{fds[k], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
        char buffer[4096];
        ssize_t n = recv(fds[k], buffer, sizeof buffer, 0);
        if (n > 0) answers[k].assign(buffer, static_cast<size_t>(n));
    }
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
    for (const std::string& a : answers) EXPECT_EQ(status_of(a), "HTTP/1.1 302 Moved Temporarily") << a;
}

// A head that arrives in pieces is read by the main loop as it comes: the
// connection gets its thread only once the head is whole, and a kept
// connection whose peer closes is closed at once, thread or not.
TEST_F(web_threads, a_head_in_pieces_waits_without_a_thread_and_a_closed_peer_goes_at_once) {
    auto pass = [&](int wait_ms) {
        poll_set set;
        add_held_web_connections(set, true, 0);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        set.wait(wait_ms);
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        start_ready_web_connections(set, 0);
    };
    int slow = connect_client(port);
    clients.push_back(slow);
    int gone = connect_client(port);
    EXPECT_EQ(accept_web_connection(listener), web_accepted);
    EXPECT_EQ(accept_web_connection(listener), web_accepted);
    std::string request = get("");
    std::string first = request.substr(0, 20), rest = request.substr(20);
    ASSERT_EQ(send(slow, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    ::close(gone);
    for (int k = 0; k < 3; k++) pass(200);
    EXPECT_EQ(http_thread_count(), 0) << "no thread for half a head";
    EXPECT_EQ(held_web_connection_count(), 1) << "the closed one is gone";
    ASSERT_EQ(send(slow, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    pass(answer_wait_ms);
    EXPECT_EQ(http_thread_count(), 1);
    EXPECT_EQ(held_web_connection_count(), 0);
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);
    pollfd p{slow, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
    char buffer[4096];
    ssize_t n = recv(slow, buffer, sizeof buffer, 0);
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
    EXPECT_EQ(status_of(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0)), "HTTP/1.1 302 Moved Temporarily");
}

// The main loop takes every connection waiting in a listener's queue in
// one pass: an empty queue ends the round and is no failure (a failure
// would hold the listeners back).
TEST_F(web_threads, every_waiting_connection_is_taken_and_an_empty_queue_is_told_apart) {
    EXPECT_EQ(accept_web_connection(listener), web_none_pending);
    std::vector<int> waiting;
    // connect returns once the system has the connection in the queue.
    for (int k = 0; k < 3; k++) waiting.push_back(connect_client(port));
    clients.insert(clients.end(), waiting.begin(), waiting.end());
    for (int k = 0; k < 3; k++) EXPECT_EQ(accept_web_connection(listener), web_accepted) << k;
    EXPECT_EQ(accept_web_connection(listener), web_none_pending);
    EXPECT_EQ(held_web_connection_count(), 3);

    // They get their threads as they send, and are answered.
    std::string request = get("");
    for (int fd : waiting)
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    for (int round = 0; round < 100 && held_web_connection_count() > 0; round++) {
        poll_set set;
        add_held_web_connections(set, true, 0);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        set.wait(100);
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        start_ready_web_connections(set, 0);
    }
    EXPECT_EQ(held_web_connection_count(), 0);
    ctrl_run_mutex.unlock("web_threads_test", __LINE__);
    for (int fd : waiting) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        EXPECT_EQ(status_of(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string()),
                  "HTTP/1.1 302 Moved Temporarily");
    }
    ctrl_run_mutex.lock("web_threads_test", __LINE__);
}

// A keep-alive connection that owes nothing goes back to the main loop's
// kept connections once it has been idle for the linger time, and ends its
// thread; its next request gets a thread at once, where a new connection of
// the same source waits for the pace.
TEST_F(web_threads, an_idle_keep_alive_connection_goes_back_without_its_thread_and_is_not_paced) {
    linger_kept linger;
    constexpr int pace_ms = 20000;
    int kept = connect_client(port);
    clients.push_back(kept);
    EXPECT_EQ(accept_web_connection(listener), web_accepted);
    std::string request = get("");
    ASSERT_EQ(send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pass(pace_ms, answer_wait_ms);
    EXPECT_EQ(http_thread_count(), 1);
    EXPECT_EQ(status_of(answer_of(kept)), "HTTP/1.1 302 Moved Temporarily");

    wait_until_given_back();
    EXPECT_EQ(http_thread_count(), 0) << "the idle connection has no thread";
    EXPECT_EQ(held_web_connection_count(), 1);

    // A new connection of the same source within the pace waits; the one
    // given back is served at once, on the same socket.
    int fresh = connect_client(port);
    clients.push_back(fresh);
    EXPECT_EQ(accept_web_connection(listener), web_accepted);
    ASSERT_EQ(send(fresh, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(pace_ms, 100);
    EXPECT_EQ(http_thread_count(), 1);
    EXPECT_EQ(held_web_connection_count(), 1) << "the new connection is paced";
    EXPECT_EQ(status_of(answer_of(kept)), "HTTP/1.1 302 Moved Temporarily") << "on the same socket";

    // Without a pace the new one is served too; both then go back, and
    // end without a thread when their peers close.
    for (int k = 0; k < 50 && held_web_connection_count() > 0; k++) pass(0, 100);
    EXPECT_EQ(held_web_connection_count(), 0);
    wait_until_given_back();
    for (int k = 0; k < 400 && held_web_connection_count() < 2; k++) pass(0, 25);
    EXPECT_EQ(held_web_connection_count(), 2);
    EXPECT_EQ(http_thread_count(), 0);
    for (int fd : {kept, fresh}) ::close(fd);
    clients.clear();
    for (int k = 0; k < 100 && (held_web_connection_count() > 0 || http_thread_count() > 0); k++) pass(0, 50);
    EXPECT_EQ(held_web_connection_count(), 0) << "a closed peer's kept connection gets a thread that ends";
}

// An HTTPS keep-alive connection goes back the same way once its TLS
// session holds nothing, and the thread its next request gets goes on with
// that session. Part of a record in the session keeps the thread.
TEST_F(web_threads, an_idle_https_connection_goes_back_with_its_session_and_goes_on_in_a_new_thread) {
    ASSERT_TRUE(install_test_certificate());
    ASSERT_TRUE(write_file(str("body{}"), str("html/css/site.css")));
    linger_kept linger;
    constexpr int pace_ms = 20000;
    tcp_tls_socket secure;
    ASSERT_TRUE(secure.open(free_loopback_port(), false, loopback()));
    secure.tls = 1;
    tls_peer peer;
    auto answer = [&](int fd, const std::string& request, const str& records) {
        return answer_to(peer, fd, request, records);
    };

    int fd = connect_client(secure.get_port());
    clients.push_back(fd);
    EXPECT_EQ(accept_web_connection(secure), web_accepted);
    put(fd, peer.send(std::string()));  // the ClientHello
    for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(pace_ms, 100);
    EXPECT_EQ(http_thread_count(), 1);
    // A style sheet twice: read under the lock, then known to be current.
    for (int k = 0; k < 2; k++) {
        std::string sheet = answer(fd, get("css/site.css"), str());
        EXPECT_EQ(status_of(sheet), "HTTP/1.1 200 Ok") << sheet;
        EXPECT_EQ(sheet.substr(sheet.size() - 6), "body{}") << sheet;
    }

    wait_until_given_back();
    EXPECT_EQ(http_thread_count(), 0) << "the idle HTTPS connection has no thread";
    EXPECT_EQ(held_web_connection_count(), 1);

    // Its next request is served at once, the pace notwithstanding, and
    // answered within the same session.
    std::string request = get("");
    str records = peer.send(request);
    put(fd, records);
    for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(pace_ms, 100);
    EXPECT_EQ(http_thread_count(), 1);
    EXPECT_EQ(held_web_connection_count(), 0);
    EXPECT_EQ(status_of(answer(fd, std::string(), str())), "HTTP/1.1 302 Moved Temporarily");

    // All of a request but its record's last byte: whether the thread had
    // given the connection back before it came or not, the connection
    // keeps a thread past the linger time, and the last byte is answered.
    records = peer.send(get("css/site.css"));
    put(fd, records.left(records.length() - 1));
    for (int k = 0; k < 16; k++) pass(pace_ms, 50);
    EXPECT_EQ(http_thread_count(), 1) << "part of a record keeps the thread";
    EXPECT_EQ(held_web_connection_count(), 0);
    std::string sheet = answer(fd, std::string(), records.right(1));
    EXPECT_EQ(sheet.substr(sheet.size() - 6), "body{}") << sheet;

    // Given back once more, it ends without a thread when its peer closes.
    wait_until_given_back();
    EXPECT_EQ(held_web_connection_count(), 1);
    put(fd, peer.close());
    ::close(fd);
    clients.clear();
    for (int k = 0; k < 100 && (held_web_connection_count() > 0 || http_thread_count() > 0); k++) pass(pace_ms, 50);
    EXPECT_EQ(held_web_connection_count(), 0);
    EXPECT_EQ(http_thread_count(), 0);
    secure.close();
}

// A connection whose thread answered a style sheet goes back at once, and
// the main loop answers its next ones itself, several in one read too,
// without a thread: plain and over TLS. A page gets a thread again, and a
// sheet asked for with Connection: close is answered and its connection
// closed, its share given back.
TEST_F(web_threads, style_sheets_of_a_kept_connection_are_answered_by_the_main_loop_without_a_thread) {
    ASSERT_TRUE(install_test_certificate());
    ASSERT_TRUE(write_file(str("body{}"), str("html/css/site.css")));
    linger_kept linger;
    constexpr int pace_ms = 0;  // each round's new connection is not held back
    const std::string sheet_request = get("css/site.css");
    const std::string closing_request = "GET /css/site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    auto sheets_in = [](const std::string& answers) {
        int n = 0;
        for (size_t at = answers.find("body{}"); at != std::string::npos; at = answers.find("body{}", at + 1)) n++;
        return n;
    };
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        tcp_tls_socket secure;
        ASSERT_TRUE(secure.open(free_loopback_port(), false, loopback()));
        secure.tls = tls ? 1 : 0;
        tls_peer peer;
        int fd = connect_client(secure.get_port());
        clients.push_back(fd);
        EXPECT_EQ(accept_web_connection(secure), web_accepted);
        // Sends the requests and reads the answers until count sheets have
        // come; the main loop's pass between the two, for a kept connection.
        auto ask = [&](const std::string& requests, int count, bool kept) {
            put(fd, tls ? peer.send(requests) : str(requests.data(), static_cast<int>(requests.size())));
            if (kept) pass(pace_ms, answer_wait_ms);
            std::string in;
            for (int k = 0; k < 10 && (in.empty() || sheets_in(in) < count); k++)
                in += tls ? answer_to(peer, fd, std::string(), str()) : answer_of(fd);
            return in;
        };
        if (tls) {
            put(fd, peer.send(std::string()));  // the ClientHello
            for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(pace_ms, 100);
            EXPECT_EQ(http_thread_count(), 1);
            std::string first = answer_to(peer, fd, sheet_request, str());
            EXPECT_EQ(status_of(first), "HTTP/1.1 200 Ok") << first;
        } else {
            put(fd, str(sheet_request.data(), static_cast<int>(sheet_request.size())));
            for (int k = 0; k < 50 && held_web_connection_count() > 0; k++) pass(pace_ms, 100);
            EXPECT_EQ(sheets_in(ask(std::string(), 1, false)), 1);
        }
        wait_until_given_back();
        EXPECT_EQ(http_thread_count(), 0);
        EXPECT_EQ(held_web_connection_count(), 1);

        for (int requests : {1, 1, 3}) {
            std::string asked;
            for (int k = 0; k < requests; k++) asked += sheet_request;
            std::string answers = ask(asked, requests, true);
            EXPECT_EQ(sheets_in(answers), requests) << answers;
            EXPECT_EQ(status_of(answers), "HTTP/1.1 200 Ok");
            EXPECT_EQ(http_thread_count(), 0) << "answered without a thread";
            EXPECT_EQ(held_web_connection_count(), 1);
        }

        // A page takes the lock on a thread of its own.
        if (tls)
            put(fd, peer.send(get("")));
        else
            put(fd, str(get("").c_str()));
        for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(pace_ms, 100);
        EXPECT_EQ(http_thread_count(), 1);
        std::string page = tls ? answer_to(peer, fd, std::string(), str()) : answer_of(fd);
        EXPECT_EQ(status_of(page), "HTTP/1.1 302 Moved Temporarily");
        wait_until_given_back();
        EXPECT_EQ(http_thread_count(), 0);

        std::string last = ask(closing_request, 1, true);
        EXPECT_EQ(sheets_in(last), 1) << last;
        EXPECT_EQ(held_web_connection_count(), 0) << "closed with its answer";
        EXPECT_EQ(http_thread_count(), 0);
        ctrl_run_mutex.unlock("web_threads_test", __LINE__);
        char byte;
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, answer_wait_ms), 1);
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the end of the stream";
        ctrl_run_mutex.lock("web_threads_test", __LINE__);
        ::close(fd);
        clients.clear();
        secure.close();
    }
}

// A style sheet larger than the socket takes in one write, asked for on a
// kept connection whose peer reads slowly: the main loop writes the rest
// as the socket takes it, without a thread, and the same connection's next
// request is answered the same way.
TEST_F(web_threads, a_large_file_of_a_kept_connection_is_written_whole_by_the_main_loop) {
    linger_kept linger;
    std::string sheet;
    for (int k = 0; sheet.size() < 300 * 1024; k++) sheet += ".c" + std::to_string(k) + " { margin: 1px; }\n";
    ASSERT_TRUE(write_file(str(sheet.data(), static_cast<int>(sheet.size())), str("html/css/large.css")));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;  // a small window: the server's socket takes little at once
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    clients.push_back(fd);
    EXPECT_EQ(accept_web_connection(listener), web_accepted);
    const std::string request = get("css/large.css");
    // The answer's whole length, read in small pieces between the main
    // loop's passes; empty when it did not come in time.
    auto read_answer = [&](bool passes) {
        std::string in;
        for (int k = 0; k < 4000; k++) {
            size_t head_end = in.find("\r\n\r\n");
            if (head_end != std::string::npos && in.size() >= head_end + 4 + sheet.size()) return in;
            if (passes) {
                pass(0, 5);
                EXPECT_EQ(http_thread_count(), 0) << "no thread while it writes";
            }
            ctrl_run_mutex.unlock("web_threads_test", __LINE__);
            pollfd p{fd, POLLIN, 0};
            char buffer[2048];
            ssize_t n = poll(&p, 1, passes ? 0 : 50) == 1 ? recv(fd, buffer, sizeof buffer, 0) : 0;
            ctrl_run_mutex.lock("web_threads_test", __LINE__);
            if (n < 0 || (n == 0 && p.revents)) break;
            in.append(buffer, static_cast<size_t>(n));
        }
        return std::string();
    };

    // The first answer comes from the connection's thread.
    put(fd, str(request.data(), static_cast<int>(request.size())));
    for (int k = 0; k < 50 && http_thread_count() == 0; k++) pass(0, 100);
    std::string first = read_answer(false);
    EXPECT_EQ(status_of(first), "HTTP/1.1 200 Ok");
    wait_until_given_back();
    ASSERT_EQ(http_thread_count(), 0);
    ASSERT_EQ(held_web_connection_count(), 1);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        put(fd, str(request.data(), static_cast<int>(request.size())));
        pass(0, answer_wait_ms);
        int waiting = 0;
        ASSERT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
        EXPECT_LT(waiting, static_cast<int>(sheet.size())) << "the socket took only part at once";
        EXPECT_EQ(http_thread_count(), 0);
        EXPECT_EQ(held_web_connection_count(), 1);
        std::string answer = read_answer(true);
        ASSERT_FALSE(answer.empty()) << "the whole answer came";
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
        EXPECT_NE(answer.find("Cache-Control: public\r\n"), std::string::npos) << answer.substr(0, 400);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), sheet) << "every byte, in order";
        EXPECT_EQ(held_web_connection_count(), 1);
    }
}

}  // namespace
