// The stop of the counting build of scripts/build-optimised, linked into
// that build alone: a stop signal ends the server as it always does, but
// first writes the counts of the run, which the signal's default action
// would lose.
#include <signal.h>
#include <unistd.h>

extern "C" void __gcov_dump();

namespace {

void write_profile_and_end(int) {
    __gcov_dump();
    _exit(0);
}

}  // namespace

extern "C" void end_with_profile_on_stop() {
    struct sigaction action {};
    action.sa_handler = write_profile_and_end;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
