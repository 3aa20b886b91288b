"""Floods against the real server on loopback, all at once on one start,
each from its own source address, while normal clients from 127.0.0.1
keep being served:
- 1,000 idle TCP connections each on the web port (127.0.0.2), on the
  LDAP port (127.0.0.3) and, on the web port, 1,000 that began a CSTA
  frame and went quiet (127.0.0.4): each source keeps at most its
  web_connections_per_address, the others are closed as they are
  accepted; a connection it kept is then served (an HTTP request, an
  anonymous bind, the rest of the CSTA frame), and an HTTP request, an
  LDAP search and a CSTA request from 127.0.0.1 are answered; while the
  LDAP flood's address holds its share, its own web request is answered;
- a slow-loris client (127.0.0.5) sending a request head one byte a
  second: the server ends it by the time limit of a request head;
- a request of exactly the size limit is answered, one byte larger gets
  the protocol's error;
- a TFTP client (127.0.0.6) that asks for a file of several blocks and
  never acknowledges: block 1 is sent again a few times, then the
  transfer is given up, while a normal client gets the whole file;
- an LDAP client (127.0.0.7) binding with a wrong password 100 times on
  five connections at once: the guard's pause holds each failure until
  the guard's count (blacklist_attempts), the account is then blocked
  from that source and the rest are refused at once, its right password
  too, while 127.0.0.8 binds to that account and is answered.
At the end a normal web request and an LDAP bind are still answered."""

import select
import socket
import struct
import sys
import threading
import time

from csta_test import frame
from ldap_test import BIND, WEB_PASS, ber, bind_request, ldapsearch, names, read_all, write_directory
from tarvelo_harness import allow_open_files, check, loopback_ports_settings, progress_scale, running_server, \
    temporary_root, wait_for_tcp_port

FLOOD = 1000
PER_ADDRESS = 10
QUEUED = 5  # connections of a flood not yet taken by the server
ATTEMPTS = 3  # blacklist_attempts
WRONG_BINDS = 100
BIND_CONNECTIONS = 5
PAUSE = 5  # seconds a failed password holds its source and account
# A CSTA frame and its first bytes (its length, invoke id and the start of
# its XML), which make a connection a CTI one.
CSTA_FRAME = frame("0001", "<GetCSTAFeatures/>")
CSTA_START = CSTA_FRAME[:12]
HEAD_LIMIT = 10  # seconds a request head may take from its first byte
TFTP_FILE = b"".join(b"line %04d of the phone configuration\n" % n for n in range(60))  # 4+ blocks
ALLOWED = [r"^Closing connection from .* at once", r"^LDAP: .*", r"^TFTP: Retransmit timeout",
           r"^CSTA: Request .* received on an invalid session",
           r"^Current number of HTTP threads"]


def connection_from(source, port, timeout=30):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def web_request(port, path="/", extra=b"", source="127.0.0.1"):
    """The status line of a plain GET from the source."""
    with connection_from(source, port, 10 * progress_scale()) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + b"\r\n")
        data, _ = read_all(s, 10 * progress_scale())
    return data.split(b"\r\n", 1)[0].decode(errors="replace")


def bind_message(message_id, password):
    content = ber(2, b"\x03") + ber(4, BIND.encode()) + ber(0x80, password.encode())
    return ber(0x30, ber(2, bytes([message_id])) + ber(0x60, content))


def bind_result(s, message_id, password):
    """The result code of one simple bind on an open connection, None when
    the connection ended without an answer."""
    s.sendall(bind_message(message_id, password))
    data = b""
    while len(data) < 2 or len(data) < 2 + data[1]:
        chunk = s.recv(4096)
        if not chunk:
            return None
        data += chunk
    # SEQUENCE { INTEGER messageID, [APPLICATION 1] { ENUMERATED resultCode, ... } }
    at = 4 + data[3]
    if data[0] != 0x30 or data[2] != 2 or data[at:at + 1] != b"\x61" or data[at + 2:at + 4] != b"\x0a\x01":
        return None
    return data[at + 4]


def ldap_bind(port, source="127.0.0.1", password=WEB_PASS):
    """The result code of a simple bind on a connection of its own, None
    when the connection ended without an answer."""
    try:
        with connection_from(source, port, 15 * progress_scale()) as s:
            return bind_result(s, 1, password)
    except OSError:
        return None


def ldap_search_served(port):
    code, out = ldapsearch(port, ["(cn=Jo*)"])
    return code == 0 and "CN=John Smith" in names(out)


def csta_request_served(port):
    """A CSTA request before a session is answered with invalidSessionID
    under its invoke id."""
    with connection_from("127.0.0.1", port, 15 * progress_scale()) as s:
        s.sendall(frame("0001", "<GetCSTAFeatures/>"))
        data = b""
        while len(data) < 4 or len(data) < struct.unpack(">H", data[2:4])[0]:
            chunk = s.recv(4096)
            if not chunk:
                return False
            data += chunk
    return data[4:8] == b"0001" and b"invalidSessionID" in data


def progress(text):
    sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def answer_of(s, request, complete):
    """What the server answers on an open connection, read until complete(data)."""
    s.settimeout(15 * progress_scale())
    s.sendall(request)
    data = b""
    try:
        while not complete(data):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def web_kept_served(s):
    data = answer_of(s, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", lambda d: b"\r\n\r\n" in d)
    return data.startswith(b"HTTP/1.1 ")


def ldap_kept_served(s):
    # An anonymous bind, answered without the guard's pause.
    anonymous = ber(0x30, ber(2, b"\x01") + ber(0x60, ber(2, b"\x03") + ber(4, b"") + ber(0x80, b"")))
    data = answer_of(s, anonymous, lambda d: len(d) >= 2 and len(d) >= 2 + d[1])
    return data[:1] == b"\x30" and b"\x61\x07\x0a\x01\x00" in data


def csta_kept_served(s):
    # The rest of the frame the connection began.
    data = answer_of(s, CSTA_FRAME[len(CSTA_START):],
                     lambda d: len(d) >= 4 and len(d) >= struct.unpack(">H", d[2:4])[0])
    return data[4:8] == b"0001" and b"invalidSessionID" in data


def idle_flood(port, source, first_bytes, kept_served, while_held=None):
    """FLOOD connections from source, held open; returns how many the server
    still held once it had closed all it would, and closes them all. The
    last connection left open is then served (kept_served), and while_held
    runs before they are closed.
    The listener's queue holds a bounded number of connections the server
    has not taken yet, and a connection beyond it waits a second for the
    kernel to retry it: the flood keeps no more than QUEUED such at a time,
    as fast as the server takes them."""
    progress("flood from %s" % source)
    started = time.time()
    deadline = started + 60 * progress_scale()
    sockets = []
    poller = select.poll()
    open_sockets = {}

    def take_ends(wait_ms):
        for fd, _ in poller.poll(wait_ms):
            try:
                ended = open_sockets[fd].recv(1) == b""
            except OSError:
                ended = True
            if ended:
                poller.unregister(fd)
                del open_sockets[fd]

    while len(sockets) < FLOOD and time.time() < deadline:
        try:
            s = connection_from(source, port)
            if first_bytes:
                s.sendall(first_bytes)
        except OSError:
            break
        sockets.append(s)
        open_sockets[s.fileno()] = s
        poller.register(s.fileno(), select.POLLIN)
        take_ends(0)
        while len(open_sockets) - PER_ADDRESS >= QUEUED and time.time() < deadline:
            take_ends(100)
    check(len(sockets) == FLOOD, "%s: only %d connections could be opened" % (source, len(sockets)))
    opened = time.time() - started
    # The server closes what it does not keep as it accepts it: wait until
    # no more than a source's share is open.
    while len(open_sockets) > PER_ADDRESS and time.time() < deadline:
        take_ends(1000)
    progress("flood from %s: %d open after %.1f s (opened in %.1f s)"
             % (source, len(open_sockets), time.time() - started, opened))
    last = [s for s in sockets if s.fileno() in open_sockets][-1:]
    check(last and kept_served(last[0]), "%s: a connection the server kept was not served" % source)
    if while_held:
        while_held()
    for s in sockets:
        s.close()
    return len(open_sockets)


def slow_loris(port, result):
    """One byte a second of a request head; how long until the server
    ended the connection, and what it answered."""
    head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 200
    started = time.time()
    answer = b""
    with connection_from("127.0.0.5", port) as s:
        s.settimeout(1)
        for byte in head:
            try:
                s.sendall(bytes([byte]))
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            except socket.timeout:
                continue
            except OSError:
                break
    result["seconds"] = time.time() - started
    result["answer"] = answer.split(b"\r\n", 1)[0].decode(errors="replace")


def size_limit(port):
    """A POST whose whole request is the limit, and one a byte above: the
    head says the length, so the larger one is answered at once."""
    def post(total):
        head = b"POST /login.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
        length = total - len(head % 0)
        length = total - len(head % length)
        with connection_from("127.0.0.1", port, 20 * progress_scale()) as s:
            s.sendall(head % length)
            s.settimeout(3)
            try:
                early = s.recv(4096)
            except socket.timeout:
                early = b""
            if early:
                return early.split(b"\r\n", 1)[0].decode(errors="replace")
            s.sendall(b"x" * length)
            data, _ = read_all(s, 20 * progress_scale())
        return data.split(b"\r\n", 1)[0].decode(errors="replace")
    return post(1048576), post(1048577)


def tftp_rrq(port, name):
    return b"\0\1" + name + b"\0octet\0"


def tftp_never_acks(port, result):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.6", 0))
    s.settimeout(1)
    s.sendto(tftp_rrq(port, b"phone.cfg"), ("127.0.0.1", port))
    blocks = []
    deadline = time.time() + 12 * progress_scale()
    quiet_since = time.time()
    while time.time() < deadline and time.time() - quiet_since < 4:
        try:
            data, _ = s.recvfrom(1024)
        except socket.timeout:
            continue
        quiet_since = time.time()
        blocks.append(struct.unpack(">HH", data[:4]))
    s.close()
    result["blocks"] = blocks


def tftp_get(port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(5 * progress_scale())
    s.sendto(tftp_rrq(port, name), ("127.0.0.1", port))
    content = b""
    try:
        while True:
            data, peer = s.recvfrom(1024)
            opcode, block = struct.unpack(">HH", data[:4])
            if opcode != 3:
                return None
            content += data[4:]
            s.sendto(struct.pack(">HH", 4, block), peer)
            if len(data) - 4 < 512:
                return content
    except socket.timeout:
        return None
    finally:
        s.close()


def wrong_binds(port, result):
    """WRONG_BINDS wrong binds from one source on BIND_CONNECTIONS
    connections at once, as a guesser would send them; then the right
    password from there and from another source."""
    codes = []
    started = time.time()

    def guesser(n):
        try:
            with connection_from("127.0.0.7", port, (ATTEMPTS + 4) * PAUSE * progress_scale()) as s:
                for k in range(WRONG_BINDS // BIND_CONNECTIONS):
                    codes.append(bind_result(s, k + 1, "Bad-Pass-%d-%d" % (n, k)))
        except OSError as e:
            codes.append(repr(e))

    guessers = [threading.Thread(target=guesser, args=(n,)) for n in range(BIND_CONNECTIONS)]
    for t in guessers:
        t.start()
    for t in guessers:
        t.join()
    result["seconds"] = time.time() - started
    result["codes"] = codes
    result["right_password"] = ldap_bind(port, "127.0.0.7")
    result["other_source"] = ldap_bind(port, "127.0.0.8")


def main(binary):
    # The floods' sockets are held open at once.
    allow_open_files(FLOOD + 256)
    with temporary_root() as root:
        write_directory(root)
        import os
        os.makedirs(os.path.join(root, "tftp"))
        with open(os.path.join(root, "tftp", "phone.cfg"), "wb") as f:
            f.write(TFTP_FILE)
        settings, ports = loopback_ports_settings()
        # Without the accept pace (http_rate): it gives each address a thread
        # every 200 ms at its default, and the floods below send many
        # connections from each of a few addresses.
        # The failures count within blacklist_period (milliseconds): longer
        # than the guard's pause between two of them.
        settings.update({"web_connections_per_address": str(PER_ADDRESS), "blacklist_attempts": str(ATTEMPTS),
                         "blacklist_period": "600000", "http_threads": "200", "http_rate": "0"})
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            wait_for_tcp_port(server.http_port)
            wait_for_tcp_port(server.ldap_port)
            check(web_request(server.http_port).startswith("HTTP/1.1 "), "no answer before the floods")

            loris, tftp, binds = {}, {}, {}
            background = [threading.Thread(target=slow_loris, args=(server.http_port, loris)),
                          threading.Thread(target=tftp_never_acks, args=(ports["tftp"], tftp)),
                          threading.Thread(target=wrong_binds, args=(server.ldap_port, binds))]
            for t in background:
                t.start()

            def web_from_ldap_flooder():
                # Each protocol has its own share of a source's connections:
                # the address that holds its share of LDAP still gets pages.
                status = web_request(server.http_port, source="127.0.0.3")
                check(status.startswith("HTTP/1.1 2") or status.startswith("HTTP/1.1 3"),
                      "the web from the address holding its LDAP connections: %r" % status)

            kept = {}
            for name, port, source, first_bytes, served, held in (
                    ("web", server.http_port, "127.0.0.2", b"", web_kept_served, None),
                    ("ldap", server.ldap_port, "127.0.0.3", b"", ldap_kept_served, web_from_ldap_flooder),
                    ("csta", server.http_port, "127.0.0.4", CSTA_START, csta_kept_served, None)):
                kept[name] = idle_flood(port, source, first_bytes, served, held)
                status = web_request(server.http_port)
                check(status.startswith("HTTP/1.1 2") or status.startswith("HTTP/1.1 3"),
                      "served after the %s flood: %r" % (name, status))
                check(ldap_search_served(server.ldap_port), "no LDAP search answered after the %s flood" % name)
                check(csta_request_served(server.http_port), "no CSTA request answered after the %s flood" % name)
            check(all(n <= PER_ADDRESS for n in kept.values()), "connections left open per flood: %r" % kept)
            progress("floods done: %r" % kept)
            check(tftp_get(ports["tftp"], b"phone.cfg") == TFTP_FILE, "the normal TFTP client did not get the file")

            progress("size limit")
            at_limit, above = size_limit(server.http_port)
            check(at_limit.startswith("HTTP/1.1 ") and not at_limit.startswith("HTTP/1.1 400"),
                  "a request at the size limit: %r" % at_limit)
            check(above == "HTTP/1.1 400 Bad Request", "a request above the size limit: %r" % above)

            progress("joining")
            for t in background:
                t.join(60 * progress_scale())
            check(HEAD_LIMIT - 1 <= loris.get("seconds", 0) <= HEAD_LIMIT + 5 * progress_scale(),
                  "the slow-loris client was ended after %.1f s" % loris.get("seconds", 0))
            blocks = tftp.get("blocks", [])
            check(blocks and all(b == (3, 1) for b in blocks) and 2 <= len(blocks) <= 6,
                  "what the silent TFTP client got: %r" % blocks)
            progress("wrong binds: %.1f s" % binds.get("seconds", 0))
            check(binds.get("codes") == [49] * WRONG_BINDS, "the wrong binds' results: %r" % binds.get("codes"))
            # The pause is paid by the failures up to the block; the rest are
            # refused at once.
            check(binds["seconds"] < (ATTEMPTS + 3) * PAUSE * progress_scale(),
                  "the wrong binds took %.1f s" % binds["seconds"])
            check(binds.get("right_password") == 49, "the blocked account's right password from that source: %r"
                  % binds.get("right_password"))
            check(binds.get("other_source") == 0, "the account's right password from another source: %r"
                  % binds.get("other_source"))
            check(web_request(server.http_port).startswith("HTTP/1.1 "), "no answer after the floods")
            check(ldap_bind(server.ldap_port) == 0, "no LDAP bind after the floods")
    print("floods: ok")


if __name__ == "__main__":
    main(sys.argv[1])
