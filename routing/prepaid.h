// Prepaid credit and the advice of charge: money amounts as decimal texts
// written as people write them (an optional sign, an integer part and an
// optional fraction: "-0.50" is minus fifty cents), worked on as integer
// minor units so that no rounding creeps in; the credit of an account or,
// when its own is empty, of its domain; and the AOC-D body of a charged
// call. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// a + b with as many fraction digits as the longer fraction (a plain
// integer when neither has one); a when b is empty, b when a is empty.
// Fractions beyond nine digits are dropped and integer parts are capped
// at 999999999.
str add_decimal_amounts(const str& a, const str& b);
// a - b likewise; a when b is empty (an empty a counts as 0).
str subtract_decimal_amounts(const str& a, const str& b);
// a < b (an empty text counts as 0).
bool amount_less_than(const str& a, const str& b);

// Takes the amount from the account's credit, or from its domain's when
// the account has none; a credit may go below zero.
void charge_credit(int account, const str& amount);
// The credit less the amount is not negative (an empty credit is zero).
bool credit_covers(int account, const str& amount);

// The AOC-D body with the running total and the currency.
str aoc_d_body(const str& total, const str& currency);
