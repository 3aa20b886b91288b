"""The first real phone calls: two baresip softphones register to the
demo domain as extensions 40 and 41 with digest authentication, with the
passwords the demo root's start-up text names; 40
calls 41, which answers by itself, both report the call established, 40
hangs up and both calls end; then 41 calls 40 and 41 hangs up. The calls
run through the attendant's call logic of the real binary (no test call
driver). Every wait is bounded."""

import os
import re
import subprocess
import sys

from baresip_phone import Phone, available
from register_test import wait_for_sip
from tarvelo_harness import check, fail, loopback_ports_settings, running_server, temporary_root

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
# An extension's call is first checked against the trunks' addresses.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def demo_passwords(root):
    """The demo root's extensions as the start-up text names them."""
    subprocess.run([os.path.join(TOOLS, "make-demo-accounts"), "--root", root], check=True, timeout=30)
    with open(os.path.join(root, "demo-extensions.txt")) as f:
        text = f.read()
    found = dict(re.findall(r"extension (\d+)\s+user \d+\s+password (\S+)", text))
    check(set(found) == {"40", "41"}, "demo extensions: %r" % text)
    return found


def call(server, caller, callee, number, hanging_up, round_number):
    caller.dial("sip:%s@demo.local" % number)
    caller.wait_event("CALL_ESTABLISHED", round_number)
    callee.wait_event("CALL_ESTABLISHED", round_number)
    hanging_up.hangup()
    caller.wait_event("CALL_CLOSED", round_number)
    callee.wait_event("CALL_CLOSED", round_number)


def main(binary):
    if not available():
        fail("baresip with its ctrl_tcp module is not installed (Debian package baresip-core)")
    with temporary_root() as root:
        passwords = demo_passwords(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            phones = []
            try:
                wait_for_sip(server)
                check("Test call driver active" not in "\n".join(server.log()), "the test call driver is on")
                phone40 = Phone("40", passwords["40"], "demo.local", ports["sip"])
                phones.append(phone40)
                # The other phone names the server's address as its domain.
                phone41 = Phone("41", passwords["41"], "127.0.0.1", ports["sip"])
                phones.append(phone41)
                phone40.wait_registered()
                phone41.wait_registered()

                call(server, phone40, phone41, "41", phone40, 1)
                call(server, phone41, phone40, "40", phone41, 2)
                check(phone40.event_types().count("CALL_ESTABLISHED") == 2, "40: %r" % phone40.event_types())
                check(phone41.event_types().count("CALL_ESTABLISHED") == 2, "41: %r" % phone41.event_types())
                # The attendant rang each call: the caller heard its ringing
                # state's prompts.
                server.logged(r"^Play .*noise\.wav", count=2)
                plays = [m for _, m in server.messages() if m.startswith("Play ") and "noise.wav" in m]
                check(len(plays) == 2, "the attendant's ringing prompts: %r" % plays)
            finally:
                for phone in phones:
                    phone.stop()
    print("extension_calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
