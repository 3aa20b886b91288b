// Helpers shared by the server process's unit tests: str and std::string
// conversions, a log capture that starts each test with logging up and an
// empty entry list, and free loopback ports.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"

inline std::string s(const str& x) { return std::string(x.data(), static_cast<size_t>(x.length())); }

// Logging up at level 9 in every category; logged() lists "level message".
class logging_test : public testing::Test {
protected:
    void SetUp() override {
        log_up = true;
        set_all_log_levels(9);
        set_log_entries_limit(1000);
        clear_log();
    }
    void TearDown() override { log_up = false; }

    static void clear_log() {
        static int marker = 0;
        log_add_message(log_general, 9, str(--marker, 0), str());
        mutex_hold hold(log_mutex, "clear_log", __LINE__);
        log_entries.clear();
        log_writer_queue.clear();
    }
    static std::vector<std::string> logged() {
        mutex_hold hold(log_mutex, "logged", __LINE__);
        std::vector<std::string> out;
        for (const log_entry& e : log_entries) out.push_back(std::to_string(e.level) + " " + s(e.message));
        return out;
    }
    static bool was_logged(const std::string& entry) {
        for (const std::string& e : logged())
            if (e == entry) return true;
        return false;
    }
    static int count_logged(const std::string& part) {
        int n = 0;
        for (const std::string& e : logged())
            if (e.find(part) != std::string::npos) n++;
        return n;
    }
    static std::string log_text() {
        std::string all;
        for (const std::string& e : logged()) all += e + "\n";
        return all;
    }
};

// A port of 127.0.0.1 that was free for TCP and UDP a moment ago.
inline int free_loopback_port() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t n = sizeof a;
        bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &n);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        bool udp_free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(u);
        close(t);
        if (udp_free) return ntohs(a.sin_port);
    }
    return 0;
}
