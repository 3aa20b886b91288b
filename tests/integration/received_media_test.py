"""What the server makes of the media it receives, through the real call
logic: a sipp caller (extension 701, PCMU and telephone events) calls a
sipp phone registered as 702, which answers and sends silence of its own;
the domain records its internal calls. The caller plays ten seconds of a
capture with four keys as RFC 4733 events between stretches of silence.

Shown here: the recording of the caller's leg holds the keys as DTMF tones
that a Goertzel detector finds in order (the events sent no audio, so the
tones can only be the server's own); both call records (cdre rows) carry
a voice-quality report with the server's own quality estimate (a
QualityEst line with MOSLQ 4.1 for PCMU) although neither phone sends RTCP;
the called leg, whose BYE the server sent, reports the time its BYE took
(SDD, in milliseconds) and SDR=OR, the caller's leg SDR=AN. Every wait is
bounded and every process started here is stopped."""

import math
import os
import re
import shutil
import struct
import sys
import tempfile
import wave

from baresip_phone import write_rtp_pcap
from cdr_calls_test import table_rows, wait_for
from inband_keys_test import silence
from media_guards_test import key_packets
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import (TIME_SCALE, check, fail, free_port, running_server, sipp_media_port, temporary_root,
                             wait_until_bound, write_table)

DOMAIN = "demo.test"
KEYS = "159#"
CODES = {"*": 10, "#": 11}
CALL_MS = 10000
ROWS = (697, 770, 852, 941)
COLUMNS = (1209, 1336, 1477, 1633)
PAD = ("123A", "456B", "789C", "*0#D")
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def write_caller_pcap(path):
    """One second of silence, each key held for 200 ms as telephone events
    and followed by 300 ms of silence, then silence to the call's end."""
    packets, seq, ts, at = silence(1, 160, 0, 50)
    packets[0] = (packets[0][0], packets[0][1][:1] + b"\x80" + packets[0][1][2:])  # the stream's marker
    for key in KEYS:
        events, seq, ts, at = key_packets(seq, ts, at, CODES.get(key, ord(key) - ord("0")))
        packets += events
        more, seq, ts, at = silence(seq, ts, at, 15)
        packets += more
    more, seq, ts, at = silence(seq, ts, at, (CALL_MS - at) // 20)
    write_rtp_pcap(path, packets + more)


def write_phone_pcap(path):
    """The called phone's silence, with an SSRC of its own, longer than the call."""
    packets = [(at, data[:8] + b"\x0a\x0b\x0c\x0d" + data[12:])
               for at, data in silence(1, 160, 0, (CALL_MS + 2000) // 20)[0]]
    write_rtp_pcap(path, packets)


def goertzel(samples, frequency, rate=8000):
    w = 2 * math.pi * frequency / rate
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / len(samples)


def block_key(block):
    """The key of a 20 ms block: the strongest row and column tone, each
    loud and well above the others of its group; None for anything else."""
    rows = [goertzel(block, f) for f in ROWS]
    columns = [goertzel(block, f) for f in COLUMNS]
    r, c = rows.index(max(rows)), columns.index(max(columns))
    second_row = sorted(rows)[-2]
    second_column = sorted(columns)[-2]
    if rows[r] < 300 or columns[c] < 300 or rows[r] < 4 * second_row or columns[c] < 4 * second_column:
        return None
    return PAD[r][c]


def detected_keys(samples):
    """The keys in the samples: a key counts once it holds for three blocks
    in a row (60 ms). Like a telephone's detector, it counts again only
    after a break of three blocks: a sender stalled for a packet or two on a
    loaded machine leaves a short hole in one tone, not a second key."""
    keys, current, run, counted, quiet = "", None, 0, None, 0
    for at in range(0, len(samples) - 159, 160):
        key = block_key(samples[at:at + 160])
        run = run + 1 if key == current else 1
        current = key
        quiet = quiet + 1 if key is None else 0
        if quiet >= 3:
            counted = None
        if key and run == 3 and key != counted:
            keys += key
            counted = key
    return keys


def recorded_samples(root):
    """The samples of the one finished recording under the root."""
    folder = os.path.join(root, "recordings")

    def finished():
        for d, _, names in os.walk(folder):
            for n in names:
                path = os.path.join(d, n)
                with open(path, "rb") as f:
                    head = f.read(44)
                if n.endswith(".wav") and len(head) == 44 and struct.unpack("<I", head[40:44])[0] > 0:
                    return path
        return None

    path = wait_for(finished, 10 * TIME_SCALE, "no finished recording in %s" % folder)
    with wave.open(path, "rb") as w:
        check((w.getframerate(), w.getnchannels(), w.getsampwidth()) == (8000, 1, 2),
              "%s is not 8000 Hz mono 16-bit" % path)
        raw = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw))


def local_metrics(report):
    """The LocalMetrics section of a voice-quality report."""
    return report.split("RemoteMetrics:", 1)[0]


def main(binary):
    for tool in ("sipp",):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_received_") as work:
        write_demo_accounts(root)
        write_table(root, "domains", {1: {"name": DOMAIN, "rec_internal": "true"}, 2: {"name": "other.test"}})
        # sipp's requests name the server by its address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 2, "name": "other.test"},
                                           3: {"domain": 1, "name": "127.0.0.1"}})
        caller_work, phone_work = os.path.join(work, "caller"), os.path.join(work, "phone")
        os.mkdir(caller_work)
        os.mkdir(phone_work)
        write_caller_pcap(os.path.join(caller_work, "keys.pcap"))
        write_phone_pcap(os.path.join(phone_work, "answer.pcap"))
        settings = {"record_location": "$r/$u-$n-$t.wav", "record_compress": "false"}
        with running_server(binary, settings, root=root, log="6", environment=WITHOUT_CALL_DRIVER,
                            allowed=ALLOWED) as server:
            ports = server.ports
            phone = None
            try:
                wait_for_sip(server)
                phone_port = free_port()
                phone_sipp = Sipp(ports["sip"], phone_work, extra=["-mi", "127.0.0.1", "-mp", str(sipp_media_port())],
                                  timeout="%ds" % (40 * TIME_SCALE), limit=60 * TIME_SCALE)
                phone_sipp.run("register_ok", phone_port, user="702", domain=DOMAIN, from_domain=DOMAIN, expires="300",
                               cid="702-reg", **{"pass": "secret702"})
                phone = phone_sipp.start("device_answers_media", phone_port)
                wait_until_bound(phone_port)
                caller = Sipp(ports["sip"], caller_work, extra=["-s", "702", "-mi", "127.0.0.1", "-mp",
                                                                str(sipp_media_port()), "-d", str(CALL_MS)],
                              timeout="%ds" % (CALL_MS // 1000 + 20 * TIME_SCALE), limit=CALL_MS // 1000 + 30 * TIME_SCALE)
                result = caller.complete("media_caller_keys", free_port(), user="701", hdr="Subject: keys",
                                         **{"pass": "secret701"})
                check(result.returncode == 0, "caller sipp exit %d\n%s%s" % (
                    result.returncode, result.stdout.decode(errors="replace")[-1500:],
                    caller.error_logs("media_caller_keys")))
                try:
                    out, _ = phone.communicate(timeout=20 * TIME_SCALE)
                except Exception:
                    fail("the called phone's sipp did not end")
                check(phone.returncode == 0, "phone sipp exit %d\n%s%s" % (
                    phone.returncode, out.decode(errors="replace")[-1500:], phone_sipp.error_logs("device_answers_media")))
                phone = None

                heard = detected_keys(recorded_samples(root))
                check(heard == KEYS, "the recording holds the keys %r, the caller sent %r" % (heard, KEYS))

                rows = wait_for(lambda: len(table_rows(root, "cdre")) >= 2 and table_rows(root, "cdre"), 10 * TIME_SCALE,
                                "no extension records after the call: %r" % table_rows(root, "cdre"))
                by_account = {r.get("u"): r for r in rows.values()}
                check(set(by_account) == {"1", "2"}, "records of accounts %r" % sorted(by_account))
                for account, own_bye in (("1", False), ("2", True)):
                    report = by_account[account].get("vq", "").replace("\r\n", "\n")
                    local = local_metrics(report)
                    check(re.search(r"^QualityEst:MOSLQ=4\.1 MOSCQ=[1-4]\.\d$", local, re.M),
                          "record of account %s without the server's quality estimate:\n%s" % (account, report))
                    term = re.search(r"^x-SIPterm:(.*)$", report, re.M)
                    check(term, "record of account %s without x-SIPterm:\n%s" % (account, report))
                    if own_bye:
                        delay = re.search(r"\bSDD=(\d+)\b", term.group(1))
                        check(delay and int(delay.group(1)) < 5000 and term.group(1).endswith("SDR=OR"),
                              "the called leg's BYE: x-SIPterm:%s" % term.group(1))
                    else:
                        check("SDD=" not in term.group(1) and term.group(1).endswith("SDR=AN"),
                              "the caller's leg: x-SIPterm:%s" % term.group(1))
            finally:
                if phone:
                    stop_sipp(phone)
    print("received media: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: received_media_test.py BINARY")
    main(sys.argv[1])
