// Little-endian fields of file formats (WAV, BMP, pcap), written and read
// byte by byte so that the host's own order does not matter.
#pragma once

#include <cstdint>

#include "core/str.h"

inline void store_le32(char* out, uint32_t v) {
    out[0] = char(v & 0xff);
    out[1] = char((v >> 8) & 0xff);
    out[2] = char((v >> 16) & 0xff);
    out[3] = char((v >> 24) & 0xff);
}

inline void append_le32(str& out, uint32_t v) {
    char b[4];
    store_le32(b, v);
    out.append(b, 4);
}

inline void append_le16(str& out, uint32_t v) {
    char b[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
    out.append(b, 2);
}

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
