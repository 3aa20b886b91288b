"""Audio files on the wire, with the real binary in a root whose prompts are
the tone-coded test set of tools/make-prompts (each prompt a tone of its
own frequency, listed in prompt-tones.txt):

- playback: a python caller reaches the auto attendant; the PCMU it gets,
  placed by RTP time stamp and decoded, is the welcome prompt's own tone
  (200 ms) followed by the "space20" of the play list: two seconds of
  silence;
- music on hold: a baresip phone (its own tone, control over ctrl_tcp)
  answers a python caller that sends a tone of its own; the phone's
  "hold" (a sendonly re-INVITE) brings the music-on-hold file's tone to
  the python caller in place of the phone's, "resume" brings the phone's
  tone back and the phone hears the caller again; with the domain's music
  an RTP stream sent by ffmpeg (PCMU), two such calls on hold hear the
  stream at the same time;
- recording: the called extensions' calls are recorded; soxi and the
  header bytes show 8000 Hz mono 16-bit PCM with a 44-byte header, and in
  the second server run GSM 06.10 in WAV49 form with its fact chunk and
  pad byte, each about as long as the call;
- conference: three baresip phones, each playing its own tone, are
  answered into one conference of the mixer (the test call driver's
  "conf-<n>"); what each of them decoded holds the other two tones and
  not its own (Goertzel).

Every wait is bounded and scaled by the harness's time scale; every
process started here is stopped."""

import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave

from auto_attendant_test import DOMAIN, fixture_prompts, hang_up, write_accounts
from baresip_phone import RecordingPhone as Phone, heard, wait_registered, write_phone
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from tarvelo_harness import rtp_port_range
from tarvelo_harness import TIME_SCALE, progress_scale, check, fail, free_port, free_port_pair, running_server, \
    temporary_root, write_table

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}
WITH_CALL_DRIVER = dict(os.environ, TARVELO_TEST_CALLS="1")
PHONE_TONE, CALLER_TONE = 800, 440
CONFERENCE_TONES = (350, 620, 1130)
STREAM_TONE = 600
PLAYED = r"^Play (audio_\w+/\S+\.wav) space(\d+), caching"


def make_tone(path, frequency):
    """A minute of the tone, longer than any call here (the phones' file
    source ends with its file)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "60", "sine", str(frequency),
                    "vol", "0.3"], check=True, timeout=20)


def goertzel(samples, frequency, rate=8000):
    """The amplitude of the frequency in the samples."""
    if not samples:
        return 0.0
    w = 2 * math.pi * frequency / rate
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - c * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)


def zero_crossing_frequency(samples, rate=8000, between=False):
    """A tone's frequency from its upward zero crossings. With between,
    each crossing is placed between its two samples: steady to a fraction
    of a hertz over 80 ms, where whole samples make it wander by several."""
    rises = [i - 1 + samples[i - 1] / float(samples[i - 1] - samples[i]) if between else i
             for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(rises) < 3:
        return 0.0
    return (len(rises) - 1) * rate / float(rises[-1] - rises[0])


def wav_samples(path):
    with wave.open(path) as w:
        check(w.getframerate() == 8000 and w.getnchannels() == 1 and w.getsampwidth() == 2,
              "%s: not 8000 Hz mono 16-bit" % path)
        data = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def wait_until(what, condition, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    fail("%s within %.0f s" % (what, seconds * TIME_SCALE))


def nearest_prompt(tones, frequency):
    return min(tones, key=lambda rel: abs(tones[rel] - frequency))


def quiet_blocks(samples, threshold=300):
    """Per 10 ms block, whether it is silent."""
    return [max(abs(x) for x in samples[b:b + 80]) < threshold for b in range(0, len(samples) - 79, 80)]


def check_playback(server, sip_port, tones):
    """The attendant's welcome as it comes over RTP."""
    rtp = RtpPeer()
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=rtp.sdp())
    answer = None
    try:
        answer = caller.call("800", seconds=10)
        check(answer is not None and status(answer) == 200, "call to the attendant: %r" % caller.codes())
        caller._ack(answer)
        rtp.answered(answer)
        played = re.match(PLAYED, server.wait_for(PLAYED, 5))
        welcome, space = played.group(1), int(played.group(2))
        check(welcome in tones, "%s is not a prompt of the test set" % welcome)
        started = time.monotonic() - 1
        # The prompt and its silence; a little more when the host is slow.
        wait_until("the welcome and its silence over RTP (%d packets came)" % len(rtp.packets),
                   lambda: len(rtp.since(started)) >= 8000 * (0.4 + space / 10.0) + 8000, 15)
        samples = rtp.since(started)
    finally:
        if answer is not None and status(answer) == 200:
            hang_up(caller, answer)
        else:
            caller.close()
        rtp.stop()
    quiet = quiet_blocks(samples)
    check(False in quiet, "nothing but silence came over RTP")
    first = quiet.index(False)
    length = quiet[first:].index(True) if True in quiet[first:] else len(quiet) - first
    # The prompt's 200 ms, give or take the ramps at its edges.
    check(17 <= length <= 21, "the welcome lasted %d ms" % (length * 10))
    tone = samples[(first + 2) * 80:(first + length - 2) * 80]
    frequency = zero_crossing_frequency(tone)
    check(nearest_prompt(tones, frequency) == welcome and abs(frequency - tones[welcome]) < 3,
          "the welcome came as %.1f Hz, %s is %d Hz" % (frequency, welcome, tones[welcome]))
    rest = quiet[first + length:]
    silence = rest.index(False) if False in rest else len(rest)
    # spaceN is N tenths of a second; the ramp of the next tone may hide
    # a block at either end.
    check(space * 10 - 3 <= silence <= space * 10 + 3 or (False not in rest and silence >= space * 10 - 3),
          "space%d gave %d ms of silence" % (space, silence * 10))
    return welcome


class ControlledPhone:
    """A baresip phone of media_test (tone source, decoded dump) with a
    ctrl_tcp socket for hold and resume."""

    def __init__(self, directory, sip_port, tone_path, account):
        self.directory = directory
        rtp_range = rtp_port_range()
        write_phone(directory, sip_port, rtp_range, tone_path, account)
        self.control_port = free_port()
        with open(os.path.join(directory, "config"), "a") as f:
            f.write("module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:%d\n" % self.control_port)
        self.phone = Phone(directory)

    def command(self, name):
        text = ('{"command":"%s","params":"","token":"t"}' % name).encode()
        deadline = time.time() + 10 * progress_scale()
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.control_port), timeout=2) as s:
                    s.sendall(b"%d:%s," % (len(text), text))
                    time.sleep(0.2)
                return
            except OSError:
                if time.time() > deadline:
                    fail("baresip control socket of %s" % self.directory)
                time.sleep(0.2)

    def stop(self):
        self.phone.stop()


def dominant(samples, candidates):
    levels = {f: goertzel(samples, f) for f in candidates}
    return max(levels, key=levels.get), levels


def wait_for_tone(rtp, frequency, candidates, what, seconds=8, level=1000):
    """Waits until the last half second that came is mostly the frequency,
    at least at the level (its amplitude)."""
    found = {}

    def present():
        samples = rtp.since(time.monotonic() - 0.5)
        if len(samples) < 2400:
            return False
        best, levels = dominant(samples, candidates)
        found.update(levels)
        return best == frequency and levels[frequency] > level

    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if present():
            return
        time.sleep(0.2)
    fail("%s: %d Hz not heard; levels %r" % (what, frequency, {f: int(v) for f, v in found.items()}))


def held_calls(work, sip_port, pairs, music):
    """Each python caller of pairs ((caller, phone) user names) calls its
    baresip phone and hears the phone's tone; every phone holds, and each
    caller hears the music's tone instead (at once, all of them); every
    phone resumes, and each caller hears its phone again. Returns how long
    each call was connected, in seconds, and the phones' folders."""
    candidates = (PHONE_TONE, CALLER_TONE, music)
    phone_tone = os.path.join(work, "phone.wav")
    make_tone(phone_tone, PHONE_TONE)
    calls = []
    try:
        for caller_user, phone_user in pairs:
            phone = ControlledPhone(os.path.join(work, "phone" + phone_user), free_port_pair(), phone_tone,
                                    "<sip:%s@%s>;auth_pass=secret%s;outbound=\"sip:127.0.0.1:%d\";regint=60;"
                                    "audio_codecs=pcmu;answermode=auto" % (phone_user, DOMAIN, phone_user, sip_port))
            rtp = RtpPeer(CALLER_TONE)
            caller = Caller(sip_port, user=caller_user, password="secret" + caller_user, domain=DOMAIN,
                            sdp=rtp.sdp())
            calls.append({"phone": phone, "rtp": rtp, "caller": caller, "answer": None, "user": phone_user})
        for c in calls:
            wait_registered(c["phone"].directory)
            answer = c["caller"].call(c["user"], seconds=15)
            check(answer is not None and status(answer) == 200, "call to %s: %r" % (c["user"], c["caller"].codes()))
            c["caller"]._ack(answer)
            c["answer"], c["connected"] = answer, time.time()
            c["rtp"].answered(answer)
        for c in calls:
            wait_for_tone(c["rtp"], PHONE_TONE, candidates, "%s before hold" % c["user"])
        for c in calls:
            c["phone"].command("hold")
            c["hold"] = time.time()
        for c in calls:
            # The music fades in over about two seconds.
            wait_for_tone(c["rtp"], music, candidates, "%s on hold" % c["user"], level=3000)
        for c in calls:
            c["phone"].command("resume")
            c["held"] = time.time() - c["hold"]
        for c in calls:
            wait_for_tone(c["rtp"], PHONE_TONE, candidates, "%s after resume" % c["user"])
        # Time for the phones to hear their callers again, longer than the
        # silence the check below may take off the end of what they heard.
        time.sleep(1.5 * TIME_SCALE + 1.0)
    finally:
        for c in calls:
            c["seconds"] = time.time() - c["connected"] if c["answer"] is not None else 0
            c.setdefault("held", 0)
            if c["answer"] is not None:
                hang_up(c["caller"], c["answer"])
            else:
                c["caller"].close()
            c["rtp"].stop()
            c["phone"].stop()
    for c in calls:
        # The phone hears its caller again after the resume: the last second
        # it heard before the hang-up (it may dump silence after the BYE
        # until it is stopped, for longer on a busy machine).
        dump = wav_samples(heard(c["phone"].directory))
        # At most a second (scaled) is taken off: the phones talk for longer
        # than that after the resume, so a resume that brought nothing
        # still leaves the window silent.
        end, lowest = len(dump), len(dump) - int(8000 * TIME_SCALE)
        while end > max(0, lowest) and abs(dump[end - 1]) < 50:
            end -= 1
        best, levels = dominant(dump[max(0, end - 8800):max(0, end - 800)], candidates)
        check(best == CALLER_TONE, "after resume phone %s heard %d Hz: %r" % (c["user"], best, levels))
    return [(c["seconds"], c["held"]) for c in calls]


def check_recordings(root, connected, gsm):
    """The recordings of the called extensions' legs (connected: seconds
    each call was connected and on hold, by the called user, whose number
    starts the file name): 8000 Hz mono, 16-bit PCM with a 44-byte header or GSM
    06.10 in WAV49 form (fmt of 20 bytes, fact chunk with the sample
    count, whole 65-byte blocks and a pad byte after odd audio), the sizes
    covering the file, about as long as the call was connected and not
    held by the recorded extension (its leg takes no audio while it holds)."""
    folder = os.path.join(root, "recordings")
    files = {}
    data_size_at = 56 if gsm else 40

    def finished():
        # The header's sizes are written when a recording ends.
        for d, _, names in os.walk(folder):
            for n in names:
                path = os.path.join(d, n)
                with open(path, "rb") as f:
                    head = f.read(data_size_at + 4)
                if n.endswith(".wav") and len(head) == data_size_at + 4 and \
                        struct.unpack("<I", head[data_size_at:])[0] > 0:
                    files[n.split("-")[0]] = path
        return len(files) >= len(connected)

    wait_until("finished recordings in %s" % folder, finished, 10)
    check(sorted(files) == sorted(connected), "recordings %r for the calls to %r" % (files, sorted(connected)))
    for user, (seconds, held) in connected.items():
        path = files[user]
        check(soxi(path, "-r") == "8000" and soxi(path, "-c") == "1", "%s is not 8000 Hz mono" % path)
        with open(path, "rb") as f:
            data = f.read()
        check(data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt " and struct.unpack("<I", data[4:8])[0] ==
              len(data) - 8, "%s: RIFF size %r for %d bytes" % (path, data[4:8], len(data)))
        if gsm:
            check(soxi(path, "-e") == "GSM", "%s is %s" % (path, soxi(path, "-e")))
            tag, channels, rate, _, align, _, extra, per_block = struct.unpack("<HHIIHHHH", data[20:40])
            check(struct.unpack("<I", data[16:20])[0] == 20 and (tag, channels, rate, align, extra, per_block) ==
                  (49, 1, 8000, 65, 2, 320), "%s: not a WAV49 fmt chunk: %r" % (path, data[12:40]))
            check(data[40:48] == b"fact\x04\0\0\0" and data[52:56] == b"data", "%s: no fact chunk" % path)
            length = struct.unpack("<I", data[56:60])[0]
            check(length % 65 == 0 and struct.unpack("<I", data[48:52])[0] == length // 65 * 320,
                  "%s: %d bytes of audio, fact %r" % (path, length, data[48:52]))
            check(len(data) == 60 + length + (length & 1), "%s: %d bytes, %d of audio" % (path, len(data), length))
        else:
            check(soxi(path, "-b") == "16" and soxi(path, "-e") == "Signed Integer PCM",
                  "%s is %s" % (path, soxi(path, "-e")))
            check(struct.unpack("<I", data[16:20])[0] == 16 and data[36:40] == b"data" and
                  struct.unpack("<I", data[40:44])[0] == len(data) - 44, "%s: not a 44-byte PCM header: %r"
                  % (path, data[:44]))
        duration = float(soxi(path, "-D"))
        check(seconds - held - 1.5 * TIME_SCALE <= duration <= seconds + 0.5,
              "%s lasts %.2f s, the call was connected %.2f s, %.2f s of them on hold" % (path, duration, seconds,
                                                                                          held))
        # Both directions are mixed: the first second after the answer,
        # before any hold, holds the caller's tone and the phone's.
        raw = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", "8000", "-"],
                             capture_output=True, timeout=20).stdout
        samples = list(struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2]))
        window = samples[2400:10400]
        levels = {f: goertzel(window, f) for f in (CALLER_TONE, PHONE_TONE)}
        check(len(window) == 8000 and min(levels.values()) > 200,
              "%s does not hold both directions: tone levels %r" % (path, levels))


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, timeout=20).stdout.strip()


def check_conference(binary, work):
    phones = []
    with running_server(binary, log="5", environment=WITH_CALL_DRIVER, allowed=[r"Media timeout"]) as server:
        sip = server.ports["sip"]
        try:
            wait_for_sip(server)
            for k, tone in enumerate(CONFERENCE_TONES):
                directory = os.path.join(work, "conf%d" % k)
                tone_path = os.path.join(work, "conf%d.wav" % k)
                make_tone(tone_path, tone)
                rtp_range = rtp_port_range()
                write_phone(directory, free_port_pair(), rtp_range, tone_path,
                            "<sip:c%d@127.0.0.1>;regint=0;audio_codecs=pcmu;answermode=manual" % k)
                phones.append((directory, tone, Phone(directory, ["/dial sip:conf-7@127.0.0.1:%d" % sip])))
            for directory, _, _ in phones:
                wait_until("%s in the conference" % directory,
                           lambda: "established" in open(os.path.join(directory, "out.log"), errors="replace").read(),
                           15)
            # Long enough that each phone's dump, without its first second,
            # holds two seconds of everyone.
            time.sleep(4 * TIME_SCALE)
        finally:
            for _, _, p in reversed(phones):
                p.stop()
    for directory, own, _ in phones:
        samples = wav_samples(heard(directory))
        middle = samples[8000:-4000]
        check(len(middle) >= 8000 * 2, "%s heard only %d samples" % (directory, len(samples)))
        levels = {f: goertzel(middle, f) for f in CONFERENCE_TONES}
        others = [levels[f] for f in CONFERENCE_TONES if f != own]
        check(min(others) > 1000, "%s (%d Hz) does not hear the others: %r" % (directory, own, levels))
        check(levels[own] < 0.05 * min(others), "%s hears itself (%d Hz): %r" % (directory, own, levels))


def check_music_stream(binary, work):
    """Music on hold from a live RTP stream (ffmpeg, PCMU) that two held
    callers hear at the same time."""
    stream_port = free_port()
    def prepare(root):
        write_accounts(root)
        write_table(root, "mohs", {1: {"name": "Stream", "type": "rtp", "string": "rtp:%d" % stream_port}})
        write_table(root, "domains", {1: {"name": DOMAIN, "moh": "1", "rec_extension": "true"}})

    allowed = [r"^Could not find a trunk \(\d+ trunks\)$", r"Media timeout", r"Allocate message failed"]
    with temporary_root() as root:
        with running_server(binary, {"record_location": "$r/$u-$n-$t.wav", "record_compress": "true"}, root=root,
                            log="5", environment=WITHOUT_CALL_DRIVER, allowed=allowed, prepare=prepare) as server:
            sender = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                       "sine=frequency=%d:sample_rate=8000:samples_per_frame=160" % STREAM_TONE,
                                       "-t", "120", "-ac", "1", "-ar", "8000", "-acodec", "pcm_mulaw", "-f", "rtp",
                                       "rtp://127.0.0.1:%d" % stream_port],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for_sip(server)
                calls = held_calls(os.path.join(work, "stream"), server.ports["sip"], [("40", "41"), ("60", "42")],
                                   STREAM_TONE)
            finally:
                sender.terminate()
                try:
                    sender.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    sender.kill()
                    sender.wait(timeout=5)
        # The same calls recorded compressed, after the server's stop.
        check_recordings(root, {"41": calls[0], "42": calls[1]}, gsm=True)


def main(binary):
    for tool in ("baresip", "sox", "soxi", "ffmpeg"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    work = tempfile.mkdtemp(prefix="tarvelo_audio_wire_")
    try:
        tones = {}

        def prepare(root):
            tones.update(fixture_prompts(root))
            write_accounts(root)
            write_table(root, "domains", {1: {"name": DOMAIN, "rec_extension": "true"}})

        with running_server(binary, {"record_location": "$r/$u-$n-$t.wav", "record_compress": "false"},
                            environment=WITHOUT_CALL_DRIVER, prepare=prepare,
                            allowed=[r"^Could not find a trunk \(\d+ trunks\)$", r"^Attendant: Timeout \(\w+\)$",
                                     r"Allocate message failed", r"Media timeout"]) as server:
            wait_for_sip(server)
            check_playback(server, server.ports["sip"], tones)
            calls = held_calls(work, server.ports["sip"], [("40", "41")], tones["audio_moh/moh.wav"])
            check_recordings(server.root, {"41": calls[0]}, gsm=False)
        check_music_stream(binary, work)
        check_conference(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("audio on the wire: ok")


if __name__ == "__main__":
    main(sys.argv[1])
