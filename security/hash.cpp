// The hash functions of the security layer on libcrypto's EVP interface.
// The algorithms are fetched once per process; every thread keeps one
// digest context and one HMAC context per digest for the one-shot calls, so
// a call allocates nothing beyond its result.
#include "security/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <utility>

namespace {

struct algorithms {
    EVP_MD* md5;
    EVP_MD* sha1;
    EVP_MD* sha256;
    EVP_MAC* hmac;
};

// Fetched on first use and kept for the life of the process; a null entry
// (libcrypto without the algorithm) makes its functions return empty.
const algorithms& fetched() {
    static const algorithms a = {EVP_MD_fetch(nullptr, "MD5", nullptr), EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                 EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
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

str hex_of(const unsigned char* digest, int length) {
    static const char digits[] = "0123456789abcdef";
    char out[2 * EVP_MAX_MD_SIZE];
    int n = length < EVP_MAX_MD_SIZE ? length : EVP_MAX_MD_SIZE;
    for (int i = 0; i < n; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return str(out, 2 * n);
}

str to_hex(const str& digest) { return hex_of(digest.udata(), digest.length()); }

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

namespace {

// Hands the gathered bytes to libcrypto; false when it refused them.
bool flush_pending(md5_context& c) {
    int n = std::exchange(c.pending_length, 0);
    if (n > 0 && !EVP_DigestUpdate(c.ctx, c.pending, static_cast<size_t>(n))) c.failed = true;
    return !c.failed;
}

}  // namespace

md5_context::md5_context(const md5_context& other)
    : started(other.started), failed(other.failed), pending_length(other.pending_length) {
    std::memcpy(pending, other.pending, static_cast<size_t>(pending_length));
    if (!other.ctx) return;
    ctx = EVP_MD_CTX_new();
    if (other.started && (!ctx || !EVP_MD_CTX_copy_ex(ctx, other.ctx))) failed = true;
}

md5_context::md5_context(md5_context&& other) noexcept
    : ctx(std::exchange(other.ctx, nullptr)),
      started(other.started),
      failed(other.failed),
      pending_length(std::exchange(other.pending_length, 0)) {
    std::memcpy(pending, other.pending, static_cast<size_t>(pending_length));
    other.started = other.failed = false;
}

md5_context& md5_context::operator=(const md5_context& other) {
    if (this != &other) {
        md5_context copy(other);
        *this = std::move(copy);
    }
    return *this;
}

md5_context& md5_context::operator=(md5_context&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx);
        ctx = std::exchange(other.ctx, nullptr);
        started = other.started;
        failed = other.failed;
        pending_length = std::exchange(other.pending_length, 0);
        std::memcpy(pending, other.pending, static_cast<size_t>(pending_length));
        other.started = other.failed = false;
    }
    return *this;
}

md5_context::~md5_context() { EVP_MD_CTX_free(ctx); }

void md5_update(md5_context& c, const void* data, int length) {
    if (c.failed) return;
    if (!c.started) {
        if (!c.ctx) c.ctx = EVP_MD_CTX_new();
        if (!c.ctx || !fetched().md5 || !EVP_DigestInit_ex2(c.ctx, fetched().md5, nullptr)) {
            c.failed = true;
            return;
        }
        c.started = true;
    }
    if (length <= 0) return;
    if (length <= static_cast<int>(sizeof c.pending) - c.pending_length) {
        std::memcpy(c.pending + c.pending_length, data, static_cast<size_t>(length));
        c.pending_length += length;
        return;
    }
    if (!flush_pending(c)) return;
    if (length <= static_cast<int>(sizeof c.pending)) {
        std::memcpy(c.pending, data, static_cast<size_t>(length));
        c.pending_length = length;
    } else if (!EVP_DigestUpdate(c.ctx, data, static_cast<size_t>(length))) {
        c.failed = true;
    }
}

void md5_update(md5_context& c, const str& data) { md5_update(c, data.udata(), data.length()); }

namespace {

// The hash's bytes into out; false when libcrypto failed at any step.
bool finish(md5_context& c, unsigned char* out, unsigned int& n) {
    md5_update(c, nullptr, 0);  // starts the hash of an empty input
    n = 0;
    bool ok = !c.failed && flush_pending(c) && EVP_DigestFinal_ex(c.ctx, out, &n);
    c.started = c.failed = false;
    c.pending_length = 0;
    return ok;
}

}  // namespace

str md5_final(md5_context& c) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    return finish(c, out, n) ? str(out, static_cast<int>(n)) : str();
}

str md5_final_hex(md5_context& c) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    return finish(c, out, n) ? hex_of(out, static_cast<int>(n)) : str();
}

// ---- one-shot digests -----------------------------------------------------

str md5(const str& data) { return digest(fetched().md5, data); }
str md5_hex(const str& data) { return to_hex(md5(data)); }
str sha1(const str& data) { return digest(fetched().sha1, data); }
str sha256(const str& data) { return digest(fetched().sha256, data); }

str hmac_md5(const str& key, const str& data) { return hmac(contexts.hmac_md5, "MD5", key, data); }
str hmac_sha1(const str& key, const str& data) { return hmac(contexts.hmac_sha1, "SHA1", key, data); }

str p_md5(const str& secret, const str& seed, int length) { return p_hash<hmac_md5>(secret, seed, length); }
str p_sha1(const str& secret, const str& seed, int length) { return p_hash<hmac_sha1>(secret, seed, length); }

// ---- HMAC-SHA1 under a kept key -------------------------------------------

hmac_sha1_key::hmac_sha1_key(const hmac_sha1_key& other) : ctx(other.ctx ? EVP_MAC_CTX_dup(other.ctx) : nullptr) {}

hmac_sha1_key::hmac_sha1_key(hmac_sha1_key&& other) noexcept : ctx(std::exchange(other.ctx, nullptr)) {}

hmac_sha1_key& hmac_sha1_key::operator=(const hmac_sha1_key& other) {
    if (this != &other) {
        EVP_MAC_CTX_free(ctx);
        ctx = other.ctx ? EVP_MAC_CTX_dup(other.ctx) : nullptr;
    }
    return *this;
}

hmac_sha1_key& hmac_sha1_key::operator=(hmac_sha1_key&& other) noexcept {
    if (this != &other) {
        EVP_MAC_CTX_free(ctx);
        ctx = std::exchange(other.ctx, nullptr);
    }
    return *this;
}

hmac_sha1_key::~hmac_sha1_key() { EVP_MAC_CTX_free(ctx); }

bool hmac_sha1_key::set_key(const str& key) {
    if (!ctx) ctx = new_hmac("SHA1");
    if (ctx && EVP_MAC_init(ctx, key_bytes(key), static_cast<size_t>(key.length()), nullptr)) return true;
    EVP_MAC_CTX_free(ctx);
    ctx = nullptr;
    return false;
}

bool hmac_sha1_key::mac(const void* first, int first_length, const void* second, int second_length,
                        unsigned char* out) const {
    if (!ctx) return false;
    unsigned char result[EVP_MAX_MD_SIZE];
    size_t n = 0;
    // A null key restarts the MAC from the inner and outer states worked
    // out by set_key.
    if (!EVP_MAC_init(ctx, nullptr, 0, nullptr) ||
        (first_length > 0 &&
         !EVP_MAC_update(ctx, static_cast<const unsigned char*>(first), static_cast<size_t>(first_length))) ||
        (second_length > 0 &&
         !EVP_MAC_update(ctx, static_cast<const unsigned char*>(second), static_cast<size_t>(second_length))) ||
        !EVP_MAC_final(ctx, result, &n, sizeof result) || n != 20)
        return false;
    for (int i = 0; i < 20; i++) out[i] = result[i];
    return true;
}

str hmac_sha1_key::mac(const str& data) const {
    unsigned char out[20];
    if (!mac(data.udata(), data.length(), nullptr, 0, out)) return str();
    return str(out, 20);
}
