"""What a stranger can send about accounts, on the real server, from other
loopback addresses:
- REGISTERs and SUBSCRIBEs for ten accounts that do not exist, sent with a
  victim's address as source and no answer read, block nothing: the phone
  at that address registers with its password at once;
- an account that does not exist is answered as one that does (401 with a
  challenge of the same shape) for REGISTER, SUBSCRIBE and INVITE;
- wrong answers to the nonces sent to an address count against that
  address (ten of them block the account there, however unknown it is),
  while wrong answers to a nonce sent to another address count nothing.
Every wait is bounded."""

import hashlib
import random
import re
import socket
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, header, status
from tarvelo_harness import check, fail, progress_scale, running_server, temporary_root

DOMAIN = "demo.test"
ALLOWED = [r"has been blocked at the IP address 127\.0\.0\.5", r"^Could not find a trunk \(\d+ trunks\)$"]


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Device:
    """A UDP socket on a source address that sends REGISTER and SUBSCRIBE
    requests and reads their answers."""

    def __init__(self, sip_port, source):
        self.sip_port = sip_port
        self.source = source
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()

    def send(self, method, user, call_id, cseq, authorization="", from_user=None):
        uri = "sip:%s" % DOMAIN if method == "REGISTER" else "sip:%s@%s" % (user, DOMAIN)
        event = "Event: message-summary\r\nAccept: application/simple-message-summary\r\n" \
            if method == "SUBSCRIBE" else ""
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\n"
                "From: <sip:%s@%s>;tag=f%x\r\nTo: <sip:%s@%s>\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                "Contact: <sip:%s@%s:%d>\r\n%sExpires: 60\r\nMax-Forwards: 70\r\n%sContent-Length: 0\r\n\r\n"
                % (method, uri, self.source, self.port, random.getrandbits(40), from_user or user, DOMAIN,
                   abs(hash(call_id)) & 0xffffff, user, DOMAIN, call_id, cseq, method, user, self.source, self.port,
                   event, authorization))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        return uri

    def final(self, cseq, method, seconds=5):
        """The final answer to the request of that CSeq, or None."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                data, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                return None
            text = data.decode(errors="replace")
            if text.startswith("SIP/2.0") and status(text) >= 200 and header(text, "CSeq") == "%d %s" % (cseq, method):
                return text
        return None

    def drain(self):
        self.sock.settimeout(0.01)
        try:
            while True:
                self.sock.recvfrom(65536)
        except socket.timeout:
            pass


def authorization(challenge, method, uri, user, password, nonce=None):
    p = dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,\s]+)', header(challenge,
                                                                                        "WWW-Authenticate")))
    nonce = nonce or p["nonce"]
    response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, p["realm"], password)), nonce, md5("%s:%s" % (method, uri))))
    return ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5\r\n'
            % (user, p["realm"], nonce, uri, response))


def register(device, user, password, call_id, cseq=1):
    """A REGISTER (of CSeq cseq) answered challenge and all: the final code
    (the challenge's answer has CSeq cseq + 1)."""
    uri = device.send("REGISTER", user, call_id, cseq)
    challenge = device.final(cseq, "REGISTER")
    if challenge is None or status(challenge) != 401:
        return status(challenge) if challenge else None
    device.send("REGISTER", user, call_id, cseq + 1, authorization(challenge, "REGISTER", uri, user, password))
    answer = device.final(cseq + 1, "REGISTER")
    return status(answer) if answer else None


def shape(answer):
    """What an answer tells of the account: its code and reason, its header
    names and its challenge's parameters, the nonce and tags left out."""
    if answer is None:
        return None
    lines = answer.split("\r\n\r\n")[0].split("\r\n")
    names = sorted(line.split(":")[0].lower() for line in lines[1:] if ":" in line)
    # The domain parameter repeats the Request-URI the scanner sent.
    challenge = re.sub(r'nonce="[0-9a-f]+"', 'nonce="N"', header(answer, "WWW-Authenticate") or "")
    challenge = re.sub(r'domain="[^"]*"', 'domain="D"', challenge)
    return (lines[0], tuple(names), challenge)


def invite_answer(sip_port, source, user):
    caller = Caller(sip_port, source=source, user=user)
    try:
        return caller.call("702", seconds=5)
    finally:
        caller.close()


def main(binary):
    with temporary_root() as root:
        write_demo_accounts(root)
        with running_server(binary, root=root, log="5", allowed=ALLOWED) as server:
            ports = server.ports
            sip = ports["sip"]
            wait_for_sip(server)

            # Ten blind REGISTERs and ten SUBSCRIBEs for accounts that do
            # not exist, with the victim's address; nobody reads the answers.
            victim = "127.0.0.3"
            blind = Device(sip, victim)
            for n in range(10):
                blind.send("REGISTER", str(100 + n), "blind-r%d@%s" % (n, victim), 1)
                blind.send("SUBSCRIBE", str(100 + n), "blind-s%d@%s" % (n, victim), 1)
            # The phone at that address registers at once.
            phone = Device(sip, victim)
            code = register(phone, "701", "secret701", "phone-701@%s" % victim)
            check(code == 200, "the phone at the address of the blind requests registered: %r" % code)
            print("20 blind requests for unknown accounts from %s, then its phone registers: %r" % (victim, code))
            blind.close()

            # Known and unknown accounts look alike.
            scanner = Device(sip, "127.0.0.4")
            for method in ("REGISTER", "SUBSCRIBE"):
                shapes = {}
                for n, user in enumerate(("701", "790")):
                    call_id = "look-%s-%s@127.0.0.4" % (method, user)
                    scanner.send(method, user, call_id, 1)
                    shapes[user] = shape(scanner.final(1, method))
                check(shapes["701"] is not None and shapes["701"][0].startswith("SIP/2.0 401"),
                      "%s of a known account: %r" % (method, shapes["701"]))
                check(shapes["701"] == shapes["790"], "%s: a known and an unknown account answered %r and %r"
                      % (method, shapes["701"], shapes["790"]))
                print("%s of 701 and of 790: %s" % (method, shapes["790"][0]))
            invites = {user: shape(invite_answer(sip, "127.0.0.4", user)) for user in ("701", "790")}
            check(invites["701"] is not None and invites["701"][0].startswith("SIP/2.0 401"),
                  "INVITE from a known account: %r" % (invites["701"],))
            check(invites["701"] == invites["790"], "INVITE: a known and an unknown account answered %r and %r"
                  % (invites["701"], invites["790"]))
            print("INVITE from 701 and from 790: %s" % invites["790"][0])
            scanner.close()

            # Wrong answers to the nonces sent to an address count there,
            # for an unknown account as for a known one.
            guesser = Device(sip, "127.0.0.5")
            for n in range(10):
                call_id = "guess-%d@127.0.0.5" % n
                uri = guesser.send("REGISTER", "790", call_id, 1)
                challenge = guesser.final(1, "REGISTER")
                check(challenge is not None and status(challenge) == 401, "guess %d: %r" % (n, challenge))
                guesser.send("REGISTER", "790", call_id, 2, authorization(challenge, "REGISTER", uri, "790", "x%d" % n))
                guesser.final(2, "REGISTER")
            server.wait_for(r"^The account 790@demo\.test has been blocked at the IP address 127\.0\.0\.5 ")
            guesser.close()

            # A nonce sent to one address, answered wrongly from another,
            # counts against nobody: the other address's phone registers.
            asker, other = Device(sip, "127.0.0.6"), Device(sip, "127.0.0.7")
            call_id = "borrowed@127.0.0.6"
            uri = asker.send("REGISTER", "703", call_id, 1)
            challenge = asker.final(1, "REGISTER")
            check(challenge is not None and status(challenge) == 401, "the challenge to 127.0.0.6: %r" % challenge)
            for n in range(12):
                other.send("REGISTER", "703", call_id, 2 + n, authorization(challenge, "REGISTER", uri, "703",
                                                                            "w%d" % n))
            other.drain()
            code = register(other, "703", "secret703", "own-703@127.0.0.7")
            check(code == 200, "after wrong answers to another address's nonce, 703 at 127.0.0.7: %r" % code)
            asker.close()
            other.close()
            phone.close()
        check(not [m for _, m in server.messages() if "has been blacklisted" in m], "an address was blacklisted")
    print("stranger scan: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: stranger_scan_test.py BINARY")
    main(sys.argv[1])
