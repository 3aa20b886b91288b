// Hexadecimal, big-endian numbers, Base64, random values and character
// encodings. Random values come from getrandom only; nothing here seeds or
// keeps a generator of its own, and ranges use rejection sampling.
#include "net/bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/str_format.h"

namespace {

const char hex_lower[] = "0123456789abcdef";
const char hex_upper[] = "0123456789ABCDEF";
const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char random_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64_value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads from the random device when getrandom is not available (old
// kernels); the device never blocks once the system has booted.
bool read_urandom(unsigned char* p, int n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (n > 0) {
        ssize_t r = read(fd, p, static_cast<size_t>(n));
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            close(fd);
            return false;
        }
        p += r;
        n -= static_cast<int>(r);
    }
    close(fd);
    return true;
}

}  // namespace

// ---- hexadecimal and numbers ---------------------------------------------------

str bytes_to_hex(const str& bytes, bool upper) {
    const char* digits = upper ? hex_upper : hex_lower;
    int n = bytes.length();
    str out;
    if (n == 0 || n > INT_MAX / 2 || !out.writable(2 * n)) return str();
    char* w = out.writable_data();
    const unsigned char* p = bytes.udata();
    for (int i = 0; i < n; i++) {
        w[2 * i] = digits[p[i] >> 4];
        w[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

str hex_to_bytes(const str& text) {
    str out;
    int n = text.length();
    for (int i = 0; i < n; i += 2) {
        int high = text.at(i);
        if (high == 0) break;
        if (i + 1 >= n || text.at(i + 1) == 0) {
            if (hex_value(high) < 0) return str();
            break;
        }
        int h = hex_value(high), l = hex_value(text.at(i + 1));
        if (h < 0 || l < 0) return str();
        out.append_char(static_cast<char>((h << 4) | l));
    }
    return out;
}

int hex_text_to_int(const str& text) {
    int64_t value = 0;
    for (int i = 0; i < text.length(); i++) {
        int v = hex_value(text.at(i));
        if (v < 0) return 0;
        value = value * 16 + v;
        if (value > INT_MAX) {
            // Keep scanning: a later non-digit still makes the whole text 0.
            for (int k = i + 1; k < text.length(); k++)
                if (hex_value(text.at(k)) < 0) return 0;
            return -1;
        }
    }
    return static_cast<int>(value);
}

str uint_to_hex_text(uint32_t value, int width) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hex_upper[value & 15];
        value >>= 4;
    } while (value != 0);
    str out;
    while (n > 0) out.append_char(digits[--n]);
    if (width > 0) return (str('0', 16) + out).right(width);
    return out;
}

int bytes_to_int(const str& bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes.length(); i++) value = (value << 8) | static_cast<uint32_t>(bytes.at(i));
    return static_cast<int>(value);
}

str int_to_bytes(uint32_t value, int n) {
    if (n <= 0) return str();
    str out(static_cast<unsigned char>(0), n);
    if (out.length() != n) return str();
    for (int i = 0; i < 4 && i < n; i++) out.set_char(n - 1 - i, static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

str wide_int_to_bytes(uint64_t value, int digits) {
    int n = digits / 2;
    if (n <= 0) return str();
    str out(static_cast<unsigned char>(0), n);
    if (out.length() != n) return str();
    for (int i = 0; i < 8 && i < n; i++) out.set_char(n - 1 - i, static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

str current_time_hex() { return bytes_to_hex(int_to_bytes(static_cast<uint32_t>(time(nullptr)), 4), false); }

// ---- Base64 ----------------------------------------------------------------------

str base64_encode(const str& bytes, int groups_per_line) {
    int n = bytes.length();
    if (n == 0) return str();
    int64_t groups = (int64_t(n) + 2) / 3;
    int64_t size = groups * 4;
    if (groups_per_line > 0) size += (groups - 1) / groups_per_line * 2;
    str out;
    if (size > INT_MAX || !out.writable(static_cast<int>(size))) return str();
    char* w = out.writable_data();
    const unsigned char* p = bytes.udata();
    int64_t on_line = 0;
    for (int i = 0; i < n; i += 3) {
        if (groups_per_line > 0 && on_line == groups_per_line) {
            *w++ = '\r';
            *w++ = '\n';
            on_line = 0;
        }
        unsigned v = static_cast<unsigned>(p[i]) << 16;
        if (i + 1 < n) v |= static_cast<unsigned>(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        *w++ = base64_alphabet[(v >> 18) & 63];
        *w++ = base64_alphabet[(v >> 12) & 63];
        *w++ = i + 1 < n ? base64_alphabet[(v >> 6) & 63] : '=';
        *w++ = i + 2 < n ? base64_alphabet[v & 63] : '=';
        on_line++;
    }
    return out;
}

str base64_decode(const str& text) {
    // Written into one buffer of the most bytes the text can give (a
    // certificate bundle has hundreds of kilobytes), then cut to length.
    int most = text.length() / 4 * 3 + 3;
    str out(static_cast<const void*>(nullptr), most);
    if (out.length() != most) return str();
    char* at = out.writable_data();
    const char* p = text.data();
    int n = text.length(), written = 0;
    unsigned bits = 0;
    int count = 0;
    for (int i = 0; i < n; i++) {
        int c = static_cast<unsigned char>(p[i]);
        if (c == '=') break;
        int v = base64_value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            at[written++] = static_cast<char>((bits >> count) & 0xff);
        }
    }
    return written == 0 ? str() : out.left(written);
}

// ---- random values -----------------------------------------------------------------

namespace {

void fill_from_kernel(unsigned char* p, int n) {
    while (n > 0) {
        ssize_t r = getrandom(p, static_cast<size_t>(n), 0);
        if (r > 0) {
            p += r;
            n -= static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (read_urandom(p, n)) return;
        // No secure source at all: the process cannot make safe tokens.
        abort();
    }
}

// Small requests (tags, branches, nonces: several for every SIP message)
// are served from a per-thread block of kernel randomness instead of one
// system call each. Every byte is handed out once and wiped.
constexpr int random_block = 256;
thread_local unsigned char random_pool[random_block];
thread_local int random_left = 0;

}  // namespace

void fill_random(void* buffer, int n) {
    if (n <= 0) return;
    unsigned char* p = static_cast<unsigned char*>(buffer);
    if (n > 64) {
        fill_from_kernel(p, n);
        return;
    }
    if (random_left < n) {
        fill_from_kernel(random_pool, random_block);
        random_left = random_block;
    }
    unsigned char* source = random_pool + (random_block - random_left);
    memcpy(p, source, static_cast<size_t>(n));
    memset(source, 0, static_cast<size_t>(n));
    random_left -= n;
}

int get_random() {
    uint32_t v;
    fill_random(&v, sizeof v);
    return static_cast<int>(v & 0x7fffffffu);
}

uint32_t random_below(uint32_t n) {
    if (n <= 1) return 0;
    // Values at or above the largest multiple of n would favour the low results.
    uint32_t limit = UINT32_MAX - UINT32_MAX % n;
    for (;;) {
        uint32_t v;
        fill_random(&v, sizeof v);
        if (v < limit) return v % n;
    }
}

str random_string(int n) {
    if (n <= 0) return str();
    str out;
    if (!out.writable(n)) return str();
    char* w = out.writable_data();
    unsigned char pool[64];
    int have = 0, used = 0;
    for (int i = 0; i < n;) {
        if (used == have) {
            fill_random(pool, sizeof pool);
            have = sizeof pool;
            used = 0;
        }
        unsigned char b = pool[used++];
        if (b >= 252) continue;  // 252 = 7 * 36: keeps every character equally likely
        w[i++] = random_alphabet[b % 36];
    }
    return out;
}

str random_bytes(int n) {
    if (n <= 0) return str();
    str out;
    if (!out.writable(n)) return str();
    fill_random(out.writable_data(), n);
    return out;
}

// ---- character encodings -----------------------------------------------------------

str utf16_unit_to_utf8(unsigned unit) {
    unit &= 0xffff;
    str out;
    if (unit < 0x80) {
        out.append_char(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.append_char(static_cast<char>(0xc0 | (unit >> 6)));
        out.append_char(static_cast<char>(0x80 | (unit & 0x3f)));
    } else {
        out.append_char(static_cast<char>(0xe0 | (unit >> 12)));
        out.append_char(static_cast<char>(0x80 | ((unit >> 6) & 0x3f)));
        out.append_char(static_cast<char>(0x80 | (unit & 0x3f)));
    }
    return out;
}

str utf8_to_html_entities(const str& text) {
    str out;
    int n = text.length();
    for (int i = 0; i < n;) {
        int c = text.at(i);
        int extra = 0, bits = 0;
        if ((c & 0xe0) == 0xc0) {
            int d = text.at(i + 1);
            i += 2;
            if ((d & 0xc0) == 0x80) out += str_format("&#%d;", ((c & 0x1f) << 6) | (d & 0x3f));
            continue;
        }
        if ((c & 0xf0) == 0xe0)
            extra = 2, bits = c & 0x0f;
        else if ((c & 0xf8) == 0xf0)
            extra = 3, bits = c & 0x07;
        else if ((c & 0xfc) == 0xf8)
            extra = 4, bits = c & 0x03;
        else if ((c & 0xfe) == 0xfc)
            extra = 5, bits = c & 0x01;
        if (extra == 0) {
            out.append_char(static_cast<char>(c));
            i++;
            continue;
        }
        // Bytes missing at the end read as 0 (text.at gives 0 beyond the end).
        uint32_t code = static_cast<uint32_t>(bits);
        for (int k = 1; k <= extra; k++) code = (code << 6) | static_cast<uint32_t>(text.at(i + k) & 0x3f);
        i += 1 + extra;
        out += str_format("&#%u;", static_cast<unsigned>(code));
    }
    return out;
}

str utf8_to_utf16le(const str& text) {
    str out;
    int n = text.length();
    auto put = [&out](unsigned unit) {
        out.append_char(static_cast<char>(unit & 0xff));
        out.append_char(static_cast<char>((unit >> 8) & 0xff));
    };
    for (int i = 0; i < n;) {
        int c = text.at(i);
        if ((c & 0xe0) == 0xc0) {
            int d = text.at(i + 1);
            if ((d & 0xc0) == 0x80 && i + 1 < n) put(static_cast<unsigned>(((c & 0x1f) << 6) | (d & 0x3f)));
            i += 2;
        } else if ((c & 0xf0) == 0xe0) {
            int d = text.at(i + 1), e = text.at(i + 2);
            if ((d & 0xc0) == 0x80 && (e & 0xc0) == 0x80 && i + 2 < n)
                put(static_cast<unsigned>(((c & 0x0f) << 12) | ((d & 0x3f) << 6) | (e & 0x3f)));
            i += 3;
        } else if ((c & 0xf8) == 0xf0) {
            i += 4;
        } else if ((c & 0xfc) == 0xf8) {
            i += 5;
        } else if ((c & 0xfe) == 0xfc) {
            i += 6;
        } else {
            put(static_cast<unsigned>(c));
            i++;
        }
    }
    return out;
}

str utf16be_to_utf8(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i += 2)
        out += utf16_unit_to_utf8(static_cast<unsigned>((text.at(i) << 8) | text.at(i + 1)));
    return out;
}
