// RC4 and table-driven AES-128 encryption with its counter mode. Called by
// the TLS record layer and the SRTP contexts; the tables are computed at
// start-up (never stored as constants) and only read afterwards.
#include "security/cipher.h"

#include <cstring>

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

inline uint32_t load_le(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void store_le(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

}  // namespace

void aes_init_tables() {
    for (int x = 0; x < 256; x++) {
        unsigned char inverse = 0;
        if (x)
            for (int y = 1; y < 256; y++)
                if (gf_multiply((unsigned char)x, (unsigned char)y) == 1) { inverse = (unsigned char)y; break; }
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

void aes_encrypt_block(unsigned char* block, const aes_round_keys& keys) {
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; c++) s[c] = load_le(block + 4 * c) ^ load_le(keys.bytes[0] + 4 * c);
    for (int r = 1; r < 10; r++) {
        for (int c = 0; c < 4; c++)
            t[c] = aes_table[0][s[c] & 255] ^ aes_table[1][(s[(c + 1) & 3] >> 8) & 255] ^
                   aes_table[2][(s[(c + 2) & 3] >> 16) & 255] ^ aes_table[3][s[(c + 3) & 3] >> 24] ^
                   load_le(keys.bytes[r] + 4 * c);
        memcpy(s, t, sizeof s);
    }
    unsigned char in[16];
    for (int c = 0; c < 4; c++) store_le(in + 4 * c, s[c]);
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++)
            block[4 * c + row] = aes_sbox[in[4 * ((c + row) & 3) + row]] ^ keys.bytes[10][4 * c + row];
}

void aes_cm_context::set_key(const str& key, const str& new_iv) {
    iv = new_iv;
    memset(counter_block, 0, 16);
    for (int i = 0; i < 16 && i < new_iv.length(); i++) counter_block[i] = (unsigned char)new_iv.at(i);
    counter_block[14] = counter_block[15] = 0;
    unsigned char k[16] = {};
    for (int i = 0; i < 16 && i < key.length(); i++) k[i] = (unsigned char)key.at(i);
    round_keys = aes_expand_key(k);
    unused_keystream = 0;
}

void aes_cm_context::crypt_in_place(unsigned char* p, int n) {
    for (int i = 0; i < n; i++) {
        if (!unused_keystream) {
            memcpy(keystream_block, counter_block, 16);
            aes_encrypt_block(keystream_block, round_keys);
            unused_keystream = 16;
            if (++counter_block[15] == 0) ++counter_block[14];
        }
        p[i] ^= keystream_block[16 - unused_keystream];
        unused_keystream--;
    }
    // A partly used block is dropped: the next call starts a fresh one.
    unused_keystream = 0;
}

str aes_cm_context::crypt(const str& data) {
    int n = data.length();
    if (!n) return str();
    str out(data.udata(), n);
    crypt_in_place((unsigned char*)out.writable_data(), n);
    return out;
}
