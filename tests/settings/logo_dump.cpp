// Writes the program's built-in logo bytes to standard output, for the PNG
// check (check_png.py) run by the test server.logo_png.
// Must never write anything else to standard output.
#include <cstdio>

#include "settings/branding.h"

int main() {
    str logo = builtin_logo();
    size_t n = static_cast<size_t>(logo.length());
    if (n == 0 || std::fwrite(logo.data(), 1, n, stdout) != n) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
