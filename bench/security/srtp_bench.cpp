// SRTP hot path per 160-byte RTP payload: our AES-128 counter mode and
// HMAC-SHA1 against OpenSSL's EVP (the oracle, linked only here). Prints
// the ratio ours / OpenSSL after the benchmark table.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "security/hash.h"
#include "security/srtp.h"

namespace {

const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char auth_key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
unsigned char payload[172];

void ours_once(aes_cm_context& cm, const str& data, const str& mac_key) {
    memset(cm.counter_block + 14, 0, 2);
    str cipher = cm.crypt(data.substr(12));
    str tag = hmac_sha1(mac_key, data.left(12) + cipher).left(10);
    benchmark::DoNotOptimize(tag);
}

void openssl_once(EVP_CIPHER_CTX* ctx, const unsigned char* iv) {
    unsigned char out[172 + 20];
    int n = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, out + 12, &n, payload + 12, 160);
    memcpy(out, payload, 12);
    unsigned char mac[20];
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), auth_key, 20, out, 172, mac, &mac_length);
    benchmark::DoNotOptimize(mac);
}

void BM_ours(benchmark::State& state) {
    aes_init_tables();
    aes_cm_context cm;
    cm.set_key(str(key, 16), str(key, 14));
    str data(payload, 172), mac_key(auth_key, 20);
    for (auto _ : state) ours_once(cm, data, mac_key);
}
BENCHMARK(BM_ours);

void BM_openssl(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    for (auto _ : state) openssl_once(ctx, iv);
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_openssl);

template <typename F>
double ns_per_packet(F f) {
    using clock = std::chrono::steady_clock;
    int n = 0;
    auto start = clock::now();
    while (clock::now() - start < std::chrono::milliseconds(500)) {
        for (int i = 0; i < 100; i++) f();
        n += 100;
    }
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    aes_init_tables();
    aes_cm_context cm;
    cm.set_key(str(key, 16), str(key, 14));
    str data(payload, 172), mac_key(auth_key, 20);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    double ours = ns_per_packet([&] { ours_once(cm, data, mac_key); });
    double theirs = ns_per_packet([&] { openssl_once(ctx, iv); });
    EVP_CIPHER_CTX_free(ctx);
    printf("SRTP 160-byte payload: ours %.0f ns, OpenSSL EVP %.0f ns, ratio %.2f\n", ours, theirs, ours / theirs);
    return 0;
}
