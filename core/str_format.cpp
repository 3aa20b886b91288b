// The formatter behind str_format: scans the format once, appending each run
// of plain bytes in one piece and each conversion's output. It must never
// call the C printf family and reads exactly one argument per conversion.
#include "core/str_format.h"

#include <climits>
#include <cstdarg>

#include "core/xml.h"

namespace {

// Appends every byte of data as two hexadecimal digits, high half first.
void append_hex(str& out, const str& data, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* p = data.udata();
    int n = data.length();
    if (n > INT_MAX / 2) return;  // the text would not fit
    char chunk[256];
    int used = 0;
    for (int i = 0; i < n; i++) {
        chunk[used++] = digits[p[i] >> 4];
        chunk[used++] = digits[p[i] & 15];
        if (used == sizeof(chunk)) {
            out.append(chunk, used);
            used = 0;
        }
    }
    out.append(chunk, used);
}

}  // namespace

str str_format(const char* format, ...) {
    str out;
    if (!format) return out;
    va_list args;
    va_start(args, format);
    const char* run = format;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            p++;
            continue;
        }
        out.append(run, static_cast<int>(p - run));
        p++;
        bool zero = *p == '0';
        int width = 0;
        for (; *p >= '0' && *p <= '9'; p++) width = width > (INT_MAX - 9) / 10 ? INT_MAX : width * 10 + (*p - '0');
        char conversion = *p;
        if (!conversion) {
            run = p;  // unfinished conversion: the output ends here
            break;
        }
        p++;
        run = p;
        switch (conversion) {
        case 'd': {
            int value = va_arg(args, int);
            if (zero) {
                out += str(value, width);
                break;
            }
            str text(value, 0);
            if (width > text.length()) out += str(' ', width - text.length());
            out += text;
            break;
        }
        case 'u': out += str(va_arg(args, unsigned), 0); break;
        case 'c': out.append_char(static_cast<char>(va_arg(args, int) & 0xFF)); break;
        case 'x': out += str_hex(va_arg(args, unsigned), 4); break;
        case 's': {
            const str* s = va_arg(args, const str*);
            if (s) out += *s;
            break;
        }
        case 'S': out += va_arg(args, const char*); break;
        case 'h':
        case 'H': {
            const str* s = va_arg(args, const str*);
            if (s) append_hex(out, *s, conversion == 'H');
            break;
        }
        case 'm': {
            const str* s = va_arg(args, const str*);
            if (s) out += xml_escape(*s);
            break;
        }
        case '%': out.append_char('%'); break;
        default: break;  // unknown conversion byte: consumed, prints nothing
        }
    }
    out.append(run, static_cast<int>(p - run));
    va_end(args);
    return out;
}
