#!/usr/bin/env python3
"""A stranger's INVITE flood against the server, beside an office that
keeps calling: sender processes send unauthenticated INVITEs with SDP (of
extension 701, which has a password) from many loopback addresses as fast
as they can, reading no answer, while extension 703 calls 702's phone
(sipp, registered) every few seconds with its password, sending each
INVITE again as a phone does until an answer comes. Prints the INVITEs
sent, the real calls answered (and how long the slowest took) and the
server's resident memory (highest and last). With --sources 0 it measures
the office alone.

    bench/security/invite_flood.py --binary build-run/server/tarvelo

The server is started in a temporary root with loopback ports; no limit of
new calls a second (max_udp_invite 0), as a flood test must turn it off to
reach the call ports at all."""

import argparse
import multiprocessing
import os
import random
import shutil
import socket
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from extension_outcomes_test import DOMAIN, Phone, bye  # noqa: E402
from register_test import wait_for_sip, write_demo_accounts  # noqa: E402
from sip_ua import Caller, status  # noqa: E402
from tarvelo_harness import loopback_ports_settings, start_server, temporary_root, write_table  # noqa: E402


def flood_sender(sip_port, sources, seconds, rate, counter):
    """INVITEs round the sources' sockets at rate a second (0: as fast as
    the process can) until the time is up; the count sent goes to counter."""
    socks = []
    for source in sources:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((source, 0))
        socks.append((s, source, s.getsockname()[1]))
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n")
    run = "%06x" % random.getrandbits(24)
    sent, n = 0, 0
    began = time.time()
    end = began + seconds
    while time.time() < end:
        if rate and sent > rate * (time.time() - began):
            time.sleep(0.002)
            continue
        for s, source, port in socks:
            n += 1
            text = ("INVITE sip:702@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%d;rport\r\n"
                    "From: <sip:701@%s>;tag=f%d\r\nTo: <sip:702@%s>\r\nCall-ID: fl-%s-%d@%s\r\nCSeq: 1 INVITE\r\n"
                    "Contact: <sip:701@%s:%d>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
                    "Content-Length: %d\r\n\r\n%s"
                    % (sip_port, source, port, run, n, DOMAIN, n, DOMAIN, run, n, source, source, port, len(sdp),
                       sdp))
            try:
                s.sendto(text.encode(), ("127.0.0.1", sip_port))
                sent += 1
            except OSError:
                pass
    with counter.get_lock():
        counter.value += sent


class _ResendingSocket:
    """A caller's socket that sends its last INVITE again, as a phone does
    (RFC 3261 timer A: after 0.5 s, then each time twice as long, at most
    4 s apart), until an answer to it comes: a loaded server's socket buffer
    drops the office's datagrams as it drops the flood's."""

    def __init__(self, sock):
        self.sock = sock
        self.timeout = None
        self.invite = None

    def sendto(self, data, address):
        if data.startswith(b"INVITE "):
            cseq = data.split(b"\r\nCSeq: ", 1)[1].split(b"\r\n", 1)[0]
            self.invite = (data, address, cseq)
            self.interval = 0.5
            self.resend_at = time.time() + self.interval
        return self.sock.sendto(data, address)

    def settimeout(self, seconds):
        self.timeout = seconds

    def recvfrom(self, size):
        deadline = time.time() + self.timeout
        while True:
            now = time.time()
            wait = deadline - now
            if self.invite:
                wait = min(wait, self.resend_at - now)
            self.sock.settimeout(max(0.001, wait))
            try:
                data, source = self.sock.recvfrom(size)
            except socket.timeout:
                now = time.time()
                if self.invite and now >= self.resend_at:
                    self.sock.sendto(self.invite[0], self.invite[1])
                    self.interval = min(self.interval * 2, 4.0)
                    self.resend_at = now + self.interval
                if now >= deadline:
                    raise
                continue
            if self.invite and data.startswith(b"SIP/2.0") and b"\r\nCSeq: " + self.invite[2] + b"\r\n" in data:
                self.invite = None
            return data, source

    def __getattr__(self, name):
        return getattr(self.sock, name)


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sources", type=int, default=128, help="flooding addresses (0: the office alone)")
    parser.add_argument("--processes", type=int, default=4, help="sender processes")
    parser.add_argument("--seconds", type=int, default=46)
    parser.add_argument("--rate", type=int, default=16300, help="INVITEs a second of all senders (0: at most)")
    parser.add_argument("--call-every", type=float, default=5.0, help="seconds between the office's calls")
    parser.add_argument("--server-log", help="a file to keep the server's log in")
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="tarvelo_invite_flood_")
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN},
                            accounts=[(1, "701", "secret701"), (1, "702", "secret702"), (1, "703", "secret703")])
        # The callers' Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        sip = ports["sip"]
        settings["max_udp_invite"] = "0"
        server = start_server(args.binary, root, settings, log="5")
        pid = server.process.pid
        phone = None
        try:
            wait_for_sip(server)
            phone = Phone(base, sip, "702", "reg702-flood")
            start_rss = rss_mb(pid)
            counter = multiprocessing.Value("q", 0)
            senders = []
            sources = ["127.0.%d.%d" % (1 + k // 250, 1 + k % 250) for k in range(args.sources)]
            for p in range(args.processes if sources else 0):
                mine = sources[p::args.processes]
                proc = multiprocessing.Process(target=flood_sender, args=(sip, mine, args.seconds, args.rate // args.processes, counter))
                proc.start()
                senders.append(proc)
            began = time.time()
            highest = start_rss
            samples = []
            calls = answered = 0
            slowest = 0.0
            codes = []
            next_call = began + 1
            while time.time() < began + args.seconds:
                highest = max(highest, rss_mb(pid))
                if not samples or time.time() - began >= 5 * len(samples):
                    samples.append("%.0f" % rss_mb(pid))
                if time.time() < next_call:
                    time.sleep(0.2)
                    continue
                next_call += args.call_every
                calls += 1
                phone.start("device_answers")
                caller = Caller(sip, user="703", password="secret703", domain=DOMAIN)
                caller.sock = _ResendingSocket(caller.sock)
                dialled = time.time()
                answer = caller.call("702", seconds=20)
                codes.append(caller.codes())
                if answer is not None and status(answer) == 200:
                    answered += 1
                    slowest = max(slowest, time.time() - dialled)
                    bye(caller, answer)
                    time.sleep(0.5)
                caller.close()
                phone.stop()
            for proc in senders:
                proc.join(30)
            highest = max(highest, rss_mb(pid))
            last = rss_mb(pid)
            elapsed = time.time() - began
            print("flood: %d INVITEs from %d addresses in %.0f s (%.0f a second)" %
                  (counter.value, args.sources, elapsed, counter.value / elapsed))
            print("office: %d of %d calls answered (the slowest in %.1f s); answers %r" %
                  (answered, calls, slowest, codes))
            print("server RSS: %.0f MB at the start, highest %.0f MB, %.0f MB at the end; every 5 s: %s MB" %
                  (start_rss, highest, last, " ".join(samples)))
        finally:
            if phone:
                phone.stop()
            if args.server_log:
                with open(args.server_log, "w") as f:
                    f.write("\n".join(server.log()) + "\n")
            server.stop()
    shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
