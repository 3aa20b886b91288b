// Decimal money texts, prepaid credit and the AOC-D body. Control side,
// under ctrl_run_mutex.
#include "routing/prepaid.h"

#include <cstdint>

#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

// One operand: its integer part and its fraction digits.
struct amount_parts {
    int64_t whole;
    str fraction;
};

amount_parts parts_of(const str& amount) { return amount_parts{amount.field(0, '.').to_int(), amount.field(1, '.')}; }

// The fraction padded on the right to n digits, as a number.
int64_t fraction_value(const str& fraction, int n) {
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        int c = i < fraction.length() ? fraction.at(i) : '0';
        v = v * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return v;
}

str amount_text(int64_t whole, int64_t fraction, int n) {
    str digits(static_cast<unsigned>(fraction), 0);
    while (digits.length() < n) digits = str("0") + digits;
    return str_format("%d.%s", static_cast<int>(whole), &digits);
}

int fraction_length(const amount_parts& a, const amount_parts& b) {
    int n = a.fraction.length() > b.fraction.length() ? a.fraction.length() : b.fraction.length();
    return n > 9 ? 9 : n;  // the fractions are read as 32-bit numbers
}

int64_t power_of_ten(int n) {
    int64_t m = 1;
    for (int i = 0; i < n; i++) m *= 10;
    return m;
}

// The credit that pays for the account: its own, else its domain's.
bool own_credit(int account) { return !users.get(account, str("credit")).empty(); }

}  // namespace

str add_decimal_amounts(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    amount_parts x = parts_of(a), y = parts_of(b);
    int n = fraction_length(x, y);
    if (n == 0) return str(static_cast<int>(x.whole + y.whole), 0);
    int64_t m = power_of_ten(n);
    int64_t sum = fraction_value(x.fraction, n) + fraction_value(y.fraction, n);
    return amount_text(x.whole + y.whole + sum / m, sum % m, n);
}

str subtract_decimal_amounts(const str& a, const str& b) {
    if (b.empty()) return a;
    amount_parts x = parts_of(a), y = parts_of(b);
    int n = fraction_length(x, y);
    if (n == 0) return str(static_cast<int>(x.whole - y.whole), 0);
    int64_t fa = fraction_value(x.fraction, n), fb = fraction_value(y.fraction, n);
    if (fa < fb) return amount_text(x.whole - y.whole - 1, fa + power_of_ten(n) - fb, n);
    return amount_text(x.whole - y.whole, fa - fb, n);
}

void charge_credit(int account, const str& amount) {
    if (own_credit(account)) {
        users.set(account, str("credit"), subtract_decimal_amounts(users.get(account, str("credit")), amount), true,
                  true);
        return;
    }
    int domain = user_domain(account);
    domains.set(domain, str("credit"), subtract_decimal_amounts(domains.get(domain, str("credit")), amount), true,
                true);
}

bool credit_covers(int account, const str& amount) {
    str credit =
        own_credit(account) ? users.get(account, str("credit")) : domains.get(user_domain(account), str("credit"));
    str rest = subtract_decimal_amounts(credit, amount);
    return rest.empty() || rest.at(0) != '-';
}

str aoc_d_body(const str& total, const str& currency) {
    str id = xml_escape(currency), amount = xml_escape(total);
    return str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
        "<recorded-charges><recorded-currency-units><currency-id>%s</currency-id><currency-amount>%s"
        "</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging</billing-id>"
        "</aoc-d></aoc>",
        &id, &amount);
}
