// The bar images: their size, colours and bars as a BMP reader sees them.
#include "web/server/downloads.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct bmp_view {
    std::string bytes;
    int number(int at, int size) const {
        int value = 0;
        for (int i = size - 1; i >= 0; i--) value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    int width() const { return number(18, 4); }
    int height() const { return number(22, 4); }
    // Row 0 is the bottom row.
    int pixel(int x, int y) const {
        int stride = ((width() * 4 + 31) / 32) * 4;
        unsigned char pair = static_cast<unsigned char>(bytes[number(10, 4) + y * stride + x / 2]);
        return x % 2 ? pair & 15 : pair >> 4;
    }
    // The height of the bar of column x and its colour.
    std::pair<int, int> bar(int x) const {
        int h = 0;
        while (h < height() && pixel(x, h) != 0) h++;
        return {h, h ? pixel(x, 0) : 0};
    }
};

bmp_view view(const char* text) {
    str bmp = render_letter_bars_bmp(str(text));
    return {std::string(bmp.data(), static_cast<size_t>(bmp.length()))};
}

TEST(bar_image, draws_one_bar_per_byte) {
    bmp_view aeb = view("aeb");
    ASSERT_EQ(aeb.bytes.substr(0, 2), "BM");
    EXPECT_EQ(aeb.number(28, 2), 4);
    EXPECT_EQ(aeb.width(), 3);
    EXPECT_EQ(aeb.height(), 4);
    EXPECT_EQ(aeb.bar(0), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(aeb.bar(1), (std::pair<int, int>{4, 3}));  // green
    EXPECT_EQ(aeb.bar(2), (std::pair<int, int>{1, 3}));
    // The palette: white, black, red, green (blue, green, red, 255).
    int palette = 14 + aeb.number(14, 4);
    EXPECT_EQ(aeb.bytes.substr(palette, 16), std::string("\xff\xff\xff\xff\0\0\0\xff\0\0\xff\xff\0\xff\0\xff", 16));

    bmp_view b1 = view("b1");
    EXPECT_EQ(b1.width(), 2);
    EXPECT_EQ(b1.height(), 208);                        // a digit counts (49 - 97) mod 256
    EXPECT_EQ(b1.bar(0), (std::pair<int, int>{1, 2}));  // red in the first column
    EXPECT_EQ(b1.bar(1), (std::pair<int, int>{0, 0}));
}

TEST(bar_image, refuses_a_text_wider_than_its_cap) {
    EXPECT_FALSE(render_letter_bars_bmp(str(std::string(max_bar_image_columns, 'z').c_str())).empty());
    EXPECT_TRUE(render_letter_bars_bmp(str(std::string(max_bar_image_columns + 1, 'z').c_str())).empty());
}

}  // namespace
