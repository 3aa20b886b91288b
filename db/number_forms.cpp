// Conversions between the global, shown and dialled forms of telephone
// numbers, and the stored form of entered numbers. Called by account
// creation and look-ups, call control, trunks and the web; never fails: a
// number no rule fits is returned unchanged.
#include "db/number_forms.h"

#include <array>

#include "core/log.h"
#include "core/str_format.h"
#include "db/tables.h"

namespace {

// The country-code length by the two digits after "+".
constexpr std::array<unsigned char, 100> make_country_code_lengths() {
    std::array<unsigned char, 100> t{};
    for (int first = 0; first < 10; first++) {
        for (int second = 0; second < 10; second++) {
            int n = 2;
            switch (first) {
            case 0: n = 0; break;
            case 1: n = 1; break;
            case 2: n = (second == 0 || second == 7 || second == 8) ? 2 : 3; break;
            case 3: n = (second == 5 || second == 7 || second == 8) ? 3 : 2; break;
            case 4: n = second == 2 ? 3 : 2; break;
            case 5: n = (second == 0 || second == 9) ? 3 : 2; break;
            case 6: n = (second == 7 || second == 8 || second == 9) ? 3 : 2; break;
            case 7: n = 1; break;
            case 8: n = (second == 0 || second == 5 || second == 7 || second == 8) ? 3 : 2; break;
            case 9: n = (second == 6 || second == 7 || second == 9) ? 3 : 2; break;
            }
            t[first * 10 + second] = static_cast<unsigned char>(n);
        }
    }
    return t;
}
constexpr std::array<unsigned char, 100> country_code_lengths = make_country_code_lengths();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool all_digits(const str& text) {
    for (int i = 0; i < text.length(); i++)
        if (!is_digit(text.at(i))) return false;
    return true;
}

bool begins_with(const str& text, const str& prefix) { return text.left(prefix.length()) == prefix; }
bool begins_with(const str& text, const char* prefix) { return begins_with(text, str(prefix)); }

str without_leading_zero(const str& text) { return text.at(0) == '0' ? text.substr(1) : text; }

str cannot_convert(const str& number) {
    if (log_enabled(log_general, level_verbose))
        log_add_message(log_general, level_verbose, str_format("Cannot convert number %s into global format", &number),
                        str::null);
    return number;
}

str domain_cell(int domain, const char* column) { return domains.get(domain, str(column)); }

}  // namespace

int country_code_length(const str& number) {
    if (number.length() < 3 || number.at(0) != '+') return 0;
    int first = number.at(1), second = number.at(2);
    if (!is_digit(first) || !is_digit(second)) return 0;
    return country_code_lengths[(first - '0') * 10 + (second - '0')];
}

str number_to_global(const str& cc, const str& ac, const str& n) {
    int length = n.length();
    if (length <= 5 || !all_digits(n)) return n;
    const str plus("+");
    if (cc.equals("1")) {
        if (begins_with(n, "011") && length > 6) return plus + n.substr(3);
        if (length == 11 && n.at(0) == '1') return plus + n;
        if (length == 10) return str("+1") + n;
        if (length == 7 && begins_with(n, "555")) return str("+1") + n;
        if (length == 8 && begins_with(n, "1555")) return plus + n;
        if (length == 7 && ac.length() == 3) return str("+1") + ac + n;
        return cannot_convert(n);
    }
    if (!cc.is_integer()) return n;
    if (begins_with(n, "00")) return plus + n.substr(2);
    if (n.at(0) == '0') return plus + cc + n.substr(1);
    if (ac.equals("-")) return plus + cc + n;
    if (!ac.empty()) return plus + cc + without_leading_zero(ac) + n;
    return cannot_convert(n);
}

str to_global_number(int domain, const str& number) {
    if (number.length() <= 5) return number;
    return number_to_global(domain_cell(domain, "country_code"), without_leading_zero(domain_cell(domain, "area_code")),
                            number);
}

str display_number_form(const str& cc, const str& n) {
    if (n.length() <= 5 || n.at(0) != '+') return n;
    int l = country_code_length(n);
    if (cc.equals("1")) {
        if (begins_with(n, "+1") && n.length() == 12) {
            str a = n.substr(2, 3), b = n.substr(5, 3), c = n.substr(8, 4);
            return str_format("%s-%s-%s", &a, &b, &c);
        }
        if (begins_with(n, "+1555")) {
            str a = n.substr(5, 4);
            return str_format("555-%s", &a);
        }
        str a = n.substr(1, l), b = n.substr(l + 1);
        return str_format("011-%s-%s", &a, &b);
    }
    if (!cc.is_integer()) return n;
    str own = str("+") + cc;
    if (begins_with(n, own)) return str("0") + n.substr(own.length());
    if (begins_with(n, "+1") && n.length() == 12) {
        str a = n.substr(2, 3), b = n.substr(5, 3), c = n.substr(8);
        return str_format("+1-%s-%s-%s", &a, &b, &c);
    }
    str a = n.left(l + 1), b = n.substr(l + 1);
    return str_format("%s-%s", &a, &b);
}

str local_number_form(const str& cc, const str& ac, const str& n) {
    if (n.length() <= 5 || n.at(0) != '+') return n;
    if (cc.equals("1")) {
        if ((begins_with(n, "+1") && n.length() == 12) || begins_with(n, "+1555")) return n.substr(2);
        return str("011") + n.substr(1);
    }
    if (!cc.is_integer()) return n;
    str own = str("+") + cc;
    if (begins_with(n, own)) {
        str national = without_leading_zero(n.substr(own.length()));
        str area = without_leading_zero(ac);
        if (!area.empty() && begins_with(national, area)) return national.substr(area.length());
        return str("0") + national;
    }
    return str("00") + n.substr(1);
}

str number_to_display(int domain, const str& number) {
    if (number.length() <= 5 || number.at(0) != '+') return number;
    return display_number_form(domain_cell(domain, "country_code"), number);
}

str number_to_local(int domain, const str& number) {
    if (number.length() <= 5 || number.at(0) != '+') return number;
    return local_number_form(domain_cell(domain, "country_code"), domain_cell(domain, "area_code"), number);
}

str normalize_number(int domain, const str& text) {
    str kept;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.') continue;
        if (!is_digit(c) && !(c == '+' && i == 0)) return text;
        kept += static_cast<char>(c);
    }
    return to_global_number(domain, kept);
}
