"""The prompt recognition the voice tests read their calls with, on its own
(the server binary, given as for every integration test, is not started):
the fixture's 200 ms prompts decoded from PCMU are named in order,

- a list played without pauses, piece for piece;
- a prompt cut short by a key and followed at once by the next one, for
  every length of the cut: the prompts after it are named all the same,
  and the cut one too from 100 ms;
- a long tone of no prompt, as one tone."""

import math
import sys

from auto_attendant_test import heard_prompts
from rtp_peer import ULAW, linear_to_ulaw
from tarvelo_harness import check

TONES = {"audio_en/first.wav": 1200, "audio_en/second.wav": 1210, "audio_en/pin.wav": 2730,
         "audio_en/next.wav": 600}


def tone(frequency, ms):
    """The tone as it comes out of a PCMU stream."""
    return [ULAW[linear_to_ulaw(int(8000 * math.sin(2 * math.pi * frequency * i / 8000)))] for i in range(ms * 8)]


def names(samples):
    return [name for name, _ in heard_prompts(samples, TONES, others=True)]


def list_case():
    samples = [0] * 160 + tone(1200, 200) + tone(1210, 200) + tone(2730, 200) + tone(600, 200) + [0] * 800
    heard = names(samples)
    check(heard == ["audio_en/first.wav", "audio_en/second.wav", "audio_en/pin.wav", "audio_en/next.wav"],
          "a list without pauses heard as %r" % heard)


def cut_case():
    for cut in range(0, 200, 10):
        samples = [0] * 160 + tone(1200, 200) + tone(1210, cut) + tone(2730, 200) + tone(600, 200) + [0] * 800
        heard = names(samples)
        # The cut piece is named from 100 ms, left out below.
        expected = ["audio_en/first.wav"] + (["audio_en/second.wav"] if cut >= 100 else []) + [
            "audio_en/pin.wav", "audio_en/next.wav"]
        check(heard == expected, "the second prompt cut after %d ms, then the next two at once: heard %r, "
              "expected %r" % (cut, heard, expected))


def other_tone_case():
    heard = names([0] * 160 + tone(1005, 3000) + [0] * 800)
    check(heard and all(name == "tone 1005" for name in heard), "a 3 s tone of 1005 Hz heard as %r" % heard)


def main(binary):
    del binary
    list_case()
    cut_case()
    other_tone_case()
    print("prompt pieces: ok")


if __name__ == "__main__":
    main(sys.argv[1])
