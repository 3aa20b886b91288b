// The working folder of a fuzz target whose code reads and writes the
// server's files: a new folder under $TMPDIR (tools/fuzz gives each target
// one of its own and removes it after the run), else under /tmp. Aborts
// when it cannot make or enter it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

inline void enter_fuzz_root(const char* name) {
    const char* folder = getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/" + name + "_XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) abort();
}
