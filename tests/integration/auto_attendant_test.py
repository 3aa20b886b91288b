"""An auto attendant of the real binary on loopback: a python caller
(extension 40) reaches the attendant account 800, is answered with its
welcome and sends its keys as SIP INFO application/dtmf-relay; registered
sipp phones show where the call went. The menu key 5 dials extension 42;
on the attendant 801, whose numbers end with "#", the keys 4 2 complete
after 3 seconds without a key; dial by name, keyed
"0" and then B (2), offers twelve extensions named Bob, and "#" then 3
reaches the twelfth. The root has the tone-coded test prompts of
tools/make-prompts (each prompt a tone of its own frequency): a caller of
the attendant 802 who presses nothing hears, decoded from the RTP it gets,
the welcome and then the menu, prompt by prompt in the attendant's order
with the pauses of its list, and reaches the operator 41 once the
attendant's 4 seconds after the welcome have passed. A sipp caller of the
attendant 803, whose menu sends the fax calling tone to the fax extension
43, plays a capture of that tone (1100 Hz, 0.5 s on and 3 s off, PCMU from
sox) and presses no key: the fax extension's phone gets the INVITE, answers
and gets the BYE once the caller hangs up. Every wait is bounded and
scaled by the harness's time scale."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from extension_outcomes_test import Phone
from register_test import Sipp, wait_for_sip
from sip_ua import Caller, header, status
from tarvelo_harness import sipp_media_port
from tarvelo_harness import TIME_SCALE, check, fail, free_port, running_server, write_table

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

DOMAIN = "demo.test"
# Seconds without a key, from the end of the welcome, before 802 calls its operator.
OPERATOR_TIMEOUT = 4
# What a caller of 802 hears until then: (prompt, tenths of a second of
# silence after it). The welcome with its pause, then the menu: the
# extension number, dial by name with its key 0, the operator; the timer
# ends the menu's last pause.
HEARD_BEFORE_OPERATOR = [
    ("audio_en/aa_welcome_auto.wav", 20),
    ("audio_en/aa_enter_extension_number.wav", 10),
    ("audio_en/aa_dial_name_prompt.wav", 0),
    ("audio_en/bi_0.wav", 10),
    ("audio_en/aa_general_assistance.wav", None),
]
BOBS = [str(60 + i) for i in range(12)]
FAX = "43"
NAMES = ["40", "41", "42", FAX] + BOBS
# The calling tone of a fax machine: 1100 Hz, 0.5 s on and 3 s off, twice.
CNG_CYCLES = 2
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
    r"^Busy: Not accepting this call$",
]


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(NAMES, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "first_name": "Bob" if name in BOBS else "Ext" + name,
                              "mb_enable": "false", "cfn_timeout": "20"}
    attendants = {
        1: {"input_0": "5", "code_0": "42", "timeout": "2", "operator": "41", "name_trigger": "0",
            "verify": "false"},
        2: {"completion": "pound", "verify": "false", "hangup": "30"},
        3: {"input_0": "5", "code_0": "42", "timeout": str(OPERATOR_TIMEOUT), "operator": "41", "name_trigger": "0",
            "verify": "false"},
        # Only the fax tone leads anywhere: no operator, no dial by name.
        4: {"input_0": "F", "code_0": FAX, "verify": "false", "hangup": "30"},
    }
    for row, name in ((1, "800"), (2, "801"), (3, "802"), (4, "803")):
        number = len(NAMES) + row
        users[number] = {"alias": number, "domain": 1, "type": "attendants", "id": row}
        aliases[number] = {"user": number, "domain": 1, "name": name}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "attendants", attendants)


def answered_call(sip_port, target):
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    final = caller.call(target, seconds=10)
    if final is None or status(final) != 200:
        caller.close()
        fail("call to %s: %r" % (target, caller.codes()))
    caller._ack(final)
    return caller, final


def send_key(caller, answer, key):
    """One key as INFO application/dtmf-relay inside the answered dialog."""
    caller.cseq += 1
    contact = header(answer, "Contact").strip("<>").split(">")[0]
    body = "Signal=%s\r\nDuration=160\r\n" % key
    text = ("INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-info%d;rport\r\nFrom: %s\r\nTo: %s\r\n"
            "Call-ID: %s\r\nCSeq: %d INFO\r\nMax-Forwards: 70\r\nContent-Type: application/dtmf-relay\r\n"
            "Content-Length: %d\r\n\r\n%s"
            % (contact, caller.source, caller.port, caller.cseq, caller._from(), header(answer, "To"),
               caller.call_id, caller.cseq, len(body), body))
    caller.sock.sendto(text.encode(), ("127.0.0.1", caller.sip_port))
    # The next key goes once the server has answered this one, so that the
    # keys reach the menu in their order.
    check(caller.answer_to("INFO", 5) is not None, "the INFO of key %s got no answer" % key)


def hang_up(caller, answer):
    caller.bye(answer)
    caller.close()


def reached(phone, what):
    """Waits for the phone's scenario and returns the time its INVITE came."""
    phone.finish(what)
    invites = phone.received("INVITE")
    check(invites, "%s: the phone got no INVITE" % what)
    return time.time()


def one_tone(samples, start):
    """Whether the 200 ms from 10 ms block start hold a single tone: the
    two halves of its middle have one frequency."""
    from audio_wire_test import zero_crossing_frequency
    first = zero_crossing_frequency(samples[(start + 2) * 80:(start + 10) * 80], between=True)
    second = zero_crossing_frequency(samples[(start + 10) * 80:(start + 18) * 80], between=True)
    return first > 0 and abs(first - second) < 2


def run_pieces(samples, first, end):
    """A sound without a pause as the fixture's prompts: each piece's
    naming window in 10 ms blocks, (first, end, short), short for a cut
    piece, whose window is too short for whole-sample crossings to name
    it. Mostly 200 ms each from the sound's start; but a prompt cut short
    (a key pressed during it) may be followed at once by the next one, and
    then the pieces after the cut start where a single tone does. A cut
    piece of under 100 ms is too short to tell and left out; where no
    start gives a single tone (not a prompt of the fixture), the pieces
    stay where they were."""
    windows, at, cut = [], first, False
    while end - at >= 20:
        shift = 0
        if not one_tone(samples, at):
            shift = next((d for d in range(1, 20) if at + d + 20 <= end and one_tone(samples, at + d)), 0)
        if shift:
            cut = True
            # The single tone's start comes a block or two before the cut
            # (its halves begin two blocks in), so the cut piece reaches
            # past at + shift.
            if shift >= 8:
                windows.append((at + 1, at + shift + 1, True))
            at += shift
        windows.append((at + 3, at + 17, False))
        at += 20
    # What is left is a piece of its own from about 100 ms (rounded as a
    # sound without a cut always was); its window may reach into the
    # silence after it, which adds no crossing.
    if not windows or (end - at >= 10 if cut else round((end - first) / 20.0) > len(windows)):
        windows.append((at + 3, at + 17, False))
    return windows


def heard_prompts(samples, tones, others=False):
    """The prompts in the decoded samples, in order: (prompt, 10 ms blocks
    of silence after it, None after the last). A sound without a pause is
    cut into the fixture's 200 ms prompts (run_pieces); each is named by the
    frequency of its middle. The files of a list follow each other with a
    frame or two of silence at most (the next one loads meanwhile). With
    others, a piece of no prompt's frequency is named "tone <Hz>" instead of
    failing."""
    from audio_wire_test import nearest_prompt, quiet_blocks, zero_crossing_frequency
    quiet = quiet_blocks(samples)
    runs, at = [], 0
    while False in quiet[at:]:
        first = quiet.index(False, at)
        end = quiet.index(True, first) if True in quiet[first:] else len(quiet)
        runs.append((first, end))
        at = end
    heard = []
    for number, (first, end) in enumerate(runs):
        after = runs[number + 1][0] - end if number + 1 < len(runs) else None
        if end - first < 10:
            # Too short to tell its frequency: the start of what follows
            # the attendant's call to the operator.
            heard.append((None, after))
            continue
        pieces = run_pieces(samples, first, end)
        for k, (window, window_end, short) in enumerate(pieces):
            frequency = zero_crossing_frequency(samples[window * 80:window_end * 80], between=short)
            prompt = nearest_prompt(tones, frequency)
            if others and abs(frequency - tones[prompt]) >= 4:
                prompt = "tone %d" % round(frequency)
            check(abs(frequency - tones.get(prompt, frequency)) < 4, "a sound of %.1f Hz, no prompt of the test set"
                  % frequency)
            heard.append((prompt, 0 if k < len(pieces) - 1 else after))
    return heard


def check_operator_after_timeout(server, sip_port, operator, tones):
    """A caller of 802 presses nothing: it hears welcome and menu and then
    the operator's phone rings, no sooner than the timeout allows."""
    from rtp_peer import RtpPeer
    operator.start("device_forward_target")
    rtp = RtpPeer()
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=rtp.sdp())
    answer = None
    try:
        answer = caller.call("802", seconds=10)
        check(answer is not None and status(answer) == 200, "call to 802: %r" % caller.codes())
        caller._ack(answer)
        rtp.answered(answer)
        answered = time.monotonic()
        # The menu's play list follows the end of the welcome.
        server.wait_for(r"^Play audio_en/aa_enter_extension_number\.wav ", 10)
        menu = time.time()
        came = reached(operator, "operator after the timeout")
        # The timer runs from the welcome's end, which came before the menu
        # showed in the log; a second less covers the log's own delay.
        check(came - menu >= OPERATOR_TIMEOUT - 1, "the operator rang %.1f s after the welcome, before the %d s "
              "timeout" % (came - menu, OPERATOR_TIMEOUT))
        samples = rtp.since(answered - 1)
    finally:
        if answer is not None and status(answer) == 200:
            hang_up(caller, answer)
        else:
            caller.close()
        rtp.stop()
    english = {rel: hz for rel, hz in tones.items() if rel.startswith("audio_en/")}
    heard = heard_prompts(samples, english)
    expected = [name for name, _ in HEARD_BEFORE_OPERATOR]
    check([name for name, _ in heard[:len(expected)]] == expected,
          "the caller heard %r, the attendant plays %r" % (heard, expected))
    for (name, gap), (_, tenths) in zip(heard, HEARD_BEFORE_OPERATOR):
        if tenths is None:
            continue
        # The ramps at a tone's edges may hide a block at either end, and
        # the next file's loading may add a few frames on a busy host.
        check(gap is not None and tenths * 10 - 3 <= gap <= tenths * 10 + 10,
              "after %s came %s blocks of 10 ms of silence, the list has %d ms" % (name, gap, tenths * 100))


def check_fax_tone(server, sip_port, fax, work):
    """A sipp caller of 803 plays the fax calling tone and no key: the tone
    is heard as the key F and the menu sends the call to the fax extension,
    whose phone answers; the caller hangs up after its capture."""
    from live_signals_test import sox_ulaw, write_pcap
    audio = sox_ulaw(os.path.join(work, "cng.ul"), "synth", "0.5", "sine", "1100", "vol", "0.5", "pad", "0", "3",
                     "repeat", str(CNG_CYCLES - 1))
    write_pcap(os.path.join(work, "signals.pcap"), audio)
    fax.start("device_answers")
    played = len(audio) // 8  # ms
    sipp = Sipp(sip_port, work, extra=["-s", "803", "-mi", "127.0.0.1", "-mp", str(sipp_media_port()), "-d",
                                       str(played + int(1000 * TIME_SCALE))],
                timeout="%ds" % int(30 * TIME_SCALE), limit=int(40 * TIME_SCALE))
    result = sipp.complete("play_and_hang_up_caller", free_port(), user="40", attr="a=sendrecv",
                           **{"pass": "secret40"})
    check(result.returncode == 0, "fax caller: sipp exit %d\n%s%s" % (result.returncode,
                                                                      result.stdout.decode()[-1500:],
                                                                      sipp.error_logs("play_and_hang_up_caller")))
    reached(fax, "the fax calling tone")
    server.wait_for(r"Received DTMF F, call type attendant", 5)



def fixture_prompts(root):
    """The tone-coded prompt set in root: each prompt's file name and its
    frequency in Hz."""
    subprocess.run([os.path.join(TOP, "tools", "make-prompts"), "--root", root, "--fixture"], check=True,
                   timeout=120 * TIME_SCALE, stdout=subprocess.DEVNULL)
    return {rel: int(hz) for rel, hz in (line.split() for line in open(os.path.join(root, "prompt-tones.txt")))}


def main(binary):
    for tool in ("sipp", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    base = tempfile.mkdtemp(prefix="tarvelo_aa_")
    phones = []
    tones = {}

    def prepare(root):
        tones.update(fixture_prompts(root))
        write_accounts(root)

    with running_server(binary, allowed=ALLOWED, prepare=prepare) as server:
        sip_port = server.ports["sip"]
        try:
            wait_for_sip(server)
            sales = Phone(base, sip_port, "42", "reg42")
            twelfth = Phone(base, sip_port, BOBS[11], "reg" + BOBS[11])
            operator = Phone(base, sip_port, "41", "reg41")
            fax = Phone(base, sip_port, FAX, "reg" + FAX)
            phones.extend([sales, twelfth, operator, fax])

            check_operator_after_timeout(server, sip_port, operator, tones)

            # The welcome answers the call; the menu key 5 dials 42.
            sales.start("device_forward_target")
            caller, answer = answered_call(sip_port, "800")
            server.wait_for(r"^Play audio_en/aa_welcome_auto\.wav space20, caching false$", 5)
            send_key(caller, answer, "5")
            reached(sales, "menu key 5")
            hang_up(caller, answer)
            server.wait_for(r"Received DTMF 5, call type attendant", 5)

            # "#"-ended numbers: 4 2 and then 3 seconds without a key.
            sales.start("device_forward_target")
            caller, answer = answered_call(sip_port, "801")
            send_key(caller, answer, "4")
            send_key(caller, answer, "2")
            last_key = time.time()
            came = reached(sales, "partial number completed by the timer")
            check(came - last_key >= 2.5, "the number completed after %.1f s, before the 3 s timer"
                  % (came - last_key))
            hang_up(caller, answer)

            # Dial by name: twelve Bobs; "#" reads out the next ones and 3
            # picks the twelfth.
            twelfth.start("device_forward_target")
            caller, answer = answered_call(sip_port, "800")
            for key in "02#3":
                send_key(caller, answer, key)
            reached(twelfth, "dial by name beyond the ninth candidate")
            hang_up(caller, answer)

            fax_caller = tempfile.mkdtemp(prefix="faxcaller_", dir=base)
            check_fax_tone(server, sip_port, fax, fax_caller)
        finally:
            for phone in phones:
                phone.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("auto attendant: ok")


if __name__ == "__main__":
    main(sys.argv[1])
