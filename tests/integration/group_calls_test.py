"""Hunt groups, pickup and park through the real server on loopback: sipp phones
register as the members and ring, refuse or answer; a python caller as
extension 40 calls the group. Stage 1 rings 41 with the group's melody as
its ring tone and the From its from_header asks for; after the stage's two
seconds 41 gets a CANCEL and stage 2's
member 42 its INVITE; 42 answers and its RTP reaches the caller. A sole
member's 486 moves on at once to the empty last stage (486 to the caller,
well before the stage's time); a black-listed caller gets 486 "Black
listed Number"; "#t" sends every call to the night destination; stages
without members go to st4_ext. A picker whose pickups list names the group
dials the pickup code and the group: the ringing member is cancelled and
the picker connected; a plain call to 41 is refused to the picker within
its first second and picked up after it. A phone parks its caller on orbit 70 by a REFER to
the orbit: the caller hears the music on hold (the fixture's tone), and
42's call to the orbit takes the call back; parked by a REFER to the park
code and orbit 71, the caller is rung back to the parking phone after the
orbit's two reminder seconds. Every wait is bounded."""

import contextlib
import os
import subprocess
import shutil
import sys
import tempfile
import time

from call_control_test import DialogPhone, wait_until
from extension_outcomes_test import Phone, bye, place
from received_media_test import write_phone_pcap
from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import Caller, header, status
from tarvelo_harness import check, exact_line, fail, loopback_ports_settings, progress_scale, running_server, \
    write_table
from trunk_calls_test import set_columns

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "44", "45", "46"]
# Group name -> hunts columns.
GROUPS = {
    "500": {"st1_ext": "41", "st1_dur": "2", "st2_ext": "42", "st2_dur": "20", "melody": "office",
            "from_header": "name", "display": "Sales"},
    "501": {"st1_ext": "43", "st1_dur": "20"},
    "502": {"st1_ext": "41", "flag": "#t", "night": "44"},
    "503": {"st4_ext": "44"},
    "504": {"st1_ext": "41", "st1_dur": "20"},
}
# Orbit name -> orbits columns.
ORBITS = {"70": {"reminder": "false"}, "71": {"reminder": "2"}}
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Could not find ringtone in ringtones\.xml office$",
           r"^Hunt member returns error code \(\d+ members\)$", r"^Attendant: Timeout \((extension|noanswer|mailbox)\)$"]


def write_group_accounts(root, names, groups):
    """The extensions of names (password "secret" and the name, no
    mailbox) and, after them, the group accounts: groups is a list of (type
    table, {account name: that table's columns})."""
    accounts = [(1, name, "secret" + name) for name in names]
    write_demo_accounts(root, domains={1: DOMAIN}, accounts=accounts)
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases = {}, {}
    for number, (_, name, _) in enumerate(accounts, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
    for table, rows in groups:
        for row, name in enumerate(rows, start=1):
            number = len(users) + 1
            users[number] = {"alias": number, "domain": 1, "type": table, "id": row}
            aliases[number] = {"user": number, "domain": 1, "name": name}
        write_table(root, table, {row: columns for row, columns in enumerate(rows.values(), start=1)})
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    for number in range(1, len(accounts) + 1):
        set_columns(root, "extensions", number, mb_enable="false", cfn_timeout="20")


def write_accounts(root):
    write_group_accounts(root, NAMES, [("hunts", GROUPS), ("orbits", ORBITS)])
    set_columns(root, "domains", 1, code_pickup="*87", code_park="*85")
    write_table(root, "adrbook", {1: {"number": "45", "domain": "1", "type": "black"}})
    # 46 may pick up the calls of group 504 and of 41.
    set_columns(root, "extensions", NAMES.index("46") + 1, pickups="504 41")


def run_with_phones(binary, write, names, cases, allowed, settings_of=None, environment=None):
    """Starts the server on a root that write fills (with the fixture's
    prompts), registers a sipp phone for each name and runs cases (root,
    SIP port, phones by name, server); settings_of may add to the server's
    settings, environment is the server's own; the server's log is checked
    at the end."""
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_groups_")
    phones = {}

    def prepare(root):
        write(root)
        subprocess.run([os.path.join(TOOLS, "make-prompts"), "--root", root, "--fixture"], check=True, timeout=60)

    settings, ports = loopback_ports_settings()
    if settings_of:
        settings_of(settings)
    with running_server(binary, ports=(settings, ports), environment=environment, allowed=allowed,
                        prepare=prepare) as server:
        try:
            wait_for_sip(server)
            for name in names:
                phones[name] = Phone(base, ports["sip"], name, "reg" + name)
            cases(server.root, ports["sip"], phones, server)
        finally:
            for phone in phones.values():
                phone.stop()
            shutil.rmtree(base, ignore_errors=True)


def stage_case(sip_port, phones, server):
    """Stage 1 rings 41, then stage 2 rings 42, which answers."""
    peer = RtpPeer(tone=1000)
    phones["41"].start("dialog_callee_no_answer")
    phones["42"].start("device_answers_media")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, display="Bob", sdp=peer.sdp())
    started = time.time()
    final = caller.call("500", seconds=15)
    try:
        check(final is not None and status(final) == 200, "the hunt call: %r" % caller.codes())
        phones["41"].finish("stage 1 member")
        invite = phones["41"].received("INVITE")[0].replace("\n", "\r\n")
        # The melody goes out as the member's ring tone; without a ringtones.xml
        # (its file store is not built yet) the port names it in its log.
        check(server.logged(exact_line("Could not find ringtone in ringtones.xml office")),
              "the stage's melody did not reach the member's INVITE")
        check(header(invite, "From").startswith('"Sales"'), "stage 1 From: %r" % header(invite, "From"))
        cancels = phones["41"].received("CANCEL")
        check(cancels, "stage 1's member got no CANCEL")
        check(time.time() - started >= 1.8, "stage 1 ended before its two seconds")
        # The member's media reaches the caller.
        sdp = final.split("\r\n\r\n", 1)[1]
        media = [l for l in sdp.split("\r\n") if l.startswith("m=audio")][0].split()[1]
        peer.destination = ("127.0.0.1", int(media))
        deadline = time.time() + 10 * progress_scale()
        while time.time() < deadline and len(peer.packets) < 20:
            time.sleep(0.05)
        check(len(peer.packets) >= 20, "the answering member's RTP: %d packets" % len(peer.packets))
        bye(caller, final)
        phones["42"].finish("stage 2 member")
    finally:
        caller.close()
        peer.stop()


def refusals(sip_port, phones, server):
    # A sole member's 486 moves on at once; nothing is left, so 486.
    phones["43"].start("dialog_callee_busy")
    started = time.time()
    code, reason, caller, _ = place(sip_port, "501", seconds=15)
    caller.close()
    phones["43"].finish("busy member")
    check(code == 486 and time.time() - started < 10, "sole busy member: %d %s" % (code, reason))

    caller = Caller(sip_port, user="45", password="secret45", domain=DOMAIN)
    final = caller.call("500", seconds=10)
    caller.close()
    check(final is not None and final.split("\r\n", 1)[0].endswith("486 Black listed Number"),
          "black-listed caller: %r" % (final or "")[:80])

    # Night service and the final destination both reach 44.
    for group in ("502", "503"):
        phones["44"].start("dialog_callee_busy")
        code, reason, caller, _ = place(sip_port, group, seconds=15)
        caller.close()
        phones["44"].finish("destination of %s" % group)
        check(phones["44"].received("INVITE"), "%s did not reach 44" % group)
    check(server.logged(r"Hunt group: Night service"), "no night service logged")


def early_pickup_case(sip_port, phones):
    """A plain call to 41 cannot be picked up within its first second."""
    phones["41"].start("dialog_callee_no_answer")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    picker = Caller(sip_port, user="46", password="secret46", domain=DOMAIN)
    try:
        ringing = caller.call("41", seconds=10, until_final=False)
        started = time.time()
        check(ringing is not None and status(ringing) < 200, "the call to 41 rings: %r" % caller.codes())
        early = picker.call("*8741", seconds=10)
        check(time.time() - started < 1.0, "the first pickup came too late to test the rule")
        check(early is not None and status(early) >= 300, "a pickup within the first second: %r" % picker.codes())
        picker.close()
        time.sleep(max(0.0, 1.2 - (time.time() - started)))
        picker = DialogPhone(sip_port, user="46", password="secret46", domain=DOMAIN)
        picker.connect("*8741")
        answer = caller.call_final(10)
        check(answer is not None and status(answer) == 200, "the picked caller: %r" % caller.codes())
        phones["41"].finish("picked extension")
        bye(caller, answer)
        wait_until(lambda: picker.requests("BYE"), 5, "the picker's BYE")
    finally:
        caller.close()
        picker.close()


def pickup_case(sip_port, phones):
    phones["41"].start("dialog_callee_no_answer")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    ringing = caller.call("504", seconds=10, until_final=False)
    check(ringing is not None and status(ringing) < 200, "the group call rings: %r" % caller.codes())
    # The picker answers the server's BYE once the caller has hung up.
    picker = DialogPhone(sip_port, user="46", password="secret46", domain=DOMAIN)
    try:
        picker.connect("*87504")
        answer = caller.call_final(10)
        check(answer is not None and status(answer) == 200, "the picked caller: %r" % caller.codes())
        phones["41"].finish("picked member")
        check(phones["41"].received("CANCEL"), "the ringing member was not cancelled")
        bye(caller, answer)
        wait_until(lambda: picker.requests("BYE"), 5, "the picker's BYE")
    finally:
        caller.close()
        picker.close()


def dominant_frequency(samples):
    """The frequency of a steady tone, by its zero crossings."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings * 8000 / (2 * len(samples))


def moh_frequency(root):
    with open(os.path.join(root, "prompt-tones.txt")) as f:
        for line in f:
            name, frequency = line.split()
            if name == "audio_moh/moh.wav":
                return int(frequency)
    fail("no tone of the music on hold")


@contextlib.contextmanager
def answered_call(sip_port, callee, what):
    """A call from 40 with an RTP peer sending a 1000 Hz tone, answered,
    acknowledged and the peer's media aimed at the answer; yields the
    caller, the answer and the peer, which close when the block ends."""
    peer = RtpPeer(tone=1000)
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=peer.sdp())
    try:
        answer = caller.call(callee, seconds=15)
        check(answer is not None and status(answer) == 200, "%s: %r" % (what, caller.codes()))
        caller._ack(answer)
        peer.answered(answer)
        yield caller, answer, peer
    finally:
        caller.close()
        peer.stop()


def park_case(root, sip_port, phones):
    # 40 calls 41, which parks it by a REFER to orbit 70.
    phones["41"].start("transferor_parks", target="70", domain=DOMAIN)
    with answered_call(sip_port, "41", "the call to the parking phone") as (caller, answer, peer):
        phones["41"].finish("parking phone")
        # The music fades in over two seconds; its tone is then steady.
        parked = time.monotonic()
        deadline = time.time() + 10 * progress_scale()
        while time.time() < deadline and time.monotonic() - parked < 3.5:
            time.sleep(0.1)
        samples = peer.since(parked + 2.5)
        check(len(samples) >= 4000, "the parked caller's media: %d samples" % len(samples))
        heard, wanted = dominant_frequency(samples), moh_frequency(root)
        check(abs(heard - wanted) <= 4, "the parked caller hears %.0f Hz, the music is %d Hz" % (heard, wanted))
        retriever = Caller(sip_port, user="42", password="secret42", domain=DOMAIN)
        taken = retriever.call("70", seconds=10)
        check(taken is not None and status(taken) == 200, "the retrieval: %r" % retriever.codes())
        bye(retriever, taken)
        retriever.close()

    # Parked by the park code, the caller rings the parker again.
    phones["41"].start("transferor_parks", target="*8571", domain=DOMAIN)
    with answered_call(sip_port, "41", "the call to the parking phone"):
        phones["41"].finish("parking phone")
        parked = time.time()
        phones["41"].start("dialog_callee_busy")
        phones["41"].finish("reminded phone")
        check(time.time() - parked >= 1.8, "the reminder came after %.1f s" % (time.time() - parked))


def main(binary):
    def cases(root, sip_port, phones, server):
        server.wait_for(r"^Table adrbook: Finished reading 1 rows$", 30)
        write_phone_pcap(os.path.join(phones["42"].work, "answer.pcap"))
        stage_case(sip_port, phones, server)
        refusals(sip_port, phones, server)
        pickup_case(sip_port, phones)
        early_pickup_case(sip_port, phones)
        park_case(root, sip_port, phones)

    run_with_phones(binary, write_accounts, ("41", "42", "43", "44"), cases, ALLOWED)
    print("group_calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
