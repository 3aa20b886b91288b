"""The mailbox of the real binary on loopback, with the tone-coded test
prompts of tools/make-prompts. Extension 41 has a sipp phone that rings
and never answers: a python caller (extension 40, PCMU, a 1005 Hz tone) is
answered by 41's mailbox once the mailbox delay has passed, hears the
greeting and the beep in that order (decoded from the RTP it gets), speaks
its tone and hangs up, while the server is stopped four times for 200 ms
as a busy machine holds it up; the message is a `messages` row with its
file recordings/msg<row>.wav (8 kHz mono by `sox --i`), copied once to
42 for 41's `mailbox_access` (which names 42 twice) and to 43 for its
`mailbox_group`. A caller who hangs up right after the beep leaves no
row. Then 41 calls its mailbox (8 and its number) and keys its PIN as
RFC 4733 events: it hears the counts and the message with the caller's
tone (whole despite the stops), saves it with 9, copies it to 42 with
6 2 (the copy's file is byte for byte the message's), calls the sender
back with 8 1 (40's phone rings), and in a later call deletes it with 7;
saving and deleting send 41's phone the new counts. Three wrong PINs end
the call; three such calls from 40 to 41's mailbox lock 40 out of it,
while 41 still gets in from its own phone with its PIN; extension 44
with `mb_size` 0 answers and ends the call without a recording; a caller
to 43, whose greeting in use is its third personal greeting, hears that
recording before the beep. Every wait is bounded."""

import filecmp
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

from audio_wire_test import quiet_blocks, soxi, zero_crossing_frequency
from auto_attendant_test import fixture_prompts, heard_prompts
from cdr_calls_test import table_rows
from extension_outcomes_test import Phone
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, Carrier, status
from tarvelo_harness import (check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root,
                             write_table)

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "44"]
PIN = "2581"
MAILBOX_DELAY = 2
CALLER_TONE = 1005  # between two prompt tones of the fixture
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
    r"^User 41@demo\.test failed 3 times trying to access the mailbox\. Hangup cobj \d+$",
    r"^Mailbox: owner access to 41@demo\.test refused to 40@demo\.test for 15 minutes after 3 failed calls$",
]


def row(name):
    return NAMES.index(name) + 1


# The columns this test's extensions have beyond the common ones.
CHANGES = {"41": {"mailbox_access": "42 42", "mailbox_group": "43"}, "44": {"mb_size": "0"},
           "43": {"personal": "recordings/personal3-3.wav", "personal_greetings": "3"}}


def write_accounts(root, changes=CHANGES):
    """Extensions 40 to 44 with mailboxes in the demo domain; changes maps
    an extension to the columns it has beyond the common ones."""
    write_table(root, "domains", {1: {"name": DOMAIN, "mb_prefix": "8", "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(NAMES, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "first_name": "Ext" + name, "cfn_timeout": "20",
                              "mb_timeout": str(MAILBOX_DELAY), "name_use": "false", "mb_pin": PIN}
        extensions[number].update(changes.get(name, {}))
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)


def count(server, pattern):
    rx = re.compile(pattern)
    return sum(1 for _, message in server.messages() if rx.search(message))


def wait_count(server, pattern, n, seconds=10):
    """Waits until the log holds n lines matching the pattern."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if count(server, pattern) >= n:
            return
        time.sleep(0.05)
    fail("the log has %d lines /%s/, expected %d" % (count(server, pattern), pattern, n))


def wait_until(what, condition, seconds=10):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("%s within %.0f s" % (what, seconds * progress_scale()))


def messages_of(root, account):
    return {name: cells for name, cells in table_rows(root, "messages").items() if cells.get("user") == str(account)}


def sounds(samples, tones):
    """The prompts of the fixture the samples hold, in order, and "tone
    <Hz>" for sounds that are none, repeats of such a tone collapsed."""
    out = []
    for name, _ in heard_prompts(samples, tones, others=True):
        if name is None or (out and name.startswith("tone ") and out[-1] == name):
            continue
        out.append(name)
    return out


def tone_heard(samples, frequency, seconds):
    """Whether the samples hold the frequency (within 15 Hz) for at least
    the given time in 100 ms windows."""
    quiet = quiet_blocks(samples)
    windows = 0
    for block in range(0, len(quiet) - 9, 10):
        if sum(quiet[block:block + 10]):
            continue
        heard = zero_crossing_frequency(samples[(block + 1) * 80:(block + 9) * 80])
        if abs(heard - frequency) < 15:
            windows += 1
    return windows >= seconds * 10


def mailbox_call(sip_port, target, user, tone=None):
    """A call answered by the mailbox: (caller, answer, rtp, answered at,
    seconds to the answer)."""
    rtp = RtpPeer(tone=tone)
    caller = Caller(sip_port, user=user, password="secret" + user, domain=DOMAIN, sdp=rtp.sdp())
    began = time.monotonic()
    answer = caller.call(target, seconds=15)
    if answer is None or status(answer) != 200:
        caller.close()
        rtp.stop()
        fail("call to %s: %r" % (target, caller.codes()))
    caller._ack(answer)
    rtp.answered(answer)
    answered = time.monotonic()
    return caller, answer, rtp, answered, answered - began


def wait_request(caller, method, seconds=10):
    """Whether the server sent the caller the request within seconds."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if any(t.startswith(method + " ") for t in caller.received):
            return True
        caller._read(0.2)
    return any(t.startswith(method + " ") for t in caller.received)


def end(caller, answer, rtp):
    caller.bye(answer)
    caller.close()
    rtp.stop()


def hold_up(server, stops):
    """Stops the server's process for 200 ms, `stops` times a quarter of a
    second apart, in a thread: the packets of those moments reach it in a
    burst. Returns the thread, which always lets the process go on."""
    def run():
        for _ in range(stops):
            time.sleep(0.25)
            os.kill(server.process.pid, signal.SIGSTOP)
            try:
                time.sleep(0.2)
            finally:
                os.kill(server.process.pid, signal.SIGCONT)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def leave_message(server, root, sip_port, phone41, tones, speak, stops=0):
    """40 calls 41, 41's phone does not answer; the mailbox answers, the
    caller waits for the beep and speaks for `speak` seconds, while the
    server is held up `stops` times. Returns with
    a Carrier on 41's port that answers the message's NOTIFYs with 200: an
    unanswered one would be sent again and reach the phone's next sipp
    ahead of the INVITE it waits for."""
    phone41.start("dialog_callee_no_answer")
    before = count(server, r"^Mailbox: call \d+ for the mailbox of 41@demo\.test \(caller\)$")
    caller, answer, rtp, answered, waited = mailbox_call(sip_port, "41", "40", CALLER_TONE)
    phone41.finish("41's phone while the mailbox takes the call")
    notifies = Carrier(port=phone41.port)
    wait_count(server, r"^Mailbox: call \d+ for the mailbox of 41@demo\.test \(caller\)$", before + 1)
    beep = tones["audio_moh/mb_beep.wav"]
    wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
    stopping = hold_up(server, stops)
    time.sleep(speak)
    stopping.join()
    samples = rtp.since(answered)
    end(caller, answer, rtp)
    return caller.call_id, waited, samples, beep, notifies


def check_new_message(server, root, sip_port, phone41, tones):
    call_id, waited, samples, _, notifies = leave_message(server, root, sip_port, phone41, tones, 2.5, stops=4)
    check(waited >= MAILBOX_DELAY - 0.5, "the mailbox answered after %.1f s, before the %d s delay"
          % (waited, MAILBOX_DELAY))
    heard = [h for h in sounds(samples, {k: v for k, v in tones.items() if not k.startswith("audio_de/")})]
    expected = ["audio_en/mb_you_have_reached.wav", "audio_en/mb_leave_msg_after_tone.wav", "audio_moh/mb_beep.wav"]
    check(heard[:3] == expected, "the caller heard %r, the greeting is %r" % (heard, expected))
    rows = wait_until("the message row", lambda: {n: c for n, c in messages_of(root, row("41")).items()
                                                   if c.get("type") == "vmail"})
    check(len(rows) == 1, "41's messages: %r" % rows)
    name, cells = next(iter(rows.items()))
    number = int(name.split(".")[0])
    check(cells["filename"] == "recordings/msg%d.wav" % number, "message file %r" % cells["filename"])
    check(cells["callid"] == call_id, "the message's call id %r, the call's %r" % (cells["callid"], call_id))
    check(cells["new"] == "true" and int(cells["duration"]) >= 2, "message %r" % cells)
    path = os.path.join(root, cells["filename"])
    wait_until("the message file", lambda: os.path.exists(path) and os.path.getsize(path) > 1000)
    check(soxi(path, "-r") == "8000" and soxi(path, "-c") == "1", "the file is %s Hz, %s channel(s)"
          % (soxi(path, "-r"), soxi(path, "-c")))
    # mailbox_access names 42 twice: one copy, the same call id and file.
    access = wait_until("42's copy", lambda: messages_of(root, row("42")))
    check(len(access) == 1, "42's copies: %r" % access)
    copy = next(iter(access.values()))
    check(copy["callid"] == call_id and copy["filename"] == cells["filename"], "42's copy %r" % copy)
    group = wait_until("43's copy", lambda: messages_of(root, row("43")))
    check([c["callid"] for c in group.values()] == ["%s#%d" % (call_id, row("43"))], "43's copies %r" % group)
    # 41's phone is told of the message; the Carrier on its port answers.
    wait_count(server, r"^Reg \d+, Sent MWI notification 1/0 \(0/0\) to user 41@demo\.test$", 1)
    wait_until("the answered notification", lambda: any(r.startswith("NOTIFY ") for r in list(notifies.requests)))
    time.sleep(0.3)
    notifies.stop()
    return number, path


def check_short_message(server, root, sip_port, phone41, tones):
    before = set(table_rows(root, "messages"))
    notifies = leave_message(server, root, sip_port, phone41, tones, 0.5)[-1]
    wait_count(server, r"^Voicemail from .* to 41 too short, discarding it$", 1)
    wait_count(server, r"^Voice mail message \d+ may be too short, not sending MWI$", 1)
    notifies.stop()
    time.sleep(0.5)
    check(set(table_rows(root, "messages")) == before, "a message under 1 s was kept: %r"
          % (set(table_rows(root, "messages")) - before))


def owner_login(server, sip_port, tones, keys=PIN, user="41"):
    """41's mailbox asks for the PIN: at once on 41's own phone, after *
    during the greeting for another caller."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "841", user, 0)
    if user != "41":
        wait_until("the greeting", lambda: sounds(rtp.since(answered), tones))
        rtp.key("*")
    wait_until("the PIN request", lambda: "audio_en/ex_enter_access_code.wav" in sounds(rtp.since(answered), tones))
    for key in keys[:-1]:
        rtp.key(key)
    # What follows the PIN starts with its last key.
    last_key = time.monotonic()
    rtp.key(keys[-1])
    return caller, answer, rtp, last_key


def owner_session(server, root, sip_port, tones, number, path, phone40):
    english = {k: v for k, v in tones.items() if not k.startswith("audio_de/")}
    dtmf = count(server, r"call type mailbox")
    caller, answer, rtp, logged_in = owner_login(server, sip_port, english)
    wait_count(server, r"Received DTMF \d, call type mailbox", dtmf + len(PIN))
    # Counts, then message 1 with the caller's tone, then its options.
    wait_until("the message after the counts", lambda: "audio_en/mb_end_of_message.wav" in
               sounds(rtp.since(logged_in), english), 20)
    samples = rtp.since(logged_in)
    heard = sounds(samples, english)
    counts = ["audio_en/mb_you_have.wav", "audio_en/bi_1f.wav", "audio_en/mb_new.wav", "audio_en/mb_message.wav"]
    check(heard[:4] == counts, "the owner heard %r, the counts are %r" % (heard, counts))
    check(tone_heard(samples, CALLER_TONE, 1.5), "the message does not hold the caller's %d Hz: %r"
          % (CALLER_TONE, heard))
    # 9 saves it; the list is at its end: the menu.
    rtp.key("9")
    wait_until("the saved message", lambda: messages_of(root, row("41")).get("%d.xml" % number, {}).get("new")
               == "false")
    indicator = wait_until("41's counts", lambda: table_rows(root, "extensions")["%d.xml" % row("41")]
                           .get("vm_indicator") == "0/1 (0/0)")
    check(indicator, "vm_indicator")
    # 41's registered phone is told the new counts.
    wait_count(server, r"Sent MWI notification \"?0/1 \(0/0\)\"? to user 41@demo\.test$", 1)
    # 1 reads the messages again, # starts the first, 6 2 copies it to 42.
    for key in "1#62":
        rtp.key(key)
    time.sleep(0.5)
    before = set(messages_of(root, row("42")))
    for key in "42#":
        rtp.key(key)
    copies = wait_until("the copy for 42", lambda: set(messages_of(root, row("42"))) - before)
    copy = messages_of(root, row("42"))[next(iter(copies))]
    check(copy["type"] == "vmail" and copy["new"] == "true" and copy.get("callid", "") == "", "the copy %r" % copy)
    copy_path = os.path.join(root, copy["filename"])
    check(copy["filename"] != "recordings/msg%d.wav" % number and filecmp.cmp(copy_path, path, shallow=False),
          "the copy's file %s is not the message's" % copy["filename"])
    # "#" ends the copying (the menu); 1 and # read the message again, 8
    # offers to call the sender, 1 calls 40.
    phone40.start("dialog_callee_no_answer")
    for key in "#1#81":
        rtp.key(key)
    wait_until("the call back reaches 40", lambda: phone40.received("INVITE"), 15)
    end(caller, answer, rtp)
    phone40.finish("40's phone after the call back")


def delete_session(server, root, sip_port, tones, number):
    english = {k: v for k, v in tones.items() if not k.startswith("audio_de/")}
    caller, answer, rtp, _ = owner_login(server, sip_port, english)
    # No new message: the menu; 1 and # read the saved one, 7 deletes it.
    for key in "1#7":
        rtp.key(key)
    wait_until("the deleted message", lambda: "%d.xml" % number not in messages_of(root, row("41")))
    wait_count(server, r"Sent MWI notification \"?0/0 \(0/0\)\"? to user 41@demo\.test$", 1)
    end(caller, answer, rtp)


def wrong_pins_call(server, sip_port, tones, user, failed_before):
    """A call to 41's mailbox from user's phone that keys three wrong PINs
    and is ended for it."""
    english = {k: v for k, v in tones.items() if not k.startswith("audio_de/")}
    caller, answer, rtp, _ = owner_login(server, sip_port, english, keys="1111", user=user)
    for attempt in range(2):
        time.sleep(1.5)
        for key in "2222":
            rtp.key(key)
    wait_count(server, r"^User 41@demo\.test failed 3 times trying to access the mailbox", failed_before + 1)
    check(wait_request(caller, "BYE"), "the third wrong PIN did not end the call")
    caller.ok([t for t in caller.received if t.startswith("BYE ")][0])
    caller.close()
    rtp.stop()


def check_wrong_pins(server, sip_port, tones):
    wrong_pins_call(server, sip_port, tones, "41", 0)
    # Another extension's failed calls lock that extension out, not the
    # mailbox's owner on its own phone.
    for call in range(3):
        wrong_pins_call(server, sip_port, tones, "40", 1 + call)
    server.wait_for(r"^Mailbox: owner access to 41@demo\.test refused to 40@demo\.test ")
    english = {k: v for k, v in tones.items() if not k.startswith("audio_de/")}
    caller, answer, rtp, logged_in = owner_login(server, sip_port, english)
    wait_until("the owner's menu after the right PIN", lambda: "audio_en/mb_main_menu.wav" in
               sounds(rtp.since(logged_in), english), 20)
    end(caller, answer, rtp)


def check_full(server, root, sip_port):
    # mb_size 0: answered, then ended without a recording.
    before = set(table_rows(root, "messages"))
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "844", "40", CALLER_TONE)
    ended = wait_request(caller, "BYE")
    caller.close()
    rtp.stop()
    check(ended, "the full mailbox did not end the call")
    check(set(table_rows(root, "messages")) == before, "the full mailbox kept a message")


def personal_greeting(root, tones):
    """43's third greeting: a copy of a fixture prompt that no mailbox
    plays, so that hearing it can only be the greeting."""
    prompt = sorted(p for p in tones if p.startswith("audio_en/") and not p.startswith("audio_en/mb_"))[0]
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    shutil.copyfile(os.path.join(root, prompt), os.path.join(root, "recordings", "personal3-3.wav"))
    return prompt


def check_personal_greeting(sip_port, tones, prompt):
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "843", "40", CALLER_TONE)
    wait_until("the beep after 43's greeting", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
    heard = sounds(rtp.since(answered), {k: v for k, v in tones.items() if not k.startswith("audio_de/")})
    end(caller, answer, rtp)
    expected = [prompt, "audio_en/mb_leave_msg_after_tone.wav", "audio_moh/mb_beep.wav"]
    check(heard[:3] == expected, "the caller to 43 heard %r, the greeting is %r" % (heard, expected))


def main(binary):
    for tool in ("sipp", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    base = tempfile.mkdtemp(prefix="tarvelo_vm_")
    phones = []
    with temporary_root() as root:
        tones = fixture_prompts(root)
        greeting = personal_greeting(root, tones)
        write_accounts(root)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
            try:
                wait_for_sip(server)
                phone41 = Phone(base, sip_port, "41", "reg41")
                phone40 = Phone(base, sip_port, "40", "reg40")
                phones.extend([phone41, phone40])
                number, path = check_new_message(server, root, sip_port, phone41, tones)
                check_short_message(server, root, sip_port, phone41, tones)
                owner_session(server, root, sip_port, tones, number, path, phone40)
                delete_session(server, root, sip_port, tones, number)
                check_wrong_pins(server, sip_port, tones)
                check_full(server, root, sip_port)
                check_personal_greeting(sip_port, tones, greeting)
            finally:
                for phone in phones:
                    phone.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("voicemail: ok")


if __name__ == "__main__":
    main(sys.argv[1])
