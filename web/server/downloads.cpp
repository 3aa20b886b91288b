#include "web/server/downloads.h"

#include <algorithm>

#include "core/bitmap.h"
#include "web/server/http_answers.h"
#include "web/server/web_routes.h"

str render_letter_bars_bmp(const str& text) {
    if (text.length() > max_bar_image_columns) return str();
    int height = 1;
    for (int i = 0; i < text.length(); i++) height = std::max(height, (text.at(i) - 97) & 255);
    bitmap image;
    image.create(text.length(), height, 4);
    image.set_palette(0, 255, 255, 255);
    image.set_palette(1, 0, 0, 0);
    image.set_palette(2, 0, 0, 255);
    image.set_palette(3, 0, 255, 0);
    for (int x = 0; x < text.length(); x++) {
        int bar = text.at(x) - 97;
        if (bar >= 1 && bar <= height) image.vline(x, 0, x == 0 ? 2 : 3, bar);
    }
    return image.to_bmp();
}

bool serve_bar_image(http_connection& c, http_request& r) {
    str text = r.path.substr(r.first_segment.length()).trim_left('/').field(0, '/').trim_left('.').field(0, '.');
    if (text.length() > max_bar_image_columns) return false;
    send_200_response(c, render_letter_bars_bmp(text), str("image/bmp"), str(), true);
    return true;
}
