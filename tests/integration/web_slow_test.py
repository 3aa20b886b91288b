"""Slow web clients on the real server.

From 127.0.0.2 more connections than web_connections_per_address allows
(default 10) each send one header line every 1.5 s, with 12 connection
threads in all: the ones beyond the cap are closed at once, the others get
408 once their head is 10 s late (they would need 45 s), and GETs from
127.0.0.1 are answered at once meanwhile. A second server with the cap off
takes all of the same clients, and its GET is answered at once as well: a
connection gets a thread only once its head is whole, so they hold none.

Then, on the first server: a body arriving at a slow but steady rate is
answered past the head limit, a body that trickles gets 408, XML that
comes without the frame of a CTI client (a stream starting with '<') ends
the connection at once, however long, a TLS handshake dribbled
byte by byte ends too, a keep-alive connection may still wait 12 s between
requests, and 127.0.0.2 is served again once its connections are gone."""

import concurrent.futures
import http.client
import re
import select
import socket
import ssl
import sys
import time

from tarvelo_harness import TIME_SCALE, check, progress_scale, running_server, temporary_root

SLOW_SOURCE = "127.0.0.2"
SLOW_CONNECTIONS = 14  # the cap of 10 and four more
SLOW_INTERVAL = 1.5
SLOW_LINES = 30        # 45 s to finish the head
THREADS = "12"


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def trickle(port, source, first, pieces, interval):
    """Connects from source, sends first and then one piece every interval
    seconds, and keeps what comes back. Returns the bytes received and the
    seconds from the connect until the server closed, or None when it had
    not closed one interval after the last piece."""
    s = connect(port, source)
    start = time.time()
    data = b""
    try:
        s.sendall(first)
        for piece in list(pieces) + [None]:
            until = time.time() + interval
            while time.time() < until:
                readable, _, _ = select.select([s], [], [], max(0.0, until - time.time()))
                if not readable:
                    continue
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    return data, time.time() - start
                data += chunk
            if piece is None:
                break
            try:
                s.sendall(piece)
            except OSError:
                return data, time.time() - start
    finally:
        s.close()
    return data, None


def slow_head(port):
    return trickle(port, SLOW_SOURCE, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                   [b"X-Slow-%d: a\r\n" % i for i in range(SLOW_LINES)], SLOW_INTERVAL)


def timed_get(port, source, timeout):
    """A GET by http.client: the status (None when it got no answer) and the
    seconds it took."""
    start = time.time()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request("GET", "/")
        response = connection.getresponse()
        body = response.read()
        check(b"login.htm" in body, "the login redirect: %r" % body[:200])
        return response.status, time.time() - start
    except (OSError, http.client.HTTPException):
        return None, time.time() - start
    finally:
        connection.close()


def wait_until_served(port):
    deadline = time.time() + 20 * progress_scale()
    while time.time() < deadline:
        if timed_get(port, "127.0.0.1", 5)[0] is not None:
            return
        time.sleep(0.2)
    check(False, "the web port answers within %d s" % (20 * TIME_SCALE))


def start_slow_clients(pool, port):
    return [pool.submit(slow_head, port) for _ in range(SLOW_CONNECTIONS)]


def count_logged(server, message):
    """How often the message was logged, counting the repetitions the log
    folds into "Last message repeated N times" (N in all)."""
    count, previous = 0, None
    for _, m in server.messages():
        repeated = re.match(r"^Last message repeated (\d+) times$", m)
        if repeated and previous == message:
            count += int(repeated.group(1)) - 1
        elif m == message:
            count += 1
        previous = m if not repeated else None
    return count


def check_capped_log(server):
    refused = "Closing connection from 127.0.0.2 at once: 10 connections from there are open"
    timed_out = "Closing connection from 127.0.0.2: request not complete within 10 s"
    # The log reaches the test a moment after the server wrote it.
    deadline = time.time() + 10 * progress_scale()
    while time.time() < deadline and (count_logged(server, refused) < SLOW_CONNECTIONS - 10 or
                                      count_logged(server, timed_out) < 10):
        time.sleep(0.05)
    refusals = count_logged(server, refused)
    check(refusals == SLOW_CONNECTIONS - 10, "the refusals are logged: %d" % refusals)
    late = count_logged(server, timed_out)
    check(late == 10, "the late heads are logged: %d" % late)


def check_capped(futures, gets):
    held, refused = [], []
    for f in futures:
        data, closed = f.result(timeout=90)
        check(closed is not None, "a slow connection was closed (got %r)" % data[:100])
        (held if data else refused).append((data, closed))
    check(len(held) == 10 and len(refused) == SLOW_CONNECTIONS - 10,
          "10 slow connections held, the rest refused: %d held, %d refused" % (len(held), len(refused)))
    for data, closed in refused:
        check(closed < 8, "a connection beyond the cap is closed at once (%.1f s)" % closed)
    for data, closed in held:
        check(data.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), "the late head gets 408: %r" % data[:100])
        check(9 <= closed <= 20, "a late head is closed by its limit, long before its 45 s (%.1f s)" % closed)
    for status, took in gets:
        check(status == 302 and took < 3, "a GET from 127.0.0.1 meanwhile: status %s after %.1f s" % (status, took))


def check_uncapped(futures, get):
    for f in futures:
        data, closed = f.result(timeout=90)
        check(data.startswith(b"HTTP/1.1 408 "), "without the cap every slow connection is held: %r" % data[:100])
    status, took = get
    check(status == 302 and took < 3,
          "without the cap the slow heads hold no thread: the GET's status %s after %.1f s" % (status, took))


def read_response(s, timeout=10):
    """One answer with its Content-Length body; b"" when the server closed first."""
    s.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            return b""
        body += chunk
    return head


def keep_alive_pause(port):
    s = connect(port, "127.0.0.8")
    try:
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        s.sendall(request)
        first = read_response(s)
        time.sleep(12)
        s.sendall(request)
        second = read_response(s)
    finally:
        s.close()
    return first, second


def discard_flood(port):
    """A '<' stream of 200 KB sent at once; the seconds until the server closed."""
    s = connect(port, "127.0.0.3")
    start = time.time()
    try:
        try:
            s.sendall(b'<?xml version="1.0"?><x>' + b"a" * 200000)
        except OSError:
            pass
        s.settimeout(10)
        try:
            while s.recv(65536):
                pass
        except ConnectionResetError:
            pass
        return time.time() - start
    finally:
        s.close()


def client_hello(server_name="sip.example"):
    """The first flight of a real TLS client, made in memory."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = context.wrap_bio(incoming, outgoing, server_hostname=server_name)
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def check_other_clients(server, pool):
    port = server.http_port
    hello = client_hello()
    check(len(hello) > 100, "a ClientHello to dribble: %d bytes" % len(hello))
    body = b"b" * 120000
    steady_head = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body)
    jobs = {
        # 120000 bytes in 12 s: past the head limit, well within its body's;
        # the answer, a redirect, comes a second late, so the wait for the
        # close is one interval longer.
        "steady": pool.submit(trickle, port, "127.0.0.5", steady_head,
                              [body[i:i + 10000] for i in range(0, len(body), 10000)] + [b""], 1.0),
        # 8192 bytes at 100 bytes a second would take 82 s; the body has 11.
        "trickle": pool.submit(trickle, port, "127.0.0.6",
                               b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8192\r\n\r\n",
                               [b"c" * 100] * 82, 1.0),
        "silent": pool.submit(trickle, port, "127.0.0.4", b"<policy-file-request/>\0", [], 30.0),
        "tls": pool.submit(trickle, server.https_port, "127.0.0.7", hello[:5],
                           [hello[i:i + 1] for i in range(5, len(hello))], 1.0),
        "flood": pool.submit(discard_flood, port),
        "keep_alive": pool.submit(keep_alive_pause, port),
    }
    status, took = timed_get(port, SLOW_SOURCE, 10)
    check(status == 302 and took < 3, "127.0.0.2 is served again: status %s after %.1f s" % (status, took))

    data, closed = jobs["steady"].result(timeout=90)
    check(data.startswith(b"HTTP/1.1 302 ") and closed is not None and closed > 11,
          "a steady body past the head limit is answered: %r after %s s" % (data[:60], closed))
    data, closed = jobs["trickle"].result(timeout=90)
    check(data.startswith(b"HTTP/1.1 408 ") and closed is not None and 10 <= closed <= 20,
          "a trickling body gets 408 by its limit: %r after %s s" % (data[:60], closed))
    server.wait_for(r"^Closing connection from 127\.0\.0\.6: request body of 8192 bytes not complete within 11 s$",
                    timeout=5)
    data, closed = jobs["silent"].result(timeout=90)
    check(data == b"" and closed is not None and closed < 3,
          "unframed XML ends its connection at once: %r after %s s" % (data[:60], closed))
    data, closed = jobs["tls"].result(timeout=90)
    check(b"HTTP/" not in data and closed is not None and 9 <= closed <= 16,
          "a dribbled TLS handshake ends by the head limit: %r after %s s" % (data[:60], closed))
    took = jobs["flood"].result(timeout=90)
    check(took < 5, "a long unframed XML stream ends the connection (%.1f s)" % took)
    server.wait_for(r"^Closing connection from 127\.0\.0\.3: its input is no CSTA frame$",
                    timeout=5)
    first, second = jobs["keep_alive"].result(timeout=90)
    check(first.startswith(b"HTTP/1.1 302 ") and second.startswith(b"HTTP/1.1 302 "),
          "a keep-alive connection waits 12 s between requests: %r %r" % (first[:40], second[:40]))


def main(binary):
    with temporary_root() as root, temporary_root() as open_root, \
            concurrent.futures.ThreadPoolExecutor(max_workers=2 * SLOW_CONNECTIONS + 10) as pool:
        with running_server(binary, {"http_threads": THREADS}, root=root) as server, \
                running_server(binary, {"http_threads": THREADS, "web_connections_per_address": "0"},
                               root=open_root) as uncapped:
            wait_until_served(server.http_port)
            wait_until_served(uncapped.http_port)
            capped_clients = start_slow_clients(pool, server.http_port)
            uncapped_clients = start_slow_clients(pool, uncapped.http_port)
            time.sleep(4)
            uncapped_get = pool.submit(timed_get, uncapped.http_port, "127.0.0.1", 40)
            gets = []
            for _ in range(3):
                gets.append(timed_get(server.http_port, "127.0.0.1", 10))
                time.sleep(1.5)
            check_capped(capped_clients, gets)
            check_uncapped(uncapped_clients, uncapped_get.result(timeout=60))
            check_other_clients(server, pool)
            # Checked last: the log writes a repetition count once another message follows.
            check_capped_log(server)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
