// RC4, the AES-128 key schedule, and AES-128 encryption with its counter
// mode on libcrypto. Called by the TLS record layer and the SRTP contexts;
// the tables are computed at start-up (never stored as constants) and only
// read afterwards.
#include "security/cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <utility>

unsigned char aes_sbox[256];
uint32_t aes_table[4][256];

void rc4_set_key(rc4_state& st, const str& key) {
    for (int k = 0; k < 256; k++) st.s[k] = k;
    int n = key.length();
    int j = 0;
    for (int k = 0; k < 256; k++) {
        // An empty key schedules like the one-byte key 00.
        int byte = n ? key.at(k % n) : 0;
        j = (j + st.s[k] + byte) & 255;
        int t = st.s[k];
        st.s[k] = st.s[j];
        st.s[j] = t;
    }
    st.i = 0;
    st.j = 0;
}

str rc4_crypt(rc4_state& st, const str& data) {
    int n = data.length();
    if (!n) return str();
    str out(data.udata(), n);
    unsigned char* p = (unsigned char*)out.writable_data();
    int i = st.i, j = st.j;
    for (int k = 0; k < n; k++) {
        i = (i + 1) & 255;
        j = (j + st.s[i]) & 255;
        int t = st.s[i];
        st.s[i] = st.s[j];
        st.s[j] = t;
        p[k] ^= (unsigned char)st.s[(st.s[i] + st.s[j]) & 255];
    }
    st.i = i;
    st.j = j;
    return out;
}

namespace {

unsigned char xtime(unsigned char x) { return (unsigned char)((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

unsigned char gf_multiply(unsigned char a, unsigned char b) {
    unsigned char r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

inline uint32_t load_le(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

}  // namespace

void aes_init_tables() {
    for (int x = 0; x < 256; x++) {
        unsigned char inverse = 0;
        if (x)
            for (int y = 1; y < 256; y++)
                if (gf_multiply((unsigned char)x, (unsigned char)y) == 1) {
                    inverse = (unsigned char)y;
                    break;
                }
        unsigned char s = inverse, r = inverse;
        for (int k = 0; k < 4; k++) {
            r = (unsigned char)((r << 1) | (r >> 7));
            s ^= r;
        }
        aes_sbox[x] = s ^ 0x63;
    }
    for (int x = 0; x < 256; x++) {
        unsigned char s = aes_sbox[x], s2 = xtime(s), s3 = s2 ^ s;
        unsigned char rows[4][4] = {{s2, s, s, s3}, {s3, s2, s, s}, {s, s3, s2, s}, {s, s, s3, s2}};
        for (int t = 0; t < 4; t++) aes_table[t][x] = load_le(rows[t]);
    }
}

aes_round_keys aes_expand_key(const unsigned char* key) {
    aes_round_keys k;
    memcpy(k.bytes[0], key, 16);
    unsigned char rcon = 1;
    for (int r = 1; r < 11; r++) {
        const unsigned char* prev = k.bytes[r - 1];
        unsigned char t[4] = {aes_sbox[prev[13]], aes_sbox[prev[14]], aes_sbox[prev[15]], aes_sbox[prev[12]]};
        t[0] ^= rcon;
        rcon = xtime(rcon);
        for (int w = 0; w < 4; w++)
            for (int b = 0; b < 4; b++) {
                unsigned char v = prev[4 * w + b] ^ (w ? k.bytes[r][4 * (w - 1) + b] : t[b]);
                k.bytes[r][4 * w + b] = v;
            }
    }
    return k;
}

namespace {

// Fetched on first use and kept for the life of the process; null when
// libcrypto lacks the cipher, which makes every encryption fail.
const EVP_CIPHER* aes_128(bool counter_mode) {
    static EVP_CIPHER* const ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    static EVP_CIPHER* const ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    return counter_mode ? ctr : ecb;
}

}  // namespace

bool aes_encrypt_block(unsigned char* block, const aes_round_keys& keys) {
    if (!aes_128(false)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    unsigned char out[32];
    int n = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, aes_128(false), keys.bytes[0], nullptr, nullptr) &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_EncryptUpdate(ctx, out, &n, block, 16) && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) memcpy(block, out, 16);
    return ok;
}

aes_cm_context::aes_cm_context(const aes_cm_context& other)
    : unused_keystream(other.unused_keystream),
      round_keys(other.round_keys),
      iv(other.iv),
      session_key(other.session_key),
      auth_key(other.auth_key),
      session_salt(other.session_salt) {
    memcpy(counter_block, other.counter_block, 16);
    if (!other.ctx) return;
    ctx = EVP_CIPHER_CTX_new();
    if (ctx && !EVP_CIPHER_CTX_copy(ctx, other.ctx)) {
        // Unkeyed: the copy's crypt calls fail rather than encrypt wrongly.
        EVP_CIPHER_CTX_free(ctx);
        ctx = nullptr;
    }
}

aes_cm_context::aes_cm_context(aes_cm_context&& other) noexcept
    : unused_keystream(other.unused_keystream),
      round_keys(other.round_keys),
      iv(other.iv),
      session_key(other.session_key),
      auth_key(other.auth_key),
      session_salt(other.session_salt),
      ctx(std::exchange(other.ctx, nullptr)) {
    memcpy(counter_block, other.counter_block, 16);
}

aes_cm_context& aes_cm_context::operator=(const aes_cm_context& other) {
    if (this != &other) {
        aes_cm_context copy(other);
        *this = std::move(copy);
    }
    return *this;
}

aes_cm_context& aes_cm_context::operator=(aes_cm_context&& other) noexcept {
    if (this != &other) {
        memcpy(counter_block, other.counter_block, 16);
        unused_keystream = other.unused_keystream;
        round_keys = other.round_keys;
        iv = other.iv;
        session_key = other.session_key;
        auth_key = other.auth_key;
        session_salt = other.session_salt;
        EVP_CIPHER_CTX_free(ctx);
        ctx = std::exchange(other.ctx, nullptr);
    }
    return *this;
}

aes_cm_context::~aes_cm_context() { EVP_CIPHER_CTX_free(ctx); }

void aes_cm_context::set_key(const str& key, const str& new_iv) {
    iv = new_iv;
    memset(counter_block, 0, 16);
    for (int i = 0; i < 16 && i < new_iv.length(); i++) counter_block[i] = (unsigned char)new_iv.at(i);
    counter_block[14] = counter_block[15] = 0;
    unsigned char k[16] = {};
    for (int i = 0; i < 16 && i < key.length(); i++) k[i] = (unsigned char)key.at(i);
    round_keys = aes_expand_key(k);
    unused_keystream = 0;
    if (!ctx) ctx = EVP_CIPHER_CTX_new();
    if (ctx && (!aes_128(true) || !EVP_EncryptInit_ex2(ctx, aes_128(true), k, nullptr, nullptr))) {
        EVP_CIPHER_CTX_free(ctx);
        ctx = nullptr;
    }
    memset(k, 0, sizeof k);
}

bool aes_cm_context::crypt_in_place(unsigned char* p, int n) {
    unused_keystream = 0;
    if (n <= 0) return true;
    bool ok = ctx != nullptr;
    // libcrypto counts over all 128 bits; SRTP's counter is the last 16, so
    // a run that would wrap them is split where they wrap.
    for (int done = 0; ok && done < n;) {
        unsigned low = (unsigned)counter_block[14] << 8 | counter_block[15];
        long long before_wrap = (0x10000LL - low) * 16;
        int chunk = n - done < before_wrap ? n - done : (int)before_wrap;
        int written = 0;
        ok = EVP_EncryptInit_ex2(ctx, nullptr, nullptr, counter_block, nullptr) &&
             EVP_EncryptUpdate(ctx, p + done, &written, p + done, chunk) && written == chunk;
        low = (low + (unsigned)(chunk + 15) / 16) & 0xffff;
        counter_block[14] = (unsigned char)(low >> 8);
        counter_block[15] = (unsigned char)low;
        done += chunk;
    }
    if (!ok) memset(p, 0, (size_t)n);
    return ok;
}

str aes_cm_context::crypt(const str& data) {
    int n = data.length();
    if (!n) return str();
    str out(data.udata(), n);
    if (!crypt_in_place((unsigned char*)out.writable_data(), n)) return str();
    return out;
}
