// The composition of the layers: the one place where the hook tables of the
// lower layers are filled with what the higher ones do, and where every
// message family enters its handlers into the bus's dispatch tables. Runs
// once at start-up, on the only thread, before any other thread starts.
#pragma once

#include <vector>

#include "core/str.h"

// Fills the hook tables and the listener lists, registers the call
// applications and the form actions, and enters every bus handler. The
// result names each registration that was refused (a name entered twice,
// a name a table does not hold, an empty entry) and, in debug builds and
// the tests, each hook entry that some layer calls but nothing filled and
// that is not marked optional; the server does not start unless it is
// empty. Entries of subsystems that are not built stay empty.
std::vector<str> install_hooks();
// Run at the end of install_hooks when set (before program_main): a test
// program enters its own handlers over the real ones here.
extern void (*after_install_hooks)();
