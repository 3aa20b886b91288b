"""Idle connections from many addresses against the real server, with its
default accept pace (http_rate 5), connection threads (http_threads 50)
and share of an address (web_connections_per_address 10):
- LDAP connections that send nothing are opened from 127.0.0.10 to
  127.0.0.59 in turn, RATE a second for FLOOD_SECONDS: the server keeps
  each address's share (500 in all) and closes the others at once;
- while the flood goes on, a first LDAP search (ldapsearch from
  127.0.0.1), a web page (from 127.0.x.2) and an LDAP bind (from
  127.0.x.3) are answered about as fast as before the flood (a baseline
  taken in the same run), not held behind the idle connections;
- the kept idle connections, and a web one that sent nothing, are closed
  by the idle limit (30 s), a web and an LDAP connection that sent half a
  request by the time limit of a request (10 s)."""

import collections
import errno
import select
import socket
import sys
import threading
import time

from floods_test import bind_message, connection_from, web_request
from ldap_test import WEB_PASS, ldapsearch, names, write_directory
from tarvelo_harness import allow_open_files, check, load_factor, loopback_ports_settings, progress_scale, \
    running_server, temporary_root, wait_for_tcp_port

FLOOD_ADDRESSES = 50
PER_ADDRESS = 10  # web_connections_per_address
RATE = 100  # flood connections opened a second
FLOOD_SECONDS = 12
FLOOD = RATE * FLOOD_SECONDS
TIMED_AFTER = 8  # seconds into the flood the others are timed
IDLE_LIMIT = 30  # seconds a connection that sends nothing is kept
REQUEST_LIMIT = 10  # seconds a begun request may take
ALLOWED = [r"^Closing connection from .* at once", r"^Closing connection from .*: request not complete within"]


def progress(text):
    sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def open_idle(source, port):
    """A connection from the source whose handshake is under way."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.bind((source, 0))
    code = s.connect_ex(("127.0.0.1", port))
    check(code in (0, errno.EINPROGRESS), "connect from %s: %s" % (source, errno.errorcode.get(code, code)))
    return s


def flood(port, opened):
    """FLOOD idle connections, RATE a second, the addresses in turn; each
    is appended to opened with the time it was opened."""
    started = time.time()
    for k in range(FLOOD):
        time.sleep(max(0, started + k / RATE - time.time()))
        opened.append((open_idle("127.0.0.%d" % (10 + k % FLOOD_ADDRESSES), port), time.time()))


def ended(poller, s):
    """Whether the socket that the poller found ready was closed by the
    server (an end of stream or an error); it then leaves the poller."""
    try:
        if s.recv(4096) != b"":
            return False
    except BlockingIOError:
        return False
    except OSError:
        pass
    poller.unregister(s.fileno())
    return True


def watch_closings(opened, seen, stop):
    """Notes in seen (socket: time) each of the flood's sockets that the
    server closes while the flood goes on, watched from its opening until
    stop is set: a connection beyond its address's share is closed at once,
    seconds before the flood ends, and a look after the flood would date
    its closing to then."""
    poller = select.poll()
    by_fd = {}
    watched = 0
    while not stop.is_set():
        while watched < len(opened):
            s = opened[watched][0]
            by_fd[s.fileno()] = s
            poller.register(s.fileno(), select.POLLIN)
            watched += 1
        for fd, _ in poller.poll(20):
            if ended(poller, by_fd[fd]):
                seen[by_fd[fd]] = time.time()


def timed(action):
    started = time.time()
    result = action()
    return time.time() - started, result


def first_search(port):
    code, out = ldapsearch(port, ["(cn=Jo*)"])
    return code == 0 and "CN=John Smith" in names(out)


def page(port, source):
    status = web_request(port, source=source)
    return status.startswith("HTTP/1.1 2") or status.startswith("HTTP/1.1 3")


def bind(port, source):
    """A simple bind on a connection of its own is answered with success."""
    try:
        with connection_from(source, port, 15 * progress_scale()) as s:
            s.sendall(bind_message(1, WEB_PASS))
            data = b""
            while len(data) < 2 or len(data) < 2 + data[1]:
                chunk = s.recv(4096)
                if not chunk:
                    return False
                data += chunk
    except OSError:
        return False
    return b"\x61\x07\x0a\x01\x00" in data


def the_three(server, fresh):
    """How long a first search, a page and a bind took, each from an
    address that has no other connection open; fresh gives the third byte
    of the page's and the bind's addresses."""
    times = {}
    for name, action in (("search", lambda: first_search(server.ldap_port)),
                         ("page", lambda: page(server.http_port, "127.0.%d.2" % fresh)),
                         ("bind", lambda: bind(server.ldap_port, "127.0.%d.3" % fresh))):
        times[name] = timed(action)
    return times


def answered(times, when):
    """The seconds of each of the_three's, once all were answered."""
    text = ", ".join("%s %.2f s%s" % (name, seconds, "" if ok else " (not answered)")
                     for name, (seconds, ok) in sorted(times.items()))
    progress("%s: %s" % (when, text))
    check(all(ok for _, ok in times.values()), "%s not all were answered: %s" % (when, text))
    return {name: seconds for name, (seconds, _) in times.items()}


def connected_only(opened, seconds):
    """The flood's sockets whose handshake completed within the time. On a
    busy host the kernel may drop a SYN while the listen queue is full and
    send it again seconds later: such a connection reaches the server late
    or never, and a socket still connecting is closed and left out."""
    pending = {s.fileno(): (s, at) for s, at in opened}
    done = []
    poller = select.poll()
    for fd in pending:
        poller.register(fd, select.POLLOUT)
    deadline = time.time() + seconds
    while pending and time.time() < deadline:
        for fd, _ in poller.poll(200):
            s, at = pending.pop(fd)
            poller.unregister(fd)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                done.append((s, at))
            else:
                s.close()
    for s, _ in pending.values():
        s.close()
    progress("%d flood connections connected, %d left out" % (len(done), len(opened) - len(done)))
    return done


def closed_times(sockets, seconds):
    """When the server closed each socket, None for those still open after
    the time."""
    ends = {s.fileno(): None for s in sockets}
    by_fd = {s.fileno(): s for s in sockets}
    poller = select.poll()
    for fd in ends:
        poller.register(fd, select.POLLIN)
    deadline = time.time() + seconds
    open_fds = set(ends)
    while open_fds and time.time() < deadline:
        for fd, _ in poller.poll(200):
            if ended(poller, by_fd[fd]):
                open_fds.discard(fd)
                ends[fd] = time.time()
    return [ends[s.fileno()] for s in sockets]


def main(binary):
    allow_open_files(FLOOD + 256)
    with temporary_root() as root:
        write_directory(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            opened = []
            others = []
            flood_over = threading.Event()
            try:
                wait_for_tcp_port(server.http_port)
                wait_for_tcp_port(server.ldap_port)
                # The slowest of a few rounds without a flood, each from
                # addresses of their own, paced as a person would click.
                baseline = {}
                for n in range(3):
                    for name, seconds in answered(the_three(server, 1 + n), "without the flood").items():
                        baseline[name] = max(baseline.get(name, 0), seconds)
                    time.sleep(0.5)

                flooder = threading.Thread(target=flood, args=(server.ldap_port, opened))
                seen_closed = {}
                watcher = threading.Thread(target=watch_closings, args=(opened, seen_closed, flood_over), daemon=True)
                started = time.time()
                flooder.start()
                watcher.start()
                time.sleep(max(0, started + TIMED_AFTER - time.time()))
                during = answered(the_three(server, 5), "%d s into the flood" % TIMED_AFTER)
                # Held up by the idle connections, a first search was not
                # answered within 5 s; the bound allows for the flood's load on
                # a busy machine.
                for name, seconds in during.items():
                    bound = 2 * baseline[name] + 0.5 * load_factor()
                    check(seconds <= bound, "during the flood the %s took %.2f s (%.2f s without it, bound %.2f s)"
                          % (name, seconds, baseline[name], bound))
                # Connections that send nothing, or half a request, from
                # addresses of their own.
                idle_web = connection_from("127.0.0.60", server.http_port)
                half_web = connection_from("127.0.0.61", server.http_port)
                half_web.sendall(b"GET / HTTP/1.1\r\nHost: 127.0")
                half_ldap = connection_from("127.0.0.62", server.ldap_port)
                half_ldap.sendall(bind_message(1, WEB_PASS)[:6])
                others = [half_web, half_ldap, idle_web]
                others_sent = time.time()
                flooder.join()
                flood_over.set()
                watcher.join()

                # Each ends by its own limit; the bounds allow for the closing
                # of 500 connections on a busy machine.
                for s in others:
                    s.setblocking(False)
                opened[:] = connected_only(opened, 5 * progress_scale())
                flood_sockets = [s for s, _ in opened]
                ends = closed_times(flood_sockets + others, IDLE_LIMIT + 10 * progress_scale())
                late = 3 * progress_scale()
                ends = [seen_closed.get(s, end) for s, end in zip(flood_sockets + others, ends)]
                lasted = [end and end - opened_at for end, (_, opened_at) in zip(ends, opened)]
                half_web_end, half_ldap_end, idle_web_end = [end and end - others_sent for end in ends[len(opened):]]
                for name, end in (("half a web request", half_web_end), ("half an LDAP request", half_ldap_end)):
                    check(end is not None and REQUEST_LIMIT - 1 <= end <= REQUEST_LIMIT + late,
                          "the connection with %s ended after %s s" % (name, end and "%.1f" % end))
                check(idle_web_end is not None and IDLE_LIMIT - 1 <= idle_web_end <= IDLE_LIMIT + late,
                      "the idle web connection ended after %s s" % (idle_web_end and "%.1f" % idle_web_end))
                still_open = sum(1 for end in lasted if end is None)
                check(still_open == 0, "%d idle LDAP connections were still open" % still_open)
                # The first of each address are kept until the idle limit, the
                # rest closed as they come.
                kept = collections.Counter()
                for (s, _), end in zip(opened, lasted):
                    if end >= IDLE_LIMIT - 1:
                        check(end <= IDLE_LIMIT + late, "an idle LDAP connection ended after %.1f s" % end)
                        kept[s.getsockname()[0]] += 1
                    else:
                        check(end <= late, "an idle LDAP connection ended after %.1f s" % end)
                check(sorted(kept.values()) == [PER_ADDRESS] * FLOOD_ADDRESSES,
                      "the idle LDAP connections kept by address: %r" % dict(kept))
                progress("%d idle LDAP connections kept until the idle limit" % sum(kept.values()))
                check(first_search(server.ldap_port), "no search answered after the flood")
            finally:
                flood_over.set()
                for s, _ in opened:
                    s.close()
                for s in others:
                    s.close()
    print("idle_flood: ok")


if __name__ == "__main__":
    main(sys.argv[1])
