// A small program for the dial-pattern test: for each input line
// "pattern<TAB>subject" it prints "expression<TAB>match" where the
// expression is the pattern's conversion and match is the text the pattern
// engine finds in the subject with the dial-plan rule's case folding
// (empty when none).
//
//   dial_pattern_probe < lines
#include <cstdio>
#include <iostream>
#include <string>

#include "core/pattern.h"
#include "core/str.h"
#include "routing/dial_patterns.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t tab = line.find('\t');
        std::string pattern = line.substr(0, tab);
        std::string subject = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        str expression = dial_pattern_to_regex(str(pattern.data(), int(pattern.size())));
        str match = regex_search(str(subject.data(), int(subject.size())), expression, true);
        std::printf("%.*s\t%.*s\n", expression.length(), expression.data(), match.length(), match.data());
    }
    return 0;
}
