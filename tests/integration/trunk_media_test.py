"""Calls out a trunk with voice both ways, through the real binary and its
dial plan: a baresip phone (extension 701, playing a 440 Hz tone from a
WAV sox made) dials 91234; the python carrier on 127.0.0.7 answers with
SDP and sends a 1000 Hz PCMU tone. The carrier decodes what reaches it and
finds the phone's tone; the phone's recording of what it heard holds the
carrier's tone. The ended call leaves its trunk record (a cdrt row naming
the trunk, the direction, the numbers and the times) and the caller's extension record.

A round trip: 701 dials 95550702 and the carrier calls the trunk's DID
5550702 back in, which the trunk maps to extension 702 (a second baresip
phone, 800 Hz, answering by itself). The carrier relays the RTP of the
two calls to each other, so each phone's voice leaves through the
server's outgoing trunk call and comes back through its incoming one:
each phone hears the other's tone, there is a trunk record for each
direction, and 701 hanging up ends the call back in too.

Also shown: extension 702 forwards every call (cfa) to an outside number;
a call to 702 leaves through the trunk (whose Diversion template passes
the call's own on) with a Diversion header naming 702 at the carrier. Every wait is bounded and everything started is stopped."""

import math
import os
import random
import re
import select
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

from cdr_calls_test import table_rows, wait_for as wait_unscaled
from baresip_phone import RecordingPhone as Phone, heard, make_tone, rough_frequency, wait_registered, write_phone
from media_test import CALL_SECONDS, dump_phone_logs
from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, status
from tarvelo_harness import rtp_port_range, running_server, sipp_media_port
from tarvelo_harness import check, fail, free_port_pair, loopback_ports_settings, temporary_root, write_table
from tarvelo_harness import TIME_SCALE, record_time_ms
from trunk_calls_test import ALLOWED, set_columns

CARRIER_TONE = 1000
RANGE_BEGIN, RANGE_END = 47000, 47998


def wait_for(condition, seconds, what):
    return wait_unscaled(condition, seconds * TIME_SCALE, what)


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


def offered_media(text):
    """The RTP address of a message's SDP, or None."""
    c = re.search(r"^c=IN IP4 (\S+)", text, re.M)
    m = re.search(r"^m=audio (\d+)", text, re.M)
    return (c.group(1), int(m.group(1))) if c and m else None


def pcmu_sdp(address, port):
    return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % (address, address, port))


def rtp_socket(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, sipp_media_port()))
    sock.settimeout(0.005)
    return sock


class AnsweringCarrier(Carrier):
    """A carrier that answers every INVITE with 200 and SDP, sends a PCMU
    tone to the RTP address of the offer from the answer on, keeps the
    PCMU payloads it receives (and in rtp_arrivals when each came, with
    its sequence number; in packets every RTP datagram as it came) and
    answers BYE with 200."""

    def __init__(self, address):
        self.rtp = rtp_socket(address)
        self.received = []
        self.rtp_arrivals = []
        self.packets = []
        self.target = None
        Carrier.__init__(self, address, 0, final=0)
        self.media = threading.Thread(target=self._media, daemon=True)
        self.media.start()

    def _request(self, method, text, peer):
        if method == "INVITE":
            self._answer(text, peer, 100, "Trying")
            target = offered_media(text)
            if target:
                self._answer(text, peer, 200, "OK", pcmu_sdp(self.address, self.rtp.getsockname()[1]))
                with self.lock:
                    self.target = target
            else:
                self._answer(text, peer, 488, "Not Acceptable Here")
            return
        if method == "BYE":
            with self.lock:
                self.target = None
        Carrier._request(self, method, text, peer)

    def _media(self):
        sequence, timestamp, phase = 0, 0, 0
        step = 2 * math.pi * CARRIER_TONE / 8000
        next_send = time.time()
        while self.running:
            try:
                data, _ = self.rtp.recvfrom(2048)
                with self.lock:
                    self.packets.append(data)
                    if len(data) > 12 and data[1] & 0x7F == 0:
                        self.received.append(data[12:])
                        self.rtp_arrivals.append((time.time(), struct.unpack("!H", data[2:4])[0]))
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

    def heard_samples(self, until=None):
        """The samples of the PCMU payloads received (only of those that came
        before the time until, where given)."""
        with self.lock:
            payloads = [p for p, (at, _) in zip(self.received, self.rtp_arrivals) if until is None or at < until]
        return [ulaw_sample(b) for payload in payloads for b in payload]

    def heard_stream(self, skip):
        """The PCMU stream heard after its first skip packets: how many came,
        how many the sender numbered from the first of them to the last (a
        relay passes the sender's sequence numbers on at a constant offset),
        and the seconds from the stream's first packet to its last."""
        with self.lock:
            arrivals = list(self.rtp_arrivals)
        counted = arrivals[skip:]
        if not counted:
            return 0, 0, 0.0
        extended, numbers = counted[0][1], []
        for (_, before), (_, number) in zip(counted, counted[1:]):
            extended += ((number - before + 0x8000) & 0xFFFF) - 0x8000
            numbers.append(extended)
        numbers.append(counted[0][1])
        return len(counted), max(numbers) - min(numbers) + 1, counted[-1][0] - arrivals[0][0]

    def stop(self):
        Carrier.stop(self)
        self.media.join(timeout=2)
        self.rtp.close()


class RoundTripCarrier(Carrier):
    """A carrier that sends each call from the server back in: the
    server's INVITE makes it call the DID it was given at the server (from
    its own SIP socket, so the call is the trunk's) and it answers the
    server's call once its own is answered. It relays RTP between the two
    calls, packets unchanged: what the server sends on the outgoing call
    goes back to it on the incoming one and the other way round (relayed
    counts them). A BYE for the server's call ends the carrier's own with
    a BYE, whose answer it keeps."""

    def __init__(self, address, did):
        self.out_rtp, self.in_rtp = rtp_socket(address), rtp_socket(address)
        self.did = did
        self.server_port = None
        self.outgoing = None
        self.incoming = {"call_id": "back-%x@%s" % (random.getrandbits(32), address),
                         "tag": "c%x" % random.getrandbits(24), "answer": None}
        self.targets = {"out": None, "in": None}
        self.relayed = {"out": 0, "in": 0}
        self.bye_answer = None
        Carrier.__init__(self, address, 0, final=0)
        self.relay = threading.Thread(target=self._relay, daemon=True)
        self.relay.start()

    def _send(self, text):
        self.sock.sendto(text.encode(), ("127.0.0.1", self.server_port))

    def _incoming_request(self, method, cseq, request_uri, to, branch, body=""):
        call = self.incoming
        lines = ["%s %s SIP/2.0" % (method, request_uri),
                 "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, branch),
                 "From: <sip:2125551234@carrier.test>;tag=%s" % call["tag"], "To: %s" % to,
                 "Call-ID: %s" % call["call_id"], "CSeq: %d %s" % (cseq, method), "Max-Forwards: 70"]
        if method == "INVITE":
            lines += ["Contact: <sip:2125551234@%s:%d>" % (self.address, self.port), "Content-Type: application/sdp"]
        self._send("\r\n".join(lines) + "\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))

    def _call_back(self):
        self.incoming["branch"] = "z9hG4bK-%x" % random.getrandbits(40)
        self.incoming["uri"] = "sip:%s@127.0.0.1:%d" % (self.did, self.server_port)
        self._incoming_request("INVITE", 1, self.incoming["uri"], "<sip:%s@carrier.test>" % self.did,
                               self.incoming["branch"], pcmu_sdp(self.address, self.in_rtp.getsockname()[1]))

    def _response(self, text, peer):
        if header(text, "Call-ID") != self.incoming["call_id"]:
            return
        code, cseq = status(text), header(text, "CSeq")
        if cseq == "2 BYE" and code >= 200:
            with self.lock:
                self.bye_answer = text
            return
        if cseq != "1 INVITE" or code < 200:
            return
        call = self.incoming
        if code >= 300:
            # Not answered: the server's call is refused with the same code.
            self._incoming_request("ACK", 1, call["uri"], header(text, "To"), call["branch"])
            self._answer(self.outgoing[0], self.outgoing[1], code, "Not Answered")
            return
        contact = re.search(r"<([^>]+)>", header(text, "Contact") or "")
        call["contact"] = contact.group(1) if contact else call["uri"]
        call["to"] = header(text, "To")
        self._incoming_request("ACK", 1, call["contact"], call["to"], "z9hG4bK-%x" % random.getrandbits(40))
        if call["answer"] is None:
            # The first 200 (not a repeat of it) answers the server's call.
            call["answer"] = text
            with self.lock:
                self.targets["in"] = offered_media(text)
                self.targets["out"] = offered_media(self.outgoing[0])
            self._answer(self.outgoing[0], self.outgoing[1], 200, "OK",
                         pcmu_sdp(self.address, self.out_rtp.getsockname()[1]))

    def _request(self, method, text, peer):
        call_id = header(text, "Call-ID")
        if method == "INVITE" and self.outgoing is None:
            self.outgoing = (text, peer)
            self._answer(text, peer, 100, "Trying")
            self._call_back()
            return
        if method == "INVITE":
            # A repeat or a re-INVITE: answered as before, or with the
            # carrier's own offer on the call it belongs to.
            sock = self.out_rtp if call_id == header(self.outgoing[0], "Call-ID") else self.in_rtp
            if call_id != header(self.outgoing[0], "Call-ID") or self.incoming["answer"] is not None:
                self._answer(text, peer, 200, "OK", pcmu_sdp(self.address, sock.getsockname()[1]))
            return
        Carrier._request(self, method, text, peer)
        if method == "BYE" and self.outgoing and call_id == header(self.outgoing[0], "Call-ID") and \
                self.incoming.get("to"):
            self._incoming_request("BYE", 2, self.incoming["contact"], self.incoming["to"],
                                   "z9hG4bK-%x" % random.getrandbits(40))

    def _relay(self):
        ends = {"out": (self.out_rtp, "in"), "in": (self.in_rtp, "out")}
        while self.running:
            try:
                ready, _, _ = select.select([self.out_rtp, self.in_rtp], [], [], 0.05)
            except (OSError, ValueError):
                return
            for leg, (sock, other) in ends.items():
                if sock not in ready:
                    continue
                try:
                    data, _ = sock.recvfrom(2048)
                except (socket.timeout, OSError):
                    continue
                with self.lock:
                    target = self.targets[other]
                if target and len(data) > 12:
                    try:
                        sock_other = ends[other][0]
                        sock_other.sendto(data, target)
                        with self.lock:
                            self.relayed[leg] += 1
                    except OSError:
                        pass

    def stop(self):
        Carrier.stop(self)
        self.relay.join(timeout=2)
        self.out_rtp.close()
        self.in_rtp.close()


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
        sip_a = free_port_pair()  # baresip listens for TLS on the port above
        range_a = rtp_port_range()
        write_phone(os.path.join(work, "A"), sip_a, range_a, tone,
                    "<sip:701@demo.test>;auth_pass=secret701;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                    "audio_codecs=PCMU;answermode=manual" % ports["sip"])
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="7",
                                allowed=ALLOWED + [r"Media timeout"]) as server:
                phone = None
                try:
                    wait_for_sip(server)
                    phone = Phone(os.path.join(work, "A"), ["/dial sip:91234@demo.test"])
                    wait_registered(os.path.join(work, "A"))
                    wait_for(lambda: carrier.invites(), 10, "the call did not reach the carrier")
                    wait_for(lambda: len(carrier.received) > 10, 10, "no RTP from the server at the carrier")
                    time.sleep(CALL_SECONDS)
                    hang_up = time.time()
                    phone.stop()
                    phone = None
                    wait_for(lambda: [r for r in carrier.requests if r.startswith("BYE ")], 10,
                             "the carrier got no BYE after the phone hung up")
                    invite = carrier.invites()[0]
                    check(invite.split("\r\n", 1)[0].startswith("INVITE sip:01234@127.0.0.7"),
                          "Request-URI at the carrier: %r" % invite.split("\r\n", 1)[0])
                    # The carrier hears the phone's tone (the first half second, 25
                    # packets, is set-up): every packet the phone sent, the stream
                    # running through the call. A loaded machine can keep the phone
                    # from sending in step with the clock (on two busy processors it
                    # once sent nothing for 0.9 s and did not catch up, none of its
                    # packets lost on the way), so the server must pass on what the
                    # phone numbered, not what the call's seconds would hold. The
                    # tone is read up to the hang-up: a phone slow to end the call
                    # sends silence meanwhile.
                    packets, numbered, seconds = carrier.heard_stream(25)
                    check(packets >= numbered * 0.98,
                          "the carrier heard %d of the %d packets the phone sent" % (packets, numbered))
                    check(seconds >= CALL_SECONDS - 1, "the phone's voice reached the carrier for only %.2f s" % seconds)
                    samples = carrier.heard_samples(hang_up)[4000:]
                    check(len(samples) >= 8000, "the carrier heard only %d samples" % len(samples))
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
        finally:
            carrier.stop()


def round_trip(binary):
    """701 dials 95550702: the call leaves through the trunk to the carrier
    on 127.0.0.7, which calls the trunk's DID 5550702 back in; the trunk
    maps it to 702, whose phone answers. The carrier relays the two calls'
    RTP to each other, so each phone's voice goes out through the server's
    outgoing trunk call and back in through its incoming one: each phone
    hears the other's tone. Hanging up at 701 ends both calls."""
    carrier = RoundTripCarrier("127.0.0.7", "5550702")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_round_trip_") as work:
        trunk_root(root, carrier.port)
        set_columns(root, "trunks", 1, aadr="127.0.0.7", dial_extension="/^.*5550(702)$/\\1/")
        tones = {"A": os.path.join(work, "a.wav"), "B": os.path.join(work, "b.wav")}
        make_tone(tones["A"], 440)
        make_tone(tones["B"], 800)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        carrier.server_port = ports["sip"]
        sip_a, sip_b = free_port_pair(), free_port_pair()
        range_a = rtp_port_range()
        range_b = rtp_port_range()
        account = "<sip:%s@demo.test>;auth_pass=secret%s;outbound=\"sip:127.0.0.1:%d\";regint=60;" \
                  "audio_codecs=PCMU;answermode=%s"
        write_phone(os.path.join(work, "A"), sip_a, range_a, tones["A"], account % ("701", "701", ports["sip"], "manual"))
        write_phone(os.path.join(work, "B"), sip_b, range_b, tones["B"], account % ("702", "702", ports["sip"], "auto"))
        # At 8 the log tells when the trunk knows its address.
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="8",
                                allowed=ALLOWED + [r"Media timeout"]) as server:
                phones = []
                try:
                    wait_for_sip(server)
                    server.wait_for(r"^Trunk 1 \(carrier\) is associated with the following addresses: 127\.0\.0\.7$", 20)
                    phones.append(Phone(os.path.join(work, "B")))
                    wait_registered(os.path.join(work, "B"))
                    phones.append(Phone(os.path.join(work, "A"), ["/dial sip:95550702@demo.test"]))
                    wait_registered(os.path.join(work, "A"))
                    wait_for(lambda: carrier.incoming["answer"], 15, "the call back in through the trunk was not answered")
                    wait_for(lambda: min(carrier.relayed.values()) > 10, 10,
                             "the carrier relayed little RTP between the calls")
                    time.sleep(CALL_SECONDS)
                    phones[-1].stop()
                    wait_for(lambda: carrier.bye_answer, 10, "the call back in was not ended when 701 hung up")
                    for p in phones:
                        p.stop()
                    phones = []
                    outgoing = carrier.outgoing[0]
                    check(outgoing.startswith("INVITE sip:05550702@127.0.0.7"),
                          "Request-URI at the carrier: %r" % outgoing.split("\r\n", 1)[0])
                    check(status(carrier.incoming["answer"]) == 200 and status(carrier.bye_answer) == 200,
                          "the call back in: %r, its BYE: %r" % (carrier.incoming["answer"].split("\r\n", 1)[0],
                                                                 carrier.bye_answer.split("\r\n", 1)[0]))
                    # Each phone hears the other's tone, relayed through both trunk calls.
                    for phone, other in (("A", "B"), ("B", "A")):
                        recording = heard(os.path.join(work, phone))
                        check(os.path.exists(recording) and os.path.getsize(recording) > 8000,
                              "phone %s recorded nothing" % phone)
                        expected, rough = rough_frequency(tones[other]), rough_frequency(recording)
                        check(abs(rough - expected) <= expected * 0.03, "phone %s heard %s Hz, phone %s's tone reads %s Hz" %
                              (phone, rough, other, expected))
                    # One trunk record for each direction, both on the trunk.
                    trunk_records = wait_for(lambda: len(table_rows(root, "cdrt")) >= 2 and table_rows(root, "cdrt"), 10,
                                             "no two trunk records after the call")
                    directions = sorted((r.get("o"), r.get("i")) for r in trunk_records.values())
                    check(directions == [("I", "1"), ("O", "1")], "the trunk records' directions: %r" % trunk_records)
                except SystemExit:
                    for p in phones:
                        p.stop()
                    phones = []
                    dump_phone_logs(work)
                    raise
                finally:
                    for p in phones:
                        p.stop()
        finally:
            carrier.stop()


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
        try:
            with running_server(binary, root=root, log="7", allowed=ALLOWED) as server:
                ports = server.ports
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
                # The default Diversion form names the forwarding extension by
                # its number.
                check(diversion == "<tel:702>;reason=unconditional;screen=no;privacy=off",
                      "Diversion at the carrier: %r\n%s" % (diversion, invite))
        finally:
            carrier.stop()


def main(binary):
    for tool in ("baresip", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    two_way_audio(binary)
    round_trip(binary)
    forward_outside(binary)
    print("trunk_media: ok")


if __name__ == "__main__":
    main(sys.argv[1])
