// Password hashes through libxcrypt: yescrypt with a salt from the
// kernel's random source, verified by crypt_r. The older MD5 digest is
// still recognised so that a settings file written before keeps working
// until the next successful login replaces it.
#include "security/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "security/hash.h"

namespace {

str crypt_with_fresh_salt(const char* prefix, const str& clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random source makes libxcrypt take the kernel's.
    if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) return str();
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    str text = clear;
    const char* hashed = crypt_r(text.c_str(), salt, data.get());
    if (!hashed || hashed[0] != '$') return str();
    return str(hashed);
}

}  // namespace

str password_hash(const str& clear) { return crypt_with_fresh_salt("$y$", clear); }

str shadow_password_hash(const str& clear) { return crypt_with_fresh_salt("$6$", clear); }

bool is_legacy_password_digest(const str& stored) {
    if (stored.length() != 32) return false;
    for (int i = 0; i < 32; i++) {
        char ch = static_cast<char>(stored.at(i));
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    }
    return true;
}

bool password_matches(const str& clear, const str& stored) {
    if (clear.empty() || stored.empty()) return false;
    if (is_legacy_password_digest(stored)) return same_secret(md5_hex(clear), stored.to_lower());
    if (stored.at(0) != '$') return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    str text = clear, setting = stored;
    const char* hashed = crypt_r(text.c_str(), setting.c_str(), data.get());
    // A failed crypt_r gives a text starting with "*", which never matches.
    return hashed && same_secret(str(hashed), stored);
}

bool same_secret(const str& a, const str& b) {
    int n = a.length() > b.length() ? a.length() : b.length();
    unsigned difference = static_cast<unsigned>(a.length() ^ b.length());
    for (int i = 0; i < n; i++) {
        unsigned x = i < a.length() ? a.at(i) : 0, y = i < b.length() ? b.at(i) : 0;
        difference |= x ^ y;
    }
    return difference == 0;
}
