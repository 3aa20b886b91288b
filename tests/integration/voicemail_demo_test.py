"""The demo's mailbox with two baresip phones: on a root made by
tools/make-demo-accounts (with the tone-coded test prompts), 40 calls 41,
41's phone rings and is not answered; after the demo's 15 seconds the
mailbox takes the call and 40 leaves a message with its test tone (1005
Hz, the phone's microphone is a WAV file). Then 41 dials 841 from its own
phone and hears its message: the tone 40 spoke, found in what 41's phone
decoded. Every wait is bounded."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from audio_wire_test import quiet_blocks, wav_samples, zero_crossing_frequency
from auto_attendant_test import fixture_prompts
from baresip_phone import Phone, available, make_tone
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(TOP, "tools")

DOMAIN = "demo.local"
TONE = 1005
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
]


def passwords(root):
    out = {}
    for line in open(os.path.join(root, "demo-extensions.txt")):
        words = line.split()
        if words and words[0] == "extension":
            out[words[1]] = words[words.index("password") + 1]
    return out


def wait_until(what, condition, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("%s within %.0f s" % (what, seconds * progress_scale()))


def tone_seconds(path, frequency):
    """Seconds of the recording, in 100 ms windows, that hold the frequency."""
    samples = wav_samples(path)
    quiet = quiet_blocks(samples)
    windows = 0
    for block in range(0, len(quiet) - 9, 10):
        if sum(quiet[block:block + 10]):
            continue
        if abs(zero_crossing_frequency(samples[(block + 1) * 80:(block + 9) * 80]) - frequency) < 15:
            windows += 1
    return windows / 10.0


def main(binary):
    if not available() or shutil.which("sox") is None:
        fail("baresip with ctrl_tcp, or sox, is not installed")
    work = tempfile.mkdtemp(prefix="tarvelo_vm_demo_")
    phones = []
    with temporary_root() as root:
        subprocess.run([os.path.join(TOOLS, "make-demo-accounts"), "--root", root], check=True, timeout=30)
        fixture_prompts(root)
        secret = passwords(root)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
            try:
                wait_for_sip(server)
                voice = os.path.join(work, "voice.wav")
                make_tone(voice, TONE, seconds=30)
                silence = os.path.join(work, "silence.wav")
                make_tone(silence, TONE, seconds=30, volume=0)
                callee = Phone("41", secret["41"], DOMAIN, sip_port, auto_answer=False, tone=silence,
                               folder=os.path.join(work, "p41"))
                phones.append(callee)
                callee.wait_registered()
                caller = Phone("40", secret["40"], DOMAIN, sip_port, auto_answer=False, tone=voice,
                               folder=os.path.join(work, "p40"))
                phones.append(caller)
                caller.wait_registered()

                caller.dial("sip:41@%s" % DOMAIN)
                callee.wait_event("CALL_INCOMING")
                # 41 lets it ring; the mailbox answers after the demo's delay.
                caller.wait_event("CALL_ESTABLISHED", seconds=30)
                callee.wait_event("CALL_CLOSED")
                server.wait_for(r"^Mailbox: call \d+ for the mailbox of 41@demo\.local \(caller\)$", 5)
                time.sleep(4)
                caller.hangup()
                caller.wait_event("CALL_CLOSED")
                message = wait_until("41's message", lambda: [c for c in table_rows(root, "messages").values()
                                                              if c.get("user") == "2" and c.get("type") == "vmail"], 10)
                path = os.path.join(root, message[0]["filename"])
                wait_until("the message file", lambda: os.path.exists(path) and os.path.getsize(path) > 1000, 10)

                # 41 listens from its own phone: no PIN, the counts, the message.
                callee.dial("sip:841@%s" % DOMAIN)
                callee.wait_event("CALL_ESTABLISHED")
                server.wait_for(r"^Mailbox: call \d+ for the mailbox of 41@demo\.local \(owner\)$", 5)
                server.wait_for(r"^Play recordings/msg\d+\.wav", 10)
                time.sleep(4)
                callee.hangup()
                callee.wait_event("CALL_CLOSED")
                callee.stop()
                phones.remove(callee)
                heard = callee.heard()
                check(heard is not None, "41's phone kept no recording of the call")
                seconds = tone_seconds(heard, TONE)
                check(seconds >= 1.5, "41 heard %.1f s of the %d Hz that 40 spoke" % (seconds, TONE))
            finally:
                for phone in phones:
                    phone.stop()
    shutil.rmtree(work, ignore_errors=True)
    print("voicemail demo: ok")


if __name__ == "__main__":
    main(sys.argv[1])
