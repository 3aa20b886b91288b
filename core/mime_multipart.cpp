// split_multipart: the one MIME multipart splitter of the program. Called by
// the SIP message parser and the e-mail code; linear in the body and never
// reads outside it.
#include "core/mime_multipart.h"

#include <cstring>

namespace {

// Position of "--" + boundary at or after from; -1 when none.
int find_delimiter(const char* p, int n, const char* b, int bn, int from) {
    for (int i = from; i + 2 + bn <= n; i++) {
        const void* dash = std::memchr(p + i, '-', static_cast<size_t>(n - i));
        if (!dash) return -1;
        i = static_cast<int>(static_cast<const char*>(dash) - p);
        if (i + 2 + bn > n) return -1;
        if (p[i + 1] == '-' && std::memcmp(p + i + 2, b, static_cast<size_t>(bn)) == 0) return i;
    }
    return -1;
}

}  // namespace

std::vector<str> split_multipart(const str& body, const str& boundary) {
    std::vector<str> parts;
    const char* p = body.data();
    const char* b = boundary.data();
    int n = body.length(), bn = boundary.length();
    int at = find_delimiter(p, n, b, bn, 0);
    if (at < 0) return parts;
    if (at > 0) parts.push_back(body.substr(0, at));
    for (;;) {
        int after = at + 2 + bn;
        if (after + 1 < n && p[after] == '-' && p[after + 1] == '-') break;  // the closing delimiter
        if (after + 1 < n && p[after] == '\r' && p[after + 1] == '\n') after += 2;
        int next = find_delimiter(p, n, b, bn, after);
        if (next < 0) break;  // nothing closes the last part
        parts.push_back(body.substr(after, next - after));
        at = next;
    }
    return parts;
}
