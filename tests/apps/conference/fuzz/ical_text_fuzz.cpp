// libFuzzer target of the iCalendar writer of the conference invitations:
// every input is a text a user typed (a room's name, a description) that
// goes into a content line. Written, unfolded and unescaped as a calendar
// reads it, the line gives the text back (its line breaks as LF); no
// physical line is longer than 75 octets, continuation lines start with a
// blank, and a time written from the input's digits has the form of a UTC
// date-time. Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/conference/conference_invitations.h"

namespace {

std::string unfold(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 3, "\r\n ") == 0) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

std::string line_breaks_as_lf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string plain(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    str value(data, static_cast<int>(size));
    std::string written = plain(ical_line(str("DESCRIPTION"), ical_text(value)));
    if (written.size() < 2 || written.compare(written.size() - 2, 2, "\r\n") != 0) __builtin_trap();
    size_t start = 0;
    while (start < written.size()) {
        size_t end = written.find("\r\n", start);
        if (end == std::string::npos || end - start > 75) __builtin_trap();
        if (start > 0 && written[start] != ' ') __builtin_trap();
        start = end + 2;
    }
    std::string line = unfold(written);
    line.resize(line.size() - 2);
    if (line.compare(0, 12, "DESCRIPTION:") != 0) __builtin_trap();
    std::string original(reinterpret_cast<const char*>(data), size);
    if (unescape(line.substr(12)) != line_breaks_as_lf(original)) __builtin_trap();

    std::string digits;
    for (size_t i = 0; i < size && digits.size() < 11; i++)
        if (data[i] >= '0' && data[i] <= '9') digits += static_cast<char>(data[i]);
    if (!digits.empty()) {
        std::string time = plain(ical_utc_time(str(digits.c_str())));
        if (time.size() < 16 || time[time.size() - 1] != 'Z' || time[time.size() - 8] != 'T') __builtin_trap();
    }
    return 0;
}
