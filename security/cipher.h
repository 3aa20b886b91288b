// RC4 for the TLS record layer and AES-128 in counter mode for SRTP and
// SRTCP. The AES tables are built once at start-up before any thread
// encrypts and are read-only afterwards; there is no AES decryption.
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
void aes_encrypt_block(unsigned char* block, const aes_round_keys& keys);

class aes_cm_context {
public:
    unsigned char counter_block[16] = {};
    unsigned char keystream_block[16] = {};
    int unused_keystream = 0;
    aes_round_keys round_keys = {};
    str iv;
    str session_key;   // SRTP only
    str auth_key;      // SRTP only
    str session_salt;  // SRTP only: 14 bytes of salt and 2 more derived bytes

    void set_key(const str& key, const str& iv);
    str crypt(const str& data);
    // The same keystream XORed over a buffer in place.
    void crypt_in_place(unsigned char* data, int length);
};
