"""Star codes dialled on the real binary on loopback, with the tone-coded
test prompts of tools/make-prompts. Extension 40 dials *78: the call is
answered, 40 hears the do-not-disturb prompt, the server ends the call
with a BYE and 40's `dnd` is "true"; *79 turns it off again. *71 followed
by 41 forwards 40's calls to 41 (`cfa`), *71 followed by 40's own number
clears that, and a number no dial plan of 40 routes is refused. A call
from 40 to the service flag 700, whose `allow_ext` names 40, is answered
with the night-service prompt, ended by the server, and turns the flag's
`state` on; a call from 41 hears the permission prompt and changes
nothing. The dialogue, keys sent as RFC 4733 events: *71 then 4 1 # forwards
40 to 41; *62 then 7 1 5 sets 40's wake-up time 7:15;
*80 then 7 7 # puts the destination 77 in front of the auto attendant's
night service and *80 then * takes it off again; *98*3 with 40's PIN
records 40's personal greeting 3 after the beep; *70 then 41 and 41's PIN
makes 41 hot-desk at 40's phone. Where baresip is installed, its phone of
42 dials *78 and the next call to 42 does not ring it. *78 also mails 40's
status to the SMTP sink; *92 puts 40's last caller on the black list of
the address book; *78 with a digit more is no code: told so, the call ended.
The clock flag 701 opens its office hours at the first minute boundary
after the start, and the keep-alive timer turns its `state` and `last`
off within 15 s of that edge. The expired block of the access list is
gone after the timer's first run, a young and an administered one stay.
*62 with the current minute rings 40's phone at the next run of the
timer; the phone answers and presses 1, which moves the wake-up time 5
minutes on. Every wait is bounded."""

import contextlib
import os
import shutil
import sys
import threading
import time

from aiosmtpd_sink import AiosmtpdSink
from auto_attendant_test import fixture_prompts
from baresip_phone import Phone as Softphone, available
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, header, status
from tarvelo_harness import (check, fail, free_port, loopback_ports_settings, progress_scale, running_server,
                             temporary_root, write_table)
from voicemail_test import DOMAIN, PIN, mailbox_call, sounds, wait_request, wait_until, write_accounts
from wakeup_test import Phone

CODES = {"code_dnde": "*78", "code_dndd": "*79", "code_cfae": "*71", "code_wakeup": "*62", "code_cfr": "*70",
         "code_cfaa": "*80", "code_rec": "*98", "code_black": "*92"}
MAIL40 = "a40@example.com"
LAST_CALLER = "5551234"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$",
           r"^Star code: forwarding of 40 to 5551234 refused by the dial plan$"]


def write_flag(root, edge):
    """The service flag 700 (user row 6) that only 40 may switch, the
    auto attendant 500 (user row 7) with its night service, and the clock
    flag 701 (user row 8) whose office hours begin at the edge (seconds,
    GMT, a minute boundary) and last the day: until then it is on, as its
    `state` and `last` say."""
    write_table(root, "users", {6: {"alias": 6, "domain": 1, "type": "srvflags", "id": 1},
                                7: {"alias": 7, "domain": 1, "type": "attendants", "id": 1},
                                8: {"alias": 8, "domain": 1, "type": "srvflags", "id": 2}})
    write_table(root, "user_alias", {6: {"user": 6, "domain": 1, "name": "700"},
                                     7: {"user": 7, "domain": 1, "name": "500"},
                                     8: {"user": 8, "domain": 1, "name": "701"}})
    opens = time.gmtime(edge)
    day = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"][opens.tm_wday]
    clock = {"mode": "clock", "state": "true", "last": "true", day: "%d:%02d-24:00" % (opens.tm_hour, opens.tm_min)}
    write_table(root, "srvflags", {1: {"allow_ext": "40", "sound": "night", "state": "false"}, 2: clock})
    write_table(root, "attendants", {1: {"flag": "nightflag", "night": "300"}})


def write_blocks(root):
    """Three blocks of the access list: 1 older than the default hour of
    blacklist_expires, 2 just made, 3 administered (no time)."""
    now = int(time.time())
    write_table(root, "accesslist", {
        1: {"adr": "192.0.2.1", "mask": "32", "type": "false", "reason": "sip", "expires": "%d.0" % (now - 3700)},
        2: {"adr": "192.0.2.2", "mask": "32", "type": "false", "reason": "sip", "expires": "%d.0" % now},
        3: {"adr": "192.0.2.3", "mask": "32", "type": "false", "comment": "by hand"}})


class FlagWatch:
    """Reads the clock flag's row every 0.2 s and keeps the wall time at
    which its `state` and `last` both first read "false"."""

    def __init__(self, root):
        self.root, self.turned, self.running = root, None, True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running and self.turned is None:
            cells = table_rows(self.root, "srvflags").get("2.xml", {})
            if cells.get("state") == "false" and cells.get("last") == "false":
                self.turned = time.time()
            time.sleep(0.2)

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)


def check_clock_edge(watch, edge):
    """The clock flag went off at the edge's keep-alive run, at most 15 s
    after it (2 s more for the row's write and the reading)."""
    wait_until("the clock flag off", lambda: watch.turned is not None, max(1, edge + 20 - time.time()))
    check(watch.turned >= edge - 1, "the clock flag went off %.1f s before its office hours" % (edge - watch.turned))
    check(watch.turned <= edge + 17, "the clock flag went off %.1f s after its edge" % (watch.turned - edge))


def check_blocks(server, root):
    server.wait_for(r"^The block of the IP address 192\.0\.2\.1 \(accesslist row 1\) has expired$", 20)
    wait_until("the expired block removed", lambda: "1.xml" not in table_rows(root, "accesslist"))
    left = sorted(table_rows(root, "accesslist"))
    check(left == ["2.xml", "3.xml"], "the blocks left: %r" % left)


class AnsweringPhone(Phone):
    """40's phone: registers, answers every INVITE with 200 and its RTP
    peer's SDP, and sends its keys to the offer's media address."""

    def __init__(self):
        self.rtp = RtpPeer()
        Phone.__init__(self, user="40", password="secret40")

    def _request(self, method, text, peer):
        if method != "INVITE":
            return Phone._request(self, method, text, peer)
        self._answer(text, peer, 100, "Trying")
        self.rtp.answered(text)
        self._answer(text, peer, 200, "OK", self.rtp.sdp())

    def stop(self):
        Phone.stop(self)
        self.rtp.stop()


def five_minutes_on(t):
    minutes = (t.tm_hour * 60 + t.tm_min + 5) % 1440
    return "%d:%02d" % (minutes // 60, minutes % 60)


def check_wakeup_call(server, sip_port, tones):
    """*62 with the current minute (GMT) is due at once: the next run of
    the keep-alive timer rings 40's phone from "wakeup"; key 1 there ends
    the call and makes the wake-up time 5 minutes later."""
    if time.gmtime().tm_sec >= 50:
        # The minute would end before the keys are in: the time would be tomorrow's.
        wait_until("the next minute", lambda: time.gmtime().tm_sec < 50, 12)
    phone = AnsweringPhone()
    try:
        phone.register(sip_port)
        now = time.gmtime()
        keys = "%02d%02d" % (now.tm_hour, now.tm_min)
        dial(sip_port, tones, "*62", "audio_en/wk_on.wav", dialogue=[("audio_en/wk_welcome.wav", keys)])
        set_at = time.time()
        invites = phone.wait_invites(1, 17)
        check(len(invites) == 1, "the wake-up call did not come within a run of the timer")
        check(time.time() - set_at <= 17 * progress_scale(), "the wake-up call came late")
        check("sip:wakeup@" in header(invites[0], "From"), "the wake-up call's From: %r" % header(invites[0], "From"))
        wait_until("the wake-up prompt", lambda: "audio_en/wk_call.wav" in sounds(phone.rtp.since(0), tones))
        pressed = time.gmtime()
        phone.rtp.key("1")
        wait_until("the server's BYE", lambda: any(r.startswith("BYE ") for r in phone.requests))
        snoozed = [five_minutes_on(t) for t in (pressed, time.gmtime())]
        wait_until("the wake-up time 5 minutes on", lambda: setting(server.root, "wakeup") in snoozed)
    finally:
        phone.stop()


def night_service(root):
    cells = table_rows(root, "attendants").get("1.xml", {})
    return cells.get("flag", ""), cells.get("night", "")


def flag_state(root):
    return table_rows(root, "srvflags").get("1.xml", {}).get("state", "")


def setting(root, column, user="40"):
    """The column of the extension's row."""
    for cells in table_rows(root, "extensions").values():
        if cells.get("password") == "secret" + user:
            return cells.get(column, "")
    fail("extension %s has no row" % user)


def answer_bye(caller, sip_port):
    """Answers the server's BYE, so that its call port ends at once."""
    bye = next(t for t in caller.received if t.startswith("BYE "))
    kept = ("via", "from", "to", "call-id", "cseq")
    lines = [line for line in bye.split("\r\n") if line.split(":")[0].lower() in kept]
    text = "SIP/2.0 200 OK\r\n" + "\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n"
    caller.sock.sendto(text.encode(), ("127.0.0.1", sip_port))


def dial(sip_port, tones, code, prompt, user="40", dialogue=()):
    """Dials the code from the user: answered, then for each (prompt, keys)
    of the dialogue the prompt heard and the keys sent, then the last
    prompt heard and the server's BYE."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, code, user)
    for asked, keys in dialogue:
        wait_until("the prompt %s" % asked, lambda: asked in sounds(rtp.since(answered), tones))
        for key in keys:
            rtp.key(key)
    if prompt:
        wait_until("the prompt %s" % prompt, lambda: prompt in sounds(rtp.since(answered), tones))
    ended = wait_request(caller, "BYE")
    if ended:
        answer_bye(caller, sip_port)
    caller.close()
    rtp.stop()
    check(ended, "the server did not end the call to %s" % code)


def record_greeting(root, sip_port, tones):
    """*98*3 with 40's PIN: after the beep the caller's tone goes into 40's
    personal greeting 3 until the caller hangs up."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "*98*3", "40", 1005)
    wait_until("the PIN request", lambda: "audio_en/ex_enter_access_code.wav" in sounds(rtp.since(answered), tones))
    for key in PIN:
        rtp.key(key)
    wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
    path = os.path.join(root, "recordings", "personal1-3.wav")
    wait_until("the greeting listed", lambda: setting(root, "personal_greetings") == "3")
    wait_until("the recording", lambda: os.path.exists(path) and os.path.getsize(path) > 4000)
    caller.bye(answer)
    caller.close()
    rtp.stop()


def phone_in_dnd(root, sip_port):
    """A baresip phone of 42 dials *78; the server ends that call, and the
    next call to 42 is not offered to the phone."""
    phone = Softphone("42", "secret42", DOMAIN, sip_port)
    try:
        phone.wait_registered()
        phone.dial("*78")
        phone.wait_event("CALL_CLOSED")
        wait_until("42 in do not disturb", lambda: setting(root, "dnd", "42") == "true")
        caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
        answer = caller.call("42", seconds=15)
        check(answer is not None, "the call to 42 got no final answer: %r" % caller.codes())
        if status(answer) == 200:
            caller.bye(answer)  # the mailbox took it
        caller.close()
        check("CALL_INCOMING" not in phone.event_types(), "42's phone rang in do not disturb")
    finally:
        phone.stop()


def main(binary):
    if shutil.which("sox") is None:
        fail("sox is not installed")
    smtp_port = free_port()
    with contextlib.closing(AiosmtpdSink(smtp_port)) as sink, temporary_root() as root:
        tones = fixture_prompts(root)
        last_call = "sip:%s@%s" % (LAST_CALLER, DOMAIN)
        write_accounts(root, {"40": {"predir": "*", "email_address": MAIL40, "call_return": last_call}})
        write_table(root, "domains", {1: dict({"name": DOMAIN, "mb_prefix": "8", "tz": "GMT"}, **CODES)})
        # The first minute boundary the server is surely up for.
        edge = (int(time.time()) + 69) // 60 * 60
        write_flag(root, edge)
        write_blocks(root)
        settings, ports = loopback_ports_settings()
        settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                         "email_global": "true", "smtp_starttls": "false"})
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
            watch = FlagWatch(root)
            try:
                wait_for_sip(server)
                dial(sip_port, tones, "*78", "audio_en/code_dnde.wav")
                wait_until("dnd on", lambda: setting(root, "dnd") == "true")
                wait_until("the status mail", lambda: any(m["to"] == ["<%s>" % MAIL40] for m in sink.received()))
                dial(sip_port, tones, "*92", "audio_en/code_blacklist.wav")
                wait_until("the last caller on the black list", lambda: [
                    (c.get("type"), c.get("user")) for c in table_rows(root, "adrbook").values()
                    if c.get("number") == LAST_CALLER] == [("black", "1")])
                dial(sip_port, tones, "*789", "audio_en/code_unavailable.wav")  # *78 with digits no code takes
                check_blocks(server, root)
                dial(sip_port, tones, "*79", "audio_en/code_dndd.wav")
                wait_until("dnd off", lambda: setting(root, "dnd") == "false")
                dial(sip_port, tones, "*7141", "audio_en/code_cf2.wav")
                wait_until("cfa 41", lambda: setting(root, "cfa") == "41")
                dial(sip_port, tones, "*7140", "audio_en/code_cfad.wav")
                wait_until("cfa cleared", lambda: setting(root, "cfa") == "")
                dial(sip_port, tones, "*715551234", "audio_en/ex_permission.wav")
                check(setting(root, "cfa") == "", "a number outside the dial plan became the forwarding target")
                dial(sip_port, tones, "700", "audio_en/bi_night_on.wav")
                wait_until("the flag on", lambda: flag_state(root) == "true")
                dial(sip_port, tones, "700", "audio_en/ex_permission.wav", user="41")
                check(flag_state(root) == "true", "a caller outside allow_ext switched the flag")
                dial(sip_port, tones, "*71", "audio_en/code_cf2.wav", dialogue=[("audio_en/code_cfae.wav", "41#")])
                wait_until("cfa 41 by keys", lambda: setting(root, "cfa") == "41")
                dial(sip_port, tones, "*62", "audio_en/wk_on.wav", dialogue=[("audio_en/wk_welcome.wav", "715")])
                wait_until("the wake-up time", lambda: setting(root, "wakeup") == "7:15")
                dial(sip_port, tones, "*80", "audio_en/code_cf2.wav", dialogue=[("audio_en/aa_welcome_auto.wav", "77#")])
                wait_until("the redirection", lambda: night_service(root) == ("#t nightflag", "77 300"))
                dial(sip_port, tones, "*80", "audio_en/code_cfad.wav", dialogue=[("audio_en/aa_welcome_auto.wav", "*")])
                wait_until("the night service back", lambda: night_service(root) == ("nightflag", "300"))
                record_greeting(root, sip_port, tones)
                if available():
                    phone_in_dnd(root, sip_port)
                check_wakeup_call(server, sip_port, tones)
                check_clock_edge(watch, edge)
                # Last: from now on 40's phone calls as 41.
                dial(sip_port, tones, "*70", "audio_en/bi_active.wav",
                     dialogue=[("audio_en/ex_enter_extension_number.wav", "41"), ("audio_en/ex_enter_access_code.wav", PIN)])
                wait_until("41 hot-desks at 40", lambda: setting(root, "cfr", "41") == "40")
            finally:
                watch.stop()
    print("star codes: ok")


if __name__ == "__main__":
    main(sys.argv[1])
