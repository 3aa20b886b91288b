"""Media from strangers while the called party rings, through the real
server: extension 701 calls out the trunk to a python carrier on
127.0.0.7 that rings, once with 183 and an SDP body (early media) and once
with 180 and none. Before the carrier sends a packet, a stranger on
127.0.0.9 sends RTP to the server's media port of the carrier's leg (the
port the server offered in its INVITE): none of it may reach the caller.
With the 183, the carrier's own early media from the address its SDP
names (127.0.0.1) then does reach the caller. Every wait is bounded and everything
started is stopped."""

import re
import socket
import struct
import sys
import time

from extcall_test import RingingCarrier
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, rtp_port_pair, running_server, \
    temporary_root
from trunk_calls_test import ALLOWED
from trunk_media_test import offered_media, trunk_root

RANGE_BEGIN, RANGE_END = 47000, 47998
STRANGER_BYTE, CARRIER_BYTE = 0x2A, 0x3C


def send_packets(source, target, fill, count):
    """count PCMU packets of the fill byte from source (an address and
    port), 5 ms apart."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(source)
    ssrc, seq, ts = 0x5712A9E4 + fill, 1000, 80000
    try:
        for k in range(count):
            header = struct.pack("!BBHII", 0x80, 0x80 if k == 0 else 0, seq + k, ts + 160 * k, ssrc)
            sock.sendto(header + bytes([fill]) * 160, target)
            time.sleep(0.005)
    finally:
        sock.close()


def heard(phone, fill):
    """How many packets of the fill byte reached the phone."""
    with phone.lock:
        return sum(1 for _, _, payload in phone.packets if payload and payload.count(fill) >= 150)


def ring(caller, carrier, phone, code):
    """Calls 91234 out the trunk until the carrier rings; the phone sends
    to the media of a 183's SDP. The server's media port offered to the
    carrier (its INVITE's SDP) and the ringing answer."""
    ringing = caller.call("91234", seconds=10, until_final=False)
    check(ringing is not None and ringing.startswith("SIP/2.0 18"),
          "%d: the caller heard no ringing: %r" % (code, caller.codes()))
    invites = carrier.wait_invites(1, 10)
    check(invites, "%d: the carrier got no INVITE" % code)
    target = offered_media(invites[-1])
    check(target is not None, "%d: no media address in the server's INVITE:\n%s" % (code, invites[-1]))
    answer_media = offered_media(ringing)
    if answer_media:
        phone.send_to(answer_media)
    return target, ringing


def ringing_call(binary, code):
    carrier = RingingCarrier("127.0.0.7", code)
    phone = RtpPeer(tone=0)
    with temporary_root() as root:
        trunk_root(root, carrier.port)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="6", allowed=ALLOWED) as server:
                caller = None
                try:
                    wait_for_sip(server)
                    caller = Caller(ports["sip"], user="701", password="secret701", sdp=phone.sdp())
                    target, _ = ring(caller, carrier, phone, code)
                    send_packets(("127.0.0.9", rtp_port_pair()), target, STRANGER_BYTE, 250)
                    time.sleep(0.5 * progress_scale())
                    got = heard(phone, STRANGER_BYTE)
                    check(got == 0, "%d: %d of a stranger's 250 packets reached the ringing caller" % (code, got))
                    if code == 183:
                        # The carrier's own early media, from the address its SDP
                        # names (its media port on 127.0.0.1).
                        send_packets(("127.0.0.1", carrier.media_port), target, CARRIER_BYTE, 100)
                        deadline = time.time() + 5 * progress_scale()
                        while time.time() < deadline and heard(phone, CARRIER_BYTE) < 50:
                            time.sleep(0.05)
                        got = heard(phone, CARRIER_BYTE)
                        check(got >= 50, "%d: only %d of the carrier's 100 early packets reached the caller" % (code, got))
                    caller.cancel()
                    caller.call_final(5)
                    # The port that dropped the stranger's packets says so when the
                    # call ends.
                    rx = re.compile(r"^Call port \d+: dropped (\d+) RTP packets from other sources or streams, SIP call id ")
                    deadline = time.time() + 5 * progress_scale()
                    while time.time() < deadline and not any(rx.match(m) for _, m in server.messages()):
                        time.sleep(0.05)
                    dropped = [int(rx.match(m).group(1)) for _, m in server.messages() if rx.match(m)]
                    check(dropped and 0 < max(dropped) <= 250, "%d: the dropped packets were not reported: %r" % (code, dropped))
                finally:
                    if caller:
                        caller.close()
        finally:
            carrier.stop()
            phone.stop()
    print("%d: no stranger's packet reached the caller" % code)


def main(binary):
    for code in (183, 180):
        ringing_call(binary, code)
    print("media latch: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: media_latch_test.py BINARY")
    main(sys.argv[1])
