// The weak-password and weak-PIN marks of the account pages, under the
// setting password_policy ("medium", "high"; any other value: every
// password and PIN counts as strong). Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "db/pin_rule.h"

// The class's size for every byte of the text that occurs in the class
// and neither repeats nor neighbours (code difference 1) the byte before.
int char_class_score(const str& text, const char* class_characters);
// Scores the characters by the size of their class (10 digits, 26 upper,
// 26 lower, 28 punctuation), a character counting only when its code
// differs from the one before by more than 1 (so runs such as "aaa",
// "abc" or "321" count once): strong from 120 ("medium") or 200 ("high").
bool check_password_strength(const str& password);
// The tests for the column of the account's extension row; false for
// account 0.
bool password_strength_of_setting(int account, const str& column);
bool pin_strength_of_setting(int account, const str& column);

// Replaces the weak ones of the extension's SIP password, web password and
// mailbox PIN (a PIN is weak when the rule for a new PIN refuses it) by
// new random ones (16 characters, 10 digits). Nothing
// changes for a disabled account. The new values are never mailed: the
// user (or, without an address, the performance list's administrator) is
// told by mail that they changed, and the result holds them for the
// administrator's page, to be shown there once; empty when nothing
// changed.
str secure_extension_credentials(int account);
