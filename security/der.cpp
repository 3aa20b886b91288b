// The one DER length decoder and the small encoder of the security layer.
// Used by the X.509, private-key and certificate-file readers and by the
// writer of the installation's own certificate.
#include "security/der.h"

bool der_next(const str& b, int& pos, der_item& item) {
    int n = b.length();
    if (pos < 0 || pos + 2 > n) return false;
    int p = pos;
    int tag = b.at(p++);
    if ((tag & 0x1f) == 0x1f) return false;  // multi-byte tags are not used here
    int first = b.at(p++);
    int length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        int count = first & 0x7f;
        // Indefinite lengths are not DER; four length bytes suffice for any
        // buffer a str can hold.
        if (count == 0 || count > 4 || p + count > n) return false;
        for (int i = 0; i < count; i++) {
            if (length > (0x7fffffff >> 8)) return false;
            length = (length << 8) | b.at(p++);
        }
    }
    if (length > n - p) return false;
    item.tag = tag;
    item.contents = b.substr(p, length);
    item.whole = b.substr(pos, p + length - pos);
    pos = p + length;
    return true;
}

bool der_expect(const str& b, int& pos, int tag, der_item& item) {
    int p = pos;
    der_item candidate;
    if (!der_next(b, p, candidate) || candidate.tag != tag) return false;
    item = candidate;
    pos = p;
    return true;
}

str der_encode(int tag, const str& contents) {
    str out;
    out += (char)tag;
    int n = contents.length();
    if (n < 0x80) {
        out += (char)n;
    } else {
        str length;
        for (int v = n; v; v >>= 8) length = str((char)(v & 255), 1) + length;
        out += (char)(0x80 | length.length());
        out += length;
    }
    out += contents;
    return out;
}

str der_integer(const str& magnitude) {
    str m = der_unsigned(magnitude);
    if (m.empty() || (m.at(0) & 0x80)) m = str((char)0, 1) + m;
    return der_encode(2, m);
}

str der_unsigned(const str& contents) {
    int i = 0;
    while (i < contents.length() && !contents.at(i)) i++;
    return contents.substr(i);
}
