// Prepaid credit and the advice of charge: money amounts as decimal texts
// (an integer part and an optional fraction that always counts upward, so
// -2.70 stands for -1.30), the credit of an account or, when its own is
// empty, of its domain, and the AOC-D body of a charged call. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// a + b with as many fraction digits as the longer fraction; a when b is
// empty, b when a is empty.
str add_decimal_amounts(const str& a, const str& b);
// a - b likewise; a when b is empty (an empty a counts as 0).
str subtract_decimal_amounts(const str& a, const str& b);

// Takes the amount from the account's credit, or from its domain's when
// the account has none; a credit may go below zero.
void charge_credit(int account, const str& amount);
// The credit less the amount is not negative (an empty credit is zero).
bool credit_covers(int account, const str& amount);

// The AOC-D body with the running total and the currency.
str aoc_d_body(const str& total, const str& currency);
