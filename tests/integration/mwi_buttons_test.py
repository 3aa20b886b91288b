"""Message-waiting buttons on a phone, on the real binary on loopback. 41's
phone (registered announcing button support) has two mwi buttons: key 1
shows 40, whose `mwi` is "false", key 2 shows 43. A caller (42) leaves a
message in 43's mailbox (dialled with the mailbox prefix), and 43's
`mailbox_access` copies it to 40. Key 2 lights (c=on, the new counts);
40's counts stay as they were, as its `mwi` setting says, but its button
is sent to the phone again with them: the message reached 40, and the
phone hears of it. Every wait is bounded."""

import shutil
import sys
import time

from auto_attendant_test import fixture_prompts
from buttons_phone import ButtonPhone
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from tarvelo_harness import check, fail, loopback_ports_settings, running_server, temporary_root, write_table
from voicemail_test import CALLER_TONE, end, mailbox_call, sounds, wait_count, wait_until

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43"]
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]
QUIET = "0/0 (0/0)"


def row(name):
    return NAMES.index(name) + 1


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "mb_prefix": "8", "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(NAMES, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "cfn_timeout": "20", "name_use": "false",
                              "vm_indicator": QUIET}
    extensions[row("40")].update(mwi="false", first_name="Quiet")
    extensions[row("41")].update(profile="1")
    extensions[row("43")].update(mailbox_access="40", first_name="Loud")
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "button_lists", {1: {"name": "office", "domain": "1"}})
    write_table(root, "buttons", {1: {"profile": "1", "number": "1", "type": "mwi", "user": str(row("40")),
                                      "parameter": "40"},
                                  2: {"profile": "1", "number": "2", "type": "mwi", "user": str(row("43")),
                                      "parameter": "43"}})


def block_of(body, key):
    """The block of the button key in a MESSAGE body, or None."""
    for block in body.split("\r\n\r\n"):
        if block.startswith("k=%s\r\n" % key):
            return block + "\r\n\r\n"
    return None


def blocks_of(phone, key, after=0):
    with phone.lock:
        bodies = list(phone.blocks[after:])
    return [b for b in (block_of(body, key) for body in bodies) if b is not None]


def extension_column(root, name, column):
    return table_rows(root, "extensions").get("%d.xml" % row(name), {}).get(column, "")


def leave_message(server, sip_port, tones):
    """42 dials 43's mailbox, waits for the beep, speaks and hangs up."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "843", "42", CALLER_TONE)
    wait_count(server, r"^Mailbox: call \d+ for the mailbox of 43@demo\.test \(caller\)$", 1)
    wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
    time.sleep(2)
    end(caller, answer, rtp)


def main(binary):
    for tool in ("sipp", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    with temporary_root() as root:
        tones = fixture_prompts(root)
        write_accounts(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            phone = None
            try:
                wait_for_sip(server)
                phone = ButtonPhone(ports["sip"], "41", "secret41", DOMAIN)
                phone.register()
                first = phone.wait_block(lambda b: block_of(b, "2") is not None)
                quiet = "k=1\r\nc=off\r\nx=mwi\r\nn=840\r\na=invite\r\nl=%s\r\nd=Quiet\r\n\r\n" % QUIET
                check(block_of(first, "1") == quiet, "key 1 on registering: %r" % first)
                seen = phone.block_count()
                leave_message(server, ports["sip"], tones)
                wait_until("43's message copied to 40", lambda: any(
                    c.get("user") == str(row("40")) for c in table_rows(root, "messages").values()))
                lit = "k=2\r\nc=on\r\nx=mwi\r\nn=843\r\na=invite\r\nl=1/0 (0/0)\r\nd=Loud\r\n\r\n"
                wait_until("key 2 lit", lambda: lit in blocks_of(phone, "2", seen))
                wait_until("key 1 sent again after 40's message", lambda: blocks_of(phone, "1", seen))
                check(blocks_of(phone, "1", seen)[-1] == quiet, "key 1 after the message: %r" % blocks_of(phone, "1", seen))
                check(extension_column(root, "40", "vm_indicator") == QUIET,
                      "40's counts changed with mwi false: %r" % extension_column(root, "40", "vm_indicator"))
                check(extension_column(root, "43", "vm_indicator") == "1/0 (0/0)",
                      "43's counts: %r" % extension_column(root, "43", "vm_indicator"))
            finally:
                if phone:
                    phone.close()
    print("mwi buttons: ok")


if __name__ == "__main__":
    main(sys.argv[1])
