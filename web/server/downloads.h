// Content the dispatcher answers itself rather than through the file
// server. So far the bar images of "performance/<text>.bmp".
#pragma once

#include "core/str.h"

class http_connection;
struct http_request;

// The longest text a bar image is drawn for: one pixel column per byte.
constexpr int max_bar_image_columns = 1024;

// A 4-bit BMP with one column per byte of the text: a byte stands for a bar
// of its value minus 'a' pixels from the bottom, red in the first column
// and green in the others; the height is the largest of 1 and those values
// taken modulo 256. Empty for a text longer than max_bar_image_columns.
str render_letter_bars_bmp(const str& text);

// "performance/<text>.<anything>": the bar image of the text, to anyone;
// false (not answered) when the text is too long.
bool serve_bar_image(http_connection& connection, http_request& request);
