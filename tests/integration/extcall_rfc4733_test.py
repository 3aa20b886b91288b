"""The calling card's call with keys sent as RFC 4733 telephone events:
a sipp caller (PCMU and telephone events) from extension 701 calls the
calling-card account 800 and plays a capture that holds silence and then
the keys as events over RTP: the extension number, the PIN and the number
ended by "#", each key apart from the next by silence. The card places
the number on the first python carrier, which answers; the call is
connected when the carrier gets the ACK of its 200, and the caller's
hang-up reaches the carrier as a BYE. The tables are those of
extcall_test.py; every wait is bounded and every process started here is
stopped."""

import os
import shutil
import sys
import tempfile
import time

from baresip_phone import write_rtp_pcap
from extcall_test import ALLOWED, AnsweringCarrier, write_tables
from inband_keys_test import silence
from media_guards_test import key_packets
from register_test import Sipp, wait_for_sip
from sip_ua import Carrier
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, progress_scale, \
    running_server, sipp_media_port, temporary_root

# The extension, the PIN and the number, each group taken by the card
# before it asks for the next.
GROUPS = ("701", "4711", "91234#")
CODES = {"*": 10, "#": 11}


def write_card_pcap(path):
    """500 ms of silence, then each key held for 100 ms as telephone
    events and followed by 200 ms of silence, 400 ms more after each
    group. The capture's length in ms."""
    packets, seq, ts, at = silence(1, 160, 0, 25)
    packets[0] = (packets[0][0], packets[0][1][:1] + b"\x80" + packets[0][1][2:])  # the stream's marker
    for group in GROUPS:
        for key in group:
            events, seq, ts, at = key_packets(seq, ts, at, CODES.get(key, ord(key) - ord("0")), packets=5)
            packets += events
            more, seq, ts, at = silence(seq, ts, at, 10)
            packets += more
        more, seq, ts, at = silence(seq, ts, at, 20)
        packets += more
    write_rtp_pcap(path, packets)
    return at


def requests_of(carrier, method):
    with carrier.lock:
        return [r for r in carrier.requests if r.startswith(method + " ")]


def card_call_with_events(binary):
    carrier1 = AnsweringCarrier("127.0.0.7")
    carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
    try:
        with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_card_") as work:
            write_tables(root, carrier1, carrier2, "")
            length = write_card_pcap(os.path.join(work, "keys.pcap"))
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), log="7", allowed=ALLOWED) as server:
                wait_for_sip(server)
                # The caller hangs up a while after the capture's end: time
                # for the number to go out and the carrier to answer.
                hold = length + int(3000 * TIME_SCALE)
                sipp = Sipp(ports["sip"], work, extra=["-s", "800", "-mi", "127.0.0.1", "-mp",
                                                       str(sipp_media_port()), "-d", str(hold)],
                            timeout="%ds" % (hold // 1000 + 20 * TIME_SCALE), limit=hold // 1000 + 30 * TIME_SCALE)
                result = sipp.complete("media_caller_keys", free_port(), user="701", hdr="Subject: calling card",
                                       **{"pass": "secret701"})
                check(result.returncode == 0, "sipp exit %d\n%s%s" % (
                    result.returncode, result.stdout.decode(errors="replace")[-1500:],
                    sipp.error_logs("media_caller_keys")))
                invites = requests_of(carrier1, "INVITE")
                check(len(invites) == 1, "the keyed number reached the first carrier %d times" % len(invites))
                check(invites[0].startswith("INVITE sip:01234@127.0.0.7:%d;" % carrier1.port),
                      "Request-URI: %r" % invites[0].split("\r\n", 1)[0])
                check(not requests_of(carrier2, "INVITE"), "the answered call went to the second carrier as well")
                check(requests_of(carrier1, "ACK"), "the carrier's 200 was not acknowledged")
                # The caller's BYE ends the connected call at the carrier.
                deadline = time.time() + 5 * progress_scale()
                while time.time() < deadline and not requests_of(carrier1, "BYE"):
                    time.sleep(0.05)
                check(requests_of(carrier1, "BYE"), "the caller's hang-up did not reach the carrier")
    finally:
        carrier1.stop()
        carrier2.stop()


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed")
    card_call_with_events(binary)
    print("extcall rfc4733: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: extcall_rfc4733_test.py BINARY")
    main(sys.argv[1])
