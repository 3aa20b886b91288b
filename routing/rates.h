// The rates of trunks: a price per charging period for each destination
// prefix, with an optional charge made once at answer; their CSV export and
// import, the look-up of a destination's rate, and the check the trunk call
// set-up makes before a call goes out on a rated trunk. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The trunk's rates as CSV lines (name, prefix, price, then period and
// upfront charge when present), after a "#Currency:" line when the trunk
// has a currency; every line ends with CRLF.
str export_rates_csv(int trunk);
// Removes every rate of the trunk.
void delete_trunk_rates(int trunk);
// Adds the valid lines of the CSV text to the trunk's rates (a line whose
// prefix or price is not a number is skipped) and sets the trunk's
// currency from the last "#Currency:" line, "USD" without one.
void import_rates_csv(int trunk, const str& text);
// The row of the trunk's rate with the longest prefix of the destination in
// its global form, else the trunk's "*" rate; 0 when there is none.
int find_rate(int trunk, const str& destination);
// Whether at least one rate names the trunk.
bool trunk_has_rates(int trunk);
// Whether the trunk's rates may still be on their way: the rates table
// waits for its background load and the trunk has a currency, which every
// import of rates sets. Such a trunk's calls must not go out unrated.
bool trunk_rates_pending(int trunk);

// What the rating of one trunk call decided.
enum rate_check_result : int {
    rate_not_charged = 0,  // the trunk has no rates: the call goes out uncharged
    rate_charged = 1,      // the rate was found and the credit covers its first charge
    rate_missing = 2,      // the trunk has rates, none for this destination
    rate_no_credit = 3,    // the credit does not cover the upfront charge and first period
    rate_loading = 4,      // the trunk's rates are not loaded yet
};

// The charging texts a rated trunk leg carries.
struct trunk_call_rate {
    str price_text;  // the price, with a blank and the currency when the trunk has one
    str price;       // the price alone
    str period;      // seconds, "60" when the rate has none
    str upfront;     // the charge made once at answer, may be empty
};

// Rates a call of the account to the destination (its local form) on the
// trunk; the texts are filled for rate_charged only.
int check_trunk_rate(int trunk, int account, const str& destination, trunk_call_rate& out);
