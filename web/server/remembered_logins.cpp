// The store of remembered logins: one line per token, "hash level account
// expiry fingerprint", written whole after every change with mode 0600.
#include "web/server/remembered_logins.h"

#include <time.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/file.h"
#include "net/bytes.h"
#include "security/hash.h"
#include "security/password_hash.h"

namespace {

const char store_file_name[] = "remembered_logins.txt";

struct remembered {
    str level_word;
    str account;
    int64_t expires = 0;
    str fingerprint;
};

std::map<str, remembered> tokens;  // by the token's SHA-256 in hex
bool loaded = false;

str token_hash(const str& token) { return bytes_to_hex(sha256(token), false); }

int64_t now_seconds() { return static_cast<int64_t>(::time(nullptr)); }

void save() {
    str text;
    for (const auto& [hash, r] : tokens)
        text += hash + str(" ") + r.level_word + str(" ") + r.account + str(" ") +
                str(std::to_string(r.expires).c_str()) + str(" ") + r.fingerprint + str("\n");
    // Written synchronously, which also makes it the owner's only.
    write_file(text, str(store_file_name), true);
}

void ensure_loaded() {
    if (loaded) return;
    load_remembered_logins();
}

// No blank or line break may enter a line of the store.
bool storable(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) <= ' ') return false;
    return true;
}

}  // namespace

void load_remembered_logins() {
    loaded = true;
    tokens.clear();
    str text = load_file(str(store_file_name), 1);
    int64_t now = now_seconds();
    for (int i = 0;; i++) {
        str line = text.word(i, str("\r\n"));
        if (line.empty()) break;
        remembered r;
        str hash = line.word(0, str(" "));
        r.level_word = line.word(1, str(" "));
        r.account = line.word(2, str(" "));
        r.expires = std::atoll(line.word(3, str(" ")).c_str());
        r.fingerprint = line.word(4, str(" "));
        if (hash.length() == 64 && !r.fingerprint.empty() && r.expires > now) tokens[hash] = r;
    }
}

str remember_login(const str& account, const str& level_word, const str& fingerprint, int seconds) {
    ensure_loaded();
    if (!storable(account) || !storable(level_word) || !storable(fingerprint)) return str();
    str token = bytes_to_hex(random_bytes(16), false);
    if (token.length() != 32) return str();
    remembered r;
    r.level_word = level_word;
    r.account = account;
    r.expires = now_seconds() + (seconds > 0 ? seconds : 0);
    r.fingerprint = fingerprint;
    int64_t now = now_seconds();
    for (auto it = tokens.begin(); it != tokens.end();)
        it = it->second.expires <= now ? tokens.erase(it) : std::next(it);
    tokens[token_hash(token)] = r;
    save();
    return token;
}

bool remembered_login_valid(const str& token, const str& account, const str& level_word, const str& fingerprint) {
    ensure_loaded();
    if (token.length() != 32) return false;
    auto it = tokens.find(token_hash(token));
    if (it == tokens.end()) return false;
    const remembered& r = it->second;
    if (r.expires <= now_seconds() || fingerprint.empty() || !same_secret(r.fingerprint, fingerprint)) {
        tokens.erase(it);
        save();
        return false;
    }
    return r.account == account && r.level_word == level_word;
}

void forget_remembered_login(const str& token) {
    ensure_loaded();
    if (tokens.erase(token_hash(token)) > 0) save();
}

void forget_remembered_logins_of(const str& account) {
    ensure_loaded();
    bool changed = false;
    for (auto it = tokens.begin(); it != tokens.end();)
        if (it->second.account == account) {
            it = tokens.erase(it);
            changed = true;
        } else {
            ++it;
        }
    if (changed) save();
}

str password_fingerprint(const str& stored) {
    if (stored.empty()) return str();
    return bytes_to_hex(sha256(str("remembered login:") + stored), false).left(16);
}
