// SRTP protection of one RTP packet (12-byte header, 160-byte payload,
// 80-bit tag): srtp_context::protect_rtp against the same work written
// directly on OpenSSL's EVP (the yardstick, linked only here). Like ours,
// the EVP side keeps its AES-128-CTR and HMAC-SHA1 contexts keyed for the
// session and per packet sets the counter block, copies the packet,
// encrypts the payload and tags packet and ROC. A second yardstick keys
// HMAC() afresh for every packet, as a one-shot caller would. Both outputs
// are checked to be the same bytes first. After the table the time ratios
// ours / EVP are printed (below 1: ours is faster); the two sides run in
// alternating batches so machine load falls on both alike.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "security/aes.h"
#include "security/srtp.h"

namespace {

constexpr int header_size = 12, payload_size = 160, packet_size = header_size + payload_size, tag_size = 10;

const unsigned char master_key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char master_salt[14] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6,
                                       0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const unsigned char ssrc[4] = {0xde, 0xad, 0xbe, 0xef};

str packet_of() {
    unsigned char p[packet_size];
    for (int i = 0; i < packet_size; i++) p[i] = (unsigned char)(i * 131 + 7);
    p[0] = 0x80;
    memcpy(p + 8, ssrc, 4);
    return str(p, packet_size);
}

struct ours_side {
    srtp_context context;
    str packet = packet_of();

    ours_side() {
        aes_init_tables();
        context.set_keys(str(master_key, 16), str(master_salt, 14), str(ssrc, 4));
        context.tag_length = tag_size;
    }
    str protect(uint32_t index) { return context.protect_rtp(packet, header_size, index); }
};

// The same session keys as ours (taken from its derivation), used through EVP.
struct evp_side {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = nullptr;
    unsigned char salt[14] = {};
    unsigned char auth_key[20] = {};
    unsigned char packet[packet_size] = {};
    bool ok = false;

    explicit evp_side(const ours_side& ours) {
        const aes_cm_context& keys = ours.context.srtp_keys;
        memcpy(salt, keys.session_salt.udata(), 14);
        memcpy(auth_key, keys.auth_key.udata(), 20);
        memcpy(packet, ours.packet.udata(), packet_size);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
        ok = cipher && mac &&
             EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, keys.session_key.udata(), nullptr) &&
             EVP_MAC_init(mac, auth_key, 20, params);
    }
    ~evp_side() {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(hmac);
        EVP_CIPHER_CTX_free(cipher);
    }

    // Counter block of RFC 3711 4.1.1: salt ^ SSRC ^ index, low 16 bits 0.
    void counter_block(uint32_t index, unsigned char* iv) const {
        memcpy(iv, salt, 14);
        iv[14] = iv[15] = 0;
        for (int i = 0; i < 4; i++) iv[4 + i] ^= ssrc[i];
        uint32_t roc = index >> 16;
        for (int i = 0; i < 4; i++) iv[8 + i] ^= (unsigned char)(roc >> (24 - 8 * i));
        iv[12] ^= (unsigned char)(index >> 8);
        iv[13] ^= (unsigned char)index;
    }

    // out: packet_size + tag_size bytes. keyed_per_packet: HMAC() instead of
    // the kept MAC context.
    void protect(uint32_t index, unsigned char* out, bool keyed_per_packet) {
        unsigned char iv[16];
        counter_block(index, iv);
        int n = 0;
        EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
        memcpy(out, packet, header_size);
        EVP_EncryptUpdate(cipher, out + header_size, &n, packet + header_size, payload_size);
        uint32_t r = index >> 16;
        unsigned char roc[4] = {(unsigned char)(r >> 24), (unsigned char)(r >> 16), (unsigned char)(r >> 8),
                                (unsigned char)r};
        unsigned char tag[EVP_MAX_MD_SIZE];
        if (keyed_per_packet) {
            memcpy(out + packet_size, roc, 4);  // the ROC after the packet, overwritten by the tag
            unsigned int length = 0;
            HMAC(EVP_sha1(), auth_key, 20, out, packet_size + 4, tag, &length);
        } else {
            size_t length = 0;
            EVP_MAC_init(mac, nullptr, 0, nullptr);
            EVP_MAC_update(mac, out, packet_size);
            EVP_MAC_update(mac, roc, 4);
            EVP_MAC_final(mac, tag, &length, sizeof tag);
        }
        memcpy(out + packet_size, tag, tag_size);
    }
};

bool same_output(ours_side& ours, evp_side& evp) {
    unsigned char out[packet_size + tag_size];
    for (uint32_t index : {7u, 65536u + 3u}) {
        str a = ours.protect(index);
        for (bool per_packet : {false, true}) {
            evp.protect(index, out, per_packet);
            if (!a.equals(out, packet_size + tag_size)) return false;
        }
    }
    return true;
}

void BM_ours(benchmark::State& state) {
    ours_side ours;
    uint32_t index = 0;
    for (auto _ : state) {
        str p = ours.protect(index++);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_ours);

void BM_openssl(benchmark::State& state) {
    ours_side ours;
    evp_side evp(ours);
    unsigned char out[packet_size + tag_size];
    uint32_t index = 0;
    for (auto _ : state) {
        evp.protect(index++, out, state.range(0) != 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_openssl)->ArgName("hmac_keyed_per_packet")->Arg(0)->Arg(1);

// Nanoseconds per packet of ours and of EVP, measured in alternating
// batches of 100 for about a second each.
void alternate(ours_side& ours, evp_side& evp, bool keyed_per_packet, double& ours_ns, double& evp_ns) {
    using clock = std::chrono::steady_clock;
    unsigned char out[packet_size + tag_size];
    double ours_total = 0, evp_total = 0;
    long packets = 0;
    uint32_t index = 0;
    while (ours_total + evp_total < 2e9) {
        auto t0 = clock::now();
        for (int i = 0; i < 100; i++) {
            str p = ours.protect(index + i);
            benchmark::DoNotOptimize(p);
        }
        auto t1 = clock::now();
        for (int i = 0; i < 100; i++) {
            evp.protect(index + i, out, keyed_per_packet);
            benchmark::DoNotOptimize(out);
        }
        auto t2 = clock::now();
        ours_total += std::chrono::duration<double, std::nano>(t1 - t0).count();
        evp_total += std::chrono::duration<double, std::nano>(t2 - t1).count();
        packets += 100;
        index += 100;
    }
    ours_ns = ours_total / packets;
    evp_ns = evp_total / packets;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ours_side ours;
    evp_side evp(ours);
    if (!evp.ok || !same_output(ours, evp)) {
        fprintf(stderr, "SRTP output differs from OpenSSL's: no figures\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (bool per_packet : {false, true}) {
        double ours_ns = 0, evp_ns = 0;
        alternate(ours, evp, per_packet, ours_ns, evp_ns);
        printf(
            "SRTP protect, 160-byte payload, EVP %s: ours %.0f ns, OpenSSL EVP %.0f ns, "
            "time ours/EVP %.2f (speed ours/EVP %.2f)\n",
            per_packet ? "with HMAC() keyed per packet" : "with contexts kept per session", ours_ns, evp_ns,
            ours_ns / evp_ns, evp_ns / ours_ns);
    }
    return 0;
}
