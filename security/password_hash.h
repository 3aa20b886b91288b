// Stored passwords: a salted, deliberately slow crypt(3) hash (yescrypt)
// instead of a plain digest, the check of a given password against either
// that form or the unsalted MD5 digest that older settings files hold, and
// the comparison of clear secrets in constant time. Any thread.
#pragma once

#include "core/str.h"

// The crypt(3) text of the password ("$y$..."); empty when no salt or hash
// could be made (the caller then stores nothing that could match).
str password_hash(const str& clear);
// The SHA-512 crypt(3) text ("$6$...") of the password with a fresh random
// salt, the form a host's shadow file takes; empty when none could be made.
str shadow_password_hash(const str& clear);
// The stored text is the 32-hex-digit MD5 digest of the older form.
bool is_legacy_password_digest(const str& stored);
// The password matches the stored form: a crypt(3) hash, or the older
// MD5 digest. An empty password or an empty stored form never matches.
bool password_matches(const str& clear, const str& stored);
// Every byte of both looked at, so the time taken tells nothing about where
// the texts differ.
bool same_secret(const str& a, const str& b);
