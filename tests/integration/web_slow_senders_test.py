"""Slow senders from many addresses on the real server, with 8 connection
threads in all: from 127.0.0.10 to 127.0.0.29, three connections each (well
within the per-address cap) send a request head one header line a second,
and as many send half a head and then nothing; from 16 more addresses a
TLS client completes its handshake and then sends its head one byte (one
record) a second. While every one of them still waits for its head's
time limit, GETs of / and login.htm (each redirected to the login) from
127.0.0.1 and a keep-alive connection's second request are answered: a
connection holds a thread only once its head is whole. Then every slow
connection gets 408 by the head limit, counted from its first byte, and
the log names each address. Every wait is bounded."""

import concurrent.futures
import http.client
import select
import socket
import ssl
import subprocess
import sys
import time

from tarvelo_harness import check, progress_scale, running_server, temporary_root
from web_slow_test import count_logged, read_response, trickle, wait_until_served

SOURCES = ["127.0.0.%d" % n for n in range(10, 30)]
PER_SOURCE = 3
THREADS = "8"
# Over TLS, one connection each from 16 more addresses: twice the threads.
TLS_SOURCES = ["127.0.0.%d" % n for n in range(30, 46)]
LINES = 30  # 30 s to finish a head: far beyond its 10 s


def slow_head(port, source):
    return trickle(port, source, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                   [b"X-Slow-%d: a\r\n" % i for i in range(LINES)], 1.0)


def half_head(port, source):
    return trickle(port, source, b"GET /login.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept:", [], 30.0)


def tls_slow_head(port, source):
    """Over TLS: the handshake at once, then the head one byte a second,
    each byte a record of its own. The bytes received (opened) and the
    seconds from the handshake until the server closed; None when it had
    not by the head's end."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.bind((source, 0))
    raw.settimeout(30)
    raw.connect(("127.0.0.1", port))
    s = context.wrap_socket(raw)
    start = time.time()
    data = b""
    try:
        head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"a" * 60
        for byte in head:
            try:
                s.sendall(bytes([byte]))
            except OSError:
                return data, time.time() - start
            readable, _, _ = select.select([s], [], [], 1.0)
            if readable:
                try:
                    chunk = s.recv(65536)
                except (OSError, ssl.SSLError):
                    chunk = b""
                if not chunk:
                    return data, time.time() - start
                data += chunk
        return data, None
    finally:
        s.close()


def get(port, path, timeout):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        return response.status
    except (OSError, http.client.HTTPException) as e:
        return repr(e)
    finally:
        connection.close()


def established(port, sources=SOURCES):
    """The connections open to the port from the addresses."""
    count = 0
    out = subprocess.run(["ss", "-Htn", "state", "established", "( dport = :%d )" % port], capture_output=True,
                         text=True, timeout=30).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[2].rsplit(":", 1)[0] in sources:
            count += 1
    return count


def main(binary):
    senders = len(SOURCES) * PER_SOURCE * 2
    with temporary_root() as root, concurrent.futures.ThreadPoolExecutor(max_workers=senders + len(TLS_SOURCES) + 4) as pool:
        settings = {"http_threads": THREADS}
        # Each address's connections are not held back by the pace.
        settings["http_rate"] = "1000"
        with running_server(binary, settings, root=root) as server:
            port = server.http_port
            wait_until_served(port)
            started = time.time()
            slow = []
            for source in SOURCES:
                for _ in range(PER_SOURCE):
                    slow.append(pool.submit(slow_head, port, source))
                    slow.append(pool.submit(half_head, port, source))
            tls = [pool.submit(tls_slow_head, server.https_port, source) for source in TLS_SOURCES]
            # All of them connected and sending.
            deadline = time.time() + 20 * progress_scale()
            while established(port) < senders and time.time() < deadline:
                time.sleep(0.1)
            check(established(port) == senders, "all %d slow senders connected: %d" % (senders, established(port)))
            while established(server.https_port, TLS_SOURCES) < len(TLS_SOURCES) and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(2)
            answers = [get(port, "/", 60), get(port, "/login.htm", 60)]
            keep_alive = socket.create_connection(("127.0.0.1", port), timeout=60)
            try:
                request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                for _ in range(2):
                    keep_alive.sendall(request)
                    answers.append(read_response(keep_alive, 60)[:12])
            finally:
                keep_alive.close()
            answered = time.time()
            # None of them has been let go yet: the answers came while all
            # slow senders held their connections.
            ended = [f for f in slow + tls if f.done()]
            check(answers[:2] == [302, 302] and answers[2:] == [b"HTTP/1.1 302"] * 2,
                  "pages while slow senders wait: %r" % answers)
            check(not ended, "the pages were answered while every slow sender waited (%d ended first, %.1f s)" %
                  (len(ended), answered - started))
            for f in tls:
                data, closed = f.result(timeout=90)
                check(data.startswith(b"HTTP/1.1 408 Request Timeout\r\n") and closed is not None and
                      8 <= closed <= 10 + 10 * progress_scale(),
                      "a slow head over TLS gets 408 by its limit: %r after %s s" % (data[:60], closed))
            for f in slow:
                data, closed = f.result(timeout=90)
                check(data.startswith(b"HTTP/1.1 408 Request Timeout\r\n") and closed is not None and
                      9 <= closed <= 10 + 10 * progress_scale(),
                      "a slow head gets 408 by its limit: %r after %s s" % (data[:60], closed))
        # The log folds repetitions (and writes the last count only once
        # another message follows): each address is named at least.
        unlogged = [s for s in SOURCES
                    if not count_logged(server, "Closing connection from %s: request not complete within 10 s" % s)]
        check(not unlogged, "the late heads are logged for each address: none for %s" % unlogged)
    print("web slow senders: ok")


if __name__ == "__main__":
    main(sys.argv[1])
