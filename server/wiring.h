// The composition of the layers: the one place where the hook tables of the
// lower layers are filled with what the higher ones do, and where every
// message family enters its handlers into the bus's dispatch tables. Runs
// once at start-up, on the only thread, before any other thread starts.
#pragma once

// Fills db_hooks, sip_hooks, the midnight jobs' mails and the access list's
// report, and enters every bus handler. Entries of subsystems that are not
// built stay empty.
void install_hooks();
// Run at the end of install_hooks when set (before program_main): a test
// program enters its own handlers over the real ones here.
extern void (*after_install_hooks)();
