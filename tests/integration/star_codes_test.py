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
42 dials *78 and the next call to 42 does not ring it. Every wait is
bounded."""

import os
import shutil
import sys
import time

from auto_attendant_test import fixture_prompts
from baresip_phone import Phone as Softphone, available
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from sip_ua import Caller, status
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, start_server, temporary_root, \
    write_table
from voicemail_test import DOMAIN, PIN, mailbox_call, sounds, wait_request, wait_until, write_accounts

CODES = {"code_dnde": "*78", "code_dndd": "*79", "code_cfae": "*71", "code_wakeup": "*62", "code_cfr": "*70",
         "code_cfaa": "*80", "code_rec": "*98"}
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$",
           r"^Star code: forwarding of 40 to 5551234 refused by the dial plan$"]


def write_flag(root):
    """The service flag 700 (user row 6) that only 40 may switch, and the
    auto attendant 500 (user row 7) with its night service."""
    write_table(root, "users", {6: {"alias": 6, "domain": 1, "type": "srvflags", "id": 1},
                                7: {"alias": 7, "domain": 1, "type": "attendants", "id": 1}})
    write_table(root, "user_alias", {6: {"user": 6, "domain": 1, "name": "700"},
                                     7: {"user": 7, "domain": 1, "name": "500"}})
    write_table(root, "srvflags", {1: {"allow_ext": "40", "sound": "night", "state": "false"}})
    write_table(root, "attendants", {1: {"flag": "nightflag", "night": "300"}})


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
    with temporary_root() as root:
        tones = fixture_prompts(root)
        write_accounts(root, {"40": {"predir": "*"}})
        write_table(root, "domains", {1: dict({"name": DOMAIN, "mb_prefix": "8"}, **CODES)})
        write_flag(root)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        server = start_server(binary, root, settings, log="8")
        try:
            wait_for_sip(server)
            dial(sip_port, tones, "*78", "audio_en/code_dnde.wav")
            wait_until("dnd on", lambda: setting(root, "dnd") == "true")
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
            # Last: from now on 40's phone calls as 41.
            dial(sip_port, tones, "*70", "audio_en/bi_active.wav",
                 dialogue=[("audio_en/ex_enter_extension_number.wav", "41"), ("audio_en/ex_enter_access_code.wav", PIN)])
            wait_until("41 hot-desks at 40", lambda: setting(root, "cfr", "41") == "40")
            check_log(server, ALLOWED)
        finally:
            server.stop()
    print("star codes: ok")


if __name__ == "__main__":
    main(sys.argv[1])
