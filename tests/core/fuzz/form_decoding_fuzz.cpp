// libFuzzer target of the decoders of form posts and query strings: every
// input is an argument text as a browser or an attacker sends it. The
// decoded pairs are one line each (no CR or LF inside a name or value),
// the argument map holds lower-case names and trimmed values, a decoded
// text is never longer than its encoding, and encoding then decoding
// gives the text back. Built with -DTARVELO_FUZZ=ON (clang); run by
// tools/fuzz.
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/html_text.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    str text(data, static_cast<int>(size));

    str lines = form_decode(text);
    for (int i = 0; i < lines.length(); i++)
        if (lines.at(i) == '\r') __builtin_trap();

    if (url_decode(text).length() > text.length()) __builtin_trap();
    if (!(url_decode(url_encode(text)) == text)) __builtin_trap();

    std::map<str, str> arguments;
    parse_query_arguments(text, arguments);
    for (const auto& [name, value] : arguments) {
        for (int i = 0; i < name.length(); i++)
            if (name.at(i) >= 'A' && name.at(i) <= 'Z') __builtin_trap();
        if (!value.empty() && (blank(value.at(0)) || blank(value.at(value.length() - 1)))) __builtin_trap();
    }
    return 0;
}
