// The syslog client: priority and time texts, the exact datagram received
// by a python3 collector on loopback, ports, the 1024-byte cut, refusal of
// host names, and the host's system log.
#include "core/syslog_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log.h"

namespace {

std::string syslog_text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

tm march_5() {
    tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

// A one-datagram collector: python3 binds a loopback port, prints it, then
// prints the hex of the first datagram it gets (or "timeout").
class collector {
public:
    explicit collector(const char* family) {
        std::string cmd = std::string("python3 -c '") +
                          "import socket,sys\n"
                          "s=socket.socket(socket.AF_INET" +
                          (std::string(family) == "6" ? "6" : "") +
                          ",socket.SOCK_DGRAM)\n"
                          "s.bind((\"" +
                          (std::string(family) == "6" ? "::1" : "127.0.0.1") +
                          "\",0))\n"
                          "print(s.getsockname()[1],flush=True)\n"
                          "s.settimeout(10)\n"
                          "try:\n  print(s.recv(65535).hex(),flush=True)\n"
                          "except Exception:\n  print(\"timeout\",flush=True)\n'";
        pipe_ = popen(cmd.c_str(), "r");
        char line[256] = {};
        if (pipe_ && fgets(line, sizeof line, pipe_)) port = std::stoi(line);
    }
    ~collector() {
        if (pipe_) pclose(pipe_);
    }
    std::string datagram() {
        std::string hex;
        char buf[8192];
        while (pipe_ && fgets(buf, sizeof buf, pipe_)) hex += buf;
        pclose(pipe_);
        pipe_ = nullptr;
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        if (hex == "timeout") return hex;
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    int port = 0;

private:
    FILE* pipe_ = nullptr;
};

TEST(syslog_test, priority_of_each_level) {
    const char* want[] = {"<128>", "<129>", "<130>", "<131>", "<132>", "<133>", "<133>", "<134>", "<135>", "<135>"};
    for (int level = 0; level <= 9; level++) EXPECT_EQ(syslog_text(syslog_client::priority(16, level)), want[level]);
    EXPECT_EQ(syslog_text(syslog_client::priority(0, 0)), "<0>");
    EXPECT_EQ(syslog_text(syslog_client::priority(0, 3)), "<003>");
}

TEST(syslog_test, timestamp_text) {
    EXPECT_EQ(syslog_text(syslog_client::timestamp(march_5())), "Mar 05 14:07:09");
    tm odd = march_5();
    odd.tm_mon = 12;
    EXPECT_EQ(syslog_text(syslog_client::timestamp(odd)).substr(0, 3), "Jan");
}

TEST(syslog_test, collector_receives_the_exact_datagram) {
    collector c("4");
    ASSERT_GT(c.port, 0);
    syslog_client client;
    client.set_server(str(("127.0.0.1:" + std::to_string(c.port)).c_str()));
    ASSERT_TRUE(client.enabled);
    client.host_name = str("gw1");
    client.send(5, str("Starting threads"), str::null, march_5());
    EXPECT_EQ(c.datagram(), "<133>Mar 05 14:07:09 gw1 Starting threads ");
}

TEST(syslog_test, ipv6_collector_and_long_entries_cut_to_1024_bytes) {
    collector c("6");
    if (c.port == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    syslog_client client;
    client.set_server(str(("[::1]:" + std::to_string(c.port)).c_str()));
    ASSERT_TRUE(client.enabled);
    client.host_name = str("gw1");
    std::string sip(3000, 'S');
    client.send(9, str("Rx"), str(sip.c_str()), march_5());
    std::string got = c.datagram();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got.substr(0, 32), "<135>Mar 05 14:07:09 gw1 Rx SSSS");
}

TEST(syslog_test, settings_that_disable_or_cannot_be_used) {
    log_up = true;
    set_log_level(log_app, str("9"));
    syslog_client client;
    client.set_server(str("127.0.0.1"));
    EXPECT_TRUE(client.enabled);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&client.destination);
    EXPECT_EQ(ntohs(v4->sin_port), 514) << "no port means 514";
    client.set_server(str("127.0.0.1:1514"));
    EXPECT_EQ(ntohs(v4->sin_port), 1514);

    client.set_server(str("syslog.example.com"));
    EXPECT_FALSE(client.enabled) << "a host name is refused, not sent to 0.0.0.0";
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        ASSERT_FALSE(log_entries.empty());
        EXPECT_EQ(syslog_text(log_entries.back().message),
                  "syslog server syslog.example.com is not an IP address, syslog is disabled");
    }
    client.set_server(str("127.0.0.1"));
    client.set_server(str());
    EXPECT_FALSE(client.enabled);
    client.send(5, str("dropped"), str::null, march_5());  // disabled: nothing happens
    log_up = false;
}

// Whether or not the host runs a syslog daemon, writing neither blocks nor
// crashes, even for a text that looks like a format: in a child process,
// which an alarm ends should the write hang.
TEST(syslog_test, host_system_log_works_without_a_syslog_daemon) {
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        open_system_log();
        write_system_log(str("test entry with a %s and %n that is not a format"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the write ended the process with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
