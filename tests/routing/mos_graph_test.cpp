// The voice-quality day graphs: where a call's dash goes and in which
// colour, how many columns it covers, the new day, the web marker and the
// BMP file.
#include <gtest/gtest.h>

#include "cdr_fixture.h"

namespace {

// 5 March 2014 10:03:00 GMT.
constexpr uint64_t ten_past_three = 1394013780;

using mos_graphs = cdr_test;

int coloured_columns(const bitmap& image, int row, int colour) {
    int n = 0;
    for (int x = 0; x < mos_graph_width; x++) n += image.get_pixel(x, row) == colour;
    return n;
}

TEST_F(mos_graphs, a_call_leaves_its_dash_in_the_trunk_and_system_graphs) {
    mark_mos_graph(41, ten_past_three, ten_past_three + 90, 3, 0);
    mark_mos_graph(41, ten_past_three, ten_past_three + 90, 0, 0);
    const bitmap& trunk_image = choose_mos_graph(3, 0).image;
    const bitmap& system_image = choose_mos_graph(0, 0).image;
    EXPECT_EQ(trunk_image.get_pixel(100, 82), 4);
    EXPECT_EQ(trunk_image.get_pixel(100, 83), 4);
    EXPECT_EQ(system_image.get_pixel(100, 82), 5);
    EXPECT_EQ(system_image.get_pixel(100, 83), 5);
    EXPECT_EQ(coloured_columns(trunk_image, 82, 4), 1);
    EXPECT_EQ(coloured_columns(choose_mos_graph(0, 7).image, 82, 5), 0) << "an extension's graph is apart";

    mark_mos_graph(30, ten_past_three, ten_past_three + 90, 0, 7);
    EXPECT_EQ(choose_mos_graph(0, 7).image.get_pixel(100, 60), 5) << "blue on an extension graph";
}

TEST_F(mos_graphs, the_length_of_a_call_gives_its_columns) {
    struct {
        uint64_t seconds;
        int columns;
    } cases[] = {{0, 0}, {1, 1}, {360, 1}, {361, 2}, {3600, 10}};
    int row = 20;
    for (const auto& k : cases) {
        row += 2;
        int mos = row / 2;
        mark_mos_graph(mos, ten_past_three, ten_past_three + k.seconds, 5, 0);
        EXPECT_EQ(coloured_columns(choose_mos_graph(5, 0).image, 2 * mos, 4), k.columns) << k.seconds;
    }
    // A clock that stepped back marks nothing instead of the rest of the day.
    mark_mos_graph(45, ten_past_three + 100, ten_past_three, 5, 0);
    EXPECT_EQ(coloured_columns(choose_mos_graph(5, 0).image, 90, 4), 0);
    // Over midnight the dash stops at the right edge.
    uint64_t late = ten_past_three + 13 * 3600 + 48 * 60;  // 23:51
    mark_mos_graph(46, late, late + 3600, 6, 0);
    EXPECT_EQ(coloured_columns(choose_mos_graph(6, 0).image, 92, 4), 3) << "columns 238, 239 and 240";
    // MOS 5.0 reaches the top row only; row 101 is outside.
    mark_mos_graph(50, ten_past_three, ten_past_three + 60, 8, 0);
    EXPECT_EQ(choose_mos_graph(8, 0).image.get_pixel(100, 100), 4);
}

TEST_F(mos_graphs, a_new_day_clears_the_columns_up_to_now) {
    mos_graph& graph = choose_mos_graph(9, 0);
    bring_mos_graph_to(graph, 239);  // 23:54
    for (int x = 0; x < mos_graph_width; x++) graph.image.set_pixel(x, 50, 4);
    bring_mos_graph_to(graph, 2);  // 00:12
    EXPECT_EQ(graph.last_column, 2);
    // Column 0 is redrawn as the six-hour line, 1 and 2 white; yesterday's
    // columns 3 to 240 stay.
    for (int x = 0; x < mos_graph_width; x++) EXPECT_EQ(graph.image.get_pixel(x, 50), x == 0 ? 1 : x <= 2 ? 0 : 4) << x;
}

TEST_F(mos_graphs, the_grid_and_the_web_marker) {
    mos_graph& graph = choose_mos_graph(0, 0);
    struct {
        int x, y, colour;
    } pixels[] = {
        {0, 50, 1}, {60, 50, 1}, {120, 1, 1}, {10, 50, 2},  {130, 99, 2}, {7, 20, 2},   {7, 21, 0},
        {7, 80, 2}, {7, 0, 1},   {7, 100, 1}, {239, 99, 0}, {240, 50, 1}, {135, 40, 2}, {135, 41, 0},
    };
    clear_system_mos_graph();
    for (const auto& p : pixels) EXPECT_EQ(graph.image.get_pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    int now = mos_graph_column(static_cast<int64_t>(ms_timestamp().seconds()));
    str plain = render_mos_graph(0, 0, 0);
    str marked = render_mos_graph(0, 0, 1);
    ASSERT_EQ(plain.length(), marked.length());
    // The renders read the clock themselves: compared only when they and
    // the test saw the same column.
    bool same_column = mos_graph_column(static_cast<int64_t>(ms_timestamp().seconds())) == now;
    if (same_column && now % 10 != 0) {
        EXPECT_NE(s(plain), s(marked)) << "the current column has white pixels to mark";
    }
    for (int y = 0; y < mos_graph_height; y++) EXPECT_NE(graph.image.get_pixel(now, y), 3) << "stored graph unmarked";
    EXPECT_EQ(s(render_mos_graph(0, 0, 0)), s(plain));
    // BMP: 241 x 101 at 4 bits, with the palette as red, green, blue.
    const unsigned char* b = marked.udata();
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(b[18] | b[19] << 8, 241);
    EXPECT_EQ(b[22] | b[23] << 8, 101);
    EXPECT_EQ(b[28], 4);
    const unsigned char magenta[] = {255, 0, 255, 255};  // blue, green, red, 255
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 54 + 6 * 4), 4),
              std::string(reinterpret_cast<const char*>(magenta), 4));
    const unsigned char red[] = {0, 0, 255, 255};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 54 + 4 * 4), 4),
              std::string(reinterpret_cast<const char*>(red), 4));
}

}  // namespace
