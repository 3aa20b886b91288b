#!/usr/bin/env python3
"""Slow senders against the web: how long a page takes from a fresh address
while 5,000 connections from 500 loopback addresses send one header byte
every 2 s, and then while 5,000 half-sent requests wait. Run by hand (see
README.md), never by CTest; it must not leave a process or a directory
behind."""

import argparse
import os
import resource
import selectors
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))
sys.path.insert(0, os.path.join(REPO, "bench", "soak"))

from soak_bench import rss_kib  # noqa: E402
from tarvelo_harness import Server, free_port, loopback_ports_settings, unexpected_errors, write_settings  # noqa: E402

# What a slow sender sends, a byte at a time: a head that never ends.
SLOW_HEAD = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n" + b"X-Slow: " + b"a" * 100000
# What a half-sent request sends at once, and then nothing.
HALF_HEAD = b"GET /login.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\nAccept-Lang"


def attacker_address(n):
    """The n-th attacking address: 127.1.0.1, 127.1.0.2 ... (250 a /24)."""
    return "127.1.%d.%d" % (n // 250, n % 250 + 1)


class Attack(threading.Thread):
    """Keeps `connections` open from `addresses` addresses to the port, each
    sending its head as the mode says (slow: a byte every `interval`
    seconds; half: the half head at once), and opens a new one for each the
    server closes."""

    def __init__(self, port, connections, addresses, mode, interval):
        super().__init__(daemon=True)
        self.port, self.connections, self.addresses = port, connections, addresses
        self.mode, self.interval = mode, interval
        self.stop = threading.Event()
        self.selector = selectors.DefaultSelector()
        self.open = {}  # socket -> [address index, bytes sent, connected]
        self.closed_by_server = 0
        self.refused = 0
        self.answers = {}

    def connect(self, index):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((attacker_address(index % self.addresses), 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.refused += 1
            return
        self.open[s] = [index, 0, False]
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)

    def drop(self, s):
        self.selector.unregister(s)
        del self.open[s]
        s.close()

    def send_next(self, s, state):
        data = HALF_HEAD if self.mode == "half" else SLOW_HEAD[state[1]:state[1] + 1]
        if self.mode == "half" and state[1] > 0:
            return
        try:
            sent = s.send(data)
            state[1] += sent
        except OSError:
            pass

    def run(self):
        for index in range(self.connections):
            self.connect(index)
        next_tick = time.time() + self.interval
        while not self.stop.is_set():
            for key, events in self.selector.select(timeout=max(0.0, min(0.5, next_tick - time.time()))):
                s = key.fileobj
                state = self.open.get(s)
                if state is None:
                    continue
                if events & selectors.EVENT_WRITE and not state[2]:
                    state[2] = True
                    self.selector.modify(s, selectors.EVENT_READ)
                    self.send_next(s, state)
                if events & selectors.EVENT_READ:
                    try:
                        chunk = s.recv(65536)
                    except OSError:
                        chunk = b""
                    if chunk:
                        status = chunk.split(b"\r\n", 1)[0][:40]
                        self.answers[status] = self.answers.get(status, 0) + 1
                        continue
                    self.closed_by_server += 1
                    index = state[0]
                    self.drop(s)
                    self.connect(index)
            if time.time() >= next_tick:
                next_tick += self.interval
                if self.mode == "slow":
                    for s, state in list(self.open.items()):
                        if state[2]:
                            self.send_next(s, state)
        for s in list(self.open):
            self.drop(s)

    def established(self):
        return sum(1 for state in self.open.values() if state[2])


def page_time(port, source, timeout):
    """Seconds until the answer's head to GET /login.htm from source is in;
    None when it was not within timeout."""
    start = time.time()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /login.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        # The login page, or the redirect that gives the session its cookie.
        if not (data.startswith(b"HTTP/1.1 200") or data.startswith(b"HTTP/1.1 302")):
            return None
        return time.time() - start
    except OSError:
        return None
    finally:
        s.close()


def sample_pages(port, seconds, first_source, timeout):
    """Page times from a fresh address each, one a second for `seconds`."""
    times = []
    end = time.time() + seconds
    n = first_source
    while time.time() < end:
        began = time.time()
        times.append(page_time(port, "127.2.%d.%d" % (n // 250, n % 250 + 1), timeout))
        n += 1
        time.sleep(max(0.0, 1.0 - (time.time() - began)))
    return times, n


def describe(times):
    answered = [t for t in times if t is not None]
    if not answered:
        return "no page answered of %d" % len(times)
    return "median %.3f s, first %.3f s, longest %.3f s, %d of %d answered" % (
        statistics.median(answered), answered[0], max(answered), len(answered), len(times))


def threads_of(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def phase(name, server, port, args, mode, first_source):
    attack = Attack(port, args.connections, args.addresses, mode, args.interval) if mode else None
    if attack:
        attack.start()
        deadline = time.time() + 60
        while attack.established() < args.connections * 0.95 and time.time() < deadline:
            time.sleep(0.2)
        print("%s: %d connections from %d addresses open" % (name, attack.established(), args.addresses),
              flush=True)
    times, next_source = sample_pages(port, args.seconds, first_source, args.timeout)
    pid = server.process.pid
    line = "%-13s page %s; server RSS %d MiB, %d threads" % (name, describe(times), (rss_kib(pid) or 0) // 1024,
                                                             threads_of(pid))
    if attack:
        line += "; %d connections closed by the server, answers %s" % (
            attack.closed_by_server, dict((k.decode(errors="replace"), v) for k, v in attack.answers.items()))
        attack.stop.set()
        attack.join(30)
    print(line, flush=True)
    # The server lets the last connections go before the next phase.
    time.sleep(12)
    return next_source


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build-run", "server", "tarvelo"))
    parser.add_argument("--connections", type=int, default=5000)
    parser.add_argument("--addresses", type=int, default=500)
    parser.add_argument("--interval", type=float, default=2.0, help="seconds between a slow sender's bytes")
    parser.add_argument("--seconds", type=int, default=40, help="page samples (one a second) in each phase")
    parser.add_argument("--timeout", type=float, default=60.0, help="the longest a page is waited for")
    parser.add_argument("--log", type=int, default=1, help="the server's log level")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        print("no server at %s (scripts/run builds build-run/server/tarvelo)" % args.binary)
        return 1
    wanted = 4 * args.connections + 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    root = tempfile.mkdtemp(prefix="tarvelo_bench_slow_")
    server = None
    try:
        settings, _ = loopback_ports_settings()
        write_settings(root, settings)
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(args.binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port",
                                            str(ldap), "--ipv6", "false", "--default", "", "--log", str(args.log)])
        deadline = time.time() + 60
        while page_time(http, "127.0.0.1", 5) is None:
            if time.time() > deadline or server.process.poll() is not None:
                print("the server does not answer; its log:\n" + "\n".join(server.log()[-30:]))
                return 1
            time.sleep(0.2)
        print("%s: %d connections from %d addresses, a byte every %.0f s; then as many half-sent requests; "
              "a page from a fresh address once a second for %d s in each phase (load average %.1f)" % (
                  args.binary, args.connections, args.addresses, args.interval, args.seconds, os.getloadavg()[0]),
              flush=True)
        source = 0
        source = phase("no attack", server, http, args, None, source)
        source = phase("slow senders", server, http, args, "slow", source)
        source = phase("half-sent", server, http, args, "half", source)
        print("load average %.1f" % os.getloadavg()[0])
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)
    # Reached only with a server: its error lines, if any.
    for line in unexpected_errors(server.messages())[:5]:
        print("error line in the server log: %s" % line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
