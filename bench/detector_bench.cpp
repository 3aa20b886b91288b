// In-band detectors per 20 ms frame (160 samples) of one port: DTMF with
// fax detection, the hang-up tone detector, both; and 512 ports at once,
// gated off (nobody needs detection, the usual case) against all on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/inband_detectors.h"
#include "settings/settings_registry.h"

namespace {

// One second of speech-like audio: two drifting tones and noise.
std::vector<str> frames() {
    std::vector<str> out;
    uint32_t noise = 12345;
    for (int f = 0; f < 50; f++) {
        int16_t v[160];
        for (int i = 0; i < 160; i++) {
            int n = f * 160 + i;
            noise = noise * 1103515245 + 12345;
            double x = 6000 * std::sin(2 * M_PI * (300 + f * 7) * n / 8000.0) +
                       3000 * std::sin(2 * M_PI * 1200 * n / 8000.0) + int((noise >> 16) & 0x7ff) - 1024;
            v[i] = int16_t(x);
        }
        out.push_back(str(v, int(sizeof v)));
    }
    return out;
}

void run(benchmark::State& state, bool keys, bool fax, bool tone) {
    assign_setting_defaults();
    std::vector<str> audio = frames();
    inband_detectors d;
    d.prepare(50, 5, false);
    d.set_needs(keys, fax, tone);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.feed(audio[i]));
        if (++i == audio.size()) i = 0;
        if (d.tone.detected) d.set_needs(keys, fax, false), d.set_needs(keys, fax, tone);
    }
    state.SetLabel("per 20 ms frame of one port");
}

void BM_dtmf_and_fax(benchmark::State& state) { run(state, true, true, false); }
void BM_hangup_tone(benchmark::State& state) { run(state, false, false, true); }
void BM_all_detectors(benchmark::State& state) { run(state, true, true, true); }

// 512 ports, each fed one 20 ms frame per iteration.
void ports(benchmark::State& state, bool on) {
    assign_setting_defaults();
    std::vector<str> audio = frames();
    std::vector<inband_detectors> all(512);
    for (inband_detectors& d : all) {
        d.prepare(50, 5, false);
        d.set_needs(on, on, on);
    }
    size_t i = 0;
    for (auto _ : state) {
        for (inband_detectors& d : all) benchmark::DoNotOptimize(d.feed(audio[i]));
        if (++i == audio.size()) i = 0;
    }
    state.SetLabel(on ? "512 ports, all detectors on" : "512 ports, gated off");
    state.counters["per_port"] = benchmark::Counter(512.0 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_512_ports_idle(benchmark::State& state) { ports(state, false); }
void BM_512_ports_active(benchmark::State& state) { ports(state, true); }

}  // namespace

BENCHMARK(BM_dtmf_and_fax);
BENCHMARK(BM_hangup_tone);
BENCHMARK(BM_all_detectors);
BENCHMARK(BM_512_ports_idle);
BENCHMARK(BM_512_ports_active);
BENCHMARK_MAIN();
