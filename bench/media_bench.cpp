// The media engine under full load: all 512 call ports in use as 256
// bridged calls, each phone sending 50 RTP packets a second (25,600 in and
// as many out), paced by a generator on loopback, with the server's own RTP
// thread loop doing the work. Reported: CPU time of the RTP thread per
// packet it relays (pass-through) or transcodes (PCMU to PCMA and back),
// and the share of one core. In the same run Debian's rtpengine, in
// userspace (no kernel table), relays the same streams set up over its ng
// control protocol; its process CPU time per packet and our ratio to it are
// printed. rtpengine is skipped with a message when it cannot run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ports.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "server/rtp_thread.h"
#include "settings/settings_registry.h"

namespace {

constexpr int calls = 256;
constexpr int streams = 2 * calls;
constexpr int warm_up_ms = 1000;
constexpr int measure_ms = 5000;

// ---- our server --------------------------------------------------------------

void set_up_ports(generator& g, bool transcode) {
    srv_run_mutex.lock("media_bench", __LINE__);
    clear_bench_ports();
    for (int n = 0; n < streams; n++) open_bench_port(g, n, transcode && n % 2 == 1);
    for (int c = 0; c < calls; c++) {
        set_rtp_destinations(2 * c, {2 * c + 1});
        set_rtp_destinations(2 * c + 1, {2 * c});
    }
    start_bench_ports(streams);
    srv_run_mutex.unlock("media_bench", __LINE__);
}

struct result {
    double ns_per_packet = 0, core_share = 0, packets_in = 0, packets_out = 0;
};

result measure_ours(bool transcode) {
    generator g;
    set_up_generator(g, streams);
    set_up_ports(g, transcode);
    bench_times t = run_on_rtp_thread(g, warm_up_ms, measure_ms);
    int64_t cpu = t.cpu, wall = t.wall;
    result r;
    r.packets_in = (double)g.sent;
    r.packets_out = (double)g.received;
    r.ns_per_packet = g.sent ? (double)cpu / (double)g.sent : 0;
    r.core_share = (double)cpu / (double)wall;
    srv_run_mutex.lock("media_bench", __LINE__);
    for (int n = 0; n < streams; n++) call_ports[n].media_started = false;
    srv_run_mutex.unlock("media_bench", __LINE__);
    close(g.sinks[0]);
    close(g.sender);
    return r;
}

// ---- rtpengine ---------------------------------------------------------------------

pid_t rtpengine_pid = -1;
int ng_socket = -1;
int ng_port = 0;
std::string rtpengine_skip;
std::string rtpengine_note;

std::string bencode(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

std::string ng_request(const std::string& body) {
    static int cookie = 0;
    std::string c = "c" + std::to_string(++cookie);
    std::string message = c + " " + body;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)ng_port);
    for (int attempt = 0; attempt < 20; attempt++) {
        sendto(ng_socket, message.data(), message.size(), 0, (sockaddr*)&a, sizeof a);
        pollfd f{ng_socket, POLLIN, 0};
        if (poll(&f, 1, 250) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(ng_socket, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::string reply(buffer, (size_t)n);
        if (reply.compare(0, c.size() + 1, c + " ") == 0) return reply.substr(c.size() + 1);
    }
    return std::string();
}

int sdp_port(const std::string& reply) {
    size_t at = reply.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 8);
}

std::string offer_sdp(int port, int payload_type) {
    std::string pt = std::to_string(payload_type);
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
           " RTP/AVP " + pt + "\r\na=rtpmap:" + pt + (payload_type == 8 ? " PCMA/8000" : " PCMU/8000") +
           "\r\na=sendrecv\r\na=ptime:20\r\n";
}

bool start_rtpengine() {
    if (rtpengine_pid > 0) return true;
    if (!rtpengine_skip.empty()) return false;
    const char* binary = "/usr/bin/rtpengine";
    if (access(binary, X_OK) != 0) {
        rtpengine_skip = "rtpengine not installed (Debian package rtpengine-daemon)";
        return false;
    }
    ng_socket = udp_socket(0);
    int probe = udp_socket(0);
    ng_port = local_port(probe);
    close(probe);
    std::string ng = "--listen-ng=127.0.0.1:" + std::to_string(ng_port);
    rtpengine_pid = fork();
    if (rtpengine_pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(binary, binary, "--foreground", "--log-stderr", "--table=-1", "--interface=127.0.0.1", ng.c_str(),
              "--port-min=50000", "--port-max=59999", "--num-threads=1", "--log-level=3", "--no-fallback",
              (char*)nullptr);
        _exit(127);
    }
    // It answers a ping once it runs.
    for (int k = 0; k < 40; k++) {
        if (ng_request("d7:command4:pinge").find("pong") != std::string::npos) return true;
        int status = 0;
        if (waitpid(rtpengine_pid, &status, WNOHANG) == rtpengine_pid) break;
    }
    rtpengine_skip = "rtpengine did not answer its ng ping in userspace mode";
    kill(rtpengine_pid, SIGKILL);
    waitpid(rtpengine_pid, nullptr, 0);
    rtpengine_pid = -1;
    return false;
}

int64_t process_cpu_ns(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char buffer[4096];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = 0;
    const char* p = strrchr(buffer, ')');
    if (!p) return 0;
    // Fields after the name: state is field 3; utime 14, stime 15.
    unsigned long long utime = 0, stime = 0;
    int field = 2;
    for (const char* q = p + 1; *q; q++) {
        if (*q == ' ') {
            field++;
            if (field == 14) utime = strtoull(q + 1, nullptr, 10);
            if (field == 15) {
                stime = strtoull(q + 1, nullptr, 10);
                break;
            }
        }
    }
    return (int64_t)((utime + stime) * (1000000000ULL / (unsigned long long)sysconf(_SC_CLK_TCK)));
}

result measure_rtpengine(bool transcode, bool& ok) {
    ok = false;
    result r;
    if (!start_rtpengine()) return r;
    generator g;
    g.sender = udp_socket(0);
    int sink_a = udp_socket(0), sink_b = udp_socket(0);
    g.sinks = {sink_a, sink_b, g.sender};
    g.targets.assign(streams, 0);
    g.payload_types.assign(streams, 0);
    static int round = 0;
    round++;
    for (int c = 0; c < calls; c++) {
        std::string id = "r" + std::to_string(round) + "-" + std::to_string(c);
        std::string flags = transcode ? "5:codecd9:transcodel4:PCMAee" : "";
        std::string offer = "d7:command5:offer7:call-id" + bencode(id) + "8:from-tag1:a3:sdp" +
                            bencode(offer_sdp(local_port(sink_a), 0)) + flags + "e";
        int to_b = sdp_port(ng_request(offer));  // where B sends
        int b_pt = transcode ? 8 : 0;
        std::string answer = "d7:command6:answer7:call-id" + bencode(id) + "8:from-tag1:a6:to-tag1:b3:sdp" +
                             bencode(offer_sdp(local_port(sink_b), b_pt)) + "e";
        int to_a = sdp_port(ng_request(answer));  // where A sends
        if (!to_a || !to_b) {
            rtpengine_skip = "rtpengine refused the call set-up" + std::string(transcode ? " with transcoding" : "");
            close(sink_a);
            close(sink_b);
            close(g.sender);
            return r;
        }
        g.targets[2 * c] = to_a;
        g.payload_types[2 * c] = 0;
        g.targets[2 * c + 1] = to_b;
        g.payload_types[2 * c + 1] = b_pt;
    }
    g.run(warm_up_ms, false);
    int64_t cpu0 = process_cpu_ns(rtpengine_pid), wall0 = now_ns();
    g.run(measure_ms, true);
    int64_t cpu = process_cpu_ns(rtpengine_pid) - cpu0, wall = now_ns() - wall0;
    for (int c = 0; c < calls; c++) {
        std::string id = "r" + std::to_string(round) + "-" + std::to_string(c);
        ng_request("d7:command6:delete7:call-id" + bencode(id) + "8:from-tag1:ae");
    }
    close(sink_a);
    close(sink_b);
    close(g.sender);
    r.packets_in = (double)g.sent;
    r.packets_out = (double)g.received;
    r.ns_per_packet = g.sent ? (double)cpu / (double)g.sent : 0;
    r.core_share = (double)cpu / (double)wall;
    // A peer that drops part of the streams is still reported, with what it returned.
    ok = r.packets_out > r.packets_in * 0.5;
    if (r.packets_out < r.packets_in * 0.98)
        rtpengine_note = " (it sent back only " + std::to_string((long long)r.packets_out) + " of " +
                         std::to_string((long long)r.packets_in) + " packets)";
    if (!ok) rtpengine_skip = "rtpengine sent back almost nothing" + rtpengine_note;
    return r;
}

void bm_media(benchmark::State& state, bool transcode) {
    result ours, peer;
    bool peer_ok = false;
    rtpengine_note.clear();
    for (auto _ : state) {
        ours = measure_ours(transcode);
        peer = measure_rtpengine(transcode, peer_ok);
        state.SetIterationTime((double)(warm_up_ms + measure_ms) / 1000);
    }
    state.counters["ns_per_packet"] = ours.ns_per_packet;
    state.counters["core_share"] = ours.core_share;
    state.counters["in_per_s"] = ours.packets_in * 1000 / measure_ms;
    state.counters["out_per_s"] = ours.packets_out * 1000 / measure_ms;
    const char* what = transcode ? "transcoded (PCMU<->PCMA)" : "pass-through";
    std::printf("\n%s, 512 ports: ours %.0f ns of CPU per packet, %.1f %% of one core, %.0f in/s, %.0f out/s\n", what,
                ours.ns_per_packet, ours.core_share * 100, ours.packets_in * 1000 / measure_ms,
                ours.packets_out * 1000 / measure_ms);
    if (peer_ok) {
        state.counters["rtpengine_ns_per_packet"] = peer.ns_per_packet;
        state.counters["ratio"] = peer.ns_per_packet > 0 ? ours.ns_per_packet / peer.ns_per_packet : 0;
        std::printf("%s: rtpengine (userspace) %.0f ns per packet, %.1f %% of one core%s; ratio ours/rtpengine %.2f\n",
                    what, peer.ns_per_packet, peer.core_share * 100, rtpengine_note.c_str(),
                    peer.ns_per_packet > 0 ? ours.ns_per_packet / peer.ns_per_packet : 0);
    } else {
        std::printf("%s: rtpengine skipped: %s\n", what, rtpengine_skip.c_str());
        state.SetLabel("rtpengine skipped: " + rtpengine_skip);
    }
}

}  // namespace

BENCHMARK_CAPTURE(bm_media, pass_through, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(bm_media, transcoded, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rtpengine_pid > 0) {
        kill(rtpengine_pid, SIGTERM);
        waitpid(rtpengine_pid, nullptr, 0);
    }
    std::fflush(stdout);
    // The RTP thread never returns; leave without running destructors under it.
    std::_Exit(0);
}
