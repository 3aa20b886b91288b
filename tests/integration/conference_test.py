"""A conference room of the real binary on loopback, with the tone-coded
test prompts of tools/make-prompts: three python callers (extensions 40,
41, 42, PCMU), each sending its own tone, call room 700 and key its PINs
as RFC 4733 events, 40 the chair's PIN and the others the participants'
after one wrong try. In the mix each hears the other two tones and not its
own (the power of each tone in the RTP it receives). A participant's "*9"
ends nobody's call; the chair's ends the two others' calls with a BYE and
keeps its own; before that the chair's "*0" mails the list of the three
participants as HTML (to an aiosmtpd sink). In room 701, whose callers say
their names, the name is recorded to recordings/conf1.wav until "#" and
listed in `wipers`; the last caller's leaving removes both. Room 702 has a
recorded schedule running: its moderator's PIN records the conference to
recordings/conference<mpin>.wav. Every wait is bounded."""

import math
import os
import shutil
import sys
import time

from aiosmtpd_sink import AiosmtpdSink
from mail_templates_test import parse, settings_for
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from auto_attendant_test import fixture_prompts
from tarvelo_harness import check, fail, free_port, progress_scale, running_server, temporary_root, wait_condition, \
    write_table
from cdr_calls_test import table_rows
from voicemail_test import wait_request, wait_until

DOMAIN = "demo.test"
NAMES = ["40", "41", "42"]
TONES = {"40": 470, "41": 1130, "42": 1770}
CHAIR_PIN, PIN = "9876", "1234"
SCHEDULE_MPIN, SCHEDULE_UPIN = "5555", "6666"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "camp_enabled": "false", "email_from": "pbx@example.com"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(NAMES, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "first_name": "Ext" + name, "name_use": "false"}
    extensions[1]["email_address"] = "u40@example.com"
    rooms = [("700", 1), ("701", 2), ("702", 3)]
    for number, (name, row) in enumerate(rooms, start=len(NAMES) + 1):
        users[number] = {"alias": number, "domain": 1, "type": "conferences", "id": row}
        aliases[number] = {"user": number, "domain": 1, "name": name}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "conferences", {1: {"name": "Board room", "type": "open", "pin": CHAIR_PIN, "upin": PIN,
                                          "intro": "none"},
                                      2: {"name": "Named room", "type": "open", "intro": "ask_name"},
                                      3: {"name": "Booked room", "type": "scheduled", "length": "4", "intro": "none"}})
    # Room 702 (account 6) is booked from a minute ago for ten minutes.
    now = int(time.time())
    write_table(root, "schedules", {1: {"id": 6, "name": "Review", "mpin": SCHEDULE_MPIN, "upin": SCHEDULE_UPIN,
                                        "start": now - 60, "end": now + 600, "moderator": 1, "record": "true",
                                        "status": "underway"}})


def power(samples, frequency):
    """The Goertzel power of the frequency in the samples, per sample."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / 8000)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / max(1, len(samples)) ** 2


def all_heard(calls):
    """Whether each caller heard the two others in the last half second:
    the last one in has joined the mix."""
    for (_, _, rtp), name in zip(calls, NAMES):
        recent = rtp.since(time.monotonic() - 0.5)[-4000:]
        heard = [power(recent, tone) for other, tone in TONES.items() if other != name]
        if len(recent) < 2000 or min(heard) <= 0 or min(heard) < max(heard) / 10:
            return False
    return True


def check_name_recording(root, sip_port):
    caller, answer, rtp = enter(sip_port, "41", "", room="701")
    name = os.path.join(root, "recordings", "conf1.wav")

    def wiped():
        return not any(r.get("name") == "recordings/conf1.wav" for r in table_rows(root, "wipers").values())

    wait_until("the name recording listed in wipers", lambda: not wiped(), seconds=15)
    time.sleep(1.0)
    rtp.key("#")
    wait_until("recordings/conf1.wav written", lambda: os.path.exists(name))
    caller.bye(answer)
    caller.close()
    rtp.stop()
    wait_until("the last leaver's name recording removed", lambda: wiped() and not os.path.exists(name))


def check_participant_list(sink, calls):
    """The chair's "*0" mails the chair the participants as an HTML table."""
    calls[0][2].key("*")
    calls[0][2].key("0")
    mails = wait_until("the participant list mailed",
                       lambda: [m for m in sink.received() if m["to"] == ["<u40@example.com>"]], seconds=15)
    check(len(mails) == 1, "one participant list: %d mails" % len(mails))
    message = parse(mails[0])
    check(message.get_content_type() == "text/html", "the list's type %r" % message.get_content_type())
    page = message.get_content()
    cells = [cell for cell in page.split("<td>") if cell.split("</td>")[0] in NAMES]
    check(sorted(cell.split("</td>")[0] for cell in cells) == NAMES, "the participants listed: %r" % page)


def check_recorded_schedule(root, sip_port):
    """The moderator's PIN enters the recorded schedule of 702; the
    recording is written when the call ends."""
    recording = os.path.join(root, "recordings", "conference%s.wav" % SCHEDULE_MPIN)
    caller, answer, rtp = enter(sip_port, "40", SCHEDULE_MPIN, room="702")
    try:
        # A second of the conference to record.
        time.sleep(1.0 * progress_scale())
        caller.bye(answer)
    finally:
        caller.close()
        rtp.stop()
    wait_until("recordings/conference%s.wav written" % SCHEDULE_MPIN,
               lambda: os.path.exists(recording) and os.path.getsize(recording) > 1000, seconds=15)
    with open(recording, "rb") as f:
        head = f.read(12)
    check(head[:4] == b"RIFF" and head[8:] == b"WAVE", "a wave file: %r" % head)


def enter(sip_port, name, keys, room="700"):
    rtp = RtpPeer(tone=TONES[name])
    caller = Caller(sip_port, user=name, password="secret" + name, domain=DOMAIN, sdp=rtp.sdp())
    answer = caller.call(room, seconds=15)
    if answer is None or status(answer) != 200:
        fail("call of %s to the room: %r" % (name, caller.codes()))
    caller._ack(answer)
    rtp.answered(answer)
    for key in keys:
        rtp.key(key)
    return caller, answer, rtp


def main(binary):
    if shutil.which("sox") is None:
        fail("sox is not installed")
    with temporary_root() as root:
        fixture_prompts(root)
        write_accounts(root)
        smtp_port = free_port()
        sink = AiosmtpdSink(smtp_port)
        settings, ports = settings_for(smtp_port)
        sip_port = ports["sip"]
        try:
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                calls = []
                try:
                    wait_for_sip(server)
                    calls.append(enter(sip_port, "40", CHAIR_PIN))
                    # A wrong PIN asks again; the keys typed after it are the next try.
                    calls.append(enter(sip_port, "41", "0000" + PIN))
                    calls.append(enter(sip_port, "42", PIN))
                    wait_condition("the three callers hear each other", lambda: all_heard(calls), 10, 0.1)
                    moment = time.monotonic()
                    time.sleep(1.5 * progress_scale())
                    for (caller, _, rtp), name in zip(calls, NAMES):
                        samples = rtp.since(moment)[-8000:]
                        check(len(samples) >= 4000, "%s received %d samples in the conference" % (name, len(samples)))
                        heard = {other: power(samples, tone) for other, tone in TONES.items()}
                        loudest = max(heard.values())
                        for other in NAMES:
                            if other == name:
                                check(heard[other] < loudest / 100, "%s hears itself: %r" % (name, heard))
                            else:
                                check(heard[other] > loudest / 10, "%s does not hear %s: %r" % (name, other, heard))
                    check_participant_list(sink, calls)
                    # A participant's "*9" ends nobody's call.
                    calls[1][2].key("*")
                    calls[1][2].key("9")
                    check(not wait_request(calls[2][0], "BYE", seconds=1), "a participant's *9 ended a call")
                    calls[0][2].key("*")
                    calls[0][2].key("9")
                    for caller, _, _ in calls[1:]:
                        check(wait_request(caller, "BYE"), "the chair's *9 left a participant in the conference")
                    check(not wait_request(calls[0][0], "BYE", seconds=0.5), "the chair's *9 ended the chair's own call")
                    calls[0][0].bye(calls[0][1])
                    check_name_recording(root, sip_port)
                    check_recorded_schedule(root, sip_port)
                finally:
                    for caller, _, rtp in calls:
                        caller.close()
                        rtp.stop()
        finally:
            sink.close()
    print("conference: ok")


if __name__ == "__main__":
    main(sys.argv[1])
