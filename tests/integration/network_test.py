"""The server on loopback with free ports: the web listener answers curl,
SIP over UDP answers a keep-alive NOTIFY and a STUN Binding Request, SIP
over TCP closes an idle connection after 8 seconds and an endless header
at 65536 bytes, and ps -L shows the threads."""

import os
import socket
import struct
import subprocess
import sys
import time

from tarvelo_harness import check, check_log, free_port, loopback_ports_settings, progress_scale, Server, \
    temporary_root, wait_condition, write_settings

LONG_LIVED = ["rtp", "sip", "control", "email-client", "web-client", "midnight", "log-writer",
              "audio-file"]


def thread_names(pid):
    p = subprocess.run(["ps", "-L", "-o", "comm=", "-p", str(pid)], capture_output=True, timeout=10)
    return [line.strip() for line in p.stdout.decode().splitlines()]


def check_web(http):
    p = subprocess.run(["curl", "-s", "-i", "-m", "5", "http://127.0.0.1:%d/" % http], capture_output=True, timeout=15)
    check(p.returncode == 0, "curl reaches the web listener (status %d)" % p.returncode)
    answer = p.stdout.decode(errors="replace")
    check(answer.startswith("HTTP/1.1 302 ") and "login.htm" in answer, "the web answer: %r" % answer[:200])


def check_sip_udp(sip):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(5)
    try:
        port = u.getsockname()[1]
        notify = ("NOTIFY sip:pbx@127.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-ka1\r\n"
                  "From: <sip:phone@127.0.0.1>;tag=ka1\r\nTo: <sip:pbx@127.0.0.1>\r\n"
                  "Call-ID: keep-alive-1@127.0.0.1\r\nCSeq: 1 NOTIFY\r\nEvent: keep-alive\r\n"
                  "Content-Length: 0\r\n\r\n" % port)
        u.sendto(notify.encode(), ("127.0.0.1", sip))
        answer = u.recv(65536).decode(errors="replace")
        check(answer.startswith("SIP/2.0 200 Keep Alive\r\n"), "keep-alive answer: %r" % answer[:200])
        check("Call-ID: keep-alive-1@127.0.0.1" in answer, "the answer belongs to the NOTIFY")

        tid = b"tarvelo-stun-123"
        u.sendto(struct.pack(">HH", 1, 0) + tid, ("127.0.0.1", sip))
        answer = u.recv(65536)
        expected = struct.pack(">HH", 0x0101, 12) + tid + struct.pack(">HHBBH", 1, 8, 0, 1, port) + bytes([127, 0, 0, 1])
        check(answer == expected, "STUN binding answer %r, expected %r" % (answer, expected))
    finally:
        u.close()


def wait_closed(connection, limit):
    """Seconds until the peer closes the connection, at most limit."""
    connection.settimeout(limit)
    start = time.time()
    try:
        while connection.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass
    return time.time() - start


def main(binary):
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        write_settings(root, settings)
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                                       "--ipv6", "false", "--default", "", "--log", "6"])
        try:
            server.wait_for(r"^Set process affinity to")
            names = thread_names(server.process.pid)
            for name in LONG_LIVED:
                check(name in names, "thread %s in ps -L: %s" % (name, names))

            check_web(http)
            check_sip_udp(ports["sip"])

            # An idle SIP TCP connection ends after 8 seconds, with its thread.
            # Timed from the connect: listing the threads may take a while on
            # a busy host.
            idle = socket.create_connection(("127.0.0.1", ports["sip"]), timeout=5)
            connected = time.time()
            wait_condition("the connection has a thread of its own",
                           lambda: "sip-connection" in thread_names(server.process.pid), 5, 0.1)
            wait_closed(idle, 20)
            waited = time.time() - connected
            idle.close()
            check(7.5 <= waited <= 12, "idle SIP TCP connection closed after %.1f s, expected 8" % waited)
            server.wait_for(r"^SIP TCP/TLS timeout on 127\.0\.0\.1:\d+, closing connection$", timeout=5)

            # A header that never ends is cut off at 65536 bytes.
            flood = socket.create_connection(("127.0.0.1", ports["sip"]), timeout=5)
            try:
                flood.sendall(b"INVITE sip:x@127.0.0.1 SIP/2.0\r\nX: " + b"a" * 70000)
            except (BrokenPipeError, ConnectionResetError):
                pass
            waited = wait_closed(flood, 10)
            flood.close()
            check(waited < 5, "the flooding connection is closed at once (%.1f s)" % waited)
            server.wait_for(r"^Received too long packet$", timeout=5)

            # A web connection holds no thread while its head is still
            # coming in (the main loop reads it); it gets one once the head
            # is whole, and the thread ends with it. The request's body is
            # still to come, so the thread waits for it (ten seconds and
            # more for each 8 kB of it): a request answered at once would
            # give its thread up again after a second of idling, which a
            # busy host can let pass between two listings.
            web = socket.create_connection(("127.0.0.1", http), timeout=5)
            web.sendall(b"POST / HTTP/1.1\r\n")
            # Time for a thread that must not come.
            time.sleep(0.5)
            check("http-connection" not in thread_names(server.process.pid),
                  "a web connection with half a head has no thread")
            web.sendall(b"Host: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n")
            # Well within the two minutes the body is given.
            wait_condition("the web connection has a thread",
                           lambda: "http-connection" in thread_names(server.process.pid),
                           min(10, 100 / progress_scale()), 0.1)
            web.close()
            wait_condition("the web connection's thread ends with it",
                           lambda: "http-connection" not in thread_names(server.process.pid), 10, 0.1)
        finally:
            server.stop()
        check_log(server, allowed=[r"^SIP TCP/TLS timeout on ", r"^Received too long packet$"])
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
