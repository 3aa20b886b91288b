// MD5 and SHA-1 over 64-byte and 4 KiB inputs: our hash functions against
// OpenSSL's EVP digests (the yardstick, linked only into this benchmark),
// fetched once and with one context reused, the quickest way to call them
// (EVP_md5() and EVP_sha1() would look the algorithm up at every init).
// Both run in the same iterations, so the time ratio ours / EVP shown in the
// label and the "ratio" counter compares like with like (below 1: ours is
// faster). One iteration is 32 hashes; the counters ours_ns and evp_ns are
// per hash.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/str.h"
#include "security/hash.h"

namespace {

enum hash_kind { kind_md5, kind_sha1 };
constexpr int batch = 32;  // hashes per timed stretch, so the clock reads cost little

str input_of(int size) {
    str data;
    for (int i = 0; i < size; i++) data += static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

template <hash_kind kind>
void BM_hash(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const int size = static_cast<int>(state.range(0));
    const str data = input_of(size);
    EVP_MD* md = EVP_MD_fetch(nullptr, kind == kind_md5 ? "MD5" : "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;

    // Both must agree before their speeds mean anything.
    str ours_digest = kind == kind_md5 ? md5(data) : sha1(data);
    EVP_Digest(data.data(), static_cast<size_t>(size), digest, &digest_length, md, nullptr);
    if (ours_digest != str(reinterpret_cast<const char*>(digest), static_cast<int>(digest_length))) {
        state.SkipWithError("digests differ from OpenSSL");
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
        return;
    }

    double ours_ns = 0, evp_ns = 0;
    int64_t hashes = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < batch; i++) {
            str d = kind == kind_md5 ? md5(data) : sha1(data);
            benchmark::DoNotOptimize(d);
        }
        auto t1 = clock::now();
        for (int i = 0; i < batch; i++) {
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), static_cast<size_t>(size));
            EVP_DigestFinal_ex(ctx, digest, &digest_length);
            benchmark::DoNotOptimize(digest);
        }
        auto t2 = clock::now();
        double ours = std::chrono::duration<double, std::nano>(t1 - t0).count();
        ours_ns += ours;
        evp_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        hashes += batch;
        state.SetIterationTime(ours / 1e9);  // the reported time is ours alone
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    if (hashes == 0 || evp_ns <= 0) return;
    double ratio = ours_ns / evp_ns;
    state.SetItemsProcessed(hashes);
    state.SetBytesProcessed(hashes * size);
    state.counters["ours_ns"] = ours_ns / static_cast<double>(hashes);
    state.counters["evp_ns"] = evp_ns / static_cast<double>(hashes);
    state.counters["ratio"] = ratio;
    char label[64];
    snprintf(label, sizeof label, "time ours/EVP %.2f", ratio);
    state.SetLabel(label);
}

BENCHMARK_TEMPLATE(BM_hash, kind_md5)->Name("md5")->Arg(64)->Arg(4096)->UseManualTime();
BENCHMARK_TEMPLATE(BM_hash, kind_sha1)->Name("sha1")->Arg(64)->Arg(4096)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
