// MD5, SHA-1, SHA-256, HMAC over MD5 and SHA-1, and the TLS P_hash
// expansions, computed by libcrypto. Used by digest authentication, SRTP,
// STUN, TLS and the certificate checks. Any thread may call them: the
// one-shot functions reuse a libcrypto context of the calling thread. An
// empty result means libcrypto could not compute the value; it never
// matches a real digest, so checks built on it fail closed.
#pragma once

#include "core/str.h"

// A streaming MD5: md5_update any number of times, then md5_final, after
// which the context starts a new hash. One thread at a time; a copy goes
// on from where the original stood.
struct md5_context {
    // libcrypto's MD5 state, kept opaque here; set up by the first update.
    alignas(8) unsigned char state[96] = {};
    bool started = false;
};

void md5_update(md5_context& context, const str& data);
void md5_update(md5_context& context, const void* data, int length);
str md5_final(md5_context& context);
// The same as 32 lower-case hex digits written to out, with no string made.
void md5_final_hex(md5_context& context, char (&out)[32]);
str md5_final_hex(md5_context& context);
str md5(const str& data);
str md5_hex(const str& data);

str sha1(const str& data);
str sha256(const str& data);

str hmac_md5(const str& key, const str& data);
str hmac_sha1(const str& key, const str& data);

// HMAC-SHA1 under one key for many messages (the SRTP and SRTCP tags, the
// SIP nonces): the key is worked in once by set_key, into the inner and
// outer hash states; each message then only hashes its own bytes from
// copies of them. One thread at a time; a copy keeps the key.
class hmac_sha1_key {
public:
    hmac_sha1_key() = default;
    hmac_sha1_key(const hmac_sha1_key& other) = default;
    hmac_sha1_key& operator=(const hmac_sha1_key& other) = default;
    ~hmac_sha1_key();

    // False (and no key) when libcrypto refuses.
    bool set_key(const str& key);
    bool has_key() const { return keyed; }
    // The 20-byte HMAC of first followed by second (either may be empty)
    // into out. False, out untouched, without a key or when libcrypto fails.
    bool mac(const void* first, int first_length, const void* second, int second_length, unsigned char* out) const;
    str mac(const str& data) const;  // empty on failure

private:
    // libcrypto's SHA-1 states after the inner and the outer padded key,
    // kept opaque here.
    alignas(8) unsigned char inner[96] = {};
    alignas(8) unsigned char outer[96] = {};
    bool keyed = false;
};

str p_md5(const str& secret, const str& seed, int length);
str p_sha1(const str& secret, const str& seed, int length);
