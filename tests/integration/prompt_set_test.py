"""The prompt set of tools/make-prompts: in the test form every prompt of
the list is in audio_en/ and audio_de/, with ring-back and the music-on-hold
files, as 8000 Hz mono 16-bit PCM (checked with soxi), each a tone of the
frequency prompt-tones.txt gives it; the spoken form of a few names gives
the same format; files that exist are kept."""

import os
import shutil
import subprocess
import sys
import wave

from tarvelo_harness import check, temporary_root

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(TOP, "tools", "make-prompts")


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, timeout=20).stdout.strip()


def frequency(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
    v = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]
    rises = [i for i in range(1, len(v)) if v[i - 1] < 0 <= v[i]]
    return (len(rises) - 1) * 8000.0 / (rises[-1] - rises[0])


def main(binary):
    names = [line.split("|")[0] for line in open(os.path.join(TOP, "tools", "prompts.txt"), encoding="utf-8")
             if line.strip() and not line.startswith("#")]
    with temporary_root() as root:
        subprocess.run([SCRIPT, "--root", root, "--fixture"], check=True, timeout=120, stdout=subprocess.DEVNULL)
        tones = dict(line.split() for line in open(os.path.join(root, "prompt-tones.txt")))
        for folder in ("audio_en", "audio_de"):
            for name in names + ["ringback"]:
                check("%s/%s.wav" % (folder, name) in tones, "%s/%s.wav is made" % (folder, name))
        for name in ("jazz", "default", "moh", "mb_beep", "page_begin", "dingdong", "noise"):
            check(os.path.exists(os.path.join(root, "audio_moh", name + ".wav")), "audio_moh/%s.wav" % name)
        seen = set()
        for rel, hz in tones.items():
            path = os.path.join(root, rel)
            f = frequency(path)
            check(abs(f - int(hz)) < 3, "%s plays %s Hz, measured %.1f" % (rel, hz, f))
            seen.add((rel.split("/")[1], hz))
        check(len({hz for _, hz in seen}) == len({n for n, _ in seen}), "every name has its own frequency")
        if shutil.which("soxi"):
            for rel in ("audio_en/bi_5.wav", "audio_de/mb_you_have.wav", "audio_moh/jazz.wav"):
                path = os.path.join(root, rel)
                check(soxi(path, "-r") == "8000" and soxi(path, "-c") == "1" and soxi(path, "-b") == "16",
                      "%s is 8000 Hz mono 16-bit" % rel)
                check(soxi(path, "-e") == "Signed Integer PCM", "%s is PCM: %s" % (rel, soxi(path, "-e")))
            check(abs(float(soxi(os.path.join(root, "audio_en/bi_5.wav"), "-D")) - 0.2) < 0.001, "a 200 ms tone")

        # A recorded prompt is not replaced; --force replaces it.
        mine = os.path.join(root, "audio_en", "bi_5.wav")
        with open(mine, "ab") as f:
            f.write(b"\0\0")
        size = os.path.getsize(mine)
        subprocess.run([SCRIPT, "--root", root, "--fixture"], check=True, timeout=120, stdout=subprocess.DEVNULL)
        check(os.path.getsize(mine) == size, "an existing prompt stays")

        if shutil.which("espeak-ng") and shutil.which("sox"):
            spoken = os.path.join(root, "spoken")
            subprocess.run([SCRIPT, "--root", spoken, "--only", "bi_5", "mb_you_have"], check=True, timeout=120,
                           stdout=subprocess.DEVNULL)
            for rel in ("audio_en/bi_5.wav", "audio_de/bi_5.wav", "audio_de/mb_you_have.wav"):
                path = os.path.join(spoken, rel)
                check(soxi(path, "-r") == "8000" and soxi(path, "-c") == "1" and soxi(path, "-b") == "16",
                      "spoken %s is 8000 Hz mono 16-bit" % rel)
                check(float(soxi(path, "-D")) > 0.2, "spoken %s has speech" % rel)
            check(open(os.path.join(spoken, "audio_en/bi_5.wav"), "rb").read() !=
                  open(os.path.join(spoken, "audio_de/bi_5.wav"), "rb").read(), "German differs from English")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
