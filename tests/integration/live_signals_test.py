"""Signals in the media of live calls through the real server, the test
build's call set-up stand-in answering or bridging them
(TARVELO_TEST_CALLS=1). The audio comes from sox, wrapped into captures
that sipp plays as its RTP.

Shown here:
- on a trunk marked analog, the line's hang-up tone (425 Hz, steady or
  480 ms on and off) ends the call: the server's BYE carries
  Reason: Preemption;cause=3;text="Busy Tone" (sipp checks the header);
- a caller whose SDP asks for RTCP XR (a=rtcp-xr with every block) gets XR
  packets (PT 207) on its port + 1 with the loss and duplicate run
  lengths, the receipt times, the statistics summary and the VoIP metrics,
  which tshark decodes without complaint; the summary's sequence range and
  lost count agree with what the capture shows the caller sent, and the
  call's voice-quality report (logged by the stand-in at the hang-up)
  names PCMU, and gives the loss and the jitter that tshark's analysis of
  the same stream finds (isolated losses as gaps, no bursts);
- keys a caller without telephone events plays as tones reach a
  destination on a trunk that wants telephone events as RFC 4733 events
  (one time stamp per key, the marker on the first packet, three end
  packets with one sequence number), checked in a tshark capture;
- a leg the server placed and ends itself, switched to fax by its peer's
  re-INVITE with an image line: the 200 carries the T.38 line with its
  four attributes in order, the T.30 sender's no-signal packets follow at
  the media clock's pace, a calling tone from the peer brings CED, and
  tshark decodes the UDPTL packets cleanly.
Every wait is bounded and every process started here is stopped."""

import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from tarvelo_harness import rtp_port_pair, rtp_port_range, sipp_media_port
from tarvelo_harness import TIME_SCALE, progress_scale, check, fail, free_port, free_port_pair, loopback_ports_settings, start_server, \
    temporary_root, write_table
from register_test import Sipp, write_demo_accounts, wait_for_sip
from baresip_phone import RecordingPhone as Phone, start_capture, stop_capture, write_phone, write_rtp_pcap
from media_guards_test import rtcp_parts, udp_datagrams
from sip_ua import Caller, header, header_values, status

RANGE_BEGIN, RANGE_END = 47000, 47998
ANALOG_TRUNK = "127.0.0.5"
EVENTS_TRUNK = "127.0.0.6"
XR = "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"


def sox_ulaw(path, *effects):
    """Raw u-law at 8000 Hz from sox's synth."""
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", "-t", "raw", path] + list(effects),
                   check=True, capture_output=True, timeout=60)
    with open(path, "rb") as f:
        return f.read()


def write_pcap(path, audio, dropped=()):
    """The u-law audio as PCMU packets of 20 ms (sequence numbers from 1);
    the packets whose sequence number is in dropped are left out."""
    packets = []
    for k in range(len(audio) // 160):
        seq = k + 1
        if seq in dropped:
            continue
        rtp = struct.pack("!BBHII", 0x80, 0x80 if k == 0 else 0, seq, 160 * seq, 0x5EED) + \
            audio[160 * k:160 * (k + 1)]
        packets.append((k * 20, rtp))
    write_rtp_pcap(path, packets)


def sipp_result(sipp, scenario, result):
    check(result.returncode == 0, "sipp %s: exit %d\n%s%s" % (scenario, result.returncode,
                                                              result.stdout.decode()[-1500:],
                                                              sipp.error_logs(scenario)))


def hangup_tone_calls(server, ports, work):
    """Two carrier calls on the analog trunk, each ended by the tone."""
    tones = [
        ("steady", ["synth", "9", "sine", "425", "vol", "0.25"]),
        ("480 ms cadence", ["synth", "0.48", "sine", "425", "vol", "0.25", "pad", "0", "0.48", "repeat", "9"]),
    ]
    for name, effects in tones:
        audio = sox_ulaw(os.path.join(work, "tone.ul"), *effects)
        write_pcap(os.path.join(work, "signals.pcap"), audio)
        sipp = Sipp(ports["sip"], work, extra=["-s", "answer", "-i", ANALOG_TRUNK, "-mi", ANALOG_TRUNK, "-mp",
                                               str(sipp_media_port())], timeout="40s", limit=45)
        before = len([m for _, m in server.messages() if m.startswith("Tone: Hangup tone detected")])
        started = time.time()
        result = sipp.complete("tone_trunk_caller", free_port())
        lasted = time.time() - started
        sipp_result(sipp, "tone_trunk_caller", result)
        # The tone is heard well before the capture (9 s) ends; a media
        # time-out would have given another Reason.
        check(lasted < 9.5 * TIME_SCALE + 2, "%s tone: the call lasted %.1f s" % (name, lasted))
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline:
            after = [m for _, m in server.messages() if m.startswith("Tone: Hangup tone detected")]
            if len(after) > before:
                break
            time.sleep(0.1)
        check(len(after) == before + 1, "%s tone: no detection in the log" % name)


def reports(server):
    """The voice-quality reports the stand-in logged at each hang-up, each
    as its list of lines."""
    out, lines = [], server.log()
    for k, line in enumerate(lines):
        if re.search(r"Test driver: report of port \d+$", line):
            report = []
            for more in lines[k + 1:]:
                if re.match(r"^\[\d\] \d{14}: ", more):
                    break
                report.append(more.strip())
            out.append(report)
    return out


def xr_blocks(packet):
    """(type, bytes) of each report block of an XR packet."""
    blocks, at = [], 8
    while at + 4 <= len(packet):
        size = (struct.unpack("!H", packet[at + 2:at + 4])[0] + 1) * 4
        blocks.append((packet[at], packet[at:at + size]))
        at += size
    return blocks


def stream_analysis(pcap, source_port):
    """Lost packets and mean jitter (ms) of the RTP stream from a port, by
    tshark's RTP stream statistics."""
    out = subprocess.run(["tshark", "-r", pcap, "-q", "-d", "udp.port==%d,rtp" % source_port, "-z", "rtp,streams"],
                         capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        f = line.split()
        ssrc = [i for i, v in enumerate(f) if v.startswith("0x")]
        if len(f) > 12 and f[3] == str(source_port) and ssrc and len(f) > ssrc[0] + 9:
            i = ssrc[0]
            # SSRC, payload, packets, lost, (percent), three deltas, jitter
            # minimum, mean, maximum.
            return int(f[i + 3]), float(f[i + 9]), out
    fail("tshark finds no stream from port %d:\n%s" % (source_port, out))


def xr_and_report_call(server, ports, work, sip_b):
    audio = sox_ulaw(os.path.join(work, "voice.ul"), "synth", "12", "sine", "800", "vol", "0.3")
    dropped = set(range(20, 600, 20))  # every twentieth packet: 5 % loss
    write_pcap(os.path.join(work, "signals.pcap"), audio, dropped)
    sip_sipp, media_sipp = free_port(), sipp_media_port()
    pcap = os.path.join(work, "xr_capture.pcap")
    capture = start_capture(pcap, "udp port %d or udp portrange %d-%d" % (sip_sipp, media_sipp, media_sipp + 1))
    try:
        sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d" % sip_b, "-mi", "127.0.0.1", "-mp", str(media_sipp),
                                               "-d", "13000"], timeout="40s", limit=45)
        result = sipp.complete("play_and_hang_up_caller", sip_sipp, user="701", attr=XR,
                               **{"pass": "secret701"})
        sipp_result(sipp, "play_and_hang_up_caller", result)
        time.sleep(0.5)
    finally:
        stop_capture(capture)
    datagrams = udp_datagrams(pcap)
    xr = [(t, p) for t, s, d, data in datagrams if d == media_sipp + 1
          for k, p in rtcp_parts(data) if k == 207]
    check(len(xr) >= 2, "%d XR packets in a 13 s call" % len(xr))
    gaps = [b[0] - a[0] for a, b in zip(xr, xr[1:])]
    check(all(4.0 <= g <= 6.0 * TIME_SCALE + 1 for g in gaps), "XR packets apart by %s" % gaps)
    decoded = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%d,rtcp" % (media_sipp + 1), "-V", "-Y",
                              "rtcp.pt == 207"], capture_output=True, text=True, timeout=60).stdout
    check("Malformed" not in decoded and "malformed" not in decoded, "tshark finds malformed XR:\n" + decoded[-3000:])
    check(decoded.count("Extended report") >= len(xr) or decoded.count("Extended Report") >= len(xr),
          "tshark does not decode the XR packets:\n" + decoded[-3000:])
    sent = {struct.unpack("!H", p[2:4])[0] for t, s, d, p in datagrams
            if s == media_sipp and len(p) > 12 and p[0] == 0x80}
    for t, packet in xr:
        types = [k for k, _ in xr_blocks(packet)]
        check({1, 2, 3, 6, 7} <= set(types), "XR block types %s" % types)
        summary = [b for k, b in xr_blocks(packet) if k == 6][0]
        begin, end = struct.unpack("!HH", summary[8:12])
        lost = struct.unpack("!I", summary[12:16])[0]
        in_range = [q for q in sent if begin <= q < end]
        missing = (end - begin) - len(in_range)
        check(lost == missing, "summary of %d-%d: %d lost, the capture shows %d missing" % (begin, end, lost, missing))
    mine = [r for r in reports(server)
            if any(line.startswith("RemoteAddr:IP=127.0.0.1 PORT=%d " % media_sipp) for line in r)]
    check(len(mine) == 1, "no voice-quality report for sipp's stream:\n%s" % reports(server))
    report = mine[0]
    text = "\n".join(report)
    check(report and report[0] == "VQSessionReport: CallTerm", "report:\n" + text)
    check(any(r.startswith("SessionDesc:PT=0 PD=pcmu ") for r in report), "no PCMU in the report:\n" + text)
    loss = [float(r.split("NLR=")[1].split()[0]) for r in report if r.startswith("PacketLoss:NLR=")]
    check(loss, "no loss line in the report:\n" + text)
    lost, jitter, analysis = stream_analysis(pcap, media_sipp)
    expected = 100.0 * lost / (len(sent) + lost)
    check(abs(loss[0] - expected) <= 1.5, "report loss %.1f %%, tshark %d lost (%.1f %%)\n%s\n%s" %
          (loss[0], lost, expected, text, analysis))
    # Every twentieth packet lost: each loss stands alone (more than 16
    # packets apart), so the model sees gaps only.
    bursts = [dict(kv.split("=") for kv in r.split(":", 1)[1].split()) for r in report
              if r.startswith("BurstGapLoss:")]
    check(bursts and bursts[0]["BLD"] == "0.0" and bursts[0]["BD"] == "0", "bursts in isolated loss:\n" + text)
    check(abs(float(bursts[0]["GLD"]) - expected) <= 1.5, "gap loss %s %%, tshark %.1f %%:\n%s" %
          (bursts[0]["GLD"], expected, text))
    delay = [r for r in report if r.startswith("Delay:")]
    check(delay, "no delay line in the report:\n" + text)
    iaj = int(delay[0].split("IAJ=")[1].split()[0])
    # The server stamps arrivals when its media thread reads them, the
    # capture when the kernel sees them: a slower (sanitized) server reads
    # later and more unevenly, so the margin grows with the time scale.
    check(abs(iaj - jitter) <= 3 * TIME_SCALE + jitter,
          "report jitter %d ms, tshark %.2f ms\n%s" % (iaj, jitter, text))


def event_packets(datagrams, rtp_range):
    to_b = [p for t, s, d, p in datagrams if rtp_range[0] <= d <= rtp_range[1] and len(p) >= 16 and p[0] == 0x80]
    return [p for p in to_b if p[1] & 0x7F >= 96 and len(p) == 16]


def digits_to_trunk_call(server, ports, work, sip_b, range_b):
    quiet = sox_ulaw(os.path.join(work, "quiet.ul"), "synth", "1", "sine", "300", "vol", "0.05")
    five = sox_ulaw(os.path.join(work, "five.ul"), "synth", "0.2", "sine", "770", "sine", "1336", "channels", "1")
    nine = sox_ulaw(os.path.join(work, "nine.ul"), "synth", "0.2", "sine", "852", "sine", "1477", "channels", "1")
    gap = sox_ulaw(os.path.join(work, "gap.ul"), "synth", "0.3", "sine", "300", "vol", "0.05")
    write_pcap(os.path.join(work, "signals.pcap"), quiet + five + gap + nine + quiet)
    sip_sipp, media_sipp = free_port(), sipp_media_port()
    pcap = os.path.join(work, "events_capture.pcap")
    capture = start_capture(pcap, "udp portrange %d-%d" % range_b)
    try:
        sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d-trunk2" % sip_b, "-mi", "127.0.0.1", "-mp",
                                               str(media_sipp), "-d", "4000"], timeout="30s", limit=40)
        result = sipp.complete("play_and_hang_up_caller", sip_sipp, user="701",
                               attr="a=sendrecv", **{"pass": "secret701"})
        sipp_result(sipp, "play_and_hang_up_caller", result)
        time.sleep(0.5)
    finally:
        stop_capture(capture)
    events = event_packets(udp_datagrams(pcap), range_b)
    presses = {}
    for p in events:
        presses.setdefault(struct.unpack("!I", p[4:8])[0], []).append(p)
    check(len(presses) == 2, "%d key presses in %d event packets" % (len(presses), len(events)))
    codes = []
    for stamp in sorted(presses):
        press = presses[stamp]
        codes.append({p[12] for p in press})
        check(press[0][1] & 0x80 and not any(p[1] & 0x80 for p in press[1:]), "markers of a press")
        ends = [p for p in press if p[13] & 0x80]
        check(len(ends) == 3 and press[-3:] == ends, "%d end packets, not last" % len(ends))
        check(len({p[2:4] for p in ends}) == 1, "end packets with several sequence numbers")
        durations = [struct.unpack("!H", p[14:16])[0] for p in press[:-3]]
        check(durations == sorted(durations) and len(durations) >= 3, "durations %s" % durations)
    check(codes == [{5}, {9}], "event codes %s" % codes)


class FaxCallee:
    """The called side of a fax call: answers the server's INVITE with
    PCMU, then switches the call to T.38 by a re-INVITE of its own, and
    sends and receives UDPTL on a socket of its own."""

    def __init__(self):
        self.sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sip.bind(("127.0.0.1", 0))
        self.port = self.sip.getsockname()[1]
        self.fax = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.fax.bind(("127.0.0.1", 0))
        self.fax_port = self.fax.getsockname()[1]
        # The audio before the switch to T.38 goes where nothing listens.
        self.audio_port = rtp_port_pair()

    def close(self):
        self.sip.close()
        self.fax.close()

    def read(self, seconds, starts):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            self.sip.settimeout(max(0.01, deadline - time.time()))
            try:
                data, peer = self.sip.recvfrom(65536)
            except socket.timeout:
                break
            text = data.decode(errors="replace")
            if text.startswith(starts):
                return text, peer
        fail("the fax callee got no %r" % starts)

    def answer_invite(self):
        invite, self.peer = self.read(10, "INVITE ")
        self.invite = invite
        self.tag = "fax%06x" % random.getrandbits(24)
        sdp = "v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" \
              "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % self.audio_port
        via = "\r\n".join("Via: " + v for v in header_values(invite, "Via"))
        text = ("SIP/2.0 200 OK\r\n%s\r\nFrom: %s\r\nTo: %s;tag=%s\r\nCall-ID: %s\r\nCSeq: %s\r\n"
                "Contact: <sip:fax@127.0.0.1:%d>\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
                % (via, header(invite, "From"), header(invite, "To"), self.tag, header(invite, "Call-ID"),
                   header(invite, "CSeq"), self.port, len(sdp), sdp))
        self.sip.sendto(text.encode(), self.peer)
        self.read(10, "ACK ")

    def in_dialog(self, method, cseq, body=""):
        contact = re.search(r"<([^>]+)>", header(self.invite, "Contact")).group(1)
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%x\r\nFrom: %s;tag=%s\r\n"
                "To: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\nContact: <sip:fax@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n"
                "%sContent-Length: %d\r\n\r\n%s"
                % (method, contact, self.port, random.getrandbits(40), header(self.invite, "To"), self.tag,
                   header(self.invite, "From"), header(self.invite, "Call-ID"), cseq, method, self.port,
                   "Content-Type: application/sdp\r\n" if body else "", len(body), body))
        self.sip.sendto(text.encode(), self.peer)
        while True:
            answer, _ = self.read(10, "SIP/2.0 ")
            if status(answer) >= 200 and header(answer, "CSeq") == "%d %s" % (cseq, method):
                return answer

    def udptl(self, seconds):
        """The UDPTL packets that arrive within seconds."""
        packets, deadline = [], time.time() + seconds
        while time.time() < deadline:
            self.fax.settimeout(max(0.01, deadline - time.time()))
            try:
                data, peer = self.fax.recvfrom(2048)
            except socket.timeout:
                break
            packets.append((time.time(), data, peer))
        return packets


def indicators(packets):
    """The t30 indicator of each packet's primary IFP (None for data)."""
    out = []
    for _, data, _ in packets:
        out.append(data[3] >> 1 if len(data) >= 4 and data[2] == 1 and not data[3] & 0x80 else None)
    return out


def t38_call(server, ports, work):
    """A leg the server placed and ends itself is switched to T.38 by its
    peer: 200 with the T.38 line, no-signal packets every tick, a calling
    tone answered with CED."""
    callee = FaxCallee()
    caller = Caller(ports["sip"], user="701", password="secret701")
    pcap = os.path.join(work, "t38_capture.pcap")
    capture = start_capture(pcap, "udp port %d" % callee.fax_port)
    ringing = []
    thread = threading.Thread(target=lambda: ringing.append(
        caller.call("call-%d-alone" % callee.port, seconds=20, until_final=False)))
    thread.start()
    try:
        callee.answer_invite()
        # The caller hears ringing once call control took the answer; only
        # then is the leg's dialog ready for the peer's re-INVITE.
        thread.join(timeout=15 * TIME_SCALE)
        check(ringing and ringing[0] is not None and status(ringing[0]) == 180, "the caller heard %r" % ringing)
        offer = ("v=0\r\no=- 5 6 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                 "m=image %d udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
                 "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n" % callee.fax_port)
        answer = callee.in_dialog("INVITE", 1, offer)
        check(status(answer) == 200, "T.38 re-INVITE answered %d:\n%s" % (status(answer), answer))
        contact = re.search(r"<([^>]+)>", header(callee.invite, "Contact")).group(1)
        ack = ("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-ack\r\nFrom: %s;tag=%s\r\nTo: %s\r\n"
               "Call-ID: %s\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
               % (contact, callee.port, header(callee.invite, "To"), callee.tag, header(callee.invite, "From"),
                  header(callee.invite, "Call-ID")))
        callee.sip.sendto(ack.encode(), callee.peer)
        body = answer.split("\r\n\r\n", 1)[1]
        lines = [l for l in body.split("\r\n") if l]
        image = [k for k, l in enumerate(lines) if l.startswith("m=image ")]
        check(image, "no image line in the answer:\n" + body)
        check(lines[image[0] + 1:image[0] + 5] == ["a=T38FaxVersion:0", "a=T38MaxBitRate:14400",
                                                     "a=T38FaxRateManagement:transferredTCF",
                                                     "a=T38FaxUdpEC:t38UDPRedundancy"],
              "the T.38 attributes:\n" + body)
        server_port = int(lines[image[0]].split()[1])
        first = callee.udptl(1.0 * TIME_SCALE)
        check(len(first) >= 10, "%d UDPTL packets in the first second" % len(first))
        check(set(indicators(first)) == {0}, "indicators before the calling tone: %s" % indicators(first))
        check({p for _, _, p in first} == {("127.0.0.1", server_port)}, "UDPTL from %s" % {p for _, _, p in first})
        gaps = sorted(b[0] - a[0] for a, b in zip(first, first[1:]))
        check(gaps[len(gaps) // 2] <= 0.03 * TIME_SCALE, "UDPTL packets apart by %.3f s (median)" %
              gaps[len(gaps) // 2])
        callee.fax.sendto(b"\x00\x00\x01\x02\x00\x00", ("127.0.0.1", server_port))
        after = callee.udptl(0.5 * TIME_SCALE)
        check(2 in indicators(after), "no CED after the calling tone: %s" % indicators(after)[:20])
        ced = indicators(after).index(2)
        check(0 in indicators(after)[ced:], "no no-signal after the CED")
        bye = callee.in_dialog("BYE", 2)
        check(status(bye) == 200, "BYE answered %d" % status(bye))
    finally:
        thread.join(timeout=25 * TIME_SCALE)
        caller.close()
        callee.close()
        stop_capture(capture)
    # What the server sent, as tshark reads it: the primary's indicator
    # first, then those of the repeated earlier packets.
    decoded = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%d,t38" % callee.fax_port, "-Y",
                              "udp.dstport == %d" % callee.fax_port, "-T", "fields", "-e", "t38.seq_number", "-e",
                              "t38.t30_indicator", "-e", "_ws.expert"],
                             capture_output=True, text=True, timeout=60).stdout.splitlines()
    check(len(decoded) >= 10, "tshark decodes %d T.38 packets" % len(decoded))
    fields = [l.split("\t") for l in decoded]
    check(all(len(f) >= 2 and f[1] for f in fields), "packets without an indicator:\n" + "\n".join(decoded[:10]))
    check(not any("alformed" in l for l in decoded), "malformed T.38:\n" + "\n".join(decoded[:20]))
    primaries = [f[1].split(",")[0] for f in fields]
    check(set(primaries) == {"0", "2"}, "indicators %s" % set(primaries))
    sequences = sorted({int(f[0].split(",")[0]) for f in fields})
    check(sequences == list(range(len(sequences))), "sequence numbers %s" % sequences)


def main(binary):
    os.environ["TARVELO_TEST_CALLS"] = "1"
    for tool in ("baresip", "sipp", "tshark", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_signals_") as work:
        write_demo_accounts(root)
        write_table(root, "trunks", {
            1: {"name": "analog", "aadr": ANALOG_TRUNK, "reg_registrar": ANALOG_TRUNK, "analog": "true",
                "trusted": "true"},
            2: {"name": "events", "aadr": EVENTS_TRUNK, "reg_registrar": EVENTS_TRUNK, "dtmf": "true"},
        })
        # Long enough for every call to B: the phone hangs up when its
        # source ends.
        tone_b = os.path.join(work, "b.wav")
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone_b, "synth", "40", "sine", "800", "vol",
                        "0.5"], check=True, timeout=20)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END),
                         "allow_pass_through": "false"})
        sip_b = free_port_pair()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:callee@127.0.0.1>;regint=0;audio_codecs=PCMU;answermode=auto")
        server = start_server(binary, root, settings, log="8")
        phone = None
        try:
            wait_for_sip(server)
            server.wait_for(r"^Trunk 1 \(analog\) is associated with the following addresses: 127\.0\.0\.5$", 20)
            hangup_tone_calls(server, ports, work)
            phone = Phone(os.path.join(work, "B"))
            phone.wait_listening()
            xr_and_report_call(server, ports, work, sip_b)
            digits_to_trunk_call(server, ports, work, sip_b, range_b)
            t38_call(server, ports, work)
        finally:
            if phone:
                phone.stop()
            server.stop()
    print("live signals: ok")


if __name__ == "__main__":
    main(sys.argv[1])
