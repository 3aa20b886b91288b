// `str_format`, the program's own printf-like formatter: builds a new `str`
// from a format and its arguments. Called wherever text is put together
// from numbers and strings; it never uses the C library's printf family.
#pragma once

#include "core/str.h"

// Conversions: "%" [0] [width] and one of
//   d int (width pads with spaces; with the "0" flag zero-padded digits)
//   u unsigned   c int, its low byte   x unsigned, four upper-case hex digits
//   s const str* (its bytes)           S const char* (null: nothing)
//   h / H const str*, each byte as two lower / upper-case hex digits
//   m const str*, escaped for XML      %% a percent sign
// Any other conversion byte is consumed and prints nothing. A null format
// gives an empty result.
str str_format(const char* format, ...);
