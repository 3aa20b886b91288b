"""Calls out a trunk with voice both ways, through the real binary and its
dial plan: a baresip phone (extension 701, playing a 440 Hz tone from a
WAV sox made) dials 91234; the python carrier on 127.0.0.7 answers with
SDP and sends a 1000 Hz PCMU tone. The carrier decodes what reaches it and
finds the phone's tone; the phone's recording of what it heard holds the
carrier's tone. The ended call leaves its trunk record (a cdrt row naming
the trunk, the direction, the numbers and the times) and the caller's extension record.

Also shown: extension 702 forwards every call (cfa) to an outside number;
a call to 702 leaves through the trunk (whose Diversion template passes
the call's own on) with a Diversion header naming 702 at the carrier. Every wait is bounded and everything started is stopped."""

import math
import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

from cdr_calls_test import table_rows, wait_for
from baresip_phone import RecordingPhone as Phone, heard, make_tone, rough_frequency, wait_registered, write_phone
from media_test import CALL_SECONDS, dump_phone_logs
from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, header_values, status
from tarvelo_harness import check, check_log, fail, free_port, free_ports, loopback_ports_settings, \
    start_server, temporary_root, write_table
from tarvelo_harness import record_time_ms
from trunk_calls_test import ALLOWED, set_columns

CARRIER_TONE = 1000
RANGE_BEGIN, RANGE_END = 47000, 47998


def ulaw_byte(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), 32635) + 132
    exponent = max(0, magnitude.bit_length() - 8)
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def ulaw_sample(code):
    code = ~code & 0xFF
    magnitude = ((((code & 0x0F) << 3) + 0x84) << ((code >> 4) & 0x07)) - 0x84
    return -magnitude if code & 0x80 else magnitude


def zero_crossing_frequency(samples, rate=8000):
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate) if samples else 0


class AnsweringCarrier:
    """A carrier that answers every INVITE with 200 and SDP, sends a PCMU
    tone to the RTP address of the offer from the answer on, keeps the
    payloads it receives and answers BYE with 200."""

    def __init__(self, address):
        self.sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sip.bind((address, 0))
        self.sip.settimeout(0.1)
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind((address, free_port() // 2 * 2))
        self.rtp.settimeout(0.005)
        self.address, self.port = address, self.sip.getsockname()[1]
        self.requests, self.received = [], []
        self.target = None
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self._serve, daemon=True),
                        threading.Thread(target=self._media, daemon=True)]
        for t in self.threads:
            t.start()

    def _reply(self, request, peer, code, reason, body=""):
        lines = ["SIP/2.0 %d %s" % (code, reason)]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines += ["%s: %s" % (name, v) for v in header_values(request, name)]
        to = header(request, "To")
        lines.append("To: %s" % (to if code == 100 or "tag=" in to else to + ";tag=carrier"))
        lines.append("Contact: <sip:carrier@%s:%d>" % (self.address, self.port))
        if body:
            lines.append("Content-Type: application/sdp")
        text = "\r\n".join(lines) + "\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
        self.sip.sendto(text.encode(), peer)

    def _serve(self):
        while self.running:
            try:
                data, peer = self.sip.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            text = data.decode(errors="replace")
            if not text[:1].isalpha() or text.startswith("SIP/2.0"):
                continue
            with self.lock:
                self.requests.append(text)
            method = text.split(" ", 1)[0]
            if method == "INVITE":
                self._reply(text, peer, 100, "Trying")
                c = re.search(r"c=IN IP4 (\S+)", text)
                m = re.search(r"m=audio (\d+)", text)
                if c and m:
                    sdp = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                           "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" %
                           (self.address, self.address, self.rtp.getsockname()[1]))
                    self._reply(text, peer, 200, "OK", sdp)
                    with self.lock:
                        self.target = (c.group(1), int(m.group(1)))
                else:
                    self._reply(text, peer, 488, "Not Acceptable Here")
            elif method == "BYE":
                self._reply(text, peer, 200, "OK")
                with self.lock:
                    self.target = None
            elif method not in ("ACK",):
                self._reply(text, peer, 200, "OK")

    def _media(self):
        sequence, timestamp, phase = 0, 0, 0
        step = 2 * math.pi * CARRIER_TONE / 8000
        next_send = time.time()
        while self.running:
            try:
                data, _ = self.rtp.recvfrom(2048)
                if len(data) > 12 and data[1] & 0x7F == 0:
                    with self.lock:
                        self.received.append(data[12:])
            except (socket.timeout, OSError):
                pass
            with self.lock:
                target = self.target
            if target and time.time() >= next_send:
                payload = bytes(ulaw_byte(int(12000 * math.sin(phase + step * i))) for i in range(160))
                phase = (phase + step * 160) % (2 * math.pi)
                header_bytes = struct.pack("!BBHII", 0x80, 0x80 if sequence == 0 else 0, sequence & 0xFFFF,
                                           timestamp & 0xFFFFFFFF, 0xCA221E2)
                try:
                    self.rtp.sendto(header_bytes + payload, target)
                except OSError:
                    pass
                sequence += 1
                timestamp += 160
                next_send += 0.02

    def invites(self):
        with self.lock:
            return [r for r in self.requests if r.startswith("INVITE ")]

    def heard_samples(self):
        with self.lock:
            return [ulaw_sample(b) for payload in self.received for b in payload]

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join(timeout=2)
        self.sip.close()
        self.rtp.close()


def trunk_root(root, carrier_port):
    write_demo_accounts(root)
    # A Request-URI naming the server's address belongs to the domain
    # aliased "localhost".
    write_table(root, "domain_alias", {1: {"domain": 1, "name": "demo.test"}, 2: {"domain": 1, "name": "localhost"}})
    write_table(root, "trunks", {1: {"name": "carrier", "domain": "1", "reg_registrar": "127.0.0.7:%d" % carrier_port}})
    write_table(root, "dial_plan", {1: {"name": "office"}})
    write_table(root, "dial_plan_entry", {
        1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"}})
    set_columns(root, "users", 1, dial_plan="1")


def two_way_audio(binary):
    carrier = AnsweringCarrier("127.0.0.7")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_trunk_media_") as work:
        trunk_root(root, carrier.port)
        tone = os.path.join(work, "a.wav")
        make_tone(tone, 440)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        sip_a, = free_ports(1)
        base = free_port() // 2 * 2
        range_a = (40000 + (base % 1000) * 8, 40000 + (base % 1000) * 8 + 6)
        write_phone(os.path.join(work, "A"), sip_a, range_a, tone,
                    "<sip:701@demo.test>;auth_pass=secret701;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                    "audio_codecs=PCMU;answermode=manual" % ports["sip"])
        server = start_server(binary, root, settings, log="7")
        phone = None
        try:
            wait_for_sip(server)
            phone = Phone(os.path.join(work, "A"), ["/dial sip:91234@demo.test"])
            wait_registered(os.path.join(work, "A"))
            wait_for(lambda: carrier.invites(), 10, "the call did not reach the carrier")
            wait_for(lambda: len(carrier.received) > 10, 10, "no RTP from the server at the carrier")
            time.sleep(CALL_SECONDS)
            phone.stop()
            phone = None
            wait_for(lambda: [r for r in carrier.requests if r.startswith("BYE ")], 10,
                     "the carrier got no BYE after the phone hung up")
            invite = carrier.invites()[0]
            check(invite.split("\r\n", 1)[0].startswith("INVITE sip:01234@127.0.0.7"),
                  "Request-URI at the carrier: %r" % invite.split("\r\n", 1)[0])
            # The carrier hears the phone's tone (the first half second is set-up).
            samples = carrier.heard_samples()[4000:]
            check(len(samples) >= (CALL_SECONDS - 1) * 8000, "the carrier heard only %d samples" % len(samples))
            frequency = zero_crossing_frequency(samples)
            check(abs(frequency - 440) <= 440 * 0.03, "the carrier heard %.1f Hz, the phone sent 440 Hz" % frequency)
            # The phone hears the carrier's tone.
            recording = heard(os.path.join(work, "A"))
            check(os.path.exists(recording) and os.path.getsize(recording) > 8000, "the phone recorded nothing")
            expected = CARRIER_TONE * 0.99
            rough = rough_frequency(recording)
            check(abs(rough - expected) <= expected * 0.03, "the phone heard %s Hz, the carrier sent %d Hz" %
                  (rough, CARRIER_TONE))

            trunk_records = wait_for(lambda: table_rows(root, "cdrt"), 10, "no trunk record after the call")
            check(len(trunk_records) == 1, "one trunk record expected: %r" % trunk_records)
            record = list(trunk_records.values())[0]
            check(record.get("i") == "1" and record.get("o") == "O", "the trunk record's trunk and direction: %r" %
                  record)
            check("701" in record.get("f", "") and "1234" in record.get("t", ""),
                  "the trunk record's from and to: %r" % record)
            for column in ("cid", "o", "d", "s", "c", "e"):
                check(record.get(column), "trunk record without %s: %r" % (column, record))
            times = [record_time_ms(record.get(column)) for column in ("s", "c", "e")]
            check(times == sorted(times),
                  "trunk record's times out of order: %r" % record)
            extension_records = wait_for(lambda: table_rows(root, "cdre"), 10, "no extension record after the call")
            check(any(r.get("u") == "1" and r.get("c") for r in extension_records.values()),
                  "no answered record for extension 701: %r" % extension_records)
        except SystemExit:
            if phone:
                phone.stop()
                phone = None
            dump_phone_logs(work)
            raise
        finally:
            if phone:
                phone.stop()
            server.stop()
            carrier.stop()
        check_log(server, ALLOWED + [r"Media timeout"])


def forward_outside(binary):
    """702 forwards every call to 95550: the carrier's INVITE carries a
    Diversion header naming 702."""
    carrier = Carrier("127.0.0.7", 0, final=486)
    with temporary_root() as root:
        trunk_root(root, carrier.port)
        # The trunk passes the call's own Diversion on; a trunk sends it only
        # when it also follows the carrier's redirections.
        set_columns(root, "trunks", 1, hd="{rfc}", redirect="true")
        set_columns(root, "users", 2, dial_plan="1")
        set_columns(root, "extensions", 2, cfa="95550")
        settings, ports = loopback_ports_settings()
        server = start_server(binary, root, settings, log="7")
        try:
            wait_for_sip(server)
            caller = Caller(ports["sip"], user="701", password="secret701")
            final = caller.call("702", seconds=10)
            caller.close()
            invites = carrier.wait_invites(1)
            check(len(invites) == 1, "the forwarded call did not reach the carrier: %r" %
                  (final and final.split("\r\n", 1)[0]))
            check(final is not None and status(final) == 486, "the carrier's 486 reaches the caller: %r" %
                  (final and final.split("\r\n", 1)[0]))
            invite = invites[0]
            check(invite.split("\r\n", 1)[0].startswith("INVITE sip:05550@"), "Request-URI: %r" %
                  invite.split("\r\n", 1)[0])
            diversion = header(invite, "Diversion") or ""
            check(re.search(r"sip:702@", diversion) and "reason=unconditional" in diversion,
                  "Diversion at the carrier: %r\n%s" % (diversion, invite))
        finally:
            server.stop()
            carrier.stop()
        check_log(server, ALLOWED)


def main(binary):
    for tool in ("baresip", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    two_way_audio(binary)
    forward_outside(binary)
    print("trunk_media: ok")


if __name__ == "__main__":
    main(sys.argv[1])
