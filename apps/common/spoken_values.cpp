// Prompt lists of spoken values. Pure functions of their arguments, apart
// from the system's prompt language (for an empty language), the time
// zones of say_date and the interface list of say_own_ip.
#include "apps/common/spoken_values.h"

#include <cstdint>

#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/time_zones.h"
#include "net/interfaces.h"

namespace {

constexpr const char* month_prompts[12] = {
    "$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav", "$a/bi_may.wav", "$a/bi_jun.wav",
    "$a/bi_jul.wav", "$a/bi_aug.wav", "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav",
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool speakable(int c) { return is_digit(c) || c == '#' || c == '*' || c == '+' || c == '-' || c == '.'; }

// Joins two lists with one space; an empty part still takes its place.
str join(const str& a, const str& b) { return a + str(" ") + b; }

str number_file(int64_t n) { return str_format("$a/bi_%d.wav", static_cast<int>(n)); }

// The leading decimal integer of a text (blanks skipped, optional sign,
// digits up to the first non-digit; none is 0), capped far above anything
// spoken.
int64_t leading_integer(const str& text) {
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t v = 0;
    for (; i < n && is_digit(text.at(i)); i++)
        if (v < 1000000000000LL) v = v * 10 + (text.at(i) - '0');
    return negative ? -v : v;
}

// The language the words follow: the call's, else the system's prompt
// language.
str effective_language(const str& language) { return language.empty() ? system_audio_language() : language; }

bool german(const str& language) { return effective_language(language) == "de"; }

// The words of n; 64-bit so that the magnitude of the lowest int exists.
str number_words(int64_t n, bool de) {
    if (n < 0) return join(str("$a/bi_minus.wav"), number_words(-n, de));
    if (n <= 23) return number_file(n);
    if (n <= 99) {
        int64_t u = n % 10, t = n - u;
        if (de) {
            if (u == 0) return number_file(t);
            str unit = u == 1 ? str("$a/bi_1n.wav") : number_file(u);
            return join(join(unit, str("$a/mb_and.wav")), number_file(t));
        }
        return u > 0 ? join(number_file(t), number_file(u)) : number_file(t);
    }
    if (n <= 999) {
        int64_t h = n / 100, r = n - 100 * h;
        str start = h == 1 ? str("$a/bi_100.wav") : join(number_file(h), str("$a/bi_100.wav"));
        return r > 0 ? join(start, number_words(r, de)) : start;
    }
    if (n >= 2000 && n <= 2098)
        return n > 2000 ? join(str("$a/bi_2000.wav"), number_words(n - 2000, de)) : str("$a/bi_2000.wav");
    if (n > 999999) return str();
    str start = join(number_words(n / 1000, de), str("$a/bi_1000.wav"));
    return n % 1000 > 0 ? join(start, number_words(n % 1000, de)) : start;
}

}  // namespace

bool can_say_digits(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!speakable(text.at(i))) return false;
    return true;
}

str say_digits(const str& text, const str& language) {
    str prefix = language.empty() ? str("$a") : str("audio_") + language;
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (!speakable(c)) continue;
        if (!out.empty()) out += ' ';
        out += prefix;
        switch (c) {
        case '*': out += "/bi_star.wav"; break;
        case '#': out += "/bi_pound.wav"; break;
        case '+': out += "/bi_plus.wav"; break;
        case '-': out += "/bi_minus.wav"; break;
        case '.': out += "/bi_dot.wav"; break;
        default: out += str("/bi_") + str(static_cast<char>(c), 1) + str(".wav"); break;
        }
    }
    return out;
}

str say_phone_number(const str& number) {
    auto grouped = [](const str& area, const str& exchange, const str& line) {
        return join(join(join(join(say_digits(area), str("space10")), say_digits(exchange)), str("space10")),
                    say_digits(line));
    };
    if (number.length() == 11 && number.at(0) == '1')
        return grouped(number.substr(0, 4), number.substr(4, 3), number.substr(7));
    if (number.length() >= 2 && number.at(0) == '+' && number.at(1) == '1')
        return grouped(number.substr(2, 3), number.substr(5, 3), number.substr(8));
    str out, rest = number;
    while (!rest.empty()) {
        if (!out.empty()) out += ' ';
        if (rest.length() <= 4) {
            out += say_digits(rest);
            break;
        }
        out += say_digits(rest.left(3)) + str(" space10");
        rest = rest.substr(3);
    }
    return out;
}

str press_key_prompt(int key) {
    if (key < 0 || key > 9) return str();
    return str_format("$a/bi_press_%d.wav", key);
}

str press_key_file(const str& key, const str& language) {
    str name = key == "#" ? str("pound") : key == "*" ? str("star") : key;
    if (language.empty()) return str_format("$a/bi_press_%s.wav", &name);
    return str_format("audio_%s/bi_press_%s.wav", &language, &name);
}

str say_number(int n, const str& language) { return number_words(n, german(language)); }

str say_amount(const str& amount, const str& language) {
    bool de = german(language);
    int i = 0, n = amount.length();
    while (i < n && (amount.at(i) == ' ' || amount.at(i) == '\t')) i++;
    bool negative = i < n && amount.at(i) == '-';
    if (i < n && (amount.at(i) == '-' || amount.at(i) == '+')) i++;
    int64_t whole = 0;
    for (; i < n && is_digit(amount.at(i)); i++)
        if (whole < 1000000000000LL) whole = whole * 10 + (amount.at(i) - '0');
    str fraction;
    if (i < n && amount.at(i) == '.')
        for (i++; i < n && is_digit(amount.at(i)); i++) fraction += static_cast<char>(amount.at(i));
    // One digit is tenths: 12.5 is twelve and fifty hundredths.
    if (fraction.length() == 1) fraction += '0';

    str out = number_words(whole, de);
    if (negative) out = join(str("$a/bi_minus.wav"), out);
    if (fraction.empty()) return out;
    out = join(out, str("$a/bi_dot.wav"));
    int zeros = 0;
    while (zeros < fraction.length() && fraction.at(zeros) == '0') zeros++;
    if (zeros == fraction.length()) return join(out, number_file(0));
    for (int z = 0; z < zeros; z++) out = join(out, number_file(0));
    str rest = fraction.substr(zeros);
    // Beyond six digits the words would run out: the digits are spelt.
    if (rest.length() > 6) return join(out, say_digits(rest));
    return join(out, number_words(leading_integer(rest), de));
}

str say_time(const str& time, const str& language) {
    int64_t hour = leading_integer(time.field(0, ':')), minute = leading_integer(time.field(1, ':'));
    bool de = german(language);
    if (de) {
        str out = join(number_words(hour, de), str("$a/bi_oclock.wav"));
        return minute > 0 ? join(out, number_words(minute, de)) : out;
    }
    str out = number_words(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour, de);
    if (minute == 0)
        out = join(out, str("$a/bi_oclock.wav"));
    else if (minute >= 1 && minute <= 9)
        out = join(join(out, number_file(0)), number_words(minute, de));
    else
        out = join(out, number_words(minute, de));
    return join(out, str(hour > 11 ? "$a/bi_pm.wav" : "$a/bi_am.wav"));
}

str say_time_of_stamp(const str& stamp, const str& language) { return say_time(stamp.field(3, ' '), language); }

str say_date(int64_t event_ms, int64_t now_ms, const str& language, const str& zone) {
    str event = local_time_text(event_ms / 1000, zone), now = local_time_text(now_ms / 1000, zone);
    bool de = german(language);
    int64_t month = leading_integer(event.field(1, ' '));
    str month_name(month_prompts[month >= 1 && month <= 12 ? month - 1 : 0]);
    str day = str_format("$a/bi_%dth.wav", static_cast<int>(leading_integer(event.field(2, ' '))));
    str time = say_time_of_stamp(event, language);
    if (event.field(0, ' ') != now.field(0, ' '))
        return join(
            join(join(join(month_name, day), number_words(leading_integer(event.field(0, ' ')), de)), str("space10")),
            time);
    if (event.field(1, ' ') != now.field(1, ' ') || event.field(2, ' ') != now.field(2, ' ')) {
        str before = local_time_text(now_ms / 1000 - 86400, zone);
        bool yesterday = event.field(0, ' ') == before.field(0, ' ') && event.field(1, ' ') == before.field(1, ' ') &&
                         event.field(2, ' ') == before.field(2, ' ');
        if (yesterday) return join(str("$a/bi_yesterday.wav"), time);
        return join(join(join(month_name, day), str("space10")), time);
    }
    return join(str("$a/bi_today.wav"), time);
}

str say_ip_address(const str& address, const str& language) {
    if (address.length() != 4) return str();
    bool de = german(language);
    str out;
    for (int i = 0; i < 4; i++) {
        if (i > 0) out = join(out, str("$a/bi_dot.wav"));
        str byte = number_words(address.at(i) & 0xff, de);
        out = i == 0 ? byte : join(out, byte);
    }
    return out;
}

str say_own_ip(const str& language) {
    return join(join(str("$a/aa_your_ip_is.wav"), say_ip_address(own_ipv4_address(), language)), str("space50"));
}
