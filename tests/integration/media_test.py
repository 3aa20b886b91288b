"""Voice through the real server: two baresip phones (modules g711 and
aufile) each play their own test tone from a WAV made by sox and record
what they hear (the sndfile module's dump of what they decode). Both
register to the domain as extensions 701 and 702; A dials 702, the call
runs through the attendant's call logic of the real server (no test call
driver) and B answers by itself.

Shown here, once with PCMU on both sides (the server relays: payload bytes
unchanged, one constant sequence offset per direction, each packet sent
on as it comes), once with PCMU on A and PCMA on B and once with PCMU on
A and GSM on B (the server transcodes): each recording holds the other
phone's tone (sox's rough frequency within 2 %, no long silent gap), and the
RTP the server sends (read from a tshark capture on loopback) has time
stamps +160, sequence numbers +1, the marker on the first packet and
nothing lost, and runs at 50 packets a second each way where the server's
own media clock sends it (a relay keeps the phone's pace).

Also shown: with symmetrical_rtp on, RTP from another port of the host in
the caller's SDP is answered to that port and no longer to the SDP's; and
a sipp caller playing a capture whose packets are swapped in pairs is
decoded in the order it meant (what the server sends to a PCMA phone rises
in level packet by packet). Every wait is bounded and every process
started here is stopped."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import rtp_port_range, running_server, sipp_media_port
from tarvelo_harness import check, check_log, fail, free_port, free_port_pair, free_ports, loopback_ports_settings, \
    progress_scale, server_program, start_server, temporary_root, wait_condition
from baresip_phone import RTP_DECODING, RecordingPhone, heard, longest_silence_ms, make_tone, rough_frequency, \
    rtp_packets, start_capture, stop_capture, wait_registered, write_phone, write_rtp_pcap
from register_test import write_demo_accounts, wait_for_sip

RANGE_BEGIN, RANGE_END = 46000, 46998
TONE_A, TONE_B = 440, 800
CALL_SECONDS = 4
# The real call logic: the test call driver stays off.
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}


def rtp_streams_report(pcap):
    return subprocess.run(["tshark", "-r", pcap, "-q"] + RTP_DECODING + ["-z", "rtp,streams"],
                          capture_output=True, text=True, timeout=60).stdout


def gap_counts(packets):
    """How many gaps between successive packets took each whole number of
    milliseconds: (ms, count), the shortest first."""
    counts = {}
    for a, b in zip(packets, packets[1:]):
        ms = int(round((b["time"] - a["time"]) * 1000))
        counts[ms] = counts.get(ms, 0) + 1
    return sorted(counts.items())


def check_stream(name, packets, payload_type, relayed_markers=0, source=None, relayed=False):
    """One direction of the call; a relayed stream may pass on the markers
    its source sent (relayed_markers of them) after its own first one.
    source: what the server received for this stream, shown beside it
    when the pace is off; relayed: the server passes it on as it comes,
    whose pace relay_pairs' delays show."""
    check(len(packets) > 1, "%s: no RTP" % name)
    # The pace is the median gap: a busy host can hold packets for a moment
    # and send them in a burst, which moves an average but not the median.
    # A relay sends each packet when it comes, so its pace is its source's:
    # a phone starved of the processor sends on the scheduler's ticks, 16
    # and 24 ms apart in turn, and the server rightly passes that on.
    if not relayed:
        gaps = sorted(b["time"] - a["time"] for a, b in zip(packets, packets[1:]))
        gap_ms = gaps[len(gaps) // 2] * 1000
        check(18 <= gap_ms <= 22, "%s: packets %.1f ms apart; gaps (ms, count) %r; what the server received: %s" %
              (name, gap_ms, gap_counts(packets), gap_counts(source) if source is not None else "not shown"))
    check(packets[0]["marker"], "%s: no marker on the first packet; the first packets (time, SSRC, sequence, "
          "marker, payload type): %r" % (name, [(p["time"], p["ssrc"], p["seq"], p["marker"], p["pt"])
                                                for p in packets[:5]]))
    # On a loaded host the capture itself may miss a packet now and then: a
    # gap is taken when the time stamp moves with the sequence number, and
    # only a few of them.
    missed = 0
    for a, b in zip(packets, packets[1:]):
        check(b["pt"] == payload_type, "%s: payload type %d" % (name, b["pt"]))
        step = (b["seq"] - a["seq"]) % 65536
        check(1 <= step <= 3, "%s: sequence %d after %d" % (name, b["seq"], a["seq"]))
        check((b["ts"] - a["ts"]) % (1 << 32) == 160 * step,
              "%s: time stamp %d after %d (sequence %d after %d)" % (name, b["ts"], a["ts"], b["seq"], a["seq"]))
        missed += step - 1
    check(missed <= max(2, len(packets) // 50), "%s: %d packets missing from the capture" % (name, missed))
    later = [b["seq"] for b in packets[1:] if b["marker"]]
    check(len(later) <= relayed_markers, "%s: marker on packets %r" % (name, later))


def one_call(binary, work, codec_a, codec_b):
    """A calls B with the given codecs; returns (recording A, recording B,
    packets, ports of A and B, server log)."""
    tone_a, tone_b = os.path.join(work, "a.wav"), os.path.join(work, "b.wav")
    make_tone(tone_a, TONE_A)
    make_tone(tone_b, TONE_B)
    pcap = os.path.join(work, "call.pcap")
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "symmetrical_rtp": "true"})
        sip = ports["sip"]
        sip_a, sip_b = free_port_pair(), free_port_pair()
        range_a = rtp_port_range()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "A"), sip_a, range_a, tone_a,
                    "<sip:701@demo.test>;auth_pass=secret701;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                    "audio_codecs=%s;answermode=manual" % (sip, codec_a))
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:702@demo.test>;auth_pass=secret702;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                    "audio_codecs=%s;answermode=auto" % (sip, codec_b))
        with running_server(binary, root=root, ports=(settings, ports), log="7", environment=WITHOUT_CALL_DRIVER,
                            allowed=[r"^Could not find a trunk", r"Media timeout"]) as server:
            phones = []
            capture = None
            try:
                # The phones' ranges are two reservations, in no given order.
                # Every packet of the call has one of them at one end; the
                # server's range is left out of the filter, since it lies
                # among the machine's ephemeral ports, where other tests'
                # packets would come in too.
                capture = start_capture(pcap, "udp portrange %d-%d or udp portrange %d-%d" %
                                        (range_a[0], range_a[1] + 1, range_b[0], range_b[1] + 1))
                wait_for_sip(server)
                check("Test call driver active" not in "\n".join(server.log()), "the test call driver is on")
                phones.append(RecordingPhone(os.path.join(work, "B")))
                wait_registered(os.path.join(work, "B"))
                phones.append(RecordingPhone(os.path.join(work, "A"), ["/dial sip:702@demo.test"]))
                wait_registered(os.path.join(work, "A"))
                server.wait_for(r"Call-leg \d+: Sending RTP", timeout=15)
                # The call's seconds count from B's answer, when both phones
                # send: the caller's leg sends from the INVITE on, and on a
                # busy host B took over a second to answer.
                wait_condition("A's call is established", lambda: call_established(os.path.join(work, "A")), 15, 0.1)
                time.sleep(CALL_SECONDS)
            except SystemExit:
                for p in phones:
                    p.stop()
                dump_phone_logs(work)
                raise
            finally:
                for p in reversed(phones):
                    p.stop()
                if capture:
                    stop_capture(capture)
        rec_a, rec_b = heard(os.path.join(work, "A")), heard(os.path.join(work, "B"))
        return rec_a, rec_b, rtp_packets(pcap), range_a, range_b, server, pcap


def call_established(directory):
    with open(os.path.join(directory, "out.log"), errors="replace") as f:
        return "Call established" in f.read()


def dump_phone_logs(work):
    for name in ("A/out.log", "B/out.log"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            sys.stderr.write("---- %s\n" % name)
            sys.stderr.write(open(path, errors="replace").read()[-3000:])


def check_recording(name, path, tone, own_stream, source_stream, sent_stream):
    """The recording holds the tone: sox's rough frequency (a zero-crossing
    count, which reads a little low for a pure sine) within 2 % of what it
    reads for the tone file itself; and no gap while the other phone sent.
    A phone records while its own audio runs, which its own stream shows in
    the capture; before the other phone's first packet and after its last
    it hears silence, rightly. The phones are stopped one after the other,
    and on a busy host stopping one can take a second: those moments are
    left out. sent_stream is what the server sent this phone: a short
    recording says whether the audio was missing there already."""
    check(os.path.exists(path) and os.path.getsize(path) > 8000, "%s: no recording" % name)
    expected = rough_frequency(tone)
    rough = rough_frequency(path)
    check(abs(rough - expected) <= expected * 0.02, "%s: rough frequency %s, the tone's %s" % (name, rough, expected))
    check(own_stream and source_stream, "%s: no RTP" % name)
    lead_ms = max(0, int((source_stream[0]["time"] - own_stream[0]["time"]) * 1000))
    trail_ms = max(0, int((own_stream[-1]["time"] - source_stream[-1]["time"]) * 1000))
    silence, length_ms = longest_silence_ms(path, skip_ms=300 + lead_ms, tail_ms=300 + trail_ms)
    check(length_ms >= (CALL_SECONDS - 1) * 1000, "%s: only %d ms heard; %s" %
          (name, length_ms, stream_summary(source_stream, sent_stream)))
    check(silence <= 60, "%s: %d ms of silence" % (name, silence))


def stream_summary(source_stream, sent_stream):
    """How much audio the other phone sent the server and the server sent
    on (packets of 20 ms against the time they took), with each stream's
    longest pause: a pause in the server's stream alone is the server's
    media clock held back, one in the source's stream a phone that was."""
    def one(packets):
        if not packets:
            return "nothing"
        pause = max([b["time"] - a["time"] for a, b in zip(packets, packets[1:])] or [0])
        return "%d packets (%d ms) in %d ms, longest pause %d ms" % (
            len(packets), len(packets) * 20, (packets[-1]["time"] - packets[0]["time"]) * 1000, pause * 1000)
    return "the other phone sent %s; the server sent %s" % (one(source_stream), one(sent_stream))


def split(packets, range_a, range_b):
    """Streams: A to server, server to A, B to server, server to B."""
    def in_range(port, r):
        return r[0] <= port <= r[1] + 1
    return ([p for p in packets if in_range(p["src"], range_a)], [p for p in packets if in_range(p["dst"], range_a)],
            [p for p in packets if in_range(p["src"], range_b)], [p for p in packets if in_range(p["dst"], range_b)])


def relay_pairs(src, dst, scale=1.0):
    """The packets received (src) paired with those sent on (dst) when the
    latter are the former from some point on, payload for payload, at one
    sequence offset; None when they are not. A steady tone repeats its
    payloads (440 Hz every fifth packet), so packets are matched in order,
    each with the latest source packet that fits: an earlier one of the
    same payload would pair it with audio sent 100 ms before. The port may
    send its first packets itself (at most half a second, which
    stretches with the server's progress, scale: a sanitized build, a loaded
    machine) until both sides are known and relaying starts. Once the source
    has hung up, the port left alone makes its packets itself until its own
    call leg ends, which takes as long as the other phone takes to stop: all
    that is sent after the source's last packet relayed is silence. The
    source's last packets may not be relayed at all: a packet that waits to
    be read when its hang-up is handled goes nowhere, and the port's own
    silence can follow the last one relayed. Those unrelayed packets are the
    source's last moments only (half a second, stretched as the head)."""
    head = int(25 * scale)
    # The port's own packets after the source's hang-up.
    end = len(dst)
    while end > 0 and is_silence(dst[end - 1]):
        end -= 1
    for skip in range(0, head + 1):
        sent = dst[skip:end]
        if len(sent) < 50:
            break
        # Every packet sent is one received, so the source's part starts no
        # later than this; the latest start that fits is the relay's.
        for start in range(len(src) - len(sent), -1, -1):
            pairs = list(zip(src[start:], sent))
            unrelayed = src[start + len(pairs):]
            # An earlier start leaves more of them, later still.
            if unrelayed and unrelayed[-1]["time"] - pairs[-1][0]["time"] > 0.5 * scale:
                break
            offsets = {(d["seq"] - s["seq"]) % 65536 for s, d in pairs}
            # A packet is relayed after it came: that keeps a repeating tone
            # from pairing the packets sent with later ones of the source.
            if all(s["payload"] == d["payload"] and d["time"] >= s["time"] for s, d in pairs) and len(offsets) == 1:
                return pairs
    return None


def is_silence(packet):
    """A PCMU packet of silence (u-law 0xff for every sample)."""
    return bool(packet["payload"]) and set(packet["payload"]) == {"f"}


def relay_listing(src, dst):
    """The heads and tails of both streams (time, sequence, marker, payload
    start), to show where a relay went astray."""
    def rows(packets):
        return ["  %.3f %5d %d %s" % (p["time"], p["seq"], p["marker"], p["payload"][:12]) for p in packets]
    return "\n".join(["received %d, sent %d; received, first 30:" % (len(src), len(dst))] + rows(src[:30]) +
                     ["sent, first 40:"] + rows(dst[:40]) + ["received, last 10:"] + rows(src[-10:]) +
                     ["sent, last 10:"] + rows(dst[-10:]))


def ulaw_byte(sample):
    """G.711 u-law code of a 16-bit sample."""
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), 32635) + 132
    exponent = max(0, magnitude.bit_length() - 8)
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw_sample(code):
    code ^= 0x55
    t = (code & 0x0F) << 4
    segment = (code & 0x70) >> 4
    if segment == 0:
        t += 8
    elif segment == 1:
        t += 0x108
    else:
        t = (t + 0x108) << (segment - 1)
    return t if code & 0x80 else -t


def write_swapped_pcap(path, count):
    """count PCMU packets whose samples all have the level 100 x k for
    packet k, 20 ms apart, with every later pair swapped and sent together."""
    import struct
    rtps = [struct.pack("!BBHII", 0x80, 0x80 if k == 1 else 0, k, k * 160, 0x5EED) + bytes([ulaw_byte(100 * k)]) * 160
            for k in range(1, count + 1)]
    # The first pair stays in order: a stream's first packet may leave at
    # once, before anything could overtake it.
    order = [(0, 0), (1, 0)]
    for k in range(2, count - 1, 2):
        order += [(k + 1, k), (k, k)]  # the later packet first, both at the pair's time
    write_rtp_pcap(path, [(pair * 20, rtps[index]) for index, pair in order])


def reorder_test(binary):
    """A sipp caller (PCMU) plays a capture whose packets are swapped in
    pairs; B takes PCMA, so the server decodes: what it sends B rises in
    level packet by packet, in the order the caller meant."""
    from register_test import Sipp, stop_sipp
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_reorder_") as work:
        write_demo_accounts(root)
        write_swapped_pcap(os.path.join(work, "swapped.pcap"), 60)
        tone_b = os.path.join(work, "b.wav")
        make_tone(tone_b, TONE_B)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        sip_b = free_port_pair()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:callee@127.0.0.1>;regint=0;audio_codecs=PCMA;answermode=auto")
        pcap = os.path.join(work, "reorder.pcap")
        server = start_server(binary, root, settings, log="6")
        capture = start_capture(pcap, "udp portrange %d-%d" % range_b)
        phone = None
        try:
            wait_for_sip(server)
            phone = RecordingPhone(os.path.join(work, "B"))
            phone.wait_listening()
            sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d" % sip_b, "-mi", "127.0.0.1", "-mp",
                                                   str(sipp_media_port())])
            result = sipp.complete("media_caller_pcap", free_port(), user="701", hdr="X-Test: 1",
                                   **{"pass": "secret701"})
            check(result.returncode == 0, "sipp: exit %d\n%s" % (result.returncode, result.stderr.decode()[-2000:]))
        finally:
            if phone:
                phone.stop()
            stop_capture(capture)
            server.stop()
        to_b = [p for p in rtp_packets(pcap) if range_b[0] <= p["dst"] <= range_b[1] + 1]
        levels = []
        for p in to_b:
            payload = bytes.fromhex(p["payload"])
            for at in range(0, len(payload), 80):
                level = sum(alaw_sample(c) for c in payload[at:at + 80]) // 80
                if level > 50:
                    levels.append(level)
        check(len(levels) >= 100, "only %d frames of the capture reached B (%d packets to B, payload types %s)"
              % (len(levels), len(to_b), sorted({p["pt"] for p in to_b})))
        steps = [b - a for a, b in zip(levels, levels[1:])]
        check(all(d >= -20 for d in steps), "out of order at B: %s" % levels)
        check(max(levels) > 5000, "the capture's later packets missing: %s" % levels[-10:])
        check_log(server, allowed=[r"^Could not find a trunk", r"Media timeout"])


def symmetric_test(binary):
    """With symmetrical_rtp on, RTP that comes from another port of the
    host in the caller's SDP, while nothing comes from the SDP's own port,
    is answered to that port once the call has gone half a second without
    a packet from the SDP's port (a NAT that maps the media elsewhere). The server runs
    without CAP_SYS_NICE: the media thread cannot have real-time priority,
    says so once and carries on."""
    import socket
    import sip_ua
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_symmetric_") as work:
        if shutil.which("setpriv"):
            wrapper = os.path.join(work, "without_nice.sh")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice %s \"$@\"\n" %
                        server_program(binary))
            os.chmod(wrapper, 0o755)
            binary = wrapper
        write_demo_accounts(root)
        tone_b = os.path.join(work, "b.wav")
        make_tone(tone_b, TONE_B)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "symmetrical_rtp": "true"})
        sip_b = free_port_pair()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:callee@127.0.0.1>;regint=0;audio_codecs=PCMU;answermode=auto")
        in_sdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        in_sdp.bind(("127.0.0.1", 0))
        actual = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        actual.bind(("127.0.0.1", 0))
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio %d RTP/AVP 0\r\n" % in_sdp.getsockname()[1])
        with running_server(binary, root=root, ports=(settings, ports), log="6",
                            allowed=[r"^Could not find a trunk", r"Media timeout"]) as server:
            phone = None
            caller = None
            try:
                wait_for_sip(server)
                phone = RecordingPhone(os.path.join(work, "B"))
                phone.wait_listening()
                caller = sip_ua.Caller(ports["sip"], password="secret701", sdp=sdp)
                answer = caller.call("call-%d" % sip_b)
                check(answer is not None and sip_ua.status(answer) == 200, "no 200: %r" % answer)
                caller._ack(answer)
                m = re.search(r"m=audio (\d+)", answer)
                check(m is not None, "no SDP in the 200")
                server_rtp = ("127.0.0.1", int(m.group(1)))
                counts = {"sdp": 0, "actual": 0}
                for k in range(75):
                    packet = bytes([0x80, 0, k >> 8, k & 0xFF]) + (k * 160).to_bytes(4, "big") + b"\0\0\0\x07" + \
                        bytes([ulaw_byte(3000 if (k // 2) % 2 else -3000)]) * 160
                    actual.sendto(packet, server_rtp)
                    deadline = time.time() + 0.02
                    while time.time() < deadline:
                        for name, sock in (("sdp", in_sdp), ("actual", actual)):
                            sock.settimeout(0.002)
                            try:
                                while True:
                                    sock.recvfrom(2048)
                                    # From 0.7 s on: the half second's wait
                                    # for the SDP's port is over.
                                    if k >= 35:
                                        counts[name] += 1
                            except socket.timeout:
                                pass
                check(counts["actual"] >= 30, "the server did not answer the observed source: %s" % counts)
                check(counts["sdp"] == 0, "RTP still went to the SDP's port after latching: %s" % counts)
                if binary.endswith("without_nice.sh"):
                    said = [m for _, m in server.messages() if m == "Could not set scheduling priority"]
                    check(len(said) == 1, "the missing priority was said %d times" % len(said))
            finally:
                if caller:
                    caller.close()
                if phone:
                    phone.stop()
                in_sdp.close()
                actual.close()


def main(binary):
    os.environ["TARVELO_TEST_CALLS"] = "1"
    for tool in ("baresip", "sox", "tshark"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    # B's codec and its payload type; A always sends PCMU.
    for what, codec_a, codec_b, pt_b in (("pass-through", "PCMU", "PCMU", 0), ("transcoded", "PCMU", "PCMA", 8),
                                         ("transcoded to GSM", "PCMU", "GSM", 3)):
        with tempfile.TemporaryDirectory(prefix="tarvelo_media_") as work:
            rec_a, rec_b, packets, range_a, range_b, server, pcap = one_call(binary, work, codec_a, codec_b)
            try:
                from_a, to_a, from_b, to_b = split(packets, range_a, range_b)
                check_recording(what + ", A hears B", rec_a, os.path.join(work, "b.wav"), from_a, from_b, to_a)
                check_recording(what + ", B hears A", rec_b, os.path.join(work, "a.wav"), from_b, from_a, to_b)
                relayed = what == "pass-through"
                check_stream(what + ", server to A", to_a, 0,
                             sum(p["marker"] for p in from_b) if relayed else 0, from_b, relayed)
                check_stream(what + ", server to B", to_b, pt_b,
                             sum(p["marker"] for p in from_a) if relayed else 0, from_a, relayed)
                report = rtp_streams_report(pcap)
                check("Lost" in report or "lost" in report, "no rtp,streams report:\n" + report)
                ours = 0
                for line in report.splitlines():
                    f = line.split()
                    m = re.search(r"\s(-?\d+)\s*\((-?[\d.]+)%\)", line)
                    if not m or len(f) < 6 or not f[3].isdigit() or not f[5].isdigit():
                        continue
                    # Only the streams of this call's phones; other tests may
                    # use loopback at the same time.
                    if not any(r[0] <= int(port) <= r[1] + 1 for port in (f[3], f[5]) for r in (range_a, range_b)):
                        continue
                    ours += 1
                    check(int(m.group(1)) == 0, "%s: loss in\n%s" % (what, report))
                check(ours == 4, "%s: %d streams of the phones in\n%s" % (what, ours, report))
                log = "\n".join(m for _, m in server.messages())
                if what == "pass-through":
                    check("RTP pass-through mode" in log, "no pass-through:\n" + log)
                    for name, src, dst in (("A to B", from_a, to_b), ("B to A", from_b, to_a)):
                        pairs = relay_pairs(src, dst, progress_scale())
                        check(pairs, "%s: not relayed unchanged at one sequence offset\n%s" %
                              (name, relay_listing(src, dst)))
                        # Each packet leaves as it comes: the relay holds none
                        # back to a clock of its own.
                        delays = sorted(d["time"] - s["time"] for s, d in pairs)
                        held_ms = delays[len(delays) // 2] * 1000
                        check(held_ms <= 5, "%s: packets relayed %.1f ms after they came (median); gaps (ms, count) "
                              "received %r, sent %r" % (name, held_ms, gap_counts(src), gap_counts(dst)))
                else:
                    check("falling back to transcoding" in log, "transcoded call left in pass-through:\n" + log)
            except SystemExit:
                dump_phone_logs(work)
                raise
    symmetric_test(binary)
    reorder_test(binary)
    print("media: ok")


if __name__ == "__main__":
    main(sys.argv[1])
