// Row and cell helpers of the administration pages: table rows from a map
// of cells, and the cells of the text exports that people open in
// spreadsheets. Pure text functions.
#pragma once

#include <map>

#include "core/str.h"

// The map's cells in key order, one table row each: highlighted rows when
// as_rows and highlight, plain "<tr>" rows when as_rows only, bare lines
// otherwise; numbered puts a running number cell (from 1) first.
str html_rows_from_map(const std::map<str, str>& rows, bool as_rows, bool highlight, bool numbered);

// The cells as one line of a ";" separated export (csv_cell of each, so a
// formula sign gets its "'"), without a line end.
str csv_line(const str* row_cells, int count);
