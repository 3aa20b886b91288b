"""Transcoded calls through the real server: a sipp caller (extension 701)
offers one codec, PCMA, G.722, GSM or G.729, and plays a 1 kHz test tone
in that codec from a capture made here (sox encodes PCMA and GSM, ffmpeg
G.722; ffmpeg only decodes G.729, so our own encoder, in a small probe
program, makes that stream). A baresip phone registered as 702 takes PCMU
only, answers by itself, plays a 600 Hz tone and records what it decodes.

Shown for each codec: the phone's recording holds the caller's tone at its
frequency (sox's rough frequency within 2 % of what it reads for the tone
itself) and its level (sox's RMS within the codec's tolerance), without
gaps; the RTP the server sends the caller (read from a tshark capture) is
in the offered payload type and, decoded by sox or ffmpeg, holds the
phone's tone at its frequency and level. The offer to the phone lists the
caller's codec first and then the payload types in the default
codec_preference order (0 8 9 18 2 3, telephone-event 101 last), the phone
answers PCMU and the answer to the caller names its one codec. Every wait is bounded and
every process started here is stopped."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from baresip_phone import RecordingPhone, make_tone, sox_stat, start_capture, stop_capture, rtp_packets, \
    wait_registered, write_phone, write_rtp_pcap
from register_test import Sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import rtp_port_range, sipp_media_port
from tarvelo_harness import TIME_SCALE, check, fail, free_port, free_port_pair, loopback_ports_settings, \
    progress_scale, running_server, temporary_root, write_table

RANGE_BEGIN, RANGE_END = 55000, 55998
CALLER_TONE, PHONE_TONE = 1000, 600
TONE_SECONDS = 3.5
# The real call logic: the test call driver stays off.
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


class Codec:
    def __init__(self, name, payload_type, rtpmap, attribute, frame_bytes, encode, decode, tolerance_db):
        self.name = name
        self.payload_type = payload_type
        self.rtpmap = rtpmap
        self.attribute = attribute  # one more media attribute of the caller's offer
        self.frame_bytes = frame_bytes  # payload bytes of 20 ms
        self.encode = encode  # (tone WAV, raw stream out): the command line
        self.decode = decode  # (raw stream, WAV of 16-bit samples out)
        # Each direction passes this codec and PCMU once; the lossy codecs
        # move a pure tone's level by up to a dB or two.
        self.tolerance_db = tolerance_db


def codecs(probe):
    return [
        Codec("PCMA", 8, "PCMA/8000", "a=ptime:20", 160, lambda i, o: ["sox", i, "-t", "al", o],
              lambda i, o: ["sox", "-t", "al", "-r", "8000", "-c", "1", i, "-e", "signed", "-b", "16", o], 0.5),
        Codec("G.722", 9, "G722/8000", "a=ptime:20", 160,
              lambda i, o: FFMPEG + ["-i", i, "-ar", "16000", "-c:a", "g722", "-f", "g722", o],
              lambda i, o: FFMPEG + ["-f", "g722", "-i", i, "-ar", "8000", o], 1.0),
        Codec("GSM", 3, "GSM/8000", "a=ptime:20", 33, lambda i, o: ["sox", i, "-t", "gsm", o],
              lambda i, o: ["sox", "-t", "gsm", "-r", "8000", "-c", "1", i, "-e", "signed", "-b", "16", o], 1.5),
        Codec("G.729", 18, "G729/8000", "a=fmtp:18 annexb=no", 20,
              lambda i, o: ["sh", "-c", 'sox "$1" -t raw -e signed -b 16 -r 8000 -c 1 - | "$2" encode g729 >"$3"',
                            "encode", i, probe, o],
              lambda i, o: FFMPEG + ["-f", "g729", "-i", i, o], 2.0),
    ]


def run(command):
    result = subprocess.run(command, capture_output=True, timeout=60)
    check(result.returncode == 0, "%s: exit %d\n%s" % (" ".join(command), result.returncode,
                                                       result.stderr.decode(errors="replace")[-2000:]))


def write_stream_pcap(path, payload_type, stream, frame_bytes):
    """The stream cut into 20 ms packets of the payload type (time stamps
    +160, the marker on the first) as a pcap of UDP on loopback: what sipp
    plays to the server's port from the SDP answer."""
    packets = []
    for k, at in enumerate(range(0, len(stream) - frame_bytes + 1, frame_bytes)):
        rtp = struct.pack("!BBHII", 0x80, payload_type | (0x80 if k == 0 else 0), k + 1, (k + 1) * 160,
                          0xC0DEC) + stream[at:at + frame_bytes]
        packets.append((k * 20, rtp))
    write_rtp_pcap(path, packets)


def samples_of(wav):
    raw = subprocess.run(["sox", wav, "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-"],
                         capture_output=True, timeout=20).stdout
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw) - 1, 2)]


def check_tone(what, wav, tone_wav, tolerance_db):
    """The WAV holds the tone of tone_wav: from its first to its last loud
    10 ms block (without 200 ms at each end, where the tone starts and
    stops) sox's rough frequency within 2 % of the tone's and its RMS
    within tolerance_db of the tone's, and no near-silent gap in it."""
    check(os.path.exists(wav) and os.path.getsize(wav) > 8000, "%s: nothing to read" % what)
    samples = samples_of(wav)
    loud = [b for b in range(0, len(samples) - 79, 80) if max(abs(s) for s in samples[b:b + 80]) >= 2000]
    check(loud, "%s: silent" % what)
    first, last = loud[0] + 1600, loud[-1] + 80 - 1600
    check(last - first >= 2 * 8000, "%s: only %d ms of the tone" % (what, (last - first + 3200) // 8))
    longest = run_ms = 0
    for b in range(first, last - 79, 80):
        if max(abs(s) for s in samples[b:b + 80]) < 300:
            run_ms += 10
            longest = max(longest, run_ms)
        else:
            run_ms = 0
    check(longest <= 60, "%s: %d ms of silence within the tone" % (what, longest))
    got = sox_stat(wav, ("%.4f" % (first / 8000), "%.4f" % ((last - first) / 8000)))
    reference = sox_stat(tone_wav, ("0.5", "2"))
    frequency, expected = got.get("Rough   frequency", 0), reference.get("Rough   frequency", 0)
    check(expected > 0 and abs(frequency - expected) <= expected * 0.02,
          "%s: rough frequency %s, the tone's %s" % (what, frequency, expected))
    level, expected_level = got.get("RMS     amplitude", 0), reference.get("RMS     amplitude", 0)
    check(level > 0 and abs(20 * math.log10(level / expected_level)) <= tolerance_db,
          "%s: RMS %s, the tone's %s (%.2f dB)" % (what, level, expected_level,
                                                   20 * math.log10(max(level, 1e-9) / expected_level)))
    return frequency, 20 * math.log10(level / expected_level)


def new_recording(directory, before, seconds=10):
    """The phone's dump of what it decoded in the call just ended: a new
    file whose size has stopped changing."""
    deadline = time.time() + seconds * progress_scale()
    size = -1
    while time.time() < deadline:
        names = sorted(n for n in os.listdir(directory)
                       if n.startswith("dump-") and n.endswith("-dec.wav") and n not in before)
        if names:
            path = os.path.join(directory, names[-1])
            now = os.path.getsize(path)
            if now == size and now > 44:
                return path
            size = now
        time.sleep(0.3)
    fail("no new recording of the phone in %s" % directory)


def sip_messages(pcap, sip_port):
    """(source port, destination port, method or status, media line) of the
    SIP messages with SDP on the capture."""
    out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%d,sip" % sip_port, "-Y", "sdp", "-T", "fields",
                          "-e", "udp.srcport", "-e", "udp.dstport", "-e", "sip.Method", "-e", "sip.Status-Code",
                          "-e", "sdp.media"], capture_output=True, text=True, timeout=60).stdout
    messages = []
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) >= 5 and f[0].isdigit() and f[1].isdigit():
            messages.append((int(f[0]), int(f[1]), f[2] or f[3], f[4]))
    return messages


def main(binary, probe):
    for tool in ("baresip", "sipp", "sox", "ffmpeg", "tshark"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    results = []
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_codecs_") as work:
        write_demo_accounts(root)
        # sipp's Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": "demo.test"},
                                           2: {"domain": 2, "name": "other.test"},
                                           3: {"domain": 1, "name": "127.0.0.1"}})
        caller_tone, phone_tone = os.path.join(work, "caller.wav"), os.path.join(work, "phone.wav")
        make_tone(caller_tone, CALLER_TONE, TONE_SECONDS)
        make_tone(phone_tone, PHONE_TONE)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        sip = ports["sip"]
        phone_dir, phone_sip = os.path.join(work, "phone"), free_port_pair()
        phone_range = rtp_port_range()
        write_phone(phone_dir, phone_sip, phone_range, phone_tone,
                    "<sip:702@demo.test>;auth_pass=secret702;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                    "audio_codecs=PCMU;answermode=auto" % sip)
        calls = []
        for codec in codecs(probe):
            folder = os.path.join(work, codec.name)
            os.makedirs(folder)
            stream_path = os.path.join(folder, "stream.bin")
            run(codec.encode(caller_tone, stream_path))
            with open(stream_path, "rb") as f:
                stream = f.read()
            frames = len(stream) // codec.frame_bytes
            check(frames >= TONE_SECONDS * 50 - 2, "%s: %d frames encoded" % (codec.name, frames))
            write_stream_pcap(os.path.join(folder, "caller.pcap"), codec.payload_type, stream, codec.frame_bytes)
            calls.append((codec, folder))

        pcap = os.path.join(work, "calls.pcap")
        with running_server(binary, root=root, ports=(settings, ports), log="6", environment=WITHOUT_CALL_DRIVER,
                            allowed=[r"^Could not find a trunk", r"Media timeout"]) as server:
            capture = None
            phone = None
            media_ports = {codec.name: sipp_media_port() for codec, _ in calls}
            sipp_ports = {}
            recordings = {}
            try:
                wait_for_sip(server)
                # Only packets with one of this test's reserved ports at an
                # end: the server's media range lies among the machine's
                # ephemeral ports and in every other server's default range,
                # so a filter on it takes in other tests' packets too. Read
                # as RTP by its looks, another server's DNS query from such a
                # port had a random id that made it payload type 99, which
                # tshark reads as redundant audio with a second type inside.
                own = ["udp port %d" % sip, "udp portrange %d-%d" % (phone_range[0], phone_range[1] + 1)]
                own += ["udp portrange %d-%d" % (port, port + 1) for port in media_ports.values()]
                capture = start_capture(pcap, " or ".join(own))
                phone = RecordingPhone(phone_dir)
                wait_registered(phone_dir)
                for codec, folder in calls:
                    before = set(os.listdir(phone_dir))
                    sipp = Sipp(sip, folder, extra=["-s", "702", "-mi", "127.0.0.1", "-mp", str(media_ports[codec.name])],
                                timeout="30s", limit=int(40 * TIME_SCALE))
                    sipp_ports[codec.name] = free_port()
                    result = sipp.complete("media_caller_codec", sipp_ports[codec.name], user="701",
                                           pt=str(codec.payload_type), rtpmap=codec.rtpmap, attr=codec.attribute,
                                           **{"pass": "secret701"})
                    check(result.returncode == 0, "%s: sipp exit %d\n%s%s" % (
                        codec.name, result.returncode, result.stderr.decode(errors="replace")[-2000:],
                        sipp.error_logs("media_caller_codec")))
                    recordings[codec.name] = new_recording(phone_dir, before)
            except SystemExit:
                if os.path.exists(os.path.join(phone_dir, "out.log")):
                    sys.stderr.write(open(os.path.join(phone_dir, "out.log"), errors="replace").read()[-3000:])
                raise
            finally:
                if phone:
                    phone.stop()
                if capture:
                    stop_capture(capture)

        messages = sip_messages(pcap, sip)
        offers = [m for s, d, what, m in messages if s == sip and d == phone_sip and what == "INVITE"]
        check(len(offers) == len(calls), "%d offers to the phone: %r" % (len(offers), messages))
        for (codec, _), media in zip(calls, offers):
            # The caller's codec first, which spares transcoding when the
            # phone has it; then the default preference, telephone-event last.
            expected = [codec.payload_type] + [pt for pt in (0, 8, 9, 18, 2, 3) if pt != codec.payload_type] + [101]
            check(media.split(" ")[2:] == ["RTP/AVP"] + [str(pt) for pt in expected],
                  "%s: the offer to the phone: m=%s" % (codec.name, media))
        # The phone takes PCMU only: every call is transcoded.
        phone_answers = [m for s, d, what, m in messages if s == phone_sip and d == sip and what == "200"]
        check(len(phone_answers) == len(calls) and all(m.split(" ")[3] == "0" for m in phone_answers),
              "the phone's answers: %r" % phone_answers)

        packets = rtp_packets(pcap)
        for codec, folder in calls:
            port = media_ports[codec.name]
            answers = [m for s, d, what, m in messages if s == sip and d == sipp_ports[codec.name] and what == "200"]
            check(answers, "%s: no answer with SDP to the caller: %r" % (codec.name, messages))
            check(answers[-1].split(" ")[3:] == [str(codec.payload_type)],
                  "%s: the answer to the caller: m=%s" % (codec.name, answers[-1]))
            # The caller hears the phone: what the server sent to the
            # caller's media port, in the caller's one codec.
            to_caller = [p for p in packets if p["dst"] == port and RANGE_BEGIN <= p["src"] <= RANGE_END + 1]
            check(len(to_caller) >= 100, "%s: %d packets to the caller" % (codec.name, len(to_caller)))
            types = {p["pt"] for p in to_caller}
            check(types == {codec.payload_type}, "%s: payload types %r to the caller" % (codec.name, types))
            sizes = {len(p["payload"]) // 2 for p in to_caller}
            check(sizes == {codec.frame_bytes}, "%s: payload sizes %r to the caller" % (codec.name, sizes))
            to_caller.sort(key=lambda p: p["time"])
            sent = os.path.join(folder, "sent.bin")
            with open(sent, "wb") as f:
                for p in to_caller:
                    f.write(bytes.fromhex(p["payload"]))
            decoded = os.path.join(folder, "sent.wav")
            run(codec.decode(sent, decoded))
            heard_by_caller = check_tone("%s: the caller hears the phone" % codec.name, decoded, phone_tone,
                                         codec.tolerance_db)
            heard_by_phone = check_tone("%s: the phone hears the caller" % codec.name, recordings[codec.name],
                                        caller_tone, codec.tolerance_db)
            results.append("%s: phone hears %.0f Hz %+.2f dB, caller hears %.0f Hz %+.2f dB" % (
                codec.name, heard_by_phone[0], heard_by_phone[1], heard_by_caller[0], heard_by_caller[1]))
    for line in results:
        print(line)
    print("codec calls: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
