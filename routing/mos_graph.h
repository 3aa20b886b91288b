// Voice-quality day graphs: one for the system, one per trunk and one per
// extension. Time of day runs left to right in six-minute columns, MOS from
// bottom to top; each call with a known MOS leaves a short dash over the
// columns it ran in. Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/bitmap.h"
#include "core/str.h"

constexpr int mos_graph_width = 241;
constexpr int mos_graph_height = 101;

struct mos_graph {
    bitmap image;
    int last_column = 0;  // the last column brought up to date
};

// The graph the ids choose: a non-zero trunk id its trunk's, else a
// non-zero extension its extension's, else the system's. Made on first use.
mos_graph& choose_mos_graph(int trunk, int extension);

// Marks a call with MOS x 10 (10 to 50) from start to end (seconds) in the
// chosen graph: red on a trunk graph, blue on the others.
void mark_mos_graph(int mos, uint64_t start, uint64_t end, int trunk, int extension);
// The chosen graph's BMP file; mode 1 paints the white pixels of the current
// column green in a copy, leaving the stored graph as it is.
str render_mos_graph(int trunk, int extension, int mode);
// Clears every column of the system graph.
void clear_system_mos_graph();
// Forgets every graph (tests).
void reset_mos_graphs();

// The column of a time: local hour x 10 + minute / 6 in the system zone.
int mos_graph_column(int64_t seconds);
// Brings the graph up to the column (a smaller one than the last starts a
// new day), clearing the columns passed.
void bring_mos_graph_to(mos_graph& graph, int column);
