// The mail thread as the server runs it: run_email_client on a thread of
// its own sends what the control side spools from the test's main thread
// to a small SMTP server on loopback, one connection per mail, until the
// spool is empty. Run under ThreadSanitizer by tools/tsan. The mail
// thread never ends, so this program has its own main, which leaves
// without running destructors under it.
#include "email/smtp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../db/db_fixture.h"
#include "core/str_format.h"
#include "email/mail_spool.h"
#include "settings/settings_registry.h"

using namespace db_test;

namespace {

// A loopback SMTP server that accepts every mail and keeps the DATA texts.
class smtp_sink {
public:
    smtp_sink() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 8), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~smtp_sink() {
        stop = true;
        worker.join();
        ::close(listener);
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return received.size();
    }

    int port = 0;

private:
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
    std::mutex lock;
    std::vector<std::string> received;

    // Reads up to a CRLF (the end marker of DATA in the text state); false
    // when the client went away or the server is stopping.
    bool read_until(int fd, std::string& buffer, const std::string& end, std::string& out) {
        for (;;) {
            size_t at = buffer.find(end);
            if (at != std::string::npos) {
                out = buffer.substr(0, at);
                buffer.erase(0, at + end.size());
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (stop || poll(&p, 1, 100) < 0) return false;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char chunk[4096];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    static void say(int fd, const char* line) { send(fd, line, strlen(line), MSG_NOSIGNAL); }

    void dialogue(int fd) {
        std::string buffer, line;
        say(fd, "220 sink ESMTP\r\n");
        while (read_until(fd, buffer, "\r\n", line)) {
            std::string verb = line.substr(0, 4);
            if (verb == "EHLO") {
                say(fd, "250-sink\r\n250 8BITMIME\r\n");
            } else if (verb == "DATA") {
                say(fd, "354 go ahead\r\n");
                std::string text;
                if (!read_until(fd, buffer, "\r\n.\r\n", text)) return;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    received.push_back(text);
                }
                say(fd, "250 queued\r\n");
            } else if (verb == "QUIT") {
                say(fd, "221 bye\r\n");
                return;
            } else {
                say(fd, "250 ok\r\n");
            }
        }
    }
    void serve() {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            dialogue(fd);
            ::close(fd);
        }
    }
};

bool spool_empty() {
    mutex_hold hold(spool_mutex, "smtp_client_test", __LINE__);
    return next_spool_file().empty();
}

class mail_thread : public root_fixture {};

TEST_F(mail_thread, sends_what_the_control_side_spools_while_it_runs) {
    smtp_sink sink;
    ctrl_write_registry(setting::email_smtp, str_format("127.0.0.1:%d", sink.port), false);
    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    // The mail thread starts as the server starts it, before any mail.
    std::thread(run_email_client).detach();

    auto spool = [](int k) {
        str to = str_format("user%d@example.com", k);
        str body = str_format("Message %d\r\n.a line that begins with a dot\r\n", k);
        EXPECT_TRUE(send_email(0, str("pbx@example.com"), to, str("Test"), str("text/plain"), str(), body));
    };
    // The first mails while the lock is held, as a call event spools them;
    // more while the thread is already sending.
    for (int k = 0; k < 3; k++) spool(k);
    ctrl_run_mutex.unlock("smtp_client_test", __LINE__);
    for (int k = 0; k < 200 && sink.count() < 1; k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 3; k < 6; k++) {
        mutex_hold hold(ctrl_run_mutex, "smtp_client_test", __LINE__);
        spool(k);
    }
    for (int k = 0; k < 1000 && (sink.count() < 6 || !spool_empty()); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int sent = 0;
    {
        mutex_hold hold(spool_mutex, "smtp_client_test", __LINE__);
        sent = emails_sent;
    }
    ctrl_run_mutex.lock("smtp_client_test", __LINE__);

    std::vector<std::string> got = sink.messages();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_TRUE(spool_empty());
    EXPECT_EQ(sent, 6);
    // Each mail arrived once, its body dot-stuffed on the wire.
    for (int k = 0; k < 6; k++) {
        std::string to = "user" + std::to_string(k) + "@example.com";
        int found = 0;
        for (const std::string& text : got)
            if (text.find(to) != std::string::npos) {
                found++;
                EXPECT_NE(text.find("\r\nMessage " + std::to_string(k) + "\r\n..a line"), std::string::npos) << text;
            }
        EXPECT_EQ(found, 1) << to;
    }
}

}  // namespace

int main(int argc, char** argv) {
    single_thread_mode = false;
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
