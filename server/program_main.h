// Entry point of the server process, called by main().
#pragma once

int program_main(int argc, char** argv);
