// The executable's main: hands over to program_main.
#include "server/program_main.h"

int main(int argc, char** argv) { return program_main(argc, argv); }
