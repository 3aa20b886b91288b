"""A carrier that challenges an outgoing call's INVITE with qop "auth",
through the real call control on loopback: extension 701 (a python UA)
dials out over a trunk with an account and password; the carrier (a python
socket on 127.0.0.7) answers the first INVITE 407, the one with
credentials 200. When the caller hangs up, the system's BYE to the carrier
carries credentials at once, from the same challenge with a higher nonce
count and a digest that checks out, instead of waiting to be challenged
again. Every wait is bounded."""

import hashlib
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, audio_sdp, auth_params, header, status
from extension_outcomes_test import bye
from tarvelo_harness import check, loopback_ports_settings, progress_scale, rtp_port_pair, running_server, \
    temporary_root, write_table
from trunk_calls_test import set_columns

ACCOUNT, PASSWORD, REALM, NONCE = "acct7", "carrier-pw", "carrier.test", "4f1c2a9be07d4c55"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class ChallengingCarrier(Carrier):
    """Challenges an INVITE without Proxy-Authorization with 407 and qop
    "auth" and answers the other 200 with SDP; BYE gets 200."""

    def __init__(self):
        Carrier.__init__(self, "127.0.0.7", 0, final=0)
        self.sdp = audio_sdp(rtp_port_pair())

    def _request(self, method, text, peer):
        if method == "INVITE" and header(text, "Proxy-Authorization") is None:
            self._answer(text, peer, 100, "Trying")
            lines = ["SIP/2.0 407 Proxy Authentication Required"]
            for name in ("Via", "From", "To", "Call-ID", "CSeq"):
                value = header(text, name)
                lines.append("%s: %s" % (name, value + ";tag=challenge" if name == "To" else value))
            lines.append('Proxy-Authenticate: Digest realm="%s", nonce="%s", qop="auth,auth-int", algorithm=MD5'
                         % (REALM, NONCE))
            self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)
        elif method == "INVITE":
            self._answer(text, peer, 100, "Trying")
            self._answer(text, peer, 200, "OK", self.sdp)
        else:
            Carrier._request(self, method, text, peer)

    def requests_of(self, method):
        with self.lock:
            return [r for r in self.requests if r.startswith(method + " ")]


def check_credentials(request, method, count):
    """The request's Proxy-Authorization answers the carrier's challenge for
    the method with the nonce count."""
    value = header(request, "Proxy-Authorization")
    check(value is not None, "%s without Proxy-Authorization:\n%s" % (method, request))
    p = auth_params(value)
    check((p.get("username"), p.get("realm"), p.get("nonce"), p.get("qop"), p.get("nc")) ==
          (ACCOUNT, REALM, NONCE, "auth", "%08x" % count), "%s credentials %r" % (method, value))
    ha1 = md5("%s:%s:%s" % (ACCOUNT, REALM, PASSWORD))
    ha2 = md5("%s:%s" % (method, p.get("uri")))
    expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, p["nc"], p.get("cnonce"), ha2))
    check(p.get("response") == expected, "%s digest %r does not check out" % (method, value))
    return p


def main(binary):
    carrier = ChallengingCarrier()
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        write_table(root, "trunks", {1: {"name": "carrier", "domain": "1", "reg_account": ACCOUNT,
                                         "reg_pass": PASSWORD, "reg_registrar": "127.0.0.7:%d" % carrier.port}})
        write_table(root, "dial_plan", {1: {"name": "office"}})
        write_table(root, "dial_plan_entry", {1: {"id": "1", "preference": "1", "trunk": "1", "pattern": "9*",
                                                  "replacement": "0*"}})
        set_columns(root, "users", 1, dial_plan="1")
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="7", allowed=ALLOWED) as server:
                wait_for_sip(server)
                caller = Caller(ports["sip"], user="701", password="secret701")
                final = caller.call("91234")
                check(final is not None and status(final) == 200, "the carrier's answer reaches the caller: %r"
                      % caller.codes())
                invites = carrier.requests_of("INVITE")
                check(len(invites) == 2, "two INVITEs at the carrier, got %d" % len(invites))
                first = check_credentials(invites[1], "INVITE", 1)
                bye(caller, final)
                deadline = time.time() + 8 * progress_scale()
                while time.time() < deadline and not carrier.requests_of("BYE"):
                    time.sleep(0.05)
                byes = carrier.requests_of("BYE")
                check(byes, "the carrier got no BYE")
                # The ACK of the 200 may take a count of its own before the BYE.
                acks = [a for a in carrier.requests_of("ACK") if header(a, "Proxy-Authorization") is not None]
                later = check_credentials(byes[0], "BYE", 2 + len(acks))
                check(later["cnonce"] != first["cnonce"], "the BYE repeats the INVITE's cnonce")
                check(len(carrier.requests_of("BYE")) == 1, "the BYE was sent again: %r" % carrier.requests_of("BYE"))
                caller.close()
        finally:
            carrier.stop()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
