// Scanning of text for line breaks or angle brackets several bytes at a
// time, and of short texts for a needle; header blocks and bus texts are
// read several times per message, so the byte loops matter.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the scans read the first byte as the lowest");

// The high bit of each byte that is zero; above the first zero byte a
// borrow may mark others, so only the lowest mark is exact.
inline uint64_t zero_byte_marks(uint64_t v) { return (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL; }

// Position of the first CR or LF in p[i, n), or n.
inline int skip_to_break(const char* p, int n, int i) {
#ifdef __SSE2__
    // Sixteen bytes at a time where the processor has the instructions
    // (every x86-64 does): a header line is read in two or three steps.
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        int marks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (marks != 0) return i + std::countr_zero(static_cast<unsigned>(marks));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Marks the bytes below 14 (CR is 13, LF 10): the first one marked
        // is looked at, and the scan goes on behind it when it is neither.
        uint64_t below = (w - 0x0e0e0e0e0e0e0e0eULL) & ~w & 0x8080808080808080ULL;
        if (below == 0) {
            i += 8;
            continue;
        }
        int at = i + (std::countr_zero(below) >> 3);
        if (p[at] == '\r' || p[at] == '\n') return at;
        i = at + 1;
    }
    while (i < n && p[i] != '\r' && p[i] != '\n') i++;
    return i;
}

// Position of the first "<" or ">" in p[i, n), or n.
inline int skip_to_angle(const char* p, int n, int i) {
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // "<" and ">" differ only in bit 1: with it set, both read as ">".
        uint64_t marks = zero_byte_marks((w | 0x0202020202020202ULL) ^ 0x3e3e3e3e3e3e3e3eULL);
        if (marks != 0) return i + (std::countr_zero(marks) >> 3);
        i += 8;
    }
    while (i < n && p[i] != '<' && p[i] != '>') i++;
    return i;
}

// Position of the first byte in p[i, n) that is one of the four marks, or
// n: a parameter list is read up to its next quote, escape, "=" or
// separator, sixteen bytes at a time where the processor has the
// instructions.
inline int skip_to_mark(const char* p, int n, int i, char a, char b, char c, char d) {
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        int marks = _mm_movemask_epi8(hit);
        if (marks != 0) return i + std::countr_zero(static_cast<unsigned>(marks));
        i += 16;
    }
#endif
    while (i < n && p[i] != a && p[i] != b && p[i] != c && p[i] != d) i++;
    return i;
}

// The first place of the needle's m bytes (m > 0) in the haystack's n, or
// null. The texts are short (the values of one row, the parts of one kept
// answer): glibc's memmem spends more on its set-up than this spends on
// the search.
inline const char* find_bytes(const char* hay, size_t n, const char* needle, size_t m) {
    if (m > n) return nullptr;
    if (m == 1) return static_cast<const char*>(std::memchr(hay, needle[0], n));
    const size_t last = n - m;  // the last place the needle may start
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen places at a time, each marked when both its byte and the
    // next one are the needle's first two: the first byte alone of a
    // Call-ID or a number is common in a SIP text, the pair much less so.
    const __m128i first = _mm_set1_epi8(needle[0]), second = _mm_set1_epi8(needle[1]);
    while (i + 17 <= n && i <= last) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + 1));
        auto marks = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
        while (marks != 0) {
            size_t at = i + static_cast<size_t>(std::countr_zero(marks));
            if (at > last) return nullptr;
            if (std::memcmp(hay + at + 2, needle + 2, m - 2) == 0) return hay + at;
            marks &= marks - 1;
        }
        i += 16;
    }
#endif
    for (; i <= last; i++)
        if (hay[i] == needle[0] && hay[i + 1] == needle[1] && std::memcmp(hay + i + 2, needle + 2, m - 2) == 0)
            return hay + i;
    return nullptr;
}

// Bytes gathered in the order that a packed block will hold them, while
// they fit: a text is then looked for in all of them with one scan rather
// than in each piece copied before it, the set-up of a search per pair
// being most of a pack. Bytes found across two pieces serve as well.
template <int capacity>
struct gathered_bytes {
    char bytes[capacity];
    long long total = 0;  // the bytes added, whether they are here or not
    bool whole = true;    // every byte added is here

    // The text's place among the gathered bytes; -1 when it is not there
    // or they are not all here.
    int find(const char* text, int n) const {
        if (!whole || n <= 0 || total < n) return -1;
        const char* at = find_bytes(bytes, static_cast<size_t>(total), text, static_cast<size_t>(n));
        return at ? static_cast<int>(at - bytes) : -1;
    }
    void add(const char* text, int n) {
        if (n <= 0) return;
        if (whole && total + n <= capacity)
            std::memcpy(bytes + total, text, static_cast<size_t>(n));
        else
            whole = false;
        total += n;
    }
};
