// Row and cell helpers of the administration pages: table rows from a map
// of cells, and the cells of the text exports that people open in
// spreadsheets. Pure text functions.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// The map's cells in key order, one table row each: highlighted rows when
// as_rows and highlight, plain "<tr>" rows when as_rows only, bare lines
// otherwise; numbered puts a running number cell (from 1) first.
str html_rows_from_map(const std::map<str, str>& rows, bool as_rows, bool highlight, bool numbered);
// The pieces one after the other, copied once into a text of their length.
str join_texts(const std::vector<str>& pieces);

// The cells as one line of a ";" separated export (csv_cell of each, so a
// formula sign gets its "'"), without a line end.
str csv_line(const str* row_cells, int count);

// The same walk from the largest key to the smallest (newest time stamp
// first), never numbered.
str html_rows_from_str_map(const std::map<str, str>& rows, bool as_rows, bool highlight);
// The values in key order, with a heading "<div class=\"letter_grouping\">"
// before each new first letter of the keys (a to z shown in capitals).
str html_letter_grouping(const std::map<str, str>& rows);

// A text of the dictionary's shared area in the language, else its English
// text there, else the English text given: a dictionary that an
// administrator replaced may lack the newer items. Not escaped.
str shared_text(const char* item, const char* english, const str& language);
// The text with each {0}, {1}, ... replaced by the value of that number
// (the first of each only); the values are taken as they are.
str fill_placeholders(const str& text, const std::vector<str>& values);

// The key of a row map that orders rows by a name and keeps rows of equal
// names apart: the name, a blank and the row id in ten digits.
str row_key(const str& name, int row);

// One option element; the value as an attribute value, the label as text,
// both escaped; c_selected when the current value equals the value.
str html_option(const str& value, const str& label, const str& current);
// One input element; a width above 0 adds its style. Name and value are
// escaped as attribute values.
str html_input(const str& name, const str& value, int width);
