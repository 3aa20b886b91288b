"""Junk RTP at a call's media port changes nothing of the call: a python
caller (extension 701) calls out the trunk to a python carrier on
127.0.0.7, and both send PCMU in 20 ms packets. While they talk, floods go
to the server's media port of the caller's leg, each for a few seconds:
from foreign sources (other ports of the caller's host, and another host),
then from the caller's own socket with random SSRCs and sequence numbers,
each at 1,000 and at 50,000 packets a second. The floods come from a
second python process, so that they do not slow the phones' own sending.

Through every flood the carrier keeps hearing the caller at the rate the
caller sends (about 50 packets a second), the caller keeps hearing the
carrier, and the call stays up: the server's media load counts its work,
not its waiting, and the junk is dropped, so the load (read with snmpget
while the floods run) stays below the limit at which new calls are refused,
far from the one at which the newest call is dropped. Afterwards the caller
hangs up and the carrier gets the BYE. Every wait is bounded and everything
started is stopped."""

import re
import shutil
import subprocess
import sys
import time

from register_test import wait_for_sip
from rtp_peer import RtpPeer
from services_test import COMMUNITY, oid, snmpget
from sip_ua import Caller, Carrier, status
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, rtp_port_pair, running_server, \
    temporary_root
from trunk_calls_test import ALLOWED
from trunk_media_test import offered_media, pcmu_sdp, trunk_root

RANGE_BEGIN, RANGE_END = 47000, 47998
# Long enough that the load, measured anew every three seconds, would
# reach the limit within each flood if the floods moved it.
FLOOD_SECONDS = 4.0
FLOODS = [("foreign sources", False, 1000), ("the caller's socket", True, 1000),
          ("foreign sources", False, 50000), ("the caller's socket", True, 50000)]
# The other side's packets through a flood: at least this share of what was
# sent in the time (a loaded machine may delay a few), and nothing more.
LEAST_SHARE = 0.8
# The media load in percent stays below the default performance limit, above
# which the server refuses new calls.
LOAD_LIMIT = 50
MEDIA_LOAD = 6  # the SNMP object of the media load

# The flood: a tight sendto loop that keeps to the rate in steps of a
# fraction of a millisecond, over packets of random SSRC and sequence
# number; from the inherited socket, or else from sockets of its own on the
# caller's host and on another loopback address. Prints what it sent and
# in how long.
FLOOD = r"""
import random, socket, struct, sys, time
address, port, rate, seconds, fd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
if fd >= 0:
    sockets = [socket.socket(fileno=fd)]
else:
    sockets = []
    for host in ("127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.9"):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, 0))
        sockets.append(s)
packets = [struct.pack("!BBHII", 0x80, 0, random.getrandbits(16), random.getrandbits(32), random.getrandbits(32)) +
           bytes(random.getrandbits(8) for _ in range(160)) for _ in range(4096)]
target = (address, port)
sent = attempts = 0
start = time.monotonic()
while True:
    elapsed = time.monotonic() - start
    if elapsed >= seconds:
        break
    due = int(elapsed * rate)
    while attempts < due:
        try:
            sockets[attempts % len(sockets)].sendto(packets[attempts % 4096], target)
            sent += 1
        except OSError:
            pass
        attempts += 1
    time.sleep(0.0002)
if fd >= 0:
    sockets[0].detach()
print(sent, time.monotonic() - start)
"""


def endpoint(address):
    """A phone's media: PCMU silence in 20 ms packets to the destination
    once it is known."""
    return RtpPeer(tone=0, address=address, port=rtp_port_pair())


class TalkingCarrier(Carrier):
    """A carrier that answers every INVITE with 200 and the SDP of its own
    media endpoint, which then talks to the offer's address; BYE gets 200."""

    def __init__(self, address):
        self.media = endpoint(address)
        Carrier.__init__(self, address, 0, final=0)

    def _request(self, method, text, peer):
        if method == "INVITE":
            self._answer(text, peer, 100, "Trying")
            target = offered_media(text)
            if not target:
                self._answer(text, peer, 488, "Not Acceptable Here")
                return
            self._answer(text, peer, 200, "OK", pcmu_sdp(self.address, self.media.port))
            self.media.send_to(target)
            return
        Carrier._request(self, method, text, peer)

    def byes(self):
        with self.lock:
            return [r for r in self.requests if r.startswith("BYE ")]

    def stop(self):
        Carrier.stop(self)
        self.media.stop()


def media_load(snmp_port):
    """The server's media load in percent, or None when snmpget got no answer."""
    p = snmpget(snmp_port, COMMUNITY, [oid(MEDIA_LOAD)])
    m = re.search(r"INTEGER: (-?\d+)", p.stdout)
    return int(m.group(1)) if p.returncode == 0 and m else None


def flood(target, rate, seconds, snmp_port, from_socket=None):
    """Runs the flood process against target, reading the media load every
    half second meanwhile; returns (sent, seconds taken, the loads read)."""
    fd = from_socket.fileno() if from_socket is not None else -1
    process = subprocess.Popen([sys.executable, "-c", FLOOD, target[0], str(target[1]), str(rate), str(seconds),
                                str(fd)], stdout=subprocess.PIPE, pass_fds=[fd] if fd >= 0 else [])
    loads = []
    deadline = time.time() + seconds + 20 * progress_scale()
    while process.poll() is None and time.time() < deadline:
        time.sleep(0.5)
        if process.poll() is None:
            loads.append(media_load(snmp_port))
    try:
        out, _ = process.communicate(timeout=max(1, deadline - time.time()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        fail("the flood process did not end")
    check(process.returncode == 0, "the flood process failed with %d" % process.returncode)
    sent, took = out.split()
    return int(sent), float(took), [load for load in loads if load is not None]


def check_heard(what, phone, peer, start, end):
    """The phone heard about what its peer sent in the time (the packets
    sent up to 60 ms before its end, given the time they take through the
    server), and no more."""
    sent = peer.count(peer.sent, start - 0.06, end - 0.06)
    heard = phone.count(phone.arrived, start, end)
    seconds = end - start
    check(sent >= 0.8 * 50 * seconds, "%s: the sender itself sent only %d packets in %.1f s" % (what, sent, seconds))
    check(LEAST_SHARE * sent <= heard <= sent + 3,
          "%s: %d packets in %.1f s (%.1f a second) arrived of %d sent" % (what, heard, seconds, heard / seconds, sent))
    return heard / seconds


def hang_up(caller, answer):
    """BYE from the caller; True when its 200 came."""
    caller.bye(answer)
    reply = caller.answer_to("BYE")
    return reply is not None and status(reply) == 200


def main(binary):
    if shutil.which("snmpget") is None:
        fail("snmpget is not installed")
    carrier = TalkingCarrier("127.0.0.7")
    phone = endpoint("127.0.0.1")
    with temporary_root() as root:
        trunk_root(root, carrier.port)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "snmp_trusted_ip": "127.0.0.1",
                         "ip_snmp_community": COMMUNITY})
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="6", allowed=ALLOWED) as server:
                caller = None
                try:
                    wait_for_sip(server)
                    caller = Caller(ports["sip"], user="701", password="secret701", sdp=pcmu_sdp("127.0.0.1", phone.port))
                    answer = caller.call("91234", seconds=10)
                    check(answer is not None and status(answer) == 200, "the call out the trunk: %r" % caller.codes())
                    caller._ack(answer)
                    target = offered_media(answer)
                    check(target is not None, "no media address in the answer:\n%s" % answer)
                    phone.send_to(target)
                    deadline = time.time() + 10 * progress_scale()
                    while time.time() < deadline and not (phone.arrived and carrier.media.arrived):
                        time.sleep(0.05)
                    check(phone.arrived and carrier.media.arrived, "no audio both ways through the server")
                    # A second of talk first: the rates the floods must not change.
                    time.sleep(1.5)
                    now = time.monotonic()
                    check_heard("before the floods", carrier.media, phone, now - 1, now)
                    check_heard("before the floods, the caller", phone, carrier.media, now - 1, now)

                    for what, own, rate in FLOODS:
                        name = "%d packets a second from %s" % (rate, what)
                        start = time.monotonic()
                        sent, took, loads = flood(target, rate, FLOOD_SECONDS, ports["snmp"], phone.sock if own else None)
                        end = time.monotonic()
                        # The flood's first and last moments aside.
                        heard = check_heard(name, carrier.media, phone, start + 0.3, end - 0.1)
                        check_heard(name + ", the caller", phone, carrier.media, start + 0.3, end - 0.1)
                        check(not carrier.byes(), "%s: the call was ended\n%s" % (name, carrier.byes()))
                        check(loads and max(loads) < LOAD_LIMIT, "%s: the media load read was %r" % (name, loads))
                        # The flood reached its rate (most of it, on a loaded machine).
                        check(sent >= 0.5 * rate * FLOOD_SECONDS, "%s: the flood sent only %d packets in %.1f s" %
                              (name, sent, took))
                        print("%s: %d sent in %.1f s; the carrier heard %.1f packets a second; media load %r" %
                              (name, sent, took, heard, loads))
                    check(not [m for _, m in server.messages() if "Dropping call" in m], "a call was dropped for the load")

                    check(hang_up(caller, answer), "no 200 for the caller's BYE")
                    deadline = time.time() + 10 * progress_scale()
                    while time.time() < deadline and not carrier.byes():
                        time.sleep(0.05)
                    check(carrier.byes(), "the carrier got no BYE after the caller hung up")
                finally:
                    if caller:
                        caller.close()
        finally:
            carrier.stop()
            phone.stop()
    print("media flood: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: media_flood_test.py BINARY")
    main(sys.argv[1])
