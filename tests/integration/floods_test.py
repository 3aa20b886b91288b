"""Floods against the real server on loopback, all at once on one start,
each from its own source address, while normal clients from 127.0.0.1
keep being served:
- 1,000 idle TCP connections on the web port (127.0.0.2), 200 on the
  LDAP port (127.0.0.3) and 200 that began a CSTA frame on the web port
  and went quiet (127.0.0.4): each source keeps at most its
  web_connections_per_address, the others are closed at once;
- a slow-loris client (127.0.0.5) sending a request head one byte a
  second: the server ends it by the time limit of a request head;
- a request of exactly the size limit is answered, one byte larger gets
  the protocol's error;
- a TFTP client (127.0.0.6) that asks for a file of several blocks and
  never acknowledges: block 1 is sent again a few times, then the
  transfer is given up, while a normal client gets the whole file;
- an LDAP client (127.0.0.7) binding with a wrong password until the
  guard's count (blacklist_attempts): the account is then refused from
  that source, its right password too, while 127.0.0.1 binds and is
  answered.
At the end a normal web request and an LDAP bind are still answered."""

import socket
import struct
import sys
import threading
import time

from ldap_test import BIND, WEB_PASS, ber, bind_request, read_all, write_directory
from tarvelo_harness import (check, check_log, loopback_ports_settings, progress_scale, start_server,
                             temporary_root, wait_for_tcp_port)

FLOOD = 1000
# The directory and CSTA floods are smaller: each connection the server
# takes costs it a thread start even when it closes it at once, and the
# sanitized build takes only a few a second under load.
SMALL_FLOOD = 200
PER_ADDRESS = 10
ATTEMPTS = 3  # blacklist_attempts
HEAD_LIMIT = 10  # seconds a request head may take from its first byte
TFTP_FILE = b"".join(b"line %04d of the phone configuration\n" % n for n in range(60))  # 4+ blocks
ALLOWED = [r"^Closing connection from .* at once", r"^LDAP: .*", r"^TFTP: Retransmit timeout",
           r"^Current number of HTTP threads"]


def connection_from(source, port, timeout=30):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def web_request(port, path="/", extra=b""):
    """The status line of a plain GET from 127.0.0.1."""
    with connection_from("127.0.0.1", port, 10 * progress_scale()) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + b"\r\n")
        data, _ = read_all(s, 10 * progress_scale())
    return data.split(b"\r\n", 1)[0].decode(errors="replace")


def ldap_bind(port, source="127.0.0.1", password=WEB_PASS):
    """The result code of a simple bind, None when the connection ended
    without an answer."""
    content = ber(2, b"\x03") + ber(4, BIND.encode()) + ber(0x80, password.encode())
    request = ber(0x30, ber(2, b"\x01") + ber(0x60, content))
    if password == WEB_PASS:
        request = bind_request(1)
    try:
        with connection_from(source, port, 15 * progress_scale()) as s:
            s.sendall(request)
            s.settimeout(15 * progress_scale())
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
                if b"\x61" in data and len(data) >= 9:
                    break
    except OSError:
        return None
    at = data.find(b"\x0a\x01")
    return data[at + 2] if b"\x61" in data and at >= 0 else None


def progress(text):
    sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def idle_flood(port, source, first_bytes=b"", count=FLOOD):
    """count connections from source; returns how many the server left
    open after a moment, and closes them all."""
    progress("flood from %s" % source)
    sockets = []
    for _ in range(count):
        try:
            s = connection_from(source, port)
            if first_bytes:
                s.sendall(first_bytes)
            sockets.append(s)
        except OSError:
            break
    check(len(sockets) == count, "%s: only %d connections could be opened" % (source, len(sockets)))
    time.sleep(2 * progress_scale())
    open_count = 0
    for s in sockets:
        s.setblocking(False)
        try:
            open_count += 0 if s.recv(1) == b"" else 1
        except BlockingIOError:
            open_count += 1
        except OSError:
            pass
    for s in sockets:
        s.close()
    return open_count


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
    """Wrong binds from one source until the guard's count; each costs the
    guard's pause, so the count is kept small here."""
    codes = []
    for _ in range(ATTEMPTS):
        codes.append(ldap_bind(port, "127.0.0.7", "Bad-Pass-77"))
    result["codes"] = codes
    result["right_password"] = ldap_bind(port, "127.0.0.7")


def main(binary):
    with temporary_root() as root:
        write_directory(root)
        import os
        os.makedirs(os.path.join(root, "tftp"))
        with open(os.path.join(root, "tftp", "phone.cfg"), "wb") as f:
            f.write(TFTP_FILE)
        settings, ports = loopback_ports_settings()
        # Without the accept pace (http_rate): at its default of 5 a second
        # the kernel's queue of a flood would hold a normal client for minutes.
        # The failures count within blacklist_period (milliseconds): longer
        # than the guard's pause between two of them.
        settings.update({"web_connections_per_address": str(PER_ADDRESS), "blacklist_attempts": str(ATTEMPTS),
                         "blacklist_period": "600000", "http_threads": "200", "http_rate": "0"})
        server = start_server(binary, root, settings)
        try:
            wait_for_tcp_port(server.http_port)
            wait_for_tcp_port(server.ldap_port)
            check(web_request(server.http_port).startswith("HTTP/1.1 "), "no answer before the floods")

            loris, tftp, binds = {}, {}, {}
            background = [threading.Thread(target=slow_loris, args=(server.http_port, loris)),
                          threading.Thread(target=tftp_never_acks, args=(ports["tftp"], tftp)),
                          threading.Thread(target=wrong_binds, args=(server.ldap_port, binds))]
            for t in background:
                t.start()

            kept = {"web": idle_flood(server.http_port, "127.0.0.2"),
                    "ldap": idle_flood(server.ldap_port, "127.0.0.3", count=SMALL_FLOOD),
                    "csta": idle_flood(server.http_port, "127.0.0.4", b"\x07\x00\x00\x01\x160001<", SMALL_FLOOD)}
            check(all(n <= PER_ADDRESS for n in kept.values()), "connections left open per flood: %r" % kept)
            progress("floods done: %r" % kept)
            status = web_request(server.http_port)
            check(status.startswith("HTTP/1.1 2") or status.startswith("HTTP/1.1 3"), "served during the floods: %r"
                  % status)
            check(ldap_bind(server.ldap_port) == 0, "an LDAP bind during the floods was not answered")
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
            check(binds.get("codes") == [49] * ATTEMPTS, "the wrong binds' results: %r" % binds.get("codes"))
            check(binds.get("right_password") == 49, "the blocked account's right password from that source: %r"
                  % binds.get("right_password"))

            check(web_request(server.http_port).startswith("HTTP/1.1 "), "no answer after the floods")
            check(ldap_bind(server.ldap_port) == 0, "no LDAP bind after the floods")
        finally:
            server.stop()
        check_log(server, ALLOWED)
    print("floods: ok")


if __name__ == "__main__":
    main(sys.argv[1])
