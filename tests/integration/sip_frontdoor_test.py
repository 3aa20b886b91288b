"""The SIP front door of the real server on loopback, driven by sipp over
UDP with the scenarios of sipp/: keep-alives (NOTIFY keep-alive, PING) are
answered, OPTIONS (with out_of_dialog_options on), PUBLISH, BYE, CANCEL,
NOTIFY and an unauthenticated configuration MESSAGE outside a dialog get
the status and reason they must; a bare CRLF keep-alive is dropped without
an answer and a STUN Binding Request is answered. Every sipp run and every
wait is bounded."""

import shutil
import socket
import struct
import sys
import tempfile
import time

from register_test import Sipp
from tarvelo_harness import check, fail, free_port, running_server, temporary_root

SCENARIOS = ["notify_keep_alive", "ping", "options", "publish", "bye", "cancel", "notify", "message_config"]


def run_sipp(scenario, sip_port, work):
    """One call of the scenario against the server; fails the test with
    sipp's error log when the call does not succeed."""
    sipp = Sipp(sip_port, work, extra=["-trace_msg"], timeout="15s", limit=30)
    p = sipp.complete(scenario, free_port())
    if p.returncode != 0:
        fail("sipp %s: exit status %d\n%s%s" % (scenario, p.returncode, p.stdout.decode(errors="replace")[-2000:],
                                                sipp.error_logs(scenario)))


def stun_binding(u, sip_port, tid, wait):
    """The answer to one Binding Request, or None after wait seconds."""
    u.settimeout(wait)
    u.sendto(struct.pack(">HH", 1, 0) + tid, ("127.0.0.1", sip_port))
    try:
        return u.recv(65536)
    except socket.timeout:
        return None


def wait_for_sip_socket(sip_port, limit=15):
    """The SIP UDP socket opens a little after the threads start: probe it
    with STUN until it answers, at most limit seconds."""
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    try:
        deadline = time.time() + limit
        while time.time() < deadline:
            if stun_binding(u, sip_port, b"frontdoor-probe-", 0.3) is not None:
                return
        fail("the SIP UDP socket did not answer within %d s" % limit)
    finally:
        u.close()


def check_udp_keep_alives(sip_port):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    try:
        # A bare CRLF (also doubled) is a keep-alive that needs no answer.
        for ping in (b"\r\n", b"\r\n\r\n"):
            u.sendto(ping, ("127.0.0.1", sip_port))
        u.settimeout(0.7)
        try:
            data = u.recv(65536)
            fail("a CRLF keep-alive was answered: %r" % data[:200])
        except socket.timeout:
            pass
        # The socket still serves STUN: a Binding Request gets the mapped address.
        tid = b"frontdoor-stun-1"
        answer = stun_binding(u, sip_port, tid, 5)
        check(answer is not None, "no answer to a STUN Binding Request within 5 s")
        port = u.getsockname()[1]
        expected = struct.pack(">HH", 0x0101, 12) + tid + struct.pack(">HHBBH", 1, 8, 0, 1, port) + bytes([127, 0, 0, 1])
        check(answer == expected, "STUN binding answer %r, expected %r" % (answer, expected))
    finally:
        u.close()


MALFORMED = [
    # (what is wrong, request line, headers, expected status line)
    ("no Call-ID", "OPTIONS sip:pbx@127.0.0.1 SIP/2.0", ["CSeq: 1 OPTIONS"], "SIP/2.0 400 Bad Request"),
    ("two lengths", "OPTIONS sip:pbx@127.0.0.1 SIP/2.0",
     ["Call-ID: m-2", "CSeq: 1 OPTIONS", "Content-Length: 3"], "SIP/2.0 400 Bad Request"),
    ("CSeq method", "OPTIONS sip:pbx@127.0.0.1 SIP/2.0", ["Call-ID: m-3", "CSeq: 1 INVITE"],
     "SIP/2.0 400 Bad Request"),
    ("version", "OPTIONS sip:pbx@127.0.0.1 SIP/2.1", ["Call-ID: m-4", "CSeq: 1 OPTIONS"],
     "SIP/2.0 505 Version Not Supported"),
    ("scheme", "OPTIONS mailto:pbx@127.0.0.1 SIP/2.0", ["Call-ID: m-5", "CSeq: 1 OPTIONS"],
     "SIP/2.0 416 Unsupported URI Scheme"),
]


def check_malformed_requests(sip_port):
    """Requests that lack what every request needs get their 4xx or 505."""
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(5)
    try:
        port = u.getsockname()[1]
        for what, line, headers, expected in MALFORMED:
            text = "\r\n".join([line, "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-m%d" % (port, len(what)),
                                 "From: <sip:phone@127.0.0.1>;tag=m", "To: <sip:pbx@127.0.0.1>"] + headers +
                                ["Content-Length: 0", "", ""])
            u.sendto(text.encode(), ("127.0.0.1", sip_port))
            try:
                answer = u.recv(65536).decode(errors="replace")
            except socket.timeout:
                fail("%s: no answer within 5 s" % what)
            check(answer.split("\r\n")[0] == expected, "%s: answered %r, expected %r" %
                  (what, answer.split("\r\n")[0], expected))
    finally:
        u.close()


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        with running_server(binary, {"out_of_dialog_options": "true"}, root=root, log="6",
                            allowed=[r"^Configuration MESSAGE from 127\.0\.0\.1:\d+ refused: "]) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            wait_for_sip_socket(ports["sip"])
            check_udp_keep_alives(ports["sip"])
            check_malformed_requests(ports["sip"])
            for scenario in SCENARIOS:
                run_sipp(scenario, ports["sip"], work)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
