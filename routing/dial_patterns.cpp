#include "routing/dial_patterns.h"

#include <vector>

#include "core/pattern.h"

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The alternatives of a pattern translated and joined, or false when a
// byte outside the notation stands in one of them.
bool translate_alternatives(const str& pattern, str& joined) {
    std::vector<str> alternatives;
    int n = pattern.length();
    int i = 0;
    while (i < n) {
        while (i < n && pattern.at(i) == '|') i++;
        if (i >= n) break;
        str out;
        while (i < n && pattern.at(i) != '|') {
            int c = pattern.at(i);
            if (is_digit(c)) {
                out += char(c);
                i++;
            } else if (c == 'x' || c == 'X') {
                int run = 0;
                while (i < n && (pattern.at(i) == 'x' || pattern.at(i) == 'X')) run++, i++;
                if (run == 1)
                    out += "[0-9]";
                else
                    out += str("[0-9]{") + str(run, 0) + str("}");
            } else if (c == '[') {
                int close = i + 1;
                while (close < n && pattern.at(close) != ']') close++;
                if (close >= n) {
                    // An open class drops the rest of the alternative.
                    while (i < n && pattern.at(i) != '|') i++;
                    break;
                }
                out += pattern.substr(i, close + 1 - i);
                i = close + 1;
            } else {
                return false;
            }
        }
        alternatives.push_back(out);
    }
    if (alternatives.empty()) return false;
    joined = str();
    for (size_t k = 0; k < alternatives.size(); k++) {
        if (k) joined += '|';
        joined += alternatives[k];
    }
    return true;
}

// The forms ending in "*" with only digits before it (after an optional
// "+"), and the plain digit forms.
bool starred_digits(const str& body) {
    return !body.empty() && body.at(body.length() - 1) == '*' && is_all_digits(body.left(body.length() - 1));
}

}  // namespace

bool is_all_digits(const str& text) {
    for (int i = 0; i < text.length(); i++)
        if (!is_digit(text.at(i))) return false;
    return true;
}

str dial_pattern_to_regex(const str& pattern) {
    if (pattern == "*") return str("^(\\+?[0-9]*)@.*");
    if (!pattern.empty() && pattern.at(0) == '+') {
        str rest = pattern.substr(1);
        if (starred_digits(rest)) return str("^\\") + pattern.left(pattern.length() - 1) + str("([0-9]*)@.*");
        if (is_all_digits(rest)) return str("^(\\") + pattern + str(")@.*");
    } else {
        if (starred_digits(pattern)) return str("^") + pattern.left(pattern.length() - 1) + str("([0-9]*)@.*");
        if (is_all_digits(pattern)) return str("^(") + pattern + str(")@.*");
    }
    str joined;
    if (!translate_alternatives(pattern, joined)) return pattern;
    return str("^(") + joined + str(")@.*");
}

str dial_replacement_to_uri(const str& replacement) {
    const str tail("@\\r;user=phone");
    if (replacement.empty()) return str("sip:\\1") + tail;
    if (replacement.at(0) == '+') {
        str rest = replacement.substr(1);
        if (starred_digits(rest)) return str("sip:\\") + replacement.left(replacement.length() - 1) + str("\\1") + tail;
        if (is_all_digits(rest)) return str("sip:\\") + replacement + tail;
        return replacement;
    }
    if (starred_digits(replacement))
        return str("sip:") + replacement.left(replacement.length() - 1) + str("\\1") + tail;
    if (is_all_digits(replacement)) return str("sip:") + replacement + tail;
    return replacement;
}

bool dial_pattern_in_notation(const str& pattern) {
    str converted = dial_pattern_to_regex(pattern);
    // Every converted form begins with "^"; an unconverted pattern that
    // happens to begin with "^" is the administrator's own expression.
    return converted != pattern;
}

str dial_pattern_refusal(const str& pattern) {
    if (dial_pattern_in_notation(pattern)) return str();
    // An expression of the administrator's own is told from a mistyped
    // notation (1x*, +1xxx, 9*1) by a character only expressions use.
    bool expression = false;
    for (int i = 0; i < pattern.length() && !expression; i++)
        expression = str("^$.()\\?{}").contains(char(pattern.at(i)));
    if (expression && regex_usable(pattern)) return str();
    return str("The pattern \"") + pattern +
           str("\" is neither in the dial-plan notation (a prefix followed by *, digits, x for one digit, "
               "[classes], alternatives separated by |) nor a regular expression (with one of ^ $ . ( ) \\ ? { })");
}

str dial_plan_rule(const str& pattern, const str& replacement, const str& trunk) {
    bool convert = trunk == "*" || trunk.is_integer();
    str template_text = convert ? dial_replacement_to_uri(replacement) : replacement;
    return str("!") + dial_pattern_to_regex(pattern) + str("!") + template_text + str("!i");
}

str apply_dial_rule(const str& subject, const str& rule, const regex_substitutions& variables) {
    regex_rule_parts parts = split_rule(rule);
    // The engine reads a rule without replacement as one whole expression,
    // so an empty template is searched for directly.
    if (parts.replacement.empty()) return regex_search(subject, parts.pattern, parts.flags.contains('i'));
    return regex_replace(subject, rule, variables);
}
