"""An auto attendant of the real binary on loopback: a python caller
(extension 40) reaches the attendant account 800, is answered with its
welcome and sends its keys as SIP INFO application/dtmf-relay; registered
sipp phones show where the call went. The menu key 5 dials extension 42;
on the attendant 801, whose numbers end with "#", the keys 4 2 complete
after 3 seconds without a key; dial by name, keyed
"0" and then B (2), offers twelve extensions named Bob, and "#" then 3
reaches the twelfth. Every wait is bounded."""

import os
import shutil
import sys
import tempfile
import time

from extension_outcomes_test import Phone
from register_test import wait_for_sip
from sip_ua import Caller, header, status
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, start_server, temporary_root, \
    write_table

DOMAIN = "demo.test"
BOBS = [str(60 + i) for i in range(12)]
NAMES = ["40", "41", "42"] + BOBS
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
    }
    for row, name in ((1, "800"), (2, "801")):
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
    time.sleep(0.2)


def hang_up(caller, answer):
    caller.cseq += 1
    contact = header(answer, "Contact").strip("<>").split(">")[0]
    text = ("BYE %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-bye%d;rport\r\nFrom: %s\r\nTo: %s\r\n"
            "Call-ID: %s\r\nCSeq: %d BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (contact, caller.source, caller.port, caller.cseq, caller._from(), header(answer, "To"),
               caller.call_id, caller.cseq))
    caller.sock.sendto(text.encode(), ("127.0.0.1", caller.sip_port))
    caller.close()


def reached(phone, what):
    """Waits for the phone's scenario and returns the time its INVITE came."""
    phone.finish(what)
    invites = phone.received("INVITE")
    check(invites, "%s: the phone got no INVITE" % what)
    return time.time()


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_aa_")
    phones = []
    with temporary_root() as root:
        write_accounts(root)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        server = start_server(binary, root, settings, log="8")
        try:
            wait_for_sip(server)
            sales = Phone(base, sip_port, "42", "reg42")
            twelfth = Phone(base, sip_port, BOBS[11], "reg" + BOBS[11])
            phones.extend([sales, twelfth])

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
            time.sleep(0.5)
            check_log(server, ALLOWED)
        finally:
            for phone in phones:
                phone.stop()
            server.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("auto attendant: ok")


if __name__ == "__main__":
    main(sys.argv[1])
