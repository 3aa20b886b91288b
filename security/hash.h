// MD5, SHA-1, SHA-256, HMAC over MD5 and SHA-1, and the TLS P_hash
// expansions. Used by digest authentication, SRTP, STUN, TLS and the
// certificate checks. Pure functions: no global state, any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

struct md5_context {
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint32_t bit_count[2] = {0, 0};  // low word first
    unsigned char buffer[64] = {};
};

void md5_update(md5_context& context, const str& data);
void md5_update(md5_context& context, const void* data, int length);
str md5_final(md5_context& context);
str md5_final_hex(md5_context& context);
str md5(const str& data);
str md5_hex(const str& data);

str sha1(const str& data);
str sha256(const str& data);

str hmac_md5(const str& key, const str& data);
str hmac_sha1(const str& key, const str& data);

str p_md5(const str& secret, const str& seed, int length);
str p_sha1(const str& secret, const str& seed, int length);
