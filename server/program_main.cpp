// The process entry: reads the command line and starts the server.
// Only the version query exists so far; the server itself comes with the
// process start-up and its threads.
#include "server/program_main.h"

#include <cstdio>
#include <cstring>

#include "server/branding.h"

int program_main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", version_text);
        return 0;
    }
    std::fprintf(stderr, "tarvelo: the server cannot run yet; only --version is available in this build\n");
    return 1;
}
