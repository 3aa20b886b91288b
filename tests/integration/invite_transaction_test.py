"""The INVITE transaction of the real server against a sipp phone over
loopback UDP: an extension's call to another extension whose phone takes
the INVITE and never answers is challenged, passes with the right password and gets 100 Trying;
the same authenticated INVITE sent again is absorbed by its transaction
and answered with the same provisional answer instead of a new challenge.
The caller's CANCEL then ends the call with 487."""

import os
import shutil
import socket
import sys
import tempfile
import threading

from register_test import Sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import free_port, loopback_ports_settings, running_server, temporary_root

DOMAIN = "office.test"
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}


class SilentPhone:
    """A phone's UDP port that takes every request and answers none."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while self.running:
            try:
                self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


def main(binary):
    work = tempfile.mkdtemp(prefix="tarvelo_invite_transaction_")
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=[(1, "701", "secret701"), (1, "702", "secret702")])
        settings, ports = loopback_ports_settings()
        # Every new INVITE is first looked up among the trunks.
        with running_server(binary, root=root, ports=(settings, ports), environment=WITHOUT_CALL_DRIVER,
                            allowed=[r"^Could not find a trunk \(0 trunks\)$"]) as server:
            phone = None
            try:
                wait_for_sip(server)
                phone_port = free_port()
                Sipp(ports["sip"], work, timeout="20s", limit=40).run(
                    "register_ok", phone_port, user="702", domain=DOMAIN, from_domain=DOMAIN, expires="300",
                    cid="702-reg", **{"pass": "secret702"})
                phone = SilentPhone(phone_port)
                # The number called is sipp's own [service] keyword, set by -s.
                # Without -nr sipp takes the repeated 100 Trying for a lost
                # answer and sends its last INVITE again, and so on for ever.
                sipp = Sipp(ports["sip"], work, extra=["-s", "702", "-nr"], timeout="20s", limit=40)
                sipp.run("invite_repeated", free_port(), user="701", domain=DOMAIN, **{"pass": "secret701"})
            finally:
                if phone:
                    phone.close()
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
