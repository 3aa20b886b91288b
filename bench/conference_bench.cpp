// The conference mixer under load: 8 rooms of 8 participants each, 64 call
// ports fed G.711 (PCMU) streams by a generator on loopback, 50 packets a
// second each, with the server's own RTP thread doing the work: every 20 ms
// each participant gets the mix of the other seven. Reported: CPU time of
// the RTP thread per mixed 20 ms frame and per participant, and its share
// of one core. In the same run the same 64 streams are relayed as 32
// bridged calls in pass-through, the media benchmark's case, and the CPU
// time per relayed packet and the ratio mixing/relaying are printed. The
// targets: a ratio of at most 3, and the 64 participants under a quarter
// of one core.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

constexpr int rooms = 8;
constexpr int room_size = 8;
constexpr int streams = rooms * room_size;
constexpr int warm_up_ms = 1000;
constexpr int measure_ms = 5000;

// The ports 0 to 63, each sending to the sink: in rooms of eight when
// mixing, else bridged in pairs.
void set_up_ports(generator& g, bool mixing) {
    srv_run_mutex.lock("conference_bench", __LINE__);
    // The ports leave their rooms before they are cleared.
    for (int n = 0; n < streams; n++) set_conference(n, 0);
    clear_bench_ports();
    for (int n = 0; n < streams; n++) open_bench_port(g, n, false);
    for (int n = 0; n < streams; n++) {
        if (mixing)
            set_conference(n, 1 + n / room_size);
        else
            set_rtp_destinations(n, {n ^ 1});
    }
    start_bench_ports(streams);
    srv_run_mutex.unlock("conference_bench", __LINE__);
}

struct result {
    double cpu_ns = 0, core_share = 0, packets_in = 0, packets_out = 0;
};

result measure(bool mixing) {
    generator g;
    set_up_generator(g, streams);
    // Each participant speaks at its own level.
    for (int k = 0; k < streams; k++) g.fill.push_back((unsigned char)(0x20 + k));
    set_up_ports(g, mixing);
    bench_times t = run_on_rtp_thread(g, warm_up_ms, measure_ms);
    int64_t cpu = t.cpu, wall = t.wall;
    result r;
    r.cpu_ns = (double)cpu;
    r.core_share = (double)cpu / (double)wall;
    r.packets_in = (double)g.sent;
    r.packets_out = (double)g.received;
    srv_run_mutex.lock("conference_bench", __LINE__);
    for (int n = 0; n < streams; n++) {
        call_ports[n].media_started = false;
        set_conference(n, 0);
    }
    srv_run_mutex.unlock("conference_bench", __LINE__);
    close(g.sinks[0]);
    close(g.sender);
    return r;
}

void bm_conference(benchmark::State& state) {
    result mix, relay;
    for (auto _ : state) {
        mix = measure(true);
        relay = measure(false);
        state.SetIterationTime((double)(2 * (warm_up_ms + measure_ms)) / 1000);
    }
    // Every participant gets one mixed frame per 20 ms.
    double frames = (double)streams * measure_ms / 20;
    double ns_per_frame = mix.cpu_ns / frames;
    double relay_ns_per_packet = relay.packets_in > 0 ? relay.cpu_ns / relay.packets_in : 0;
    double ratio = relay_ns_per_packet > 0 ? ns_per_frame / relay_ns_per_packet : 0;
    state.counters["mix_ns_per_frame"] = ns_per_frame;
    state.counters["mix_core_share"] = mix.core_share;
    state.counters["relay_ns_per_packet"] = relay_ns_per_packet;
    state.counters["ratio"] = ratio;
    std::printf(
        "\nmixing, %d rooms of %d: %.0f ns of CPU per mixed 20 ms frame, %.3f %% of one core per "
        "participant, %.1f %% in all; %.0f in/s, %.0f out/s\n",
        rooms, room_size, ns_per_frame, mix.core_share * 100 / streams, mix.core_share * 100,
        mix.packets_in * 1000 / measure_ms, mix.packets_out * 1000 / measure_ms);
    std::printf(
        "relaying the same %d streams (32 calls, pass-through): %.0f ns of CPU per packet, %.1f %% of one "
        "core; %.0f in/s, %.0f out/s\n",
        streams, relay_ns_per_packet, relay.core_share * 100, relay.packets_in * 1000 / measure_ms,
        relay.packets_out * 1000 / measure_ms);
    std::printf("ratio mixing/relaying %.2f (target at most 3: %s); 64 participants %s a quarter of one core\n", ratio,
                ratio <= 3 ? "met" : "missed", mix.core_share < 0.25 ? "under" : "not under");
}

}  // namespace

BENCHMARK(bm_conference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    // The RTP thread never returns; leave without running destructors under it.
    std::_Exit(0);
}
