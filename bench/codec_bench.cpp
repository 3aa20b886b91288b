// Microseconds per 20 ms frame (160 samples at 8 kHz) to encode and to
// decode, for every codec of the codec state, with libspandsp's G.726 and
// G.722 and plain libgsm (the library sox uses) beside ours in the same run.
#include <benchmark/benchmark.h>
#include <gsm.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/codecs.h"
#include "tests/media/spandsp_reference.h"

namespace {

// Two seconds of a speech-band mixture, cut into 20 ms frames.
std::vector<str> frames() {
    std::vector<str> out;
    for (int f = 0; f < 100; f++) {
        int16_t samples[160];
        for (int i = 0; i < 160; i++) {
            double t = (f * 160 + i) / 8000.0;
            samples[i] =
                static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1300 * t) +
                                     1500 * std::sin(2 * M_PI * 2900 * t));
        }
        out.push_back(str(samples, sizeof samples));
    }
    return out;
}

void encode(benchmark::State& state, int codec) {
    std::vector<str> input = frames();
    codec_state coder;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coder.encode(codec, input[i]));
        i = (i + 1) % input.size();
    }
}

void decode(benchmark::State& state, int codec) {
    std::vector<str> input = frames();
    codec_state encoder;
    std::vector<str> payloads;
    for (const str& f : input) payloads.push_back(encoder.encode(codec, f));
    codec_state coder;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coder.decode(codec, payloads[i]));
        i = (i + 1) % payloads.size();
    }
}

void register_ours() {
    struct named {
        const char* name;
        int codec;
    } codecs[] = {{"pcmu", codec_ulaw}, {"pcma", codec_alaw}, {"g722", codec_g722},
                  {"g726", codec_g726}, {"gsm", codec_gsm},   {"g729", codec_g729}};
    for (const named& c : codecs) {
        int codec = c.codec;
        benchmark::RegisterBenchmark((std::string("ours/encode/") + c.name).c_str(), [codec](benchmark::State& s) {
            encode(s, codec);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ours/decode/") + c.name).c_str(), [codec](benchmark::State& s) {
            decode(s, codec);
        })->Unit(benchmark::kMicrosecond);
    }
}

// libspandsp: G.726-32 on 160 samples, G.722 on the 320 samples at 16 kHz
// that make the same 160 octets.
void spandsp(benchmark::State& state, int which) {
    std::vector<int16_t> samples(320);
    for (int i = 0; i < 320; i++) samples[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(i * 0.3));
    reference_coder* encoder = reference_coder_new(which == 3 ? 2 : 0);
    std::vector<uint8_t> coded(320);
    reference_coder_run(encoder, samples.data(), which >= 2 ? 320 : 160, coded.data());
    reference_coder_free(encoder);
    reference_coder* coder = reference_coder_new(which);
    std::vector<uint8_t> out(1024);
    for (auto _ : state) {
        switch (which) {
        case 0: benchmark::DoNotOptimize(reference_coder_run(coder, samples.data(), 160, out.data())); break;
        case 1: benchmark::DoNotOptimize(reference_coder_run(coder, coded.data(), 80, out.data())); break;
        case 2: benchmark::DoNotOptimize(reference_coder_run(coder, samples.data(), 320, out.data())); break;
        default: benchmark::DoNotOptimize(reference_coder_run(coder, coded.data(), 160, out.data())); break;
        }
    }
    reference_coder_free(coder);
}

void libgsm_encode(benchmark::State& state) {
    gsm g = gsm_create();
    gsm_signal samples[160];
    for (int i = 0; i < 160; i++) samples[i] = static_cast<gsm_signal>(6000 * std::sin(i * 0.3));
    gsm_frame frame;
    for (auto _ : state) {
        gsm_encode(g, samples, frame);
        benchmark::DoNotOptimize(frame[0]);
    }
    gsm_destroy(g);
}

void libgsm_decode(benchmark::State& state) {
    gsm g = gsm_create();
    gsm_signal samples[160];
    for (int i = 0; i < 160; i++) samples[i] = static_cast<gsm_signal>(6000 * std::sin(i * 0.3));
    gsm_frame frame;
    gsm_encode(g, samples, frame);
    for (auto _ : state) {
        gsm_decode(g, frame, samples);
        benchmark::DoNotOptimize(samples[0]);
    }
    gsm_destroy(g);
}

}  // namespace

BENCHMARK_CAPTURE(spandsp, encode_g726, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spandsp, decode_g726, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spandsp, encode_g722, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spandsp, decode_g722, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(libgsm_encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(libgsm_decode)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    init_codecs();
    register_ours();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
