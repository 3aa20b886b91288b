// What a crashing server leaves for its developer: the signal, the thread
// and a backtrace on standard error, the log lines still queued for the
// writer, then the signal's default action (a core file where the machine
// keeps them). The sanitizer builds keep their own, fuller reports instead.
#pragma once

// Installs the handlers of the fatal signals and gives the calling thread
// its alternate signal stack; called once, early on the main thread.
void install_crash_report();
// Gives the calling thread an alternate signal stack, so that a stack
// overflow is reported as well; called first by every long-lived thread.
void prepare_crash_stack();
