// The registry of built-in files. (Not filled in yet.)
#include "template/embedded_files.h"

std::map<str, embedded_file> embedded_files;

void register_embedded_files() {}

void register_embedded_file(const str& name, const char* bytes, int length) {
    embedded_files[name] = embedded_file{bytes, length};
}

void filter_embedded_file(const str&) {}

str find_embedded_file(const str&) { return str(); }
