// `str` against std::string on the same inputs: copy, substring and
// concatenation, single-threaded and from several threads at once (where
// the threads share one block's reference count, and std::string the pool's
// size-class lock behind operator new).
#include <benchmark/benchmark.h>

#include <string>

#include "core/str.h"

namespace {

// A SIP-sized text: a short header line and a full message.
const std::string& input(int size) {
    static const std::string short_text = "Call-ID: 3848276298220188511@192.0.2.10";
    static const std::string long_text = std::string(1400, 'x');
    return size == 0 ? short_text : long_text;
}

// The process leaves single-thread mode as the server does before it starts
// threads.
struct multi_thread_mode {
    multi_thread_mode() { single_thread_mode = false; }
} const leave_single_thread_mode;

void bm_str_copy(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    str s(in.data(), static_cast<int>(in.size()));
    for (auto _ : state) {
        str copy = s;
        benchmark::DoNotOptimize(copy.block);
    }
}

void bm_std_copy(benchmark::State& state) {
    std::string s = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string copy = s;
        benchmark::DoNotOptimize(copy.data());
    }
}

void bm_str_substr(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    str s(in.data(), static_cast<int>(in.size()));
    for (auto _ : state) {
        str piece = s.substr(9, 20);
        benchmark::DoNotOptimize(piece.block);
    }
}

void bm_std_substr(benchmark::State& state) {
    std::string s = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string piece = s.substr(9, 20);
        benchmark::DoNotOptimize(piece.data());
    }
}

void bm_str_concat(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    str a(in.data(), static_cast<int>(in.size()));
    str b("\r\n");
    for (auto _ : state) {
        str sum = a + b;
        sum += a;
        benchmark::DoNotOptimize(sum.block);
    }
}

void bm_std_concat(benchmark::State& state) {
    std::string a = input(static_cast<int>(state.range(0)));
    std::string b = "\r\n";
    for (auto _ : state) {
        std::string sum = a + b;
        sum += a;
        benchmark::DoNotOptimize(sum.data());
    }
}

// Several threads copying views of one shared block: every copy and every
// drop changes the block's reference count.
void bm_str_copy_shared(benchmark::State& state) {
    static str shared("shared text of one block, copied from several threads");
    for (auto _ : state) {
        str copy = shared;
        benchmark::DoNotOptimize(copy.block);
    }
}

void bm_std_copy_shared(benchmark::State& state) {
    static const std::string shared = "shared text of one block, copied from several threads";
    for (auto _ : state) {
        std::string copy = shared;
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

// Argument 0: a 39-byte header line; 1: a 1400-byte message.
BENCHMARK(bm_str_copy)->Arg(0)->Arg(1);
BENCHMARK(bm_std_copy)->Arg(0)->Arg(1);
BENCHMARK(bm_str_substr)->Arg(0)->Arg(1);
BENCHMARK(bm_std_substr)->Arg(0)->Arg(1);
BENCHMARK(bm_str_concat)->Arg(0)->Arg(1);
BENCHMARK(bm_std_concat)->Arg(0)->Arg(1);
BENCHMARK(bm_str_copy_shared)->Threads(1)->Threads(4);
BENCHMARK(bm_std_copy_shared)->Threads(1)->Threads(4);
