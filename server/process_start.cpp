// Command-line parsing and the process start up to the moment logging is
// up. Exits only through the statuses 0 (version or help, parent after the
// fork), 1 (bad command line or unusable root directory) and 2 (fork failed).
#include "server/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callport/call_port.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/syslog_client.h"
#include "media/audio_file_jobs.h"
#include "net/interfaces.h"
#include "net/udp.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"

str program_name;

bool daemon_mode = true;
bool flash_operation = false;

// The counting build's stop (profile_stop.cpp), absent from every other.
extern "C" void end_with_profile_on_stop() __attribute__((weak));

namespace {

// The options, after the line "usage: " and the program's name.
const char usage_options[] =
    "--no-daemon: Do not detach from tty\r\n"
    "--dir <dir>: Set root directory\r\n"
    "--http-port <n>: set http port\r\n"
    "--https-port <n>: set https port\r\n"
    "--ldap-port <n>: set ldap port\r\n"
    "--http-dir <dir>: Set http dir\r\n"
    "--version: report version\r\n"
    "--help: show these options\r\n"
    "--log: Set log level\r\n"
    "--flash: Assume slow file system\r\n"
    "--ipv4 <true|false>: Use IPv4\r\n"
    "--ipv6 <true|false>: Use IPv6\r\n"
    "--config <f>: read configuration from file f\r\n"
    "--pidfile <f>: Write PID to file f\r\n"
    "--default <f>: read default config from file f\r\n";

bool is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// Reopens descriptors 0 to 2 on the null device, so that no file or socket
// opened later can end up as a standard stream.
void detach_standard_streams() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i < 3; i++)
        if (fd != i) dup2(fd, i);
    if (fd > 2) close(fd);
}

}  // namespace

str usage_text() {
    // The name the program was started by, without its folder.
    str name = program_name;
    int slash = name.length() - 1;
    while (slash >= 0 && name.at(slash) != '/') slash--;
    name = name.substr(slash + 1);
    if (name.empty()) name = str("tarvelo");
    return str("usage: ") + name + str("\r\n") + str(usage_options);
}

void usage() {
    str text = usage_text();
    std::fwrite(text.data(), 1, static_cast<size_t>(text.length()), stderr);
}

int parse_command_line(int argc, char** argv, command_line& o) {
    program_name = str(argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        bool has_value = i + 1 < argc;
        const char* v = has_value ? argv[i + 1] : nullptr;
        if (has_value && is(w, "--http-port")) {
            o.http_port = str(v).to_int();
        } else if (has_value && is(w, "--https-port")) {
            o.https_port = str(v).to_int();
        } else if (has_value && is(w, "--ldap-port")) {
            o.ldap_port = str(v).to_int();
        } else if (has_value && is(w, "--http-dir")) {
            str dir(v);
            int last = dir.empty() ? 0 : dir.at(dir.length() - 1);
            if (dir.empty())
                dir = str("/");
            else if (last != '/' && last != '\\')
                dir += dir.contains('\\') ? '\\' : '/';
            http_dir = dir;
        } else if (has_value && is(w, "--log")) {
            o.log_level = str(v).to_int();
        } else if (has_value && is(w, "--config")) {
            config_file_name = str(v);
        } else if (has_value && is(w, "--pidfile")) {
            o.pid_file = str(v);
        } else if (has_value && is(w, "--default")) {
            default_config_file_name = str(v);
        } else if (has_value && is(w, "--dir")) {
            o.root_directory = str(v);
            if (*v && chdir(v) != 0) {
                // Running in another directory than the one asked for would
                // read and write the wrong configuration.
                std::fprintf(stderr, "Could not change directory to %s: %s\n", v, std::strerror(errno));
                log_up = false;
                return 1;
            }
        } else if (is(w, "--no-daemon")) {
            daemon_mode = false;
            continue;
        } else if (is(w, "--flash")) {
            flash_operation = true;
            wav_cache_keep_all = true;
            continue;
        } else if (has_value && is(w, "--ipv4")) {
            o.ipv4 = str(v).equals_nocase("true");
        } else if (has_value && is(w, "--ipv6")) {
            o.ipv6 = str(v).equals_nocase("true");
        } else if (is(w, "--version")) {
            std::fprintf(stderr, "Version: %s\n", version_text);
            log_up = false;
            return 0;
        } else if (is(w, "--help")) {
            // Asked for, the usage is an answer, not an error.
            str text = usage_text();
            std::fwrite(text.data(), 1, static_cast<size_t>(text.length()), stdout);
            std::fflush(stdout);
            log_up = false;
            return 0;
        } else {
            std::fprintf(stderr, "Error parsing %s\n", w);
            usage();
            log_up = false;
            return 1;
        }
        i++;  // the option's value
    }
    return -1;
}

void raise_descriptor_limit() {
    // Each call port holds an RTP and an RTCP socket per address family;
    // the rest is for SIP, web, relays, files and connections.
    const rlim_t wanted = static_cast<rlim_t>(call_port_count) * 4 + 2048;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    rlim_t target = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
    if (target > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur < wanted)
        log_line(log_general, level_error, "Open file limit is %d, below the %d that all call ports and services need",
                 static_cast<int>(limit.rlim_cur), static_cast<int>(wanted));
}

int start_process(const command_line& o) {
    if (!daemon_mode) std::fputs("Starting up\n", stderr);
    allocate_call_ports();
    open_system_log();
    write_system_log(str("Starting up"));

    int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (random >= 0) {
        unsigned seed = 0;
        for (int i = 0; i < 4; i++) {
            unsigned char byte = 0;
            if (read(random, &byte, 1) == 1) seed = seed * 256 + byte;
        }
        close(random);
        // Both C generators, whichever a caller draws from.
        srandom(seed);
        srand(seed);
    }

    if (daemon_mode) {
        std::fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            log_up = false;
            return 2;
        }
        if (child > 0) {
            if (!o.pid_file.empty()) {
                str path = o.pid_file;
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    fchmod(fd, 0644);
                    str pid(static_cast<int>(child), 0);
                    ssize_t written = write(fd, pid.data(), static_cast<size_t>(pid.length()));
                    (void)written;
                    close(fd);
                }
            }
            log_up = false;
            _exit(0);
        }
        // The child leaves the terminal's session for good.
        setsid();
        detach_standard_streams();
    }

    init_rtimestamp_clock();
    system_ipv4 = o.ipv4;
    system_ipv6 = o.ipv6;
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C stops the server as SIGTERM does, also when a script started
    // it in the background, which leaves SIGINT ignored.
    signal(SIGINT, SIG_DFL);
    // Only the counting build of scripts/build-optimised links it
    // (profile_stop.cpp); both builds run the same code here, so that the
    // counts fit the optimised build.
    if (end_with_profile_on_stop) end_with_profile_on_stop();
    if (system_ipv6) {
        udp probe;
        system_ipv6 = probe.bind(0, str(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16), false);
        probe.close();
    }
    log_up = true;
    return -1;
}
