// RC4 for the TLS record layer and AES-128 in counter mode for SRTP and
// SRTCP. The AES encryption itself is libcrypto's; the tables built once at
// start-up serve only the key schedule aes_expand_key and are read-only
// afterwards. There is no AES decryption.
#pragma once

#include <cstdint>

#include "core/str.h"

struct rc4_state {
    int i = 0;
    int j = 0;
    int s[256] = {};
};

void rc4_set_key(rc4_state& state, const str& key);
str rc4_crypt(rc4_state& state, const str& data);

struct aes_round_keys {
    unsigned char bytes[11][16];
};

extern unsigned char aes_sbox[256];
extern uint32_t aes_table[4][256];

void aes_init_tables();
aes_round_keys aes_expand_key(const unsigned char* key16);
// One block encrypted in place under the AES-128 key whose schedule keys is
// (its first round key is the cipher key). Left as it was, false, when
// libcrypto fails.
bool aes_encrypt_block(unsigned char* block, const aes_round_keys& keys);

// libcrypto's cipher context, kept opaque here.
struct evp_cipher_ctx_st;

// AES-128 in the counter mode of SRTP: the last two bytes of counter_block
// count blocks and wrap without carrying into byte 13. Every crypt call
// starts on a fresh block. One thread at a time.
class aes_cm_context {
public:
    unsigned char counter_block[16] = {};
    int unused_keystream = 0;  // always 0 between calls: a partly used block is dropped
    aes_round_keys round_keys = {};
    str iv;
    str session_key;   // SRTP only
    str auth_key;      // SRTP only
    str session_salt;  // SRTP only: 14 bytes of salt and 2 more derived bytes

    aes_cm_context() = default;
    aes_cm_context(const aes_cm_context& other);
    aes_cm_context(aes_cm_context&& other) noexcept;
    aes_cm_context& operator=(const aes_cm_context& other);
    aes_cm_context& operator=(aes_cm_context&& other) noexcept;
    ~aes_cm_context();

    void set_key(const str& key, const str& iv);
    // Empty when libcrypto fails (for a non-empty input).
    str crypt(const str& data);
    // The same keystream XORed over a buffer in place. On a failure the
    // buffer is zeroed, so no plain text passes for cipher text, and the
    // result is false.
    bool crypt_in_place(unsigned char* data, int length);

private:
    evp_cipher_ctx_st* ctx = nullptr;  // keyed by set_key
};
