"""Keys towards a phone that takes no telephone events, through the real
server: a sipp caller (PCMU and telephone events) calls a python phone
that answers with PCMU only, through the test build's call set-up stand-in
(TARVELO_TEST_CALLS=1), and plays a capture of keys sent as RFC 4733
events with silence around them. The phone keeps every RTP datagram it
gets; their PCMU payloads, made linear and resampled by sox, go through
multimon-ng's DTMF decoder, which must hear the caller's keys in order,
each sounding about as long as it was held; no datagram other than PCMU
may reach the phone.

The call runs once with pass-through allowed (the first event makes the
port fall back from relaying to sending its own packets) and once with
pass-through off. Every wait is bounded and every process started here is
stopped."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from audio_wire_test import goertzel
from baresip_phone import write_rtp_pcap
from media_guards_test import key_packets
from register_test import Sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import sipp_media_port
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, progress_scale, \
    running_server, temporary_root
from trunk_media_test import AnsweringCarrier, ulaw_sample

RANGE_BEGIN, RANGE_END = 47000, 47998
# Keys of every row and column of the pad, * and # among them, so that a
# mix-up of tone pairs or event codes shows.
KEYS = "15*9#0"
CODES = {"*": 10, "#": 11}


def silence(seq, ts, at, count):
    """count PCMU packets of silence, 20 ms apart."""
    out = [(at + 20 * k, struct.pack("!BBHII", 0x80, 0, seq + k, ts + 160 * k, 0x5EED) + bytes([0xFF]) * 160)
           for k in range(count)]
    return out, seq + count, ts + 160 * count, at + 20 * count


# Silence before the first key, in packets of 20 ms: a second, stretched
# as the build is slower (TIME_SCALE). The caller plays the capture from
# the answer on, and the two legs' media are joined only after the answer
# has gone out: on a loaded machine a key pressed a fifth of a second after
# the answer was lost on the way, and with the sanitized server under the
# full run's load the first two keys were lost one second after it.
LEAD_IN_PACKETS = int(50 * TIME_SCALE)


def write_keys_pcap(path):
    """The lead-in's silence, then each key held for 200 ms as telephone
    events, each followed by 200 ms of silence."""
    packets, seq, ts, at = silence(1, 160, 0, LEAD_IN_PACKETS)
    packets[0] = (packets[0][0], packets[0][1][:1] + b"\x80" + packets[0][1][2:])  # the stream's marker
    for key in KEYS:
        events, seq, ts, at = key_packets(seq, ts, at, CODES.get(key, ord(key) - ord("0")))
        packets += events
        more, seq, ts, at = silence(seq, ts, at, 10)
        packets += more
    write_rtp_pcap(path, packets)


DTMF_ROWS, DTMF_COLUMNS = (697, 770, 852, 941), (1209, 1336, 1477, 1633)


def packet_key(payload):
    """The tone pair a PCMU packet carries, None for the caller's silence."""
    samples = [ulaw_sample(b) for b in payload]
    if not samples or sum(abs(v) for v in samples) // len(samples) <= 500:
        return None
    return (max(DTMF_ROWS, key=lambda f: goertzel(samples, f)), max(DTMF_COLUMNS, key=lambda f: goertzel(samples, f)))


def tone_runs(payloads):
    """The lengths (ms) of the stretches of packets that carry one key's
    tone. The packets are taken as they came, without the time between
    them: a key that follows another after a pause of the caller, whose
    intervals the server withholds, comes right after it, and is told from
    it by its tones."""
    runs, length, last = [], 0, None
    for payload in payloads:
        key = packet_key(payload)
        if length and key != last:
            runs.append(length)
            length = 0
        if key is not None:
            length += len(payload) // 8
        last = key
    return runs + [length] if length else runs


def heard_keys(payloads, work):
    """The keys multimon-ng hears in the PCMU payloads, in order."""
    ulaw = os.path.join(work, "heard.ul")
    wide = os.path.join(work, "heard.raw")
    with open(ulaw, "wb") as f:
        f.write(b"".join(payloads))
    subprocess.run(["sox", "-t", "raw", "-r", "8000", "-e", "u-law", "-b", "8", "-c", "1", ulaw,
                    "-t", "raw", "-r", "22050", "-e", "signed-integer", "-b", "16", "-c", "1", wide],
                   check=True, timeout=30)
    out = subprocess.run(["multimon-ng", "-q", "-t", "raw", "-a", "DTMF", wide], capture_output=True, text=True,
                         timeout=30).stdout
    return "".join(line.split(":", 1)[1].strip() for line in out.splitlines() if line.startswith("DTMF:"))


def keys_call(binary, name, extra_settings):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_inband_") as work:
        write_demo_accounts(root)
        write_keys_pcap(os.path.join(work, "keys.pcap"))
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        settings.update(extra_settings)
        with running_server(binary, root=root, ports=(settings, ports), log="6") as server:
            phone = AnsweringCarrier("127.0.0.1")
            try:
                wait_for_sip(server)
                sipp = Sipp(ports["sip"], work, extra=["-s", "call-%d" % phone.port, "-mi", "127.0.0.1", "-mp",
                                                       str(sipp_media_port()), "-d", str(4000 + 20 * LEAD_IN_PACKETS)],
                            timeout="%ds" % (20 * TIME_SCALE),
                            limit=30 * TIME_SCALE)
                result = sipp.complete("media_caller_keys", free_port(), user="701", hdr="X-Test: 1",
                                       **{"pass": "secret701"})
                check(result.returncode == 0, "%s: sipp exit %d\n%s%s" % (
                    name, result.returncode, result.stdout.decode(errors="replace")[-1500:],
                    sipp.error_logs("media_caller_keys")))
                # The server's BYE ends the phone's side; what was sent before
                # it has arrived by then.
                deadline = time.time() + 5 * progress_scale()
                while time.time() < deadline and not any(r.startswith("BYE ") for r in phone.requests):
                    time.sleep(0.05)
                check(any(r.startswith("BYE ") for r in phone.requests), "%s: no BYE reached the phone" % name)
            finally:
                phone.stop()
        with phone.lock:
            packets = list(phone.packets)
        check(len(packets) >= 50, "%s: only %d datagrams reached the phone" % (name, len(packets)))
        types = {p[1] & 0x7F for p in packets if len(p) >= 12}
        check(types == {0}, "%s: payload types %s reached a phone that took PCMU only" % (name, sorted(types)))
        check(all(len(p) >= 12 and p[0] >> 6 == 2 for p in packets), "%s: a datagram that is not RTP" % name)
        heard = heard_keys([p[12:] for p in packets], work)
        runs = tone_runs([p[12:] for p in packets])
        check(heard == KEYS,
              "%s: the phone heard %r, the caller pressed %r (tones of %s ms)" % (name, heard, KEYS, runs))
        # Each key sounds for about as long as it was held (200 ms) and
        # stops with it: one stretch of tone per key, none stuck on.
        check(len(runs) == len(KEYS) and all(100 <= r <= 600 for r in runs),
              "%s: tones of %s ms for %d keys of 200 ms" % (name, runs, len(KEYS)))


def main(binary):
    os.environ["TARVELO_TEST_CALLS"] = "1"
    for tool in ("sipp", "sox", "multimon-ng"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    for name, extra in [("pass-through allowed", {}), ("pass-through off", {"allow_pass_through": "false"})]:
        keys_call(binary, name, extra)
    print("inband keys: ok")


if __name__ == "__main__":
    main(sys.argv[1])
