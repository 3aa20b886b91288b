"""Callers that never answer their challenge, against the real server on
loopback UDP: 300 INVITEs of extension 701 without credentials from
127.0.0.2 within a few seconds (no INVITE rate limit), every answer
acknowledged for half of them and none for the others. Each is challenged
without state: all 300 get their 401, and no call port stays taken for
any of them. Meanwhile extension 703 calls 702's phone (sipp) from
127.0.0.1: it answers its challenge and the call is answered at once, and
127.0.0.2 is challenged again afterwards. Then 16 INVITEs from each of 32
addresses, as many as there are call ports: all are challenged, none
holds a port, and a real call is answered. The ports taken and freed are
read from the server's trace log. A challenged INVITE opens no media
sockets: while only unanswered challenges came, the server has no UDP
socket in its RTP range; the real call after the spread flood opens its
pair and its callee's audio reaches the caller. Every wait is bounded."""

import os
import random
import re
import shutil
import socket
import sys
import tempfile
import time

from extension_outcomes_test import DOMAIN, Phone, bye
from received_media_test import write_phone_pcap
from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import Caller, header, status
from tarvelo_harness import TIME_SCALE, check, listening_ports, loopback_ports_settings, progress_scale, \
    running_server, temporary_root, write_table

FLOOD = 300
FLOOD_SOURCE = "127.0.0.2"
# INVITEs from each address of the spread flood.
HELD = 16
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]
# The spread flood: 16 INVITEs from each of 32 addresses, as many as the
# server has call ports.
SPREAD_SOURCES = ["127.0.0.%d" % k for k in range(10, 42)]
# The server's RTP range: above the kernel's ephemeral ports, so that only
# media sockets are found in it.
RANGE_BEGIN, RANGE_END = 61001, 65001


def media_sockets(server):
    """The server's UDP sockets in its RTP range."""
    return sorted(port for protocol, port in listening_ports(server.process.pid)
                  if protocol == "udp" and RANGE_BEGIN <= port <= RANGE_END)


class Flood:
    """INVITEs without credentials from one socket; records each Call-ID's
    final answers and acknowledges them for the even-numbered calls."""

    def __init__(self, sip_port, source=FLOOD_SOURCE):
        self.sip_port = sip_port
        self.source = source
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
        self.sock.bind((source, 0))
        self.port = self.sock.getsockname()[1]
        self.run = "%06x" % random.getrandbits(24)
        self.finals = {}

    def call_id(self, n):
        return "flood-%s-%d@%s" % (self.run, n, self.source)

    def _head(self, method, n):
        return ("%s sip:702@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%d;rport\r\n"
                "From: <sip:701@%s>;tag=f%d\r\n" % (method, self.sip_port, self.source, self.port, self.run, n,
                                                    DOMAIN, n))

    def invite(self, n):
        sdp = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n"
               % (self.source, self.source))
        text = (self._head("INVITE", n) + "To: <sip:702@%s>\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\n"
                "Contact: <sip:701@%s:%d>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
                "Content-Length: %d\r\n\r\n%s" % (DOMAIN, self.call_id(n), self.source, self.port, len(sdp), sdp))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def ack(self, n, response):
        text = (self._head("ACK", n) + "To: %s\r\nCall-ID: %s\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n"
                "Content-Length: 0\r\n\r\n" % (header(response, "To"), self.call_id(n)))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def read(self, seconds):
        """Takes the answers that come within seconds."""
        deadline = time.time() + seconds
        while True:
            self.sock.settimeout(max(0.001, deadline - time.time()))
            try:
                data, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                return
            text = data.decode(errors="replace")
            m = re.match(r"flood-%s-(\d+)@" % self.run, header(text, "Call-ID") or "")
            if text.startswith("SIP/2.0") and m and status(text) >= 200:
                n = int(m.group(1))
                self.finals.setdefault(n, []).append(status(text))
                if n % 2 == 0:
                    self.ack(n, text)
            if time.time() >= deadline:
                return

    def send(self, count):
        """count INVITEs, about 2 ms apart, answers read in between."""
        for n in range(count):
            self.invite(n)
            self.read(0.002)

    def codes(self):
        """Call numbers by the first final answer they got."""
        out = {}
        for n, codes in self.finals.items():
            out.setdefault(codes[0], []).append(n)
        return out


def port_events(server, call_ids):
    """The trace lines of ports taken and freed for the Call-IDs:
    {Call-ID: (allocations, clearings)}."""
    out = {c: [0, 0] for c in call_ids}
    for line in server.log():
        m = re.search(r"(Allocating for|Clearing) call port \d+, SIP call id (\S+)", line)
        if m and m.group(2) in out:
            out[m.group(2)][0 if m.group(1) == "Allocating for" else 1] += 1
    return out


def held_ports(server, flood):
    events = port_events(server, [flood.call_id(n) for n in range(FLOOD)])
    return [c for c, (taken, freed) in events.items() if taken > freed]


def main(binary):
    base = tempfile.mkdtemp(prefix="tarvelo_challenge_flood_")
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN},
                            accounts=[(1, "701", "secret701"), (1, "702", "secret702"), (1, "703", "secret703")])
        # The callers' Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        # The flood is not slowed by the new-call rate limit.
        settings["max_udp_invite"] = "0"
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            phone = None
            try:
                wait_for_sip(server)
                phone = Phone(base, sip_port, "702", "reg702-flood")
                phone.start("device_answers")

                flood = Flood(sip_port)
                flood.send(FLOOD)
                flood.read(1.5 * TIME_SCALE)
                codes = flood.codes()
                check(sum(len(v) for v in codes.values()) == FLOOD,
                      "%d of %d INVITEs got a final answer: %r" % (len(flood.finals), FLOOD, sorted(codes)))
                check(len(codes.get(401, [])) == FLOOD, "%d INVITEs challenged, expected %d; answers: %r"
                      % (len(codes.get(401, [])), FLOOD, {k: len(v) for k, v in codes.items()}))
                # No port stays taken for a challenge: each goes back at once.
                deadline = time.time() + 5 * progress_scale()
                while held_ports(server, flood) and time.time() < deadline:
                    flood.read(0.2)
                held = held_ports(server, flood)
                check(not held, "%d ports held by the flood" % len(held))
                # Unanswered challenges hold no media sockets.
                check(not media_sockets(server), "the challenged INVITEs hold media sockets: %r" % media_sockets(server))

                # A real call at once: challenged, answered on the same port.
                call_started = time.time()
                caller = Caller(sip_port, user="703", password="secret703", domain=DOMAIN)
                answer = caller.call("702", seconds=10)
                check(answer is not None and status(answer) == 200,
                      "the real call during the flood: %r" % caller.codes())
                check(caller.codes().count(401) == 1, "the real call was challenged once: %r" % caller.codes())
                took = time.time() - call_started
                check(took < 3 * TIME_SCALE, "the real call was answered after %.1f s" % took)
                bye(caller, answer)
                phone.finish("the real call")
                caller.close()
                # Its challenged INVITE gave its port back; the one that proved
                # itself kept its own until the call ended. The log's writer
                # may show that release a moment after the callee is done.
                deadline = time.time() + 5 * progress_scale()
                while port_events(server, [caller.call_id])[caller.call_id][1] < 2 and time.time() < deadline:
                    time.sleep(0.1)
                taken, freed = port_events(server, [caller.call_id])[caller.call_id]
                check(taken == 2 and freed == 2, "the real call took %d ports and freed %d" % (taken, freed))

                # The address may be challenged again.
                flood.finals.clear()
                flood.invite(FLOOD)
                flood.read(3 * TIME_SCALE)
                check(flood.finals.get(FLOOD, [0])[0] == 401, "a new INVITE from %s after the release: %r"
                      % (FLOOD_SOURCE, flood.finals))

                # Spread over many addresses, as many INVITEs as there are
                # ports: they too leave every port for a real call.
                spread = [Flood(sip_port, source) for source in SPREAD_SOURCES]
                for n in range(HELD):
                    for f in spread:
                        f.invite(n)
                        f.read(0.001)
                # On a busy host the last challenges come a while after the
                # last INVITE went out.
                deadline = time.time() + 5 * progress_scale()
                challenged = 0
                while True:
                    for f in spread:
                        f.read(0.05)
                    challenged = sum(len(f.codes().get(401, [])) for f in spread)
                    if challenged >= HELD * len(spread) or time.time() > deadline:
                        break
                others = {}
                for f in spread:
                    for code, numbers in f.codes().items():
                        if code != 401:
                            others[code] = others.get(code, 0) + len(numbers)
                check(challenged == HELD * len(spread), "the spread INVITEs challenged: %d of %d, other answers %r"
                      % (challenged, HELD * len(spread), others))
                check(not media_sockets(server), "the spread challenged INVITEs hold media sockets: %d"
                      % len(media_sockets(server)))
                # The real call has its media: the callee's audio reaches the caller.
                write_phone_pcap(os.path.join(phone.work, "answer.pcap"))
                phone.start("device_answers_media")
                peer = RtpPeer(tone=1000)
                try:
                    caller = Caller(sip_port, user="703", password="secret703", domain=DOMAIN, sdp=peer.sdp())
                    answer = caller.call("702", seconds=10)
                    check(answer is not None and status(answer) == 200,
                          "the real call after the spread flood: %r" % caller.codes())
                    check(media_sockets(server), "the real call has no media sockets")
                    peer.answered(answer)
                    deadline = time.time() + 10 * progress_scale()
                    while time.time() < deadline and len(peer.packets) < 20:
                        time.sleep(0.05)
                    check(len(peer.packets) >= 20, "the callee's audio of the real call: %d packets" % len(peer.packets))
                    bye(caller, answer)
                    phone.finish("the real call after the spread flood")
                    caller.close()
                finally:
                    peer.stop()
                left = [c for f in spread for c, (taken, freed) in
                        port_events(server, [f.call_id(n) for n in range(HELD)]).items() if taken > freed]
                check(not left, "%d ports held by the spread flood" % len(left))
            finally:
                if phone:
                    phone.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
