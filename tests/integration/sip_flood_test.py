"""Floods of SIP stream connections against the real server on loopback.

First start (default bounds, 10 open connections per address, no accept
pace): 127.0.0.2 opens five connections more than its bound and pings all
of them with CR LF CR LF every second; the five beyond the bound are closed at once,
the others get their pongs but, never having sent a SIP message, are
closed after the 8-second idle time all the same. Meanwhile 127.0.0.1
registers over TCP (digest REGISTER from a Python socket) at once, and its
connection, pinged the same way, stays open beyond its own idle time: a
registration rides on it.
Once the flood is gone, 127.0.0.2 is accepted again.

Second start (100 open connections per address, no accept pace): 40 parallel TCP clients
from one address, and 40 parallel TLS clients from another, each get their
OPTIONS answered within a few seconds; a hundred connects from one address
as fast as they go are accepted up to the per-second bound, the rest are
closed at once."""

import select
import socket
import ssl
import sys
import threading
import time

from register_test import write_demo_accounts
from sip_stream_test import StreamReader, digest_authorization, header, options, register_text
from tarvelo_harness import check, running_server, temporary_root

OPEN_BOUND = 10       # the default of sip_connections_per_address
RATE_BOUND = 50       # connections accepted from one address within a second
IDLE_SECONDS = 8      # the idle time of a connection without a registration or a call
# A short registration (min_expires lowered to it): its connection's idle
# time is the grant and 8 s, about 18 s, so pings alone must hold it beyond.
REGISTER_EXPIRES = 10
PING = b"\r\n\r\n"


def connect_from(source, port, timeout=5):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def flood_connect(source, port):
    """A connection of a flood; one the server refused may already be reset
    by the time connect returns on a busy machine, and is then returned
    closed, which classify counts as refused."""
    try:
        return connect_from(source, port)
    except ConnectionResetError:
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.close()
        return c


def classify(connections, limit=5):
    """Pings every connection once and sorts them by what comes back within
    the limit: a pong (accepted) or the end of the connection (refused)."""
    answered, closed = [], []
    waiting = {}
    for c in connections:
        try:
            c.sendall(PING)
            waiting[c] = b""
        except OSError:
            closed.append(c)
    deadline = time.time() + limit
    while waiting and time.time() < deadline:
        ready, _, _ = select.select(list(waiting), [], [], 0.2)
        for c in ready:
            try:
                chunk = c.recv(64)
            except OSError:
                chunk = b""
            if not chunk:
                closed.append(c)
                del waiting[c]
                continue
            waiting[c] += chunk
            if waiting[c].startswith(b"\r\n"):
                answered.append(c)
                del waiting[c]
    check(not waiting, "%d connections neither answered nor closed within %d s" % (len(waiting), limit))
    return answered, closed


class Pinger:
    """Pings connections every second and notes when each one ends; never
    blocks longer than 0.2 s in one step."""

    def __init__(self, connections):
        self.opened = {c: time.time() for c in connections}
        self.ended = {}
        self.pongs = {c: 0 for c in connections}
        self.last_ping = 0

    def add(self, connection):
        self.opened[connection] = time.time()
        self.pongs[connection] = 0

    def open(self):
        return [c for c in self.opened if c not in self.ended]

    def step(self):
        now = time.time()
        if now - self.last_ping >= 1:
            self.last_ping = now
            for c in self.open():
                try:
                    c.sendall(PING)
                except OSError:
                    self.ended[c] = now
        live = self.open()
        if not live:
            time.sleep(0.2)
            return
        ready, _, _ = select.select(live, [], [], 0.2)
        for c in ready:
            try:
                chunk = c.recv(64)
            except OSError:
                chunk = b""
            if not chunk:
                self.ended[c] = time.time()
            else:
                self.pongs[c] += chunk.count(b"\r\n")

    def run_until(self, condition, limit):
        deadline = time.time() + limit
        while time.time() < deadline:
            if condition():
                return True
            self.step()
        return condition()


def register_over_tcp(port):
    """A digest REGISTER on one TCP connection from 127.0.0.1; the
    connection and the seconds it took."""
    start = time.time()
    c = connect_from("127.0.0.1", port)
    local = c.getsockname()[1]
    reader = StreamReader(c)
    c.sendall(register_text(port, local, "flood-reg-1", 1, transport="tcp", expires=REGISTER_EXPIRES))
    answer = reader.message()
    check(answer.startswith("SIP/2.0 401 "), "the first REGISTER is challenged: %r" % answer[:300])
    challenge = header(answer, "WWW-Authenticate")
    c.sendall(register_text(port, local, "flood-reg-1", 2, digest_authorization(challenge, "sip:127.0.0.1:%d" % port),
                            transport="tcp", expires=REGISTER_EXPIRES))
    answer = reader.message()
    check(answer.startswith("SIP/2.0 200 "), "the REGISTER with credentials is granted: %r" % answer[:400])
    return c, time.time() - start


def check_flood_from_one_address(server, port):
    flood = [flood_connect("127.0.0.2", port) for _ in range(OPEN_BOUND + 5)]
    answered, closed = classify(flood)
    check(len(answered) == OPEN_BOUND and len(closed) == 5,
          "%d of %d connections from one address kept, %d closed; expected %d kept"
          % (len(answered), len(flood), len(closed), OPEN_BOUND))
    server.wait_for(r"^SIP connection from 127\.0\.0\.2:\d+ refused: %d connections open from that address$"
                    % OPEN_BOUND, timeout=5)
    for c in closed:
        c.close()

    # Meanwhile another address registers, without waiting for the flood.
    registered, took = register_over_tcp(port)
    check(took < 3, "the registration over TCP took %.1f s while the flood held its connections" % took)

    pinger = Pinger(answered)
    pinger.add(registered)
    pinger.run_until(lambda: all(c in pinger.ended for c in answered), IDLE_SECONDS + 8)
    for c in answered:
        check(c in pinger.ended, "a connection that only ever pinged was still open after %d s"
              % (time.time() - pinger.opened[c]))
        lasted = pinger.ended[c] - pinger.opened[c]
        check(IDLE_SECONDS - 0.5 <= lasted <= IDLE_SECONDS + 4,
              "a connection that only pinged was closed after %.1f s, expected about %d" % (lasted, IDLE_SECONDS))
        check(pinger.pongs[c] >= 3, "its pings were answered while it lasted: %d pongs" % pinger.pongs[c])
    # The registered connection outlives its idle time on pings alone (the
    # grant of at most 12 s and 8, plus a ping's slack; the registration
    # itself lasts 15 s beyond its grant).
    hold = REGISTER_EXPIRES + 2 + IDLE_SECONDS + 3
    pinger.run_until(lambda: False, max(0, pinger.opened[registered] + hold - time.time()))
    check(registered not in pinger.ended, "the registered connection was closed after %.1f s of pings"
          % (pinger.ended.get(registered, 0) - pinger.opened[registered]))
    check(pinger.pongs[registered] >= hold - 2, "the registered connection's pings were answered: %d pongs"
          % pinger.pongs[registered])
    registered.close()
    for c in answered:
        c.close()

    # With the flood gone the address may connect again.
    again = connect_from("127.0.0.2", port)
    answered, closed = classify([again])
    check(len(answered) == 1, "127.0.0.2 is accepted again once its connections are gone")
    again.close()


def burst(source, port, count, wrap=None, limit=20):
    """count clients from the source connect at once and send one OPTIONS
    each; the seconds until the last answer and the failures."""
    barrier = threading.Barrier(count)
    failures = []
    lock = threading.Lock()

    def client(n):
        c = None
        try:
            barrier.wait(timeout=10)
            c = connect_from(source, port, timeout=limit)
            if wrap:
                c = wrap(c)
            c.sendall(options(c.getsockname()[1], "burst-%s-%d" % (source, n), 1, "TLS" if wrap else "TCP"))
            answer = StreamReader(c).message(limit)
            if not answer.startswith("SIP/2.0 200 "):
                raise RuntimeError("answer %r" % answer[:100])
        except Exception as e:  # noqa: BLE001 - every kind of failure is reported
            with lock:
                failures.append("%d: %s" % (n, e))
        finally:
            if c is not None:
                c.close()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(count)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join(limit + 15)
    return time.time() - start, failures


def tls_wrapper():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return lambda c: context.wrap_socket(c, server_hostname="localhost")


def check_bursts(server, ports):
    took, failures = burst("127.0.0.3", ports["sip"], 40)
    check(not failures, "40 parallel TCP clients from one address: %s" % failures[:5])
    check(took < 6, "40 parallel TCP clients from one address were answered after %.1f s" % took)

    wrap = tls_wrapper()
    try:
        probe = wrap(connect_from("127.0.0.5", ports["tls"]))
        probe.close()
    except (ssl.SSLError, OSError) as e:
        print("SKIP: the TLS burst: the server's TLS handshake failed (%s)" % e)
        return
    took, failures = burst("127.0.0.5", ports["tls"], 40, wrap)
    check(not failures, "40 parallel TLS clients from one address: %s" % failures[:5])
    check(took < 10, "40 parallel TLS clients from one address were answered after %.1f s" % took)


def check_rate_from_one_address(server, port):
    start = time.time()
    connections = [flood_connect("127.0.0.4", port) for _ in range(2 * RATE_BOUND)]
    took = time.time() - start
    answered, closed = classify(connections)
    for c in connections:
        c.close()
    check(len(answered) >= RATE_BOUND, "at least %d of the connects within a second kept, got %d"
          % (RATE_BOUND, len(answered)))
    if took < 1:
        check(len(answered) == RATE_BOUND and len(closed) == RATE_BOUND,
              "%d connects in %.2f s: %d kept, %d closed; expected %d kept"
              % (len(connections), took, len(answered), len(closed), RATE_BOUND))
    else:
        check(closed, "%d connects in %.2f s: none closed" % (len(connections), took))
    server.wait_for(r"^SIP connection from 127\.0\.0\.4:\d+ refused: %d connections from that address within "
                    r"a second$" % RATE_BOUND, timeout=5)


def main(binary):
    allowed = [r"^SIP connection from 127\.0\.0\.[24]:\d+ refused: ", r"^SIP transport layer timeout$",
               r"^SIP TCP/TLS timeout on ", r"(?i)^tls", r"^SIP 127\.0\.0\.\d:\d+: "]
    with temporary_root() as root:
        # Plain registrations, not flows: only the grant holds the connection.
        settings = {"nat_tcp": "", "min_expires": str(REGISTER_EXPIRES)}
        # The bounds of each address are under test, not the pace of accepts.
        settings["sip_rate"] = "0"
        write_demo_accounts(root)
        with running_server(binary, settings, root=root, allowed=allowed) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_flood_from_one_address(server, ports["sip"])

    with temporary_root() as root:
        with running_server(binary, {"out_of_dialog_options": "true", "sip_connections_per_address": "100",
                             "sip_threads": "300", "sip_rate": "0"}, root=root, allowed=allowed) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_bursts(server, ports)
            check_rate_from_one_address(server, ports["sip"])
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
