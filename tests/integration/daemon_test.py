"""Daemon start: the parent ends with 0 after writing the child's pid to the
pid file (mode 0644); the child runs in a session of its own with its
standard streams on the null device, serves the web port and logs to its
file without unexpected errors."""

import os
import re
import signal
import stat
import subprocess
import sys
import time

from tarvelo_harness import (LOG_LINE, check, fail, free_port, loopback_ports_settings, progress_scale, seed_tls,
                             temporary_root, unexpected_errors, write_settings)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def main(binary):
    with temporary_root() as root:
        settings, _ = loopback_ports_settings()
        settings["log_filename"] = "log-$.txt"
        write_settings(root, settings)
        seed_tls(root)
        http, https, ldap = free_port(), free_port(), free_port()
        pid_file = os.path.join(root, "tarvelo.pid")
        old_umask = os.umask(0o077)
        # The log file is named by the local date, and a midnight while the
        # daemon runs starts a second one: the dates before and after.
        first_day = time.strftime("%Y-%m-%d")
        try:
            parent = subprocess.run(
                [binary, "--dir", root, "--default", "", "--pidfile", pid_file, "--http-port", str(http), "--https-port", str(https),
                 "--ldap-port", str(ldap)],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        finally:
            os.umask(old_umask)
        check(parent.returncode == 0, "the parent exits 0, got %d" % parent.returncode)
        check(parent.stderr == b"", "a daemon writes nothing to the terminal: %r" % parent.stderr)
        check(os.path.exists(pid_file), "pid file written")
        mode = stat.S_IMODE(os.stat(pid_file).st_mode)
        check(mode == 0o644, "pid file mode 0644 whatever the umask, got %o" % mode)
        text = open(pid_file).read()
        check(re.fullmatch(r"\d+", text) is not None, "pid file holds the pid without a line end: %r" % text)
        pid = int(text)
        try:
            check(alive(pid), "the daemon %d is alive" % pid)
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            check(int(fields[3]) == pid, "the daemon leads a session of its own (setsid)")
            for fd in range(3):
                target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
                check(target == "/dev/null", "descriptor %d on the null device, got %s" % (fd, target))
            served = None
            deadline = time.time() + 15 * progress_scale()
            while time.time() < deadline:
                p = subprocess.run(["curl", "-s", "-m", "3", "http://127.0.0.1:%d/" % http], capture_output=True,
                                   timeout=10)
                if p.returncode == 0:
                    served = p.stdout.decode()
                    break
                time.sleep(0.1)
            check(served is not None and "login.htm" in served, "the daemon serves the web port: %r" % served)
        finally:
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                if not alive(pid):
                    break
                time.sleep(0.1)
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
                fail("the daemon did not end on SIGTERM")
        days = sorted({first_day, time.strftime("%Y-%m-%d")})
        logs = sorted(f for f in os.listdir(root) if f.startswith("log-"))
        named = ["log-%s.txt" % day for day in days]
        check(logs and all(name in named for name in logs), "a log file named by the date %s, got %s" % (days, logs))
        messages = []
        for name in logs:
            for line in open(os.path.join(root, name), errors="replace"):
                m = LOG_LINE.match(line.rstrip("\n"))
                if m:
                    messages.append((int(m.group(1)), m.group(3)))
        check(any(m.startswith("Starting up version") for _, m in messages), "the log file holds the start-up")
        bad = unexpected_errors(messages, root=root)
        check(not bad, "unexpected error lines:\n" + "\n".join(bad))
        check(not os.path.exists(os.path.join(root, "mutex.txt")), "no lock problems reported")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
