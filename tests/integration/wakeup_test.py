"""A wake-up call with the real binary. Extension 701's wake-up time is
the current minute (GMT) when the server starts: the start-up lists it as
due at once, and the keep-alive timer's first run, 10 s after the start
(later runs fall on quarter minutes), places it, ringing the extension's
phone (a python socket on 127.0.0.10 that registers when the server is
up) from the "wakeup" party. Every wait is bounded."""

import random
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Carrier, auth_params, header, md5, status
from tarvelo_harness import check, fail, free_port, progress_scale, running_server, temporary_root
from trunk_calls_test import set_columns

PHONE = "127.0.0.10"


class Phone(Carrier):
    """An extension's phone (701's unless told): it registers from its own
    socket with the digest answer, records the INVITEs it gets and answers
    none."""

    def __init__(self, address=PHONE, user="701", password="secret701"):
        Carrier.__init__(self, address, free_port(), final=0)
        self.responses = []
        self.user, self.password = user, password

    def _response(self, text, peer):
        with self.lock:
            self.responses.append(text)

    def _register(self, sip_port, cseq, authorization=""):
        uri = "sip:demo.test"
        text = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\n"
                "From: <sip:%s@demo.test>;tag=phone\r\nTo: <sip:%s@demo.test>\r\nCall-ID: phone-%s@%s\r\n"
                "CSeq: %d REGISTER\r\nContact: <sip:%s@%s:%d>\r\nExpires: 300\r\nMax-Forwards: 70\r\n%s"
                "Content-Length: 0\r\n\r\n" % (uri, self.address, self.port, random.getrandbits(40), self.user,
                                                self.user, self.user, self.address, cseq, self.user, self.address, self.port,
                                                authorization))
        self.sock.sendto(text.encode(), ("127.0.0.1", sip_port))

    def _final(self, cseq, seconds):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            with self.lock:
                for r in self.responses:
                    if header(r, "CSeq") == "%d REGISTER" % cseq and status(r) >= 200:
                        return r
            time.sleep(0.05)
        return None

    def register(self, sip_port):
        self._register(sip_port, 1)
        challenge = self._final(1, 5)
        check(challenge is not None and status(challenge) == 401, "the REGISTER is challenged: %r" % challenge)
        p = auth_params(header(challenge, "WWW-Authenticate"))
        ha1 = md5("%s:%s:%s" % (self.user, p["realm"], self.password))
        ha2 = md5("REGISTER:sip:demo.test")
        value = 'Digest username="%s", realm="%s", nonce="%s", uri="sip:demo.test", algorithm=MD5' % (
            self.user, p["realm"], p["nonce"])
        if p.get("qop"):
            value += ', qop=auth, nc=00000001, cnonce="c0ffee"'
            value += ', response="%s"' % md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, p["nonce"], ha2))
        else:
            value += ', response="%s"' % md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
        self._register(sip_port, 2, "Authorization: %s\r\n" % value)
        final = self._final(2, 5)
        check(final is not None and status(final) == 200, "the phone registers: %r" % final)


def main(binary):
    phone = Phone()
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            # Far enough from a minute's end that the server reads the
            # setting in the same minute.
            if time.gmtime().tm_sec > 40:
                time.sleep(61 - time.gmtime().tm_sec)
            now = time.gmtime()
            set_columns(root, "extensions", 1, tz="GMT", wakeup="%d:%02d" % (now.tm_hour, now.tm_min))
            with running_server(binary, root=root, log="8") as server:
                ports = server.ports
                wait_for_sip(server)
                phone.register(ports["sip"])
                server.wait_for(r"^Wakeup call for 701@demo\.test$", 20)
                invites = phone.wait_invites(1, 5)
                check(len(invites) == 1, "the wake-up call did not ring the phone:\n%s" % "\n".join(server.log()[-40:]))
                check("sip:wakeup@demo.test" in header(invites[0], "From"),
                      "the wake-up call's From: %r" % header(invites[0], "From"))
    finally:
        phone.stop()
    print("wakeup: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: wakeup_test.py BINARY")
    main(sys.argv[1])
