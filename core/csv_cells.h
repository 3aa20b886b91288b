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
