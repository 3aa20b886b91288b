// The fatal-signal handlers. They write with write(2) only, except for the
// last step, the queued log lines, which needs the writer's code: that step
// is bounded by an alarm, and the alarm's handler ends the process with the
// original signal, so a writer stuck on a lock held by the crashed thread
// never hides the crash.
#include "server/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/log_writer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVELO_SANITIZER_REPORTS 1
#endif

#ifndef TARVELO_SANITIZER_REPORTS
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<int> crash_signal{0};

void say(const char* text) {
    ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

// Ends the process with the crash's own signal, so that the parent and the
// core file see it.
[[noreturn]] void end_with(int signal_number) {
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void on_alarm(int) { end_with(crash_signal.load()); }

void on_fatal_signal(int signal_number) {
    // A second crash while reporting the first ends the process at once.
    int expected = 0;
    if (!crash_signal.compare_exchange_strong(expected, signal_number)) end_with(expected);
    char thread_name[17] = {};
    prctl(PR_GET_NAME, thread_name, 0, 0, 0);
    say("\nCrash: signal ");
    say(sigabbrev_np(signal_number) ? sigabbrev_np(signal_number) : "?");
    say(" (");
    say(sigdescr_np(signal_number) ? sigdescr_np(signal_number) : "unknown signal");
    say(") in thread ");
    say(thread_name);
    say("; backtrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    say("Crash: the log lines not yet written follow\n");
    signal(SIGALRM, on_alarm);
    alarm(3);
    write_queued_log_entries();
    end_with(signal_number);
}

}  // namespace
#endif

void prepare_crash_stack() {
#ifndef TARVELO_SANITIZER_REPORTS
    // Kept for the thread's whole life: long-lived threads never end.
    stack_t stack{};
    stack.ss_size = 64 * 1024;
    stack.ss_sp = std::malloc(stack.ss_size);
    if (stack.ss_sp) sigaltstack(&stack, nullptr);
#endif
}

void install_crash_report() {
#ifndef TARVELO_SANITIZER_REPORTS
    // The first backtrace loads the unwinder; done here, since loading it
    // inside a signal handler may allocate.
    void* frame[1];
    backtrace(frame, 1);
    prepare_crash_stack();
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : fatal_signals) sigaction(signal_number, &action, nullptr);
#endif
}
