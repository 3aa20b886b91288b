"""Paging through the real server on loopback: sipp phones register as the
members 41 and 42 and answer. Extension 40 pages group 600 live: the
members are invited with the intercom ring tone, the caller then hears
"page_begin" (the fixture's tone), and when the caller hangs up the
members hear "page_end" and are hung up. 43 is not allowed to page (403);
a group whose member has no registration answers 404. A recorded page is played to its member after the caller hung up. Every wait is
bounded."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from extension_outcomes_test import Phone, bye
from group_calls_test import dominant_frequency
from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, start_server, \
    temporary_root, write_table
from trunk_calls_test import set_columns

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "45"]
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
ALLOWED = [r"^Could not find ringtone in ringtones\.xml intercom$", r"^Could not find a trunk \(\d+ trunks\)$"]


def groups():
    return {
        "600": {"ext": "41 42", "perm": "40", "display": "Office"},
        "601": {"ext": "45", "perm": "*"},
        "602": {"ext": "41", "perm": "40", "record": "true", "playback": "false"},
    }


def write_accounts(root):
    accounts = [(1, name, "secret" + name) for name in NAMES]
    write_demo_accounts(root, domains={1: DOMAIN}, accounts=accounts)
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, hoots = {}, {}, {}
    for number, (_, name, _) in enumerate(accounts, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
    for row, (name, columns) in enumerate(groups().items(), start=1):
        number = len(accounts) + row
        users[number] = {"alias": number, "domain": 1, "type": "hoots", "id": row}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        hoots[row] = columns
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "hoots", hoots)
    for number in range(1, len(accounts) + 1):
        set_columns(root, "extensions", number, mb_enable="false")


def tone_of(root, name):
    with open(os.path.join(root, "prompt-tones.txt")) as f:
        for line in f:
            file, frequency = line.split()
            if file == name:
                return int(frequency)
    fail("no tone for %s" % name)


def hears(peer, frequency):
    """Whether some 50 ms of what the peer received is the tone."""
    samples = peer.since(0)
    return any(abs(dominant_frequency(samples[i:i + 400]) - frequency) <= 15 for i in range(0, len(samples) - 400, 80))


def live_page(root, sip_port, phones, server):
    for name in ("41", "42"):
        phones[name].start("device_answers")
    peer = RtpPeer(tone=1000)
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=peer.sdp())
    try:
        answer = caller.call("600", seconds=10)
        check(answer is not None and status(answer) == 200, "the page: %r" % caller.codes())
        caller._ack(answer)
        peer.answered(answer)
        for name in ("41", "42"):
            deadline = time.time() + 10
            while time.time() < deadline and not phones[name].received("ACK"):
                time.sleep(0.05)
        time.sleep(0.8)
        check(hears(peer, tone_of(root, "audio_moh/page_begin.wav")), "the caller did not hear page_begin")
        bye(caller, answer)
        for name in ("41", "42"):
            phones[name].finish("paged member %s" % name)
        check(any(m == "Could not find ringtone in ringtones.xml intercom" for _, m in server.messages()),
              "the members were not invited with the intercom ring tone")
    finally:
        caller.close()
        peer.stop()


def refusals(sip_port):
    caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
    final = caller.call("600", seconds=10)
    caller.close()
    check(final is not None and final.split("\r\n", 1)[0] == "SIP/2.0 403 Permission Denied",
          "a caller outside perm: %r" % (final or "")[:60])
    caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
    final = caller.call("601", seconds=10)
    caller.close()
    check(final is not None and status(final) == 404, "no registered member: %r" % (final or "")[:60])


def recorded_page(sip_port, phones):
    phones["41"].start("device_answers")
    peer = RtpPeer(tone=1000)
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=peer.sdp())
    try:
        answer = caller.call("602", seconds=10)
        check(answer is not None and status(answer) == 200, "the recorded page: %r" % caller.codes())
        caller._ack(answer)
        peer.answered(answer)
        time.sleep(2)
        check(not phones["41"].received("INVITE"), "the member rang before the page was recorded")
        bye(caller, answer)
    finally:
        caller.close()
        peer.stop()
    phones["41"].finish("member of the recorded page")
    check(phones["41"].received("INVITE"), "the recorded page was not played")


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_paging_")
    phones = {}
    with temporary_root() as root:
        write_accounts(root)
        subprocess.run([os.path.join(TOOLS, "make-prompts"), "--root", root, "--fixture"], check=True, timeout=60)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        server = start_server(binary, root, settings, log="8")
        try:
            wait_for_sip(server)
            for name in ("41", "42"):
                phones[name] = Phone(base, sip_port, name, "reg" + name)
            live_page(root, sip_port, phones, server)
            refusals(sip_port)
            recorded_page(sip_port, phones)
        finally:
            for phone in phones.values():
                phone.stop()
            server.stop()
            shutil.rmtree(base, ignore_errors=True)
        check_log(server, ALLOWED)
    print("paging: ok")


if __name__ == "__main__":
    main(sys.argv[1])
