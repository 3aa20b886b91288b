// The hash functions of the security layer, written from RFC 1321 and
// FIPS 180. Called by SRTP, TLS, digest authentication and X.509 checks;
// they keep no state between calls and never allocate beyond their result.
#include "security/hash.h"

#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void md5_block(uint32_t* s, const unsigned char* p) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | ((uint32_t)p[4 * i + 3] << 24);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
        else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
        else { f = c ^ (b | ~d); g = (7 * i) & 15; }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], r[i]);
        a = t;
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
}

void sha1_block(uint32_t* h, const unsigned char* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = ((uint32_t)p[4 * i] << 24) | (p[4 * i + 1] << 16) | (p[4 * i + 2] << 8) | p[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) { f = (b & c) | (~b & d); k = 0x5a827999; }
        else if (i < 40) { f = b ^ c ^ d; k = 0x6ed9eba1; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8f1bbcdc; }
        else { f = b ^ c ^ d; k = 0xca62c1d6; }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d; d = c; c = rotl(b, 30); b = a; a = t;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

void sha256_block(uint32_t* h, const unsigned char* p) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = ((uint32_t)p[4 * i] << 24) | (p[4 * i + 1] << 16) | (p[4 * i + 2] << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

// One-shot big-endian Merkle-Damgard hash with a 64-byte block.
str be_hash(const str& data, uint32_t* h, int words, void (*block)(uint32_t*, const unsigned char*)) {
    const unsigned char* p = data.udata();
    int n = data.length();
    int i = 0;
    for (; i + 64 <= n; i += 64) block(h, p + i);
    unsigned char last[128] = {};
    int rest = n - i;
    if (rest) memcpy(last, p + i, rest);
    last[rest] = 0x80;
    int total = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = (uint64_t)n * 8;
    for (int b = 0; b < 8; b++) last[total - 1 - b] = (unsigned char)(bits >> (8 * b));
    for (int b = 0; b < total; b += 64) block(h, last + b);
    unsigned char out[32];
    for (int w = 0; w < words; w++)
        for (int b = 0; b < 4; b++) out[4 * w + b] = (unsigned char)(h[w] >> (24 - 8 * b));
    return str(out, 4 * words);
}

str to_hex(const str& digest) {
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < digest.length(); i++) {
        out += digits[digest.at(i) >> 4];
        out += digits[digest.at(i) & 15];
    }
    return out;
}

template <str (*H)(const str&)>
str hmac(const str& key, const str& data) {
    unsigned char k[64] = {};
    str real_key = key.length() > 64 ? H(key) : key;
    if (real_key.length()) memcpy(k, real_key.udata(), real_key.length());
    unsigned char pad[64];
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
    str inner(pad, 64);
    inner += data;
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
    str outer(pad, 64);
    outer += H(inner);
    return H(outer);
}

template <str (*M)(const str&, const str&)>
str p_hash(const str& secret, const str& seed, int length) {
    str out;
    if (length <= 0) return out;
    str a = M(secret, seed);
    while (out.length() < length) {
        out += M(secret, a + seed);
        a = M(secret, a);
    }
    return out;
}

}  // namespace

void md5_update(md5_context& c, const void* data, int length) {
    if (length <= 0) return;
    const unsigned char* p = (const unsigned char*)data;
    int used = (c.bit_count[0] >> 3) & 63;
    uint32_t low = c.bit_count[0] + ((uint32_t)length << 3);
    if (low < c.bit_count[0]) c.bit_count[1]++;
    c.bit_count[1] += (uint32_t)length >> 29;
    c.bit_count[0] = low;
    int i = 0;
    if (used) {
        int take = 64 - used < length ? 64 - used : length;
        memcpy(c.buffer + used, p, take);
        i = take;
        if (used + take < 64) return;
        md5_block(c.state, c.buffer);
    }
    for (; i + 64 <= length; i += 64) md5_block(c.state, p + i);
    if (i < length) memcpy(c.buffer, p + i, length - i);
}

void md5_update(md5_context& c, const str& data) { md5_update(c, data.udata(), data.length()); }

str md5_final(md5_context& c) {
    unsigned char bits[8];
    for (int i = 0; i < 4; i++) {
        bits[i] = (unsigned char)(c.bit_count[0] >> (8 * i));
        bits[4 + i] = (unsigned char)(c.bit_count[1] >> (8 * i));
    }
    int used = (c.bit_count[0] >> 3) & 63;
    unsigned char pad[64] = {0x80};
    md5_update(c, pad, used < 56 ? 56 - used : 120 - used);
    md5_update(c, bits, 8);
    unsigned char out[16];
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++) out[4 * w + b] = (unsigned char)(c.state[w] >> (8 * b));
    return str(out, 16);
}

str md5_final_hex(md5_context& c) { return to_hex(md5_final(c)); }

str md5(const str& data) {
    md5_context c;
    md5_update(c, data);
    return md5_final(c);
}

str md5_hex(const str& data) { return to_hex(md5(data)); }

str sha1(const str& data) {
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    return be_hash(data, h, 5, sha1_block);
}

str sha256(const str& data) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    return be_hash(data, h, 8, sha256_block);
}

str hmac_md5(const str& key, const str& data) { return hmac<md5>(key, data); }
str hmac_sha1(const str& key, const str& data) { return hmac<sha1>(key, data); }
str p_md5(const str& secret, const str& seed, int length) { return p_hash<hmac_md5>(secret, seed, length); }
str p_sha1(const str& secret, const str& seed, int length) { return p_hash<hmac_sha1>(secret, seed, length); }
