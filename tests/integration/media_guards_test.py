"""The media side of a call through the real server, read from a tshark
capture on loopback. A sipp caller (PCMU and telephone events) calls a
baresip phone B through the test build's call set-up stand-in
(TARVELO_TEST_CALLS=1), plays a capture of one second of audio, a key held
for 200 ms as RFC 4733 events and half a second of audio, then sends
nothing more.

Shown here:
- the media time-out (timeout_connected 10): about 10 s after sipp's last
  packet the server's BYE carries Reason: Preemption;cause=3;text="No Media"
  (sipp checks the header and fails otherwise);
- RTCP to sipp's port + 1: a sender report soon after the answer, then
  every 5 s, with the CNAME user@host of the called address, and an RTCP
  BYE "Disconnect Call" once the call ends;
- the key reaches B as telephone events the server builds itself (pass-
  through off): the marker on the first packet, one time stamp, durations
  growing by 160, three end packets with one sequence number;
- max_call_duration 3: a call that is still ringing at B (no auto answer)
  is refused with 580 about 3 s after the INVITE.
Every wait is bounded and every process started here is stopped."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import rtp_port_range, sipp_media_port
from tarvelo_harness import check, fail, free_port, free_port_pair, loopback_ports_settings, start_server, temporary_root
from register_test import Sipp, write_demo_accounts, wait_for_sip
from baresip_phone import RecordingPhone as Phone, make_tone, start_capture, stop_capture, write_phone, \
    write_rtp_pcap
from media_test import ulaw_byte

RANGE_BEGIN, RANGE_END = 47000, 47998


def key_packets(seq, ts, at, code, packets=10):
    """RFC 4733 packets of one key from sequence number seq, time stamp ts
    and time at (ms), one every 20 ms and three end packets: the list and
    the next sequence number, time stamp and time."""
    out = []
    for k in range(packets):
        payload = struct.pack("!BBH", code, 0x0A, 160 * (k + 1))
        out.append((at, struct.pack("!BBHII", 0x80, (0x80 if k == 0 else 0) | 101, seq, ts, 0x5EED) + payload))
        seq, at = seq + 1, at + 20
    for k in range(3):
        payload = struct.pack("!BBH", code, 0x8A, 160 * (packets + 1))
        out.append((at, struct.pack("!BBHII", 0x80, 101, seq, ts, 0x5EED) + payload))
    return out, seq + 1, ts + 160 * (packets + 1), at + 20


def write_guards_pcap(path):
    """50 PCMU packets, key 5 for 200 ms (10 events and 3 end packets), 25
    PCMU packets; 20 ms apart."""
    packets = []  # (time in ms, rtp bytes)
    seq, ts, at = 1, 160, 0
    for k in range(50):
        packets.append((at, struct.pack("!BBHII", 0x80, 0x80 if k == 0 else 0, seq, ts, 0x5EED) +
                        bytes([ulaw_byte(2000 if k % 2 else -2000)]) * 160))
        seq, ts, at = seq + 1, ts + 160, at + 20
    events, seq, ts, at = key_packets(seq, ts, at, 5)
    packets += events
    for k in range(25):
        packets.append((at, struct.pack("!BBHII", 0x80, 0, seq, ts, 0x5EED) + bytes([0xFF]) * 160))
        seq, ts, at = seq + 1, ts + 160, at + 20
    write_rtp_pcap(path, packets)


def udp_datagrams(pcap):
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_relative", "-e", "udp.srcport",
                          "-e", "udp.dstport", "-e", "udp.payload"],
                         capture_output=True, text=True, timeout=60).stdout
    datagrams = []
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) < 4 or not f[1].isdigit():
            continue
        datagrams.append((float(f[0]), int(f[1]), int(f[2]), bytes.fromhex(f[3].replace(":", ""))))
    return datagrams


def rtcp_parts(data):
    """(type, bytes) of each packet of a compound RTCP datagram."""
    parts, at = [], 0
    while at + 4 <= len(data):
        size = (struct.unpack("!H", data[at + 2:at + 4])[0] + 1) * 4
        parts.append((data[at + 1], data[at:at + size]))
        at += size
    return parts


def check_rtcp(datagrams, sip_sipp, media_sipp, sip_b):
    answer = [t for t, s, d, p in datagrams if d == sip_sipp and p.startswith(b"SIP/2.0 200") and b"INVITE" in p]
    check(answer, "no 200 to the INVITE in the capture")
    reports = [(t, p) for t, s, d, p in datagrams if d == media_sipp + 1]
    check(len(reports) >= 3, "only %d RTCP packets to sipp's port + 1" % len(reports))
    server_rtcp = {s for t, s, d, p in datagrams if d == media_sipp + 1}
    server_rtp = {s for t, s, d, p in datagrams if d == media_sipp}
    check(len(server_rtcp) == 1 and {p - 1 for p in server_rtcp} == server_rtp,
          "RTCP from %s, RTP from %s: not port + 1" % (server_rtcp, server_rtp))
    srs = [(t, p) for t, p in reports if p[1] == 200]
    first = srs[0][0] - answer[0]
    check(0.0 <= first <= 0.6, "first sender report %.3f s after the answer" % first)
    gaps = [b[0] - a[0] for a, b in zip(srs, srs[1:])]
    check(gaps and all(4.7 <= g <= 5.3 for g in gaps), "sender reports apart by %s" % gaps)
    for t, p in srs:
        parts = rtcp_parts(p)
        check([k for k, _ in parts][:2] == [200, 202], "compound packet %s" % [k for k, _ in parts])
        sdes = parts[1][1]
        check(sdes[8] == 1, "SDES item %d" % sdes[8])
        cname = sdes[10:10 + sdes[9]].decode()
        check(cname == "call-%d@demo.test" % sip_b, "CNAME %r" % cname)
    byes = [(t, p) for t, p in reports if p[1] == 203]
    check(len(byes) == 1, "%d RTCP BYEs" % len(byes))
    reason = byes[0][1][9:9 + byes[0][1][8]]
    check(reason == b"Disconnect Call", "RTCP BYE reason %r" % reason)
    check(byes[0][0] >= srs[-1][0], "RTCP BYE before the last report")


def check_timeout(datagrams, sip_sipp, media_sipp):
    sent = [t for t, s, d, p in datagrams if s == media_sipp and len(p) >= 12]
    check(sent, "no RTP from sipp")
    bye = [t for t, s, d, p in datagrams if d == sip_sipp and p.startswith(b"BYE ")]
    check(len(bye) >= 1, "no BYE to sipp")
    after = bye[0] - sent[-1]
    check(9.0 <= after <= 12.5, "BYE %.1f s after sipp's last packet" % after)
    text = [p for t, s, d, p in datagrams if d == sip_sipp and p.startswith(b"BYE ")][0].decode(errors="replace")
    check('Reason: Preemption;cause=3;text="No Media"' in text, "BYE without the reason:\n" + text)


def media_times(datagrams, media_sipp, range_b):
    """When sipp sent its key and when RTP of each payload type went to B,
    for a failure to show whether B's leg was relaying by the key's time."""
    keys = [t for t, s, d, p in datagrams if s == media_sipp and len(p) >= 12 and p[1] & 0x7F == 101]
    lines = ["sipp's key: %s" % ("%.3f to %.3f s" % (keys[0], keys[-1]) if keys else "not in the capture")]
    to_b = {}
    for t, s, d, p in datagrams:
        if range_b[0] <= d <= range_b[1] and len(p) >= 12 and p[0] == 0x80:
            to_b.setdefault(p[1] & 0x7F, []).append(t)
    for kind, times in sorted(to_b.items()):
        lines.append("payload type %d to B: %d packets, %.3f to %.3f s" % (kind, len(times), times[0], times[-1]))
    return "; ".join(lines)


# How long the server waits for the next packet of a held key before it
# ends the key itself.
KEY_GIVE_UP = 0.25


def key_ticks(datagrams, media_sipp):
    """How many 20 ms ticks the server holds sipp's key for, as sipp sent it:
    from its first event packet to its first end, or, where sipp fell silent
    mid-key for longer than the server waits, until the server gave up. On a
    busy host sipp's own sending stretches the key the capture holds (10
    ticks)."""
    packets = [(t, bool(p[13] & 0x80)) for t, s, d, p in datagrams
               if s == media_sipp and len(p) >= 16 and p[1] & 0x7F == 101]
    if not packets:
        return 10
    start = previous = packets[0][0]
    end = None
    for t, final in packets:
        if t - previous > KEY_GIVE_UP:
            end = previous + KEY_GIVE_UP
            break
        if final:
            end = t
            break
        previous = t
    if end is None:
        end = previous + KEY_GIVE_UP
    return max(10, int(round((end - start) / 0.02)))


def check_events(datagrams, media_sipp, range_b):
    ticks = key_ticks(datagrams, media_sipp)
    to_b = [p for t, s, d, p in datagrams if range_b[0] <= d <= range_b[1] and len(p) >= 12 and p[0] == 0x80]
    events = [p for p in to_b if p[1] & 0x7F == 101]
    seqs = [struct.unpack("!H", p[2:4])[0] for p in events]
    stamps = {struct.unpack("!I", p[4:8])[0] for p in events}
    durations = [struct.unpack("!H", p[14:16])[0] for p in events]
    ends = [bool(p[13] & 0x80) for p in events]
    seen = "durations %s, end bits %s, sequence numbers %s" % (durations, ends, seqs)
    # Ten updates 20 ms apart and the end sent three times. The media clock
    # drops ticks after a stall of the host, and with them their packets:
    # what was sent must still be one event in order, with its end. The
    # server times the key by its own clock, so an end that sipp replays a
    # tick late on a busy host makes the key one tick longer, and one that
    # sipp sends early to catch up after a stall of its own one tick shorter;
    # a key that sipp itself stretched lasts as long as sipp held it.
    updates = [d for d, e in zip(durations, ends) if not e]
    finals = [d for d, e in zip(durations, ends) if e]
    check(ticks <= len(events) <= ticks + 4,
          "%d telephone events to B for a key of %d ticks: %s (%s)" %
          (len(events), ticks, seen, media_times(datagrams, media_sipp, range_b)))
    check(len(stamps) == 1, "time stamps %s" % stamps)
    check([bool(p[1] & 0x80) for p in events] == [True] + [False] * (len(events) - 1), "markers wrong: " + seen)
    # The duration grows by one interval for each interval the server sent:
    # the end is one interval after the last update, and ticks the clock
    # dropped (as many as updates may lack) make the key that much shorter.
    check(ends == sorted(ends) and 1 <= len(finals) <= 3 and len(set(finals)) == 1 and
          160 * (ticks - 2) <= finals[0] <= 160 * (ticks + 2), "the end: " + seen)
    check(not updates or finals[0] == updates[-1] + 160, "the end after the last update: " + seen)
    check(updates == sorted(set(updates)) and all(d % 160 == 0 and 160 <= d < finals[0] for d in updates),
          "updates: " + seen)
    check(len(updates) >= ticks - 3, "updates: " + seen)
    check(seqs == list(range(seqs[0], seqs[0] + len(updates))) + [seqs[0] + len(updates)] * len(finals),
          "sequence numbers: " + seen)
    check({p[12] for p in events} == {5}, "event codes %s" % {p[12] for p in events})


def duration_test(binary):
    """A call that rings at B for longer than max_call_duration gets 580."""
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_duration_") as work:
        write_demo_accounts(root)
        tone_b = os.path.join(work, "b.wav")
        make_tone(tone_b, 800)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "max_call_duration": "3"})
        sip_b = free_port_pair()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:callee@127.0.0.1>;regint=0;audio_codecs=PCMU;answermode=manual")
        sip_sipp = free_port()
        server = start_server(binary, root, settings, log="6")
        phone = None
        try:
            wait_for_sip(server)
            phone = Phone(os.path.join(work, "B"))
            phone.wait_listening()
            sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d" % sip_b, "-mi", "127.0.0.1", "-mp",
                                                   str(sipp_media_port())], timeout="20s", limit=25)
            started = time.time()
            result = sipp.complete("ringing_caller_580", sip_sipp, user="701", hdr="X-Test: 1",
                                   **{"pass": "secret701"})
            lasted = time.time() - started
            check(result.returncode == 0, "sipp: exit %d\n%s%s" % (result.returncode, result.stdout.decode()[-1500:],
                                                                   sipp.error_logs("ringing_caller_580")))
            check(2.5 <= lasted <= 6, "580 after %.1f s" % lasted)
            # The log writer is an ordinary thread beside the real-time media
            # thread: on a loaded host its lines come late, and a stop would
            # drop the ones still queued.
            server.wait_for("^Maximum call duration on ", timeout=10)
        finally:
            if phone:
                phone.stop()
            server.stop()


def main(binary):
    os.environ["TARVELO_TEST_CALLS"] = "1"
    for tool in ("baresip", "sipp", "tshark", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_guards_") as work:
        write_demo_accounts(root)
        write_guards_pcap(os.path.join(work, "guards.pcap"))
        tone_b = os.path.join(work, "b.wav")
        make_tone(tone_b, 800)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "timeout_connected": "10",
                         "allow_pass_through": "false"})
        sip_b = free_port_pair()
        range_b = rtp_port_range()
        write_phone(os.path.join(work, "B"), sip_b, range_b, tone_b,
                    "<sip:callee@127.0.0.1>;regint=0;audio_codecs=PCMU;answermode=auto")
        sip_sipp = free_port()
        media_sipp = sipp_media_port()
        pcap = os.path.join(work, "guards_capture.pcap")
        server = start_server(binary, root, settings, log="6")
        capture = start_capture(pcap, "udp port %d or udp portrange %d-%d or udp portrange %d-%d" %
                                (sip_sipp, media_sipp, media_sipp + 1, range_b[0], range_b[1]))
        phone = None
        try:
            wait_for_sip(server)
            phone = Phone(os.path.join(work, "B"))
            phone.wait_listening()
            sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d" % sip_b, "-mi", "127.0.0.1", "-mp",
                                                   str(media_sipp)], timeout="40s", limit=45)
            started = time.time()
            result = sipp.complete("media_timeout_caller", sip_sipp, user="701", hdr="X-Test: 1",
                                   **{"pass": "secret701"})
            check(result.returncode == 0, "sipp: exit %d\n%s%s" % (result.returncode, result.stdout.decode()[-1500:],
                                                                   sipp.error_logs("media_timeout_caller")))
            check(time.time() - started < 30, "the call lasted %.0f s" % (time.time() - started))
            time.sleep(0.5)
        finally:
            if phone:
                phone.stop()
            stop_capture(capture, flush_port=sip_sipp)
            server.stop()
        datagrams = udp_datagrams(pcap)
        check_timeout(datagrams, sip_sipp, media_sipp)
        check_rtcp(datagrams, sip_sipp, media_sipp, sip_b)
        check_events(datagrams, media_sipp, range_b)
    duration_test(binary)
    print("media guards: ok")


if __name__ == "__main__":
    main(sys.argv[1])
