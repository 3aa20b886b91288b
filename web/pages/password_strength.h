// The weak-password and weak-PIN marks of the account pages, under the
// setting password_policy ("medium", "high"; any other value: every
// password and PIN counts as strong). Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Scores the characters by the size of their class (10 digits, 26 upper,
// 26 lower, 28 punctuation), a character counting only when its code
// differs from the one before by more than 1 (so runs such as "aaa",
// "abc" or "321" count once): strong from 120 ("medium") or 200 ("high").
bool password_is_strong(const str& password);
// Scores 2 per neighbour pair whose codes differ by more than 1 and 1 per
// pair that differs by exactly 1: strong with at least 4 characters and 4
// points ("medium") or 6 and 6 ("high").
bool pin_is_strong(const str& pin);
// The tests for the column of the account's extension row; false for
// account 0.
bool password_strength_of_setting(int account, const str& column);
bool pin_strength_of_setting(int account, const str& column);
