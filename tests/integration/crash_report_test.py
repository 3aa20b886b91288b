"""A server that ends by itself says how: a crash in the SIP thread leaves
the signal, the thread's name and a backtrace in its log (or the
sanitizer's report in a sanitized build), and the harness names the signal,
the last log lines and, where the machine keeps core files, the threads of
the core; a server that exits at once is reported with its exit status."""

import ctypes
import os
import signal
import subprocess
import sys
import textwrap
import time

from tarvelo_harness import check, fail, loopback_ports_settings, start_server, temporary_root

SYS_TGKILL = 234  # x86_64


def thread_id(pid, name):
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                if f.read().strip() == name:
                    return int(task)
        except OSError:
            pass
    fail("no thread %s in the server" % name)


def crash_in_sip_thread(binary):
    with temporary_root() as root:
        settings, _ = loopback_ports_settings()
        server = start_server(binary, root, settings, log="5")
        try:
            server.wait_for(r"^Set process affinity to")
            libc = ctypes.CDLL(None, use_errno=True)
            tid = thread_id(server.process.pid, "sip")
            check(libc.syscall(SYS_TGKILL, server.process.pid, tid, signal.SIGSEGV) == 0, "tgkill failed")
            try:
                server.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail("the server did not end after its crash")
        finally:
            server.stop()
        check(server.ended_by_itself is not None, "stop() did not notice that the server had ended by itself")
        log = "\n".join(server.log())
        report = server.ended_by_itself
        if "ERROR: AddressSanitizer: SEGV" in log:
            check("with exit status" in report, "the sanitizer's exit is not reported: %s" % report)
            return "sanitizer"
        check("ended by itself by signal SIGSEGV" in report, "the signal is not named: %s" % report)
        check("Crash: signal SEGV (Segmentation fault) in thread sip; backtrace:" in log,
              "no crash report in the log:\n" + log)
        check(os.path.basename(binary) + "(" in log, "no frame of the binary in the backtrace:\n" + log)
        check("Set process affinity to" in report, "the report lacks the last log lines: %s" % report)
        if "the threads in its core file" in report:
            check("run_tarvsrv_sip" in report, "the core's backtraces miss the SIP thread: %s" % report)
            return "core"
        return "backtrace"


def exit_at_once(binary):
    # The harness's own failure, as a test sees it: a server that cannot
    # enter its root ends with status 1, and the wait says so at once.
    with temporary_root() as parent:
        missing = os.path.join(parent, "missing", "root")
        script = textwrap.dedent("""
            import sys
            sys.path.insert(0, %r)
            from tarvelo_harness import Server
            server = Server(%r, %r, [])
            server.wait_for("^Set process affinity to", 60)
        """ % (os.path.dirname(os.path.abspath(__file__)), binary, missing))
        started = time.time()
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=90)
        out = result.stdout.decode(errors="replace")
        check(result.returncode == 1, "the harness's wait did not fail: %r %r" % (out, result.stderr[-2000:]))
        check("the server ended by itself with exit status 1" in out, "the exit status is not named: %r" % out)
        check("Could not change directory to %s" % missing in out, "the log lines are missing: %r" % out)
        check(not os.path.exists(missing), "the harness made the missing root")
    check(time.time() - started < 30, "the wait went on after the server had ended")


def main(binary):
    kind = crash_in_sip_thread(binary)
    exit_at_once(binary)
    print("ok (%s)" % kind)


if __name__ == "__main__":
    main(sys.argv[1])
