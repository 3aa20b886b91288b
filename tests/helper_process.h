// A helper program the tests start (a python3 server): its output comes
// through a pipe, and it is up once its first line has come. A server that
// binds a port of its own choosing and names it there needs no port picked
// beforehand, which another program could take before it binds, and no
// probing connection, which would not tell whose listener answered.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// Starts the program (arguments[0], found on the PATH) and waits at most
// wait_ms for its first line, returned with the line end; an empty text
// when none came in time or it ended first. With quiet its errors go to
// /dev/null; otherwise they are shown. The process id is set even then.
inline std::string start_helper(std::vector<std::string> arguments, bool quiet, pid_t& pid, int wait_ms = 10000) {
    pid = -1;
    int out[2];
    if (pipe(out) != 0) return std::string();
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (quiet) {
            int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) dup2(null_fd, 2);
        }
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (pid > 0 && said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t end = said.find('\n');
    return end == std::string::npos ? std::string() : said.substr(0, end + 1);
}

// The port a server names in its first line ("... port 41234 ..."), or 0.
inline int port_named_in(const std::string& line) {
    size_t at = line.find(" port ");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 6);
}

// Ends a helper with SIGTERM and waits for it.
inline void stop_helper(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
