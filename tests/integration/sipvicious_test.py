"""Debian's sipvicious against the real server, from the scanner's address
(127.0.0.1: sipvicious sends from it whatever it is told to bind), while a
registered phone at another address keeps registering and calling:
- svwar, by REGISTER and by INVITE, lists no extension; forced past its
  sanity check it finds the accounts 40 to 45 and the numbers 90 to 93
  alike, so it learns nothing;
- svcrack, with a list that holds the right password after many wrong
  ones, finds no password: the wrong answers block the account at the
  scanner's address first, for as long as the block lasts;
- no address but the scanner's is blocked, and the phone never missed a
  registration or a call.
Every wait is bounded."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, status
from stranger_scan_test import Device, register
from tarvelo_harness import check, fail, free_port, progress_scale, running_server, temporary_root

DOMAIN = "demo.test"
# sipvicious sends from the host's own address whatever it is told to bind.
SCANNER = "127.0.0.1"
PHONE = "127.0.0.21"
EXTENSIONS = ["40", "41", "42", "43", "44", "45"]
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"has been blocked at the IP address 127\.0\.0\.1 ",
           r"^The IP address 127\.0\.0\.1 has been blacklisted"]


def run(command, limit):
    try:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=limit * progress_scale())
    except subprocess.TimeoutExpired:
        fail("%s did not end within %d s" % (command[0], limit))
    return p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def listed(output):
    """The extensions of svwar's table: {extension: what it saw}."""
    return dict(re.findall(r"^\|\s*(\d+)\s*\|\s*(\S+)\s*\|", output, re.M))


class Phone(threading.Thread):
    """Registers 701 from its own address and calls it, in turns, until
    stopped; every registration must be granted and every call must get
    past its challenge and ring."""

    def __init__(self, sip_port):
        super().__init__(daemon=True)
        self.sip_port = sip_port
        self.stop_now = threading.Event()
        self.registered = self.calls = 0
        self.failures = []

    def run(self):
        n = 0
        # One registration, refreshed: each refresh proves the password.
        device = Device(self.sip_port, PHONE)
        while not self.stop_now.is_set():
            n += 1
            code = register(device, "701", "secret701", "phone@%s" % PHONE, 2 * n - 1)
            if code == 200:
                self.registered += 1
            else:
                self.failures.append("registration %d: %r" % (n, code))
            # It calls its own extension: the call rings where the phone
            # registered, and is cancelled.
            caller = Caller(self.sip_port, source=PHONE, user="701", password="secret701")
            try:
                answer = caller.call("701", seconds=8, until_final=False)
                if answer is not None and status(answer) < 200:
                    caller.cancel()
                    caller.call_final(8)
            finally:
                caller.close()
            if answer is not None and status(answer) not in (401, 403, 407, 503):
                self.calls += 1
            else:
                self.failures.append("call %d: %r" % (n, caller.codes()))
            self.stop_now.wait(0.3)
        device.close()


def main(binary):
    for tool in ("svwar", "svcrack"):
        if shutil.which(tool) is None:
            fail("%s is not installed (Debian package sipvicious)" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipvicious_") as work:
        accounts = [(1, "701", "secret701"), (1, "702", "secret702")] + \
            [(1, e, "Pw-%s-zebra" % e) for e in EXTENSIONS]
        write_demo_accounts(root, {1: DOMAIN}, accounts)
        # The phone's calls and the scans come faster than ten calls a
        # second; svcrack's guesses, paced by its own timer on a loaded
        # machine, count within ten seconds instead of one.
        settings = {"max_udp_invite": "0", "blacklist_period": "10000"}
        with running_server(binary, settings, root=root, log="5", allowed=ALLOWED) as server:
            ports = server.ports
            sip = ports["sip"]
            phone = None
            try:
                wait_for_sip(server)
                phone = Phone(sip)
                phone.start()
                target = "udp://127.0.0.1:%d" % sip
                common = ["-P", str(free_port()), "-x", SCANNER, "--domain", DOMAIN, "-t", "0.05", "--maximumtime", "5"]
                scans = {}
                for method in ("REGISTER", "INVITE"):
                    output = run(["svwar", "-e", "40-45,90-93", "-m", method] + common + [target], 120)
                    found = listed(output)
                    check(not found, "svwar by %s listed %r:\n%s" % (method, found, output[-2000:]))
                    forced = listed(run(["svwar", "--force", "-e", "40-45,90-93", "-m", method] + common + [target],
                                        120))
                    kinds = set(forced.get(e) for e in EXTENSIONS + ["90", "91", "92", "93"])
                    check(len(kinds) == 1, "svwar --force by %s tells the accounts apart: %r" % (method, forced))
                    scans[method] = (found, kinds)
                    print("svwar by %s: lists %r; forced, every extension is %r" % (method, found, kinds))

                words = os.path.join(work, "passwords.txt")
                with open(words, "w") as f:
                    for n in range(12):
                        f.write("guess%d\n" % n)
                    f.write("Pw-41-zebra\n")
                # svcrack tries a word again while it is refused: once the
                # account is blocked at its address it is given a few seconds
                # more, then interrupted, and shows what it found.
                crack = subprocess.Popen(["svcrack", "-u", "41", "-d", words] + common + [target],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    server.wait_for(r"^The account 41@demo\.test has been blocked at the IP address 127\.0\.0\.1 ", 60)
                    try:
                        crack.wait(5 * progress_scale())
                    except subprocess.TimeoutExpired:
                        crack.send_signal(signal.SIGINT)
                    output = crack.communicate(timeout=30 * progress_scale())[0].decode(errors="replace")
                finally:
                    if crack.poll() is None:
                        crack.kill()
                        crack.communicate()
                cracked = re.findall(r"^\|\s*41\s*\|\s*(\S+)\s*\|", output, re.M)
                check(not cracked, "svcrack found the password %r:\n%s" % (cracked, output[-3000:]))
                print("svcrack on 41 with 13 words, the right one last: %s" % (cracked or "no password found"))

                # The phone went on throughout; it stops after one more turn.
                turns = phone.registered + len(phone.failures)
                deadline = time.time() + 30 * progress_scale()
                while phone.registered + len(phone.failures) < turns + 1 and time.time() < deadline:
                    time.sleep(0.1)
                phone.stop_now.set()
                phone.join(30 * progress_scale())
                check(not phone.failures, "the phone at %s: %r" % (PHONE, phone.failures))
                check(phone.registered > 0 and phone.calls > 0, "the phone registered %d times and called %d times"
                      % (phone.registered, phone.calls))
                print("the phone at %s meanwhile: %d registrations and %d calls, none refused" %
                      (PHONE, phone.registered, phone.calls))
            finally:
                if phone is not None:
                    phone.stop_now.set()
        blocks = [m for _, m in server.messages() if "has been blocked at the IP address" in m or
                  "has been blacklisted" in m]
        check(all(SCANNER in m for m in blocks), "an address other than the scanner's was blocked: %r" % blocks)
    print("sipvicious: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: sipvicious_test.py BINARY")
    main(sys.argv[1])
