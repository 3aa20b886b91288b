// The bitmap raster and its BMP writer. Called by the statistics graphs and
// other image builders on the control side; never draws outside the buffer
// and never touches the image it was copied from (writes go to a private copy).
#include "core/bitmap.h"

#include <cstdint>
#include <cstdlib>

#include "core/byte_order.h"

namespace {

// n / d rounded to the nearest, halves away from zero, for either sign: the
// plain (n + d / 2) / d rounds the wrong way when n and d differ in sign,
// and a line would then miss its end point.
int rounded_ratio(int n, int d) {
    if ((n < 0) == (d < 0)) return (n + d / 2) / d;
    return (n - d / 2) / d;
}

}  // namespace

void bitmap::create(int new_width, int new_height, int new_bits) {
    width = height = bits = stride = 0;
    pixels.clear();
    if (new_width < 0 || new_height < 0 || new_bits < 0 || new_bits > 32) return;
    int64_t row = ((int64_t(new_width) * new_bits + 31) / 32) * 4;
    if (row * new_height > 0x7FFFFFFF - 1024) return;
    width = new_width;
    height = new_height;
    bits = new_bits;
    if (bits >= 2 && bits <= 23) palette = str(static_cast<unsigned char>(0), 4 << bits);
    stride = static_cast<int>(row);
    pixels = str(static_cast<unsigned char>(0), stride * height);
}

void bitmap::set_palette(int entry, unsigned char blue, unsigned char green, unsigned char red) {
    if (entry < 0 || entry > 0xFFFFFF) return;
    int need = entry * 4 + 4;
    if (palette.length() < need) palette += str(static_cast<unsigned char>(0), need - palette.length());
    palette.set_char(entry * 4, char(blue));
    palette.set_char(entry * 4 + 1, char(green));
    palette.set_char(entry * 4 + 2, char(red));
    palette.set_char(entry * 4 + 3, char(255));
}

void bitmap::set_pixel(int x, int y, int colour) {
    if (!inside(x, y)) return;
    int at = y * stride + x / 2;
    unsigned char b = static_cast<unsigned char>(pixels.at(at));
    unsigned char v = (x & 1) ? static_cast<unsigned char>((colour & 0x0F) | (b & 0xF0))
                              : static_cast<unsigned char>(((colour << 4) | (b & 0x0F)) & 0xFF);
    pixels.set_char(at, char(v));
}

int bitmap::get_pixel(int x, int y) const {
    if (!inside(x, y)) return 0;
    unsigned char b = static_cast<unsigned char>(pixels.at(y * stride + x / 2));
    return (x & 1) ? (b & 0x0F) : (b >> 4);
}

void bitmap::hline(int x, int y, int colour, int count) {
    if (!inside(x, y)) return;
    for (int i = 0; i < count && x + i < width; i++) set_pixel(x + i, y, colour);
}

void bitmap::vline(int x, int y, int colour, int count) {
    if (!inside(x, y)) return;
    for (int i = 0; i < count && y + i < height; i++) set_pixel(x, y + i, colour);
}

void bitmap::line(int x1, int y1, int x2, int y2, int colour) {
    int dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) {
        set_pixel(x1, y1, colour);
        return;
    }
    if (std::abs(dx) >= std::abs(dy)) {
        int step = dx > 0 ? 1 : -1;
        for (int i = 0; i != dx;) {
            i += step;
            int j = rounded_ratio(i * dy, dx);
            set_pixel(x1 + i, y1 + j, colour);
        }
    } else {
        int step = dy > 0 ? 1 : -1;
        for (int i = 0; i != dy;) {
            i += step;
            int j = rounded_ratio(i * dx, dy);
            set_pixel(x1 + j, y1 + i, colour);
        }
    }
}

str bitmap::to_bmp() const {
    str out;
    if (bits != 4 || stride == 0) return out;
    uint32_t p = static_cast<uint32_t>(palette.length());
    uint32_t n = static_cast<uint32_t>(pixels.length());
    out += "BM";
    append_le32(out, 54 + p + n);
    append_le32(out, 0);
    append_le32(out, 54 + p);
    append_le32(out, 40);
    append_le32(out, static_cast<uint32_t>(width));
    append_le32(out, static_cast<uint32_t>(height));
    append_le16(out, 1);
    append_le16(out, 4);
    append_le32(out, 0);
    append_le32(out, 0);
    append_le32(out, 3780);
    append_le32(out, 3780);
    append_le32(out, 16);
    append_le32(out, 16);
    out += palette;
    out += pixels;
    return out;
}
