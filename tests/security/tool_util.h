// Helpers for tests that use the openssl command-line tool as an oracle:
// a private temporary directory, shell commands and file access.
#pragma once

#include <cstdlib>
#include <string>

#include "core/file.h"
#include "core/str.h"

inline std::string make_temp_dir() {
    char name[] = "/tmp/security_test_XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string();
}

inline bool run(const std::string& dir, const std::string& command) {
    std::string full = "cd " + dir + " && ( " + command + " ) >/dev/null 2>&1";
    return system(full.c_str()) == 0;
}

inline str read(const std::string& dir, const char* name) { return load_file(str((dir + "/" + name).c_str()), 1); }
inline void write(const std::string& dir, const char* name, const str& data) {
    write_file(data, str((dir + "/" + name).c_str()));
}
