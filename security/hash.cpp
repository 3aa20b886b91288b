// The hash functions of the security layer on libcrypto: MD5 and the kept
// HMAC-SHA1 key through its own functions, the others through the EVP
// interface.
// The algorithms are fetched once per process; every thread keeps one
// digest context and one HMAC context per digest for the one-shot calls, so
// a call allocates nothing beyond its result.
#include "security/hash.h"

// The MD5 and SHA-1 functions are deprecated in favour of EVP, but stay in libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cstring>

namespace {

struct algorithms {
    EVP_MD* sha1;
    EVP_MD* sha256;
    EVP_MAC* hmac;
};

// Fetched on first use and kept for the life of the process; a null entry
// (libcrypto without the algorithm) makes its functions return empty.
const algorithms& fetched() {
    static const algorithms a = {EVP_MD_fetch(nullptr, "SHA1", nullptr), EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                 EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    return a;
}

// An HMAC context of the given digest, not yet keyed; null on failure.
EVP_MAC_CTX* new_hmac(const char* digest_name) {
    if (!fetched().hmac) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(fetched().hmac);
    if (!ctx) return nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name), 0),
                           OSSL_PARAM_construct_end()};
    if (!EVP_MAC_CTX_set_params(ctx, params)) {
        EVP_MAC_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

struct thread_contexts {
    EVP_MD_CTX* digest = nullptr;
    EVP_MAC_CTX* hmac_md5 = nullptr;
    EVP_MAC_CTX* hmac_sha1 = nullptr;

    ~thread_contexts() {
        EVP_MD_CTX_free(digest);
        EVP_MAC_CTX_free(hmac_md5);
        EVP_MAC_CTX_free(hmac_sha1);
    }
};

thread_local thread_contexts contexts;

// A null pointer as key tells EVP_MAC_init to keep the previous key, so an
// empty key is handed over as a real (zero-length) buffer.
const unsigned char* key_bytes(const str& key) {
    static const unsigned char none = 0;
    return key.empty() ? &none : key.udata();
}

str digest(const EVP_MD* md, const str& data) {
    if (!md) return str();
    if (!contexts.digest && !(contexts.digest = EVP_MD_CTX_new())) return str();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestInit_ex2(contexts.digest, md, nullptr) ||
        !EVP_DigestUpdate(contexts.digest, data.udata(), static_cast<size_t>(data.length())) ||
        !EVP_DigestFinal_ex(contexts.digest, out, &n))
        return str();
    return str(out, static_cast<int>(n));
}

str hmac(EVP_MAC_CTX*& ctx, const char* digest_name, const str& key, const str& data) {
    if (!ctx && !(ctx = new_hmac(digest_name))) return str();
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t n = 0;
    if (!EVP_MAC_init(ctx, key_bytes(key), static_cast<size_t>(key.length()), nullptr) ||
        !EVP_MAC_update(ctx, data.udata(), static_cast<size_t>(data.length())) ||
        !EVP_MAC_final(ctx, out, &n, sizeof out))
        return str();
    return str(out, static_cast<int>(n));
}

template <str (*M)(const str&, const str&)>
str p_hash(const str& secret, const str& seed, int length) {
    str out;
    if (length <= 0) return out;
    str a = M(secret, seed);
    while (out.length() < length) {
        str block = M(secret, a + seed);
        if (block.empty()) return str();
        out += block;
        a = M(secret, a);
    }
    return out;
}

}  // namespace

// ---- MD5, streaming -------------------------------------------------------
// Through libcrypto's own MD5 functions rather than EVP: a digest check
// makes several short hashes, and EVP's set-up of each costs more than the
// hash itself.

namespace {

MD5_CTX& state_of(md5_context& c) {
    static_assert(sizeof(MD5_CTX) <= sizeof(md5_context::state));
    static_assert(alignof(MD5_CTX) <= alignof(md5_context));
    return *reinterpret_cast<MD5_CTX*>(c.state);
}

void start(md5_context& c) {
    if (c.started) return;
    MD5_Init(&state_of(c));
    c.started = true;
}

}  // namespace

void md5_update(md5_context& c, const void* data, int length) {
    start(c);
    if (length > 0) MD5_Update(&state_of(c), data, static_cast<size_t>(length));
}

void md5_update(md5_context& c, const str& data) { md5_update(c, data.udata(), data.length()); }

namespace {

void finish(md5_context& c, unsigned char (&out)[MD5_DIGEST_LENGTH]) {
    start(c);  // the hash of an empty input
    MD5_Final(out, &state_of(c));
    c.started = false;
}

}  // namespace

str md5_final(md5_context& c) {
    unsigned char out[MD5_DIGEST_LENGTH];
    finish(c, out);
    return str(out, MD5_DIGEST_LENGTH);
}

str md5_final_hex(md5_context& c) {
    char out[32];
    md5_final_hex(c, out);
    return str(out, 32);
}

void md5_final_hex(md5_context& c, char (&out)[32]) {
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[MD5_DIGEST_LENGTH];
    finish(c, bytes);
    for (int i = 0; i < MD5_DIGEST_LENGTH; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

// ---- one-shot digests -----------------------------------------------------

str md5(const str& data) {
    md5_context c;
    md5_update(c, data);
    return md5_final(c);
}
str md5_hex(const str& data) {
    md5_context c;
    md5_update(c, data);
    return md5_final_hex(c);
}
str sha1(const str& data) { return digest(fetched().sha1, data); }
str sha256(const str& data) { return digest(fetched().sha256, data); }

str hmac_md5(const str& key, const str& data) { return hmac(contexts.hmac_md5, "MD5", key, data); }
str hmac_sha1(const str& key, const str& data) { return hmac(contexts.hmac_sha1, "SHA1", key, data); }

str p_md5(const str& secret, const str& seed, int length) { return p_hash<hmac_md5>(secret, seed, length); }
str p_sha1(const str& secret, const str& seed, int length) { return p_hash<hmac_sha1>(secret, seed, length); }

// ---- HMAC-SHA1 under a kept key -------------------------------------------

// Through libcrypto's own SHA-1 functions, as MD5 above: the key's inner
// and outer states are plain copies, where EVP's MAC set-up of each
// message, with its parameter look-ups, cost several times the hash.

namespace {

SHA_CTX& sha1_state(unsigned char (&bytes)[96]) {
    static_assert(sizeof(SHA_CTX) <= 96);
    static_assert(alignof(SHA_CTX) <= 8);
    return *reinterpret_cast<SHA_CTX*>(bytes);
}

// The hash state after the key, padded to a block, XORed with the pad byte.
bool padded_key_state(SHA_CTX& state, const unsigned char (&key)[SHA_CBLOCK], unsigned char pad) {
    unsigned char block[SHA_CBLOCK];
    for (int i = 0; i < SHA_CBLOCK; i++) block[i] = static_cast<unsigned char>(key[i] ^ pad);
    bool ok = SHA1_Init(&state) && SHA1_Update(&state, block, sizeof block);
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

}  // namespace

hmac_sha1_key::~hmac_sha1_key() {
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
}

bool hmac_sha1_key::set_key(const str& key) {
    // A key longer than a block is replaced by its hash (RFC 2104).
    unsigned char block[SHA_CBLOCK] = {};
    if (key.length() > SHA_CBLOCK)
        SHA1(key.udata(), static_cast<size_t>(key.length()), block);
    else if (key.length() > 0)
        std::memcpy(block, key.udata(), static_cast<size_t>(key.length()));
    keyed = padded_key_state(sha1_state(inner), block, 0x36) && padded_key_state(sha1_state(outer), block, 0x5c);
    OPENSSL_cleanse(block, sizeof block);
    return keyed;
}

bool hmac_sha1_key::mac(const void* first, int first_length, const void* second, int second_length,
                        unsigned char* out) const {
    if (!keyed) return false;
    SHA_CTX state = *reinterpret_cast<const SHA_CTX*>(inner);
    unsigned char inner_hash[SHA_DIGEST_LENGTH];
    bool ok = (first_length <= 0 || SHA1_Update(&state, first, static_cast<size_t>(first_length))) &&
              (second_length <= 0 || SHA1_Update(&state, second, static_cast<size_t>(second_length))) &&
              SHA1_Final(inner_hash, &state);
    unsigned char result[SHA_DIGEST_LENGTH];
    if (ok) {
        state = *reinterpret_cast<const SHA_CTX*>(outer);
        ok = SHA1_Update(&state, inner_hash, sizeof inner_hash) && SHA1_Final(result, &state);
    }
    OPENSSL_cleanse(&state, sizeof state);
    if (!ok) return false;
    std::memcpy(out, result, sizeof result);
    return true;
}

str hmac_sha1_key::mac(const str& data) const {
    unsigned char out[20];
    if (!mac(data.udata(), data.length(), nullptr, 0, out)) return str();
    return str(out, 20);
}
