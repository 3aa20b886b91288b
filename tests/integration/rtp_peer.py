"""A phone's media for the call tests: PCMU in 20 ms packets from one UDP
socket, and a record of what was sent and what came."""

import math
import random
import socket
import struct
import threading
import time

from tarvelo_harness import check, fail, rtp_port_pair


def ulaw_to_linear(byte):
    byte = ~byte & 0xFF
    t = (((byte & 0x0F) << 3) + 0x84) << ((byte & 0x70) >> 4)
    return 0x84 - t if byte & 0x80 else t - 0x84


ULAW = [ulaw_to_linear(b) for b in range(256)]


def linear_to_ulaw(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(32635, abs(sample)) + 0x84
    exponent = 7
    while exponent > 0 and not magnitude & (0x4000 >> (7 - exponent)):
        exponent -= 1
    return ~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0F)) & 0xFF


class RtpPeer:
    """A PCMU endpoint: once given a destination, sends a tone of tone Hz
    (0 for silence; None sends nothing) in 20 ms packets. It keeps the
    monotonic time of every packet sent (sent), of every RTP packet that
    arrives (arrived) and, of the PCMU ones, (arrival time, time stamp,
    payload) in packets.

    Its port comes from the tests' reservation, never the kernel's
    ephemeral range: a call some other test left up keeps sending to a
    port its peer has closed, and a port picked by the kernel may be that
    one, mixing a stranger's stream into this one."""

    def __init__(self, tone=None, address="127.0.0.1", port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port or rtp_port_pair()))
        self.sock.settimeout(0.05)
        self.address = address
        self.port = self.sock.getsockname()[1]
        self.tone = tone
        self.destination = None
        self.sent, self.arrived = [], []
        self.packets = []  # (arrival time, time stamp, payload)
        self.events = []  # keys waiting to go out as RFC 4733 events
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self._receive, daemon=True),
                        threading.Thread(target=self._send, daemon=True)]
        for t in self.threads:
            t.start()

    def sdp(self):
        return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                "a=sendrecv\r\n" % (self.address, self.address, self.port))

    def answered(self, answer):
        """Takes the destination from the SDP of the 200."""
        body = answer.split("\r\n\r\n", 1)[-1]
        address, port = "127.0.0.1", 0
        for line in body.splitlines():
            if line.startswith("c=IN IP4 "):
                address = line.split()[2]
            elif line.startswith("m=audio "):
                port = int(line.split()[1])
        check(port > 0, "no audio port in the answer: %r" % body)
        self.send_to((address, port))

    def key(self, digit):
        """Sends the key as an RFC 4733 telephone event (payload type 101)
        in place of the next 140 ms of audio, and waits until it went out."""
        with self.lock:
            self.events.append(digit)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with self.lock:
                if digit not in self.events:
                    break
            time.sleep(0.02)
        time.sleep(0.1)

    def send_to(self, destination):
        with self.lock:
            self.destination = destination

    def _receive(self):
        while self.running:
            try:
                data, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < 12 or data[0] >> 6 != 2:
                continue
            now = time.monotonic()
            with self.lock:
                self.arrived.append(now)
                if data[1] & 0x7F == 0:
                    start = 12 + 4 * (data[0] & 0x0F)
                    self.packets.append((now, struct.unpack("!I", data[4:8])[0], data[start:]))

    def _send(self):
        seq, timestamp, ssrc, phase = random.getrandbits(16), random.getrandbits(32), random.getrandbits(32), 0
        next_time = time.monotonic()
        while self.running:
            next_time += 0.02
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_time = time.monotonic()
            with self.lock:
                destination = self.destination
                key = self.events[0] if self.events and destination else None
            if key is not None:
                seq, timestamp = self._send_event(key, destination, seq, timestamp, ssrc)
                with self.lock:
                    self.events.pop(0)
                next_time = time.monotonic()
                continue
            if destination is None or self.tone is None:
                continue
            if self.tone:
                payload = bytes(linear_to_ulaw(int(8000 * math.sin(2 * math.pi * self.tone * (phase + i) / 8000)))
                                for i in range(160))
            else:
                payload = b"\xff" * 160  # the code of 0
            phase += 160
            rtp_header = struct.pack("!BBHII", 0x80, 0, seq, timestamp, ssrc)
            try:
                self.sock.sendto(rtp_header + payload, destination)
            except OSError:
                continue
            with self.lock:
                self.sent.append(time.monotonic())
            seq = (seq + 1) & 0xFFFF
            timestamp = (timestamp + 160) & 0xFFFFFFFF

    def _send_event(self, key, destination, seq, timestamp, ssrc):
        """Four updates of a growing duration, then the end three times."""
        code = "0123456789*#".index(key)
        packets = [(160 * (n + 1), False) for n in range(4)] + [(800, True)] * 3
        for n, (duration, end) in enumerate(packets):
            marker = 0x80 if n == 0 else 0
            payload = struct.pack("!BBH", code, (0x80 if end else 0) | 10, duration)
            rtp_header = struct.pack("!BBHII", 0x80, marker | 101, seq, timestamp, ssrc)
            try:
                self.sock.sendto(rtp_header + payload, destination)
            except OSError:
                pass
            seq = (seq + 1) & 0xFFFF
            time.sleep(0.02)
        return seq, (timestamp + 960) & 0xFFFFFFFF

    def count(self, times, start, end):
        """How many of times (sent or arrived) fall in [start, end)."""
        with self.lock:
            return sum(1 for t in times if start <= t < end)

    def since(self, moment):
        """The samples of the packets that came after moment (monotonic),
        placed by time stamp (a lost packet leaves silence, a late one its
        place)."""
        with self.lock:
            packets = [p for p in self.packets if p[0] >= moment]
        if not packets:
            return []
        first = packets[0][1]
        length = max((p[1] - first) % (1 << 32) for p in packets) + 160
        # A stream may last longer than half a minute on a slow machine;
        # its time stamps jump when they run far ahead of the arrivals.
        lasted = packets[-1][0] - packets[0][0]
        if length > 8000 * (lasted + 30):
            steps = [((b[1] - a[1]) % (1 << 32), k) for k, (a, b) in enumerate(zip(packets, packets[1:]))]
            step, at = max(steps)
            fail("time stamps jump: %d samples in %.1f s of arrivals, the largest step %d after packet %d: %r"
                 % (length, lasted, step, at, [p[1] for p in packets[max(0, at - 5):at + 5]]))
        out = [0] * length
        for _, timestamp, payload in packets:
            at = (timestamp - first) % (1 << 32)
            out[at:at + len(payload)] = [ULAW[b] for b in payload]
        return out

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join(timeout=2)
        self.sock.close()
