"""Star codes dialled on the real binary on loopback, with the tone-coded
test prompts of tools/make-prompts. Extension 40 dials *78: the call is
answered, 40 hears the do-not-disturb prompt, the server ends the call
with a BYE and 40's `dnd` is "true"; *79 turns it off again. *71 followed
by 41 forwards 40's calls to 41 (`cfa`), *71 followed by 40's own number
clears that, and a number no dial plan of 40 routes is refused. Every
wait is bounded."""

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


def setting(root, column):
    """The column of extension 40's row."""
    for cells in table_rows(root, "extensions").values():
        if cells.get("password") == "secret40":
            return cells.get(column, "")
    fail("extension 40 has no row")


def dial(sip_port, tones, code, prompt):
    """Dials the code from 40: answered, the prompt heard, then the
    server's BYE."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, code, "40")
    if prompt:
        wait_until("the prompt %s" % prompt, lambda: prompt in sounds(rtp.since(answered), tones))
    ended = wait_request(caller, "BYE")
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
            check_log(server, ALLOWED)
        finally:
            server.stop()
    print("star codes: ok")


if __name__ == "__main__":
    main(sys.argv[1])
