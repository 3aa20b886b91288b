// The bitmap raster, its BMP file and the statistics graphs drawn on it:
// pixel packing, clipping, the line rule, copy independence, slot rounding
// and the shapes of the performance and day graphs.
#include "core/bitmap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>

#include "core/clock.h"
#include "core/side_locks.h"
#include "routing/mos_graph.h"
#include "server/performance.h"

namespace {

uint32_t u32(const str& b, int at) {
    return uint32_t(b.udata()[at]) | uint32_t(b.udata()[at + 1]) << 8 | uint32_t(b.udata()[at + 2]) << 16 |
           uint32_t(b.udata()[at + 3]) << 24;
}

TEST(bitmap, empty_and_wrong_depth_give_no_file) {
    bitmap empty;
    EXPECT_EQ(empty.stride, 0);
    EXPECT_TRUE(empty.to_bmp().empty());
    bitmap deep;
    deep.create(10, 10, 8);
    EXPECT_TRUE(deep.to_bmp().empty());
    deep.set_pixel(1, 1, 3);
    EXPECT_EQ(deep.get_pixel(1, 1), 0);
}

TEST(bitmap, pixels_share_bytes_and_clip) {
    bitmap b;
    b.create(7, 3, 4);
    EXPECT_EQ(b.stride, 4);
    b.set_pixel(2, 1, 9);
    b.set_pixel(3, 1, 5);
    EXPECT_EQ(b.get_pixel(2, 1), 9);
    EXPECT_EQ(b.get_pixel(3, 1), 5);
    b.set_pixel(2, 1, 5);
    EXPECT_EQ(b.get_pixel(3, 1), 5);
    str before = b.pixels;
    for (auto [x, y] : {std::pair{7, 0}, {0, 3}, {-1, 0}, {0, -1}}) b.set_pixel(x, y, 1);
    EXPECT_EQ(b.pixels, before);
    b.hline(4, 0, 2, 10);
    for (int x = 4; x < 7; x++) EXPECT_EQ(b.get_pixel(x, 0), 2);
    EXPECT_EQ(b.pixels.length(), 12);
    b.vline(0, 2, 3, 5);
    EXPECT_EQ(b.get_pixel(0, 2), 3);
    EXPECT_EQ(b.pixels.length(), 12);
}

TEST(bitmap, line_skips_start_and_sets_end) {
    bitmap b;
    b.create(8, 8, 4);
    b.line(0, 0, 4, 2, 7);
    EXPECT_EQ(b.get_pixel(0, 0), 0);
    for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {3, 2}, {4, 2}}) EXPECT_EQ(b.get_pixel(x, y), 7) << x << "," << y;
    int set = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) set += b.get_pixel(x, y) != 0;
    EXPECT_EQ(set, 4);
    bitmap steep;
    steep.create(8, 8, 4);
    steep.line(5, 5, 4, 1, 2);  // backwards and steep
    EXPECT_EQ(steep.get_pixel(4, 1), 2);
    EXPECT_EQ(steep.get_pixel(5, 5), 0);
}

TEST(bitmap, copy_is_independent) {
    bitmap a;
    a.create(16, 4, 4);
    bitmap b = a;
    b.set_pixel(3, 3, 11);
    EXPECT_EQ(a.get_pixel(3, 3), 0);
    EXPECT_EQ(b.get_pixel(3, 3), 11);
}

TEST(bitmap, bmp_header_of_graph_size) {
    bitmap b;
    b.create(241, 101, 4);
    for (int i = 0; i < 16; i++) b.set_palette(i, 1, 2, 3);
    str f = b.to_bmp();
    EXPECT_EQ(b.stride, 124);
    ASSERT_EQ(f.length(), 12642);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(u32(f, 2), 12642u);
    EXPECT_EQ(u32(f, 10), 118u);
    EXPECT_EQ(u32(f, 18), 241u);
    EXPECT_EQ(u32(f, 22), 101u);
    EXPECT_EQ(f.udata()[28], 4);
    EXPECT_EQ(u32(f, 46), 16u);
    EXPECT_EQ(f.udata()[54 + 3], 255);
}

TEST(bitmap, refuses_sizes_beyond_int) {
    bitmap b;
    b.create(100000, 100000, 4);
    EXPECT_EQ(b.stride, 0);
    EXPECT_TRUE(b.pixels.empty());
}

class graphs : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ctrl_run_mutex.lock("graphs", __LINE__);
        registration_graph.clear();
        key_graphs.clear();
        for (int i = 0; i < day_slots; i++) performance_day_avg[i] = performance_day_max[i] = 0;
        performance_slot = 0;
        performance_sample_pos = 0;
    }
    void TearDown() override { ctrl_run_mutex.unlock("graphs", __LINE__); }
    static uint64_t at(int hour, int minute) { return (uint64_t(86400) * 20000 + hour * 3600 + minute * 60) * 1000; }
};

TEST_F(graphs, slots_round_to_nearest_and_keep_maximum) {
    EXPECT_EQ(day_slot(0, 2), 0);
    EXPECT_EQ(day_slot(0, 3), 1);
    EXPECT_EQ(day_slot(23, 56), 239);
    EXPECT_EQ(day_slot(23, 57), 240);
    day_graph g;
    g.set_max(5, 1, at(0, 1));
    g.set_max(3, 4, at(0, 2));
    EXPECT_EQ(g.a[0], 5);
    EXPECT_EQ(g.b[0], 4);
    g.set_max(1, 1, at(23, 58));  // no slot
    EXPECT_EQ(g.last_slot, 0);
    g.b[1] = 99;  // yesterday's value is overwritten
    g.set_max(2, 2, at(0, 3));
    EXPECT_EQ(g.b[1], 2);
    EXPECT_EQ(day_graph_maximum(g), 5);
}

TEST_F(graphs, empty_graph_is_background_and_marker) {
    bitmap plain = day_graph_image(key_graphs[str("7")]);
    EXPECT_EQ(plain.get_pixel(1, 10), 0);
    EXPECT_EQ(plain.get_pixel(10, 10), 2);  // grey hour line
    EXPECT_EQ(plain.get_pixel(60, 10), 1);  // black line
    EXPECT_EQ(plain.get_pixel(5, 50), 1);
    performance_slot = 30;
    bitmap marked = day_graph_image(key_graphs[str("7")]);
    EXPECT_EQ(marked.get_pixel(31, 10), 6);
    EXPECT_EQ(marked.get_pixel(31, 0), 1);
}

TEST_F(graphs, series_scaled_to_top_and_closed_at_edge) {
    record_key_sample(str(), at(1, 0), 4, 8);
    bitmap img = day_graph_image(key_graphs[str()]);
    int slot = day_slot(1, 0);
    EXPECT_EQ(img.get_pixel(slot, 100), 5);  // B reaches the top in red
    EXPECT_EQ(img.get_pixel(slot, 50), 5);   // red drawn over the blue A
    EXPECT_EQ(img.get_pixel(slot, 25), 5);
    EXPECT_EQ(img.get_pixel(slot + 1, 0), 5);
}

TEST_F(graphs, performance_average_limit_line_and_bars) {
    for (int i = 0; i < 120; i++) performance_add_sample(i % 2 ? 2 : 1, 10, 0);
    EXPECT_EQ(performance_day_max[0], 2);
    EXPECT_EQ(performance_day_avg[0], 2);
    EXPECT_EQ(performance_slot, 1);
    performance_day_avg[3] = 20;
    performance_day_max[3] = 40;
    bitmap img = performance_graph_image(str("50"));
    EXPECT_EQ(img.get_pixel(7, 50), 4);
    EXPECT_EQ(img.get_pixel(3, 10), 3);
    EXPECT_EQ(img.get_pixel(3, 30), 4);
    EXPECT_EQ(img.get_pixel(3, 45), 0);
    for (const char* limit : {"0", "100", "abc", ""}) {
        bitmap none = performance_graph_image(str(limit));
        EXPECT_EQ(none.get_pixel(7, 50), 1) << limit;  // the black axis stays
        EXPECT_EQ(none.get_pixel(7, 49), 0) << limit;
    }
}

TEST_F(graphs, performance_slot_wraps_and_aligns) {
    performance_slot = 119;
    for (int i = 0; i < 120; i++) performance_add_sample(0, 12, 30);
    EXPECT_EQ(performance_slot, (12 * 60 + 30) * 240 / 1440);
    performance_slot = 239;
    for (int i = 0; i < 120; i++) performance_add_sample(0, 23, 59);
    EXPECT_EQ(performance_slot, 0);
}

TEST_F(graphs, day_wrap_clears_the_system_call_quality_graph) {
    // A call of MOS 2.5 that ended now leaves a blue dash at rows 50 and 51.
    uint64_t now = ms_timestamp().seconds();
    mark_mos_graph(25, now - 600, now, 0, 0);
    int column = mos_graph_column(static_cast<int64_t>(now - 600));
    const bitmap& system = choose_mos_graph(0, 0).image;
    ASSERT_EQ(system.get_pixel(column, 50), 5);
    // The slot before the last of the day does not clear it; the wrap does.
    performance_slot = 238;
    for (int i = 0; i < 120; i++) performance_add_sample(0, 23, 50);
    EXPECT_EQ(system.get_pixel(column, 50), 5);
    for (int i = 0; i < 120; i++) performance_add_sample(0, 23, 56);
    EXPECT_EQ(performance_slot, 0);
    EXPECT_NE(system.get_pixel(column, 50), 5);
    EXPECT_NE(system.get_pixel(column, 51), 5);
    reset_mos_graphs();
}

}  // namespace
