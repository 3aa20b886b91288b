# Turns the logo PNG into a C++ source with its bytes, at build time, so the
# program carries the picture without python. Run with -DINPUT= -DOUTPUT=.
# Must never change the bytes: the file is embedded exactly as committed.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes to a line
string(REPEAT "[0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from settings/logo.png by settings/embed_logo.cmake; do not edit.
// The bytes of the built-in logo, read by builtin_logo() in branding.cpp.
// Never changed at run time.
extern const unsigned char builtin_logo_bytes[];
extern const int builtin_logo_size;
const unsigned char builtin_logo_bytes[] = {
${bytes}
};
const int builtin_logo_size = ${size};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
