"""Accepting SIP stream connections against the real server on loopback.

First start (no accept pace, the default 100 connection threads): 200 TLS
connections that stop in their handshake (half of them after part of a
ClientHello, half before a byte) and 300 TCP connections that never speak,
spread over 100 addresses so that no address reaches its own bounds, fill
every connection thread. A digest REGISTER over TCP from 127.0.0.1 is
still challenged and granted within a second (more in a sanitizer build,
never near the 8 s the silent connections may idle), and so is an OPTIONS
after a full TLS handshake: the oldest connections that never sent a SIP
message make room for new ones.

Second start (the default sip_rate of 2): six TCP connections opened at
once, each with an OPTIONS, are taken one per half second; a TLS
connection that stops after part of its ClientHello is closed once its
handshake has taken 5 s, before the 8 s a silent connection may idle."""

import select
import socket
import ssl
import sys
import time

from register_test import write_demo_accounts
from sip_stream_test import StreamReader, digest_authorization, header, options, register_text
from tarvelo_harness import check, progress_scale, running_server, temporary_root
from web_slow_test import client_hello as tls_client_hello

FLOOD_ADDRESSES = ["127.0.1.%d" % n for n in range(1, 101)]
HALF_OPEN_TLS = 200
SILENT_TCP = 300
MAX_THREADS = 100     # the default of sip_threads
IDLE_SECONDS = 8      # what a silent connection may idle before it is closed
# The answer within a second on a quiet machine; a sanitizer build or a
# loaded one gets more, but never as much as the silent ones may idle.
ANSWER_BOUND = min(1.0 * progress_scale(), IDLE_SECONDS / 2)
# Two SYN retransmissions (after 1 and 3 s) beside a full accept queue.
CONNECT_BOUND = 3.5 * progress_scale()
HANDSHAKE_DEADLINE = 5  # seconds a TLS handshake may take
PACED = 6
ACCEPT_DELAY = 0.5    # 1000 / sip_rate ms with the default sip_rate of 2


def client_hello():
    """A real TLS client's ClientHello, of more than 100 bytes."""
    hello = tls_client_hello("localhost")
    check(len(hello) > 100, "a ClientHello of %d bytes" % len(hello))
    return hello


def start_connects(port, count, first):
    """count non-blocking connects to the port, round the flood addresses."""
    out = []
    for n in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((FLOOD_ADDRESSES[(first + n) % len(FLOOD_ADDRESSES)], 0))
        s.connect_ex(("127.0.0.1", port))
        out.append(s)
    return out


def wait_connected(sockets, limit):
    """The sockets whose connect completed within the limit; a connect the
    server's full queue held back is retried by the kernel meanwhile."""
    pending = {s.fileno(): s for s in sockets}
    connected = []
    poller = select.poll()
    for fd in pending:
        poller.register(fd, select.POLLOUT)
    deadline = time.time() + limit
    while pending and time.time() < deadline:
        for fd, _ in poller.poll(200):
            s = pending.pop(fd, None)
            poller.unregister(fd)
            if s is not None and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                connected.append(s)
    return connected


def timed(what, action):
    """Runs the action; the seconds it took. A wait that ran out fails the
    check with what was awaited."""
    start = time.time()
    try:
        action()
    except (socket.timeout, ssl.SSLError, OSError) as e:
        check(False, "%s under the flood: %s after %.1f s" % (what, e, time.time() - start))
    return time.time() - start


def connect(port):
    """A connection to the port. The accept queue may be full of the flood
    for a moment, and then the kernel sends the SYN again after a second: the
    connect has its own, longer bound than the server's answer."""
    start = time.time()
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=IDLE_SECONDS * 2)
    except OSError as e:
        check(False, "a connect under the flood: %s after %.1f s" % (e, time.time() - start))
    took = time.time() - start
    check(took < CONNECT_BOUND, "a connect took %.2f s beside the flood (bound %.1f s)" % (took, CONNECT_BOUND))
    return c


def register_over_tcp(c, port):
    try:
        local = c.getsockname()[1]
        reader = StreamReader(c)
        c.sendall(register_text(port, local, "accept-reg-1", 1, transport="tcp"))
        answer = reader.message(IDLE_SECONDS * 2)
        check(answer.startswith("SIP/2.0 401 "), "the first REGISTER is challenged: %r" % answer[:300])
        challenge = header(answer, "WWW-Authenticate")
        c.sendall(register_text(port, local, "accept-reg-1", 2,
                                digest_authorization(challenge, "sip:127.0.0.1:%d" % port), transport="tcp"))
        answer = reader.message(IDLE_SECONDS * 2)
        check(answer.startswith("SIP/2.0 200 "), "the REGISTER with credentials is granted: %r" % answer[:400])
    finally:
        c.close()


def options_over_tls(raw):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        t = context.wrap_socket(raw, server_hostname="localhost")
        t.sendall(options(t.getsockname()[1], "accept-tls-1", 1, "TLS"))
        answer = StreamReader(t).message(IDLE_SECONDS * 2)
        check(answer.startswith("SIP/2.0 200 "), "the OPTIONS over TLS is answered: %r" % answer[:300])
        t.close()
    finally:
        raw.close()


def check_flood(server, ports):
    hello = client_hello()
    flood = start_connects(ports["tls"], HALF_OPEN_TLS, 0) + start_connects(ports["sip"], SILENT_TCP, HALF_OPEN_TLS)
    try:
        connected = wait_connected(flood, 10 * progress_scale())
        tls_side = set(flood[:HALF_OPEN_TLS])
        for n, s in enumerate(c for c in connected if c in tls_side):
            if n % 2 == 0:
                try:
                    s.send(hello[:len(hello) // 2])
                except OSError:
                    pass
        server.wait_for(r"^Current number of SIP threads %d has reached maximum %d" % (MAX_THREADS, MAX_THREADS))

        c = connect(ports["sip"])
        took = timed("the REGISTER over TCP", lambda: register_over_tcp(c, ports["sip"]))
        check(took < ANSWER_BOUND, "a REGISTER over TCP was challenged and granted after %.2f s beside %d half-open "
              "TLS and %d silent TCP connections (bound %.1f s)" % (took, HALF_OPEN_TLS, SILENT_TCP, ANSWER_BOUND))
        raw = connect(ports["tls"])
        took = timed("the TLS handshake and OPTIONS", lambda: options_over_tls(raw))
        check(took < ANSWER_BOUND, "a TLS handshake and an OPTIONS took %.2f s beside the flood (bound %.1f s)"
              % (took, ANSWER_BOUND))
        server.wait_for(r"^Closing SIP connection \d+ from 127\.0\.1\.\d+:\d+, which has sent no SIP message yet, "
                        r"to make room for a new one$", timeout=5)
    finally:
        for s in flood:
            s.close()


def check_pace(ports):
    """Six connections at once, each with an OPTIONS: the answers come one
    accept pause after the other."""
    connections = []
    for n in range(PACED):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", ports["sip"]))
        connections.append(s)
    connected = wait_connected(connections, 5)
    check(len(connected) == PACED, "%d of %d connects completed" % (len(connected), PACED))
    readers = {}
    for n, s in enumerate(connections):
        s.setblocking(True)
        s.sendall(options(s.getsockname()[1], "accept-pace-%d" % n, 1, "TCP"))
        readers[s] = b""
    answered = {}
    deadline = time.time() + PACED * ACCEPT_DELAY + 10 * progress_scale()
    while len(answered) < PACED and time.time() < deadline:
        waiting = [s for s in connections if s not in answered]
        ready, _, _ = select.select(waiting, [], [], 0.2)
        for s in ready:
            chunk = s.recv(4096)
            check(chunk, "a paced connection was closed before its answer")
            readers[s] += chunk
            if b"\r\n\r\n" in readers[s]:
                check(readers[s].startswith(b"SIP/2.0 200 "), "the OPTIONS is answered: %r" % readers[s][:200])
                answered[s] = time.time()
    for s in connections:
        s.close()
    check(len(answered) == PACED, "%d of %d paced connections answered" % (len(answered), PACED))
    times = sorted(answered.values())
    span = times[-1] - times[0]
    gaps = [b - a for a, b in zip(times, times[1:])]
    # Each accept waits the full pause after the one before; an answer may
    # come a little later than its accept, never sooner.
    check(span >= 0.8 * (PACED - 1) * ACCEPT_DELAY, "%d connections at once were answered within %.2f s, "
          "expected one per %.1f s: gaps %s" % (PACED, span, ACCEPT_DELAY, ["%.2f" % g for g in gaps]))
    check(min(gaps) >= 0.4 * ACCEPT_DELAY, "two of the connections at once were answered %.2f s apart, expected one "
          "per %.1f s: gaps %s" % (min(gaps), ACCEPT_DELAY, ["%.2f" % g for g in gaps]))


def check_handshake_deadline(server, port):
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        start = time.time()
        c.sendall(client_hello()[:40])
        c.settimeout(IDLE_SECONDS + 5)
        try:
            while c.recv(4096):
                pass
        except ConnectionResetError:
            pass
        except socket.timeout:
            check(False, "a TLS connection stopped in its handshake was still open after %.1f s"
                  % (time.time() - start))
        took = time.time() - start
        check(HANDSHAKE_DEADLINE - 0.5 <= took < HANDSHAKE_DEADLINE + 2, "a TLS connection stopped in its handshake "
              "was closed after %.1f s, expected %d" % (took, HANDSHAKE_DEADLINE))
        server.wait_for(r"^SIP TLS handshake on 127\.0\.0\.1:%d not done within %d ms, closing connection$"
                        % (c.getsockname()[1], HANDSHAKE_DEADLINE * 1000), timeout=2)
    finally:
        c.close()


def main(binary):
    allowed = [r"^SIP TCP/TLS timeout on ", r"^SIP transport layer timeout$", r"(?i)^tls",
               r"^SIP 127\.0\.\d+\.\d+:\d+: "]
    with temporary_root() as root:
        write_demo_accounts(root)
        with running_server(binary, {"out_of_dialog_options": "true", "sip_rate": "0"}, root=root,
                            allowed=allowed) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_flood(server, ports)

    with temporary_root() as root:
        with running_server(binary, {"out_of_dialog_options": "true"}, root=root, allowed=allowed) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_pace(ports)
            check_handshake_deadline(server, ports["tls"])
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
