// Scanning of text for line breaks or angle brackets eight bytes at a
// time; header blocks and bus texts are read several times per message,
// so the byte loops matter.
#pragma once

#include <cstdint>
#include <cstring>

// Position of the first CR or LF in p[i, n), or n.
inline int skip_to_break(const char* p, int n, int i) {
    // A word without a byte below 14 holds neither CR (13) nor LF (10).
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - 0x0e0e0e0e0e0e0e0eULL) & ~w & 0x8080808080808080ULL) != 0) break;
        i += 8;
    }
    while (i < n && p[i] != '\r' && p[i] != '\n') i++;
    return i;
}

// Position of the first "<" or ">" in p[i, n), or n.
inline int skip_to_angle(const char* p, int n, int i) {
    // "<" and ">" differ only in bit 1: with it set, both read as ">".
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        uint64_t v = (w | 0x0202020202020202ULL) ^ 0x3e3e3e3e3e3e3e3eULL;
        if (((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0) break;
        i += 8;
    }
    while (i < n && p[i] != '<' && p[i] != '>') i++;
    return i;
}
