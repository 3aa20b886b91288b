"""Star codes dialled on the real binary on loopback, with the tone-coded
test prompts of tools/make-prompts. Extension 40 dials *78: the call is
answered, 40 hears the do-not-disturb prompt, the server ends the call
with a BYE and 40's `dnd` is "true"; *79 turns it off again. *71 followed
by 41 forwards 40's calls to 41 (`cfa`), *71 followed by 40's own number
clears that, and a number no dial plan of 40 routes is refused. A call
from 40 to the service flag 700, whose `allow_ext` names 40, is answered
with the night-service prompt, ended by the server, and turns the flag's
`state` on; a call from 41 hears the permission prompt and changes
nothing. Every wait is bounded."""

import shutil
import sys

from auto_attendant_test import fixture_prompts
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, start_server, temporary_root, \
    write_table
from voicemail_test import DOMAIN, mailbox_call, sounds, wait_request, wait_until, write_accounts

CODES = {"code_dnde": "*78", "code_dndd": "*79", "code_cfae": "*71"}
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$",
           r"^Star code: forwarding of 40 to 5551234 refused by the dial plan$"]


def write_flag(root):
    """The service flag 700 (user row 6) that only 40 may switch."""
    write_table(root, "users", {6: {"alias": 6, "domain": 1, "type": "srvflags", "id": 1}})
    write_table(root, "user_alias", {6: {"user": 6, "domain": 1, "name": "700"}})
    write_table(root, "srvflags", {1: {"allow_ext": "40", "sound": "night", "state": "false"}})


def flag_state(root):
    return table_rows(root, "srvflags").get("1.xml", {}).get("state", "")


def setting(root, column):
    """The column of extension 40's row."""
    for cells in table_rows(root, "extensions").values():
        if cells.get("password") == "secret40":
            return cells.get(column, "")
    fail("extension 40 has no row")


def answer_bye(caller, sip_port):
    """Answers the server's BYE, so that its call port ends at once."""
    bye = next(t for t in caller.received if t.startswith("BYE "))
    kept = ("via", "from", "to", "call-id", "cseq")
    lines = [line for line in bye.split("\r\n") if line.split(":")[0].lower() in kept]
    text = "SIP/2.0 200 OK\r\n" + "\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n"
    caller.sock.sendto(text.encode(), ("127.0.0.1", sip_port))


def dial(sip_port, tones, code, prompt, user="40"):
    """Dials the code from the user: answered, the prompt heard, then the
    server's BYE."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, code, user)
    if prompt:
        wait_until("the prompt %s" % prompt, lambda: prompt in sounds(rtp.since(answered), tones))
    ended = wait_request(caller, "BYE")
    if ended:
        answer_bye(caller, sip_port)
    caller.close()
    rtp.stop()
    check(ended, "the server did not end the call to %s" % code)


def main(binary):
    if shutil.which("sox") is None:
        fail("sox is not installed")
    with temporary_root() as root:
        tones = fixture_prompts(root)
        write_accounts(root, {})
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
            check_log(server, ALLOWED)
        finally:
            server.stop()
    print("star codes: ok")


if __name__ == "__main__":
    main(sys.argv[1])
