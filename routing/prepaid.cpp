// Decimal money texts, prepaid credit and the AOC-D body. Control side,
// under ctrl_run_mutex.
#include "routing/prepaid.h"

#include <cstdint>
#include <string>

#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

// Amounts are worked on as signed integers of minor units: value = units /
// 10^scale, so "-0.50" is -50 at scale 2 and means minus fifty cents, as
// its writer meant.
struct money {
    int64_t units = 0;
    int scale = 0;  // fraction digits, 0 to max_scale
};

constexpr int max_scale = 9;
// Integer parts are capped here, so that units at the largest scale, and
// the sum of two of them, stay far inside 64 bits.
constexpr int64_t max_whole = 999999999;

int64_t power_of_ten(int n) {
    int64_t m = 1;
    for (int i = 0; i < n; i++) m *= 10;
    return m;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Blanks, an optional sign, integer digits, then an optional "." and the
// fraction's digits; reading stops at anything else. No digits is 0.
money parse_money(const str& text) {
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t whole = 0;
    for (; i < n && is_digit(text.at(i)); i++)
        if (whole < max_whole) whole = whole * 10 + (text.at(i) - '0');
    if (whole > max_whole) whole = max_whole;
    money m;
    int64_t fraction = 0;
    if (i < n && text.at(i) == '.') {
        // Digits past max_scale are dropped: amounts never need them.
        for (i++; i < n && is_digit(text.at(i)); i++)
            if (m.scale < max_scale) {
                fraction = fraction * 10 + (text.at(i) - '0');
                m.scale++;
            }
    }
    m.units = whole * power_of_ten(m.scale) + fraction;
    if (negative) m.units = -m.units;
    return m;
}

int64_t at_scale(const money& m, int scale) { return m.units * power_of_ten(scale - m.scale); }

// The amount as people write it: "-1.30", "0.05", "7".
str money_text(int64_t units, int scale) {
    uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    uint64_t m = static_cast<uint64_t>(power_of_ten(scale));
    str text = units < 0 ? str("-") : str();
    text += str(std::to_string(magnitude / m).c_str());
    if (scale > 0) {
        std::string digits = std::to_string(magnitude % m);
        text += str(".") + str(std::string(scale - digits.size(), '0').append(digits).c_str());
    }
    return text;
}

str combine(const str& a, const str& b, int sign) {
    money x = parse_money(a), y = parse_money(b);
    int scale = x.scale > y.scale ? x.scale : y.scale;
    return money_text(at_scale(x, scale) + sign * at_scale(y, scale), scale);
}

bool negative_text(const str& amount) { return !amount.empty() && amount.at(0) == '-'; }

// The credit that pays for the account: its own, else its domain's.
bool own_credit(int account) { return !users.get(account, "credit").empty(); }

}  // namespace

str add_decimal_amounts(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return combine(a, b, 1);
}

str subtract_decimal_amounts(const str& a, const str& b) {
    if (b.empty()) return a;
    return combine(a, b, -1);
}

bool amount_less_than(const str& a, const str& b) { return negative_text(subtract_decimal_amounts(a, b)); }

void charge_credit(int account, const str& amount) {
    if (own_credit(account)) {
        users.set(account, "credit", subtract_decimal_amounts(users.get(account, "credit"), amount), db_table::to_file,
                  db_table::notify);
        return;
    }
    int domain = user_domain(account);
    domains.set(domain, "credit", subtract_decimal_amounts(domains.get(domain, "credit"), amount), db_table::to_file,
                db_table::notify);
}

bool credit_covers(int account, const str& amount) {
    str credit = own_credit(account) ? users.get(account, "credit") : domains.get(user_domain(account), "credit");
    return !negative_text(subtract_decimal_amounts(credit, amount));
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
