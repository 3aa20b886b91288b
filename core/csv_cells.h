// Cells of the CSV exports that people open in spreadsheets and paste back
// into the import boxes. Pure text functions; any thread may call.
#pragma once

#include "core/str.h"

// One field for a line with the separator. With guard, a value that a
// spreadsheet would run as a formula (beginning with "=", "+", "-" or "@"
// and longer than that sign) gets a leading "'" first, so opening an
// export never runs what someone typed; then a value holding the
// separator, a double quote, CR or LF goes between double quotes with its
// quotes doubled. Fields that the import checks to be numbers ("+49") go
// without the guard.
str csv_cell(const str& value, char separator, bool guard = true);
// What an import keeps of a field that csv_cell wrote: the value without
// the "'" put before a formula sign.
str csv_cell_value(const str& field);

// The CSV reader of the imports: csv_detect_separator once on the whole
// text, then csv_take_line until the text is empty and csv_take_field once
// per expected field of each line (a field beyond the last is empty).
// Removes and returns the first line: up to the first LF outside double
// quotes, without the CR and LF bytes at either end.
str csv_take_line(str& text);
// Removes and returns the first field of a line with its separator. A
// field that begins with a double quote ends at the next single double
// quote ("" inside stands for one), and what follows it up to the
// separator is dropped; blanks are kept.
str csv_take_field(str& line, char separator);
// The separator of a text: the first ",", TAB or ";" of its first line
// (after a leading quoted field, the byte that follows it); ";" otherwise.
char csv_detect_separator(const str& text);
// A value as one field: between double quotes, with its quotes doubled,
// when it holds the separator, a double quote, CR or LF; else unchanged.
inline str csv_quote(const str& value, char separator) { return csv_cell(value, separator, false); }
