// Definitions of the program-wide constant strings, each built from its
// literal by this file's static initialisation before main. They must not
// refer to other files' statics (such as str::null), whose order is unknown.
#include "core/constant_strings.h"

#define TARVELO_CONSTANT(name, text) const str name(text);
#define TARVELO_BYTES(name, bytes, length) const str name(bytes, length);
#include "core/constant_strings.def"
#undef TARVELO_CONSTANT
#undef TARVELO_BYTES
