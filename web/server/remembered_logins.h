// Remembered logins: the browser keeps a random token in its session
// cookie; the server keeps only the token's SHA-256, with the account, the
// level and a fingerprint of the password that was right at the time, in
// the file remembered_logins.txt of the working directory (owner only). A
// logout revokes the token; a password change makes every token of the
// account fail its fingerprint, and such a token is dropped when tried.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A new token (32 hex digits) for the account as typed at the level word,
// valid for seconds.
str remember_login(const str& account, const str& level_word, const str& password_fingerprint, int seconds);
// The token proves a login of the account at the level word whose password
// still has that fingerprint; a token that fails the fingerprint or has
// expired is dropped.
bool remembered_login_valid(const str& token, const str& account, const str& level_word,
                            const str& password_fingerprint);
void forget_remembered_login(const str& token);
// Every token of the account as typed (a password change).
void forget_remembered_logins_of(const str& account);
// A short digest of the stored password form that tells when it changed;
// empty for an empty one.
str password_fingerprint(const str& stored);
// Reads the file again (start-up, tests).
void load_remembered_logins();
