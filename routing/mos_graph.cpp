// The voice-quality day graphs and their BMP images.
#include "routing/mos_graph.h"

#include <map>

#include "core/clock.h"
#include "db/time_zones.h"

namespace {

constexpr int colour_white = 0;
constexpr int colour_black = 1;
constexpr int colour_grey = 2;
constexpr int colour_green = 3;
constexpr int colour_red = 4;
constexpr int colour_blue = 5;

mos_graph system_graph;
std::map<int, mos_graph> trunk_graphs;
std::map<int, mos_graph> extension_graphs;

void clear_column(mos_graph& graph, int x) {
    if (x < 0 || x >= mos_graph_width) return;
    if (x % 60 == 0) {
        graph.image.vline(x, 1, colour_black, 100);
    } else if (x % 10 == 0) {
        graph.image.vline(x, 1, colour_grey, 100);
    } else {
        graph.image.vline(x, 1, colour_white, 99);
        for (int y : {20, 40, 60, 80}) graph.image.set_pixel(x, y, colour_grey);
    }
    graph.image.set_pixel(x, 0, colour_black);
    graph.image.set_pixel(x, 100, colour_black);
}

void create_graph(mos_graph& graph) {
    if (graph.image.stride) return;
    graph.image.create(mos_graph_width, mos_graph_height, 4);
    // Entries as red, green, blue; the bitmap takes them blue first.
    const unsigned char colours[7][3] = {{255, 255, 255}, {0, 0, 0},   {192, 192, 192}, {0, 255, 0},
                                         {255, 0, 0},     {0, 0, 255}, {255, 0, 255}};
    for (int i = 0; i < 7; i++) graph.image.set_palette(i, colours[i][2], colours[i][1], colours[i][0]);
    for (int x = 0; x < mos_graph_width; x++) clear_column(graph, x);
}

int current_column() { return mos_graph_column(static_cast<int64_t>(ms_timestamp().seconds())); }

}  // namespace

int mos_graph_column(int64_t seconds) {
    local_time t = get_localtime3(seconds, system_timezone());
    return t.hour * 10 + t.minute / 6;
}

void bring_mos_graph_to(mos_graph& graph, int column) {
    if (graph.last_column > column) graph.last_column -= 240;
    while (graph.last_column < column) clear_column(graph, ++graph.last_column);
}

mos_graph& choose_mos_graph(int trunk, int extension) {
    mos_graph& graph = trunk ? trunk_graphs[trunk] : extension ? extension_graphs[extension] : system_graph;
    create_graph(graph);
    return graph;
}

void mark_mos_graph(int mos, uint64_t start, uint64_t end, int trunk, int extension) {
    mos_graph& graph = choose_mos_graph(trunk, extension);
    bring_mos_graph_to(graph, current_column());
    // A clock that stepped back between start and end gives no dash rather
    // than an unsigned count that wrapped; no call covers more than the day.
    if (end < start) return;
    uint64_t count = ((end - start + 359) / 8) / 45;
    if (count > mos_graph_width) count = mos_graph_width;
    int first = mos_graph_column(static_cast<int64_t>(start));
    int colour = trunk ? colour_red : colour_blue;
    for (int x = first; x < first + static_cast<int>(count) && x < mos_graph_width; x++) {
        graph.image.set_pixel(x, 2 * mos, colour);
        graph.image.set_pixel(x, 2 * mos + 1, colour);
    }
}

str render_mos_graph(int trunk, int extension, int mode) {
    mos_graph& graph = choose_mos_graph(trunk, extension);
    int now = current_column();
    bring_mos_graph_to(graph, now);
    if (mode != 1) return graph.image.to_bmp();
    bitmap copy = graph.image;
    // The copy's pixels must not share the stored graph's buffer.
    copy.pixels = str(graph.image.pixels.data(), graph.image.pixels.length());
    for (int y = 0; y < mos_graph_height; y++)
        if (copy.get_pixel(now, y) == colour_white) copy.set_pixel(now, y, colour_green);
    return copy.to_bmp();
}

void clear_system_mos_graph() {
    create_graph(system_graph);
    for (int x = 0; x < mos_graph_width; x++) clear_column(system_graph, x);
}

void reset_mos_graphs() {
    system_graph = mos_graph();
    trunk_graphs.clear();
    extension_graphs.clear();
}
