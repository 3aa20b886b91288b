// `bitmap`: a 4-bit palette raster held in two shared `str` buffers, its few
// drawing operations and the BMP file writer. Used by the statistics graphs
// and any other image the server draws; a plain value type, no lock, and it
// never writes outside its own pixel buffer.
#pragma once

#include "core/str.h"

class bitmap {
public:
    int width = 0;
    int height = 0;
    int bits = 0;
    int stride = 0;  // 0 while the image was never created
    str pixels;      // stride * height bytes, row 0 first
    str palette;     // blue, green, red, 255 per entry

    bitmap() = default;

    // Refuses (leaves the image empty) sizes whose buffer would not fit an int.
    void create(int new_width, int new_height, int new_bits);
    void set_palette(int entry, unsigned char blue, unsigned char green, unsigned char red);
    void set_pixel(int x, int y, int colour);
    int get_pixel(int x, int y) const;
    void hline(int x, int y, int colour, int count);
    void vline(int x, int y, int colour, int count);
    void line(int x1, int y1, int x2, int y2, int colour);
    // The BMP file; empty unless the image is 4 bits deep.
    str to_bmp() const;

private:
    bool inside(int x, int y) const { return bits == 4 && x >= 0 && y >= 0 && x < width && y < height; }
};
