"""A stranger on the called party's own host, through the real server:
extension 701 calls out the trunk to a python carrier whose SIP is on
127.0.0.7 and whose SDP names its media port on 127.0.0.1. From the
moment the carrier rings (once with 183 and an SDP body, once with 180 and
none) a stranger on 127.0.0.1, from another port, sends RTP to the
server's media port of the carrier's leg and goes on after the answer.
Only after the answer does the carrier send, from the address and port its
SDP names. The stranger must reach nobody and get nothing: the caller
hears none of its packets, the stranger receives none of the caller's
audio, and the carrier gets the caller's audio. The figures are printed.
Every wait is bounded and everything started is stopped."""

import socket
import struct
import sys
import threading
import time

from extcall_test import DialogCaller, RingingCarrier
from media_latch_test import heard, ring
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, Carrier, audio_sdp, header
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, rtp_port_pair, running_server, \
    temporary_root
from trunk_calls_test import ALLOWED
from trunk_media_test import trunk_root

RANGE_BEGIN, RANGE_END = 56000, 56998
STRANGER_BYTE, CARRIER_BYTE = 0x2A, 0x3C


class Sender:
    """A socket on the source that sends PCMU packets of the fill byte to
    the target every 20 ms while running (a target of None sends nothing)
    and counts the RTP packets that come back."""

    def __init__(self, source, fill):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(source)
        self.sock.settimeout(0.005)
        self.fill, self.target, self.received, self.sent, self.next_send = fill, None, 0, 0, 0
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def send_to(self, target):
        with self.lock:
            self.target = target
            self.next_send = time.time()

    def _run(self):
        ssrc, seq, ts = 0x5712A900 + self.fill, 1000, 80000
        while self.running:
            try:
                data, _ = self.sock.recvfrom(2048)
                if len(data) >= 12 and data[0] >> 6 == 2:
                    with self.lock:
                        self.received += 1
            except (socket.timeout, OSError):
                pass
            with self.lock:
                target, next_send = self.target, self.next_send
            if target and time.time() >= next_send:
                header = struct.pack("!BBHII", 0x80, 0x80 if self.sent == 0 else 0, seq & 0xFFFF, ts & 0xFFFFFFFF,
                                     ssrc)
                try:
                    self.sock.sendto(header + bytes([self.fill]) * 160, target)
                except OSError:
                    pass
                seq, ts, self.sent = seq + 1, ts + 160, self.sent + 1
                with self.lock:
                    self.next_send += 0.02

    def count(self):
        with self.lock:
            return self.received

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()


class AnsweringLater(RingingCarrier):
    """A carrier that rings as RingingCarrier does and answers the INVITE
    with 200 and the SDP of its media port on 127.0.0.1 when told to."""

    def answer(self):
        invite = self.invites()[-1]
        Carrier._answer(self, invite, self.peers[header(invite, "Call-ID")], 200, "OK", audio_sdp(self.media_port))


def wait_until(condition, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline and not condition():
        time.sleep(0.05)
    return condition()


def stranger_while_ringing(binary, code):
    carrier = AnsweringLater("127.0.0.7", code)
    phone = RtpPeer(tone=440)
    stranger = Sender(("127.0.0.1", rtp_port_pair()), STRANGER_BYTE)
    media = Sender(("127.0.0.1", carrier.media_port), CARRIER_BYTE)
    with temporary_root() as root:
        trunk_root(root, carrier.port)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="6", allowed=ALLOWED) as server:
                caller = None
                try:
                    wait_for_sip(server)
                    caller = DialogCaller(ports["sip"], user="701", password="secret701", sdp=phone.sdp())
                    target, _ = ring(caller, carrier, phone, code)
                    # The stranger sends while the carrier rings, and goes on.
                    stranger.send_to(target)
                    time.sleep(1.0 * progress_scale())
                    ringing_heard = heard(phone, STRANGER_BYTE)
                    carrier.answer()
                    final = caller.call_final(10)
                    check(final is not None and final.startswith("SIP/2.0 200"), "%d: no answer: %r" % (code, caller.codes()))
                    caller.answered(final)
                    phone.answered(final)
                    # The carrier speaks only now, from the port its SDP names.
                    media.send_to(target)
                    flowing = wait_until(lambda: media.count() >= 50 and heard(phone, CARRIER_BYTE) >= 50, 3)
                    if flowing:
                        caller.pump(1.0 * progress_scale())
                    figures = (heard(phone, STRANGER_BYTE), stranger.count(), media.count(), heard(phone, CARRIER_BYTE))
                    print("%d: the stranger sent %d packets; the caller heard %d of them (%d while ringing); the stranger "
                          "received %d packets; the carrier received %d; the caller heard %d of the carrier's"
                          % (code, stranger.sent, figures[0], ringing_heard, figures[1], figures[2], figures[3]))
                    check(figures[0] == 0, "%d: the caller heard %d of the stranger's packets" % (code, figures[0]))
                    check(figures[1] == 0, "%d: the stranger received %d packets of the caller's audio" % (code, figures[1]))
                    check(flowing, "%d: the call's own media did not flow: the carrier got %d packets, the caller heard %d "
                          "of it" % (code, figures[2], figures[3]))
                    Caller.bye(caller, final)
                    caller.pump(2)
                finally:
                    if caller:
                        caller.close()
                    stranger.stop()
                    media.stop()
        finally:
            carrier.stop()
            phone.stop()
    print("%d: the stranger on the carrier's host reached nobody" % code)


def main(binary):
    for code in (183, 180):
        stranger_while_ringing(binary, code)
    print("media latch port: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: media_latch_port_test.py BINARY")
    main(sys.argv[1])
