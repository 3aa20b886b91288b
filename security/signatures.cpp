// Detached signatures through the platform's libcrypto.
#include "security/signatures.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

bool verify_signature(const str& public_key_pem, const str& data, const str& signature) {
    if (public_key_pem.empty() || signature.empty()) return false;
    BIO* bio = BIO_new_mem_buf(public_key_pem.data(), public_key_pem.length());
    if (!bio) return false;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return false;
    int type = EVP_PKEY_id(key);
    bool ok = false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && (type == EVP_PKEY_ED25519 || type == EVP_PKEY_RSA)) {
        // Ed25519 hashes by itself; RSA signs a SHA-256 digest.
        const EVP_MD* digest = type == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
        ok = EVP_DigestVerifyInit(context, nullptr, digest, nullptr, key) == 1 &&
             EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                              static_cast<size_t>(signature.length()),
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<size_t>(data.length())) == 1;
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}
