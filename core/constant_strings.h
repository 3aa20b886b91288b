// The program-wide constant `str` objects (header names, reason phrases,
// content types, setting values, file names...), read by every subsystem.
// They are read only: nothing may assign to them or change their bytes.
#pragma once

#include "core/str.h"

#define TARVELO_CONSTANT(name, text) extern const str name;
#define TARVELO_BYTES(name, bytes, length) extern const str name;
#include "core/constant_strings.def"
#undef TARVELO_CONSTANT
#undef TARVELO_BYTES
