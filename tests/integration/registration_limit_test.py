"""The per-account limit of registrations against expired registrations,
on the real server over loopback UDP (python devices that answer the
digest challenge). With max_regs 2 and min_expires 1, two devices of
extension 701 register for 4 s; a third is refused with 403 "Too Many
Registrations". The first keeps refreshing every 2 s and is never refused;
the second stops. Its registration holds its place for the 4 s it was
granted and the 15 s a late refresh is still taken, no longer: then the
third device gets in, while the first's refreshes go on. With the default
min_expires (30) a device that asks for 4 s is granted 30: such
registrations are live for 45 s, and count for that long. A device whose
registration was refused and that sends it again at once is refused
again. Every wait is bounded."""

import hashlib
import random
import re
import socket
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from tarvelo_harness import TIME_SCALE, check, fail, running_server, temporary_root

DOMAIN = "demo.test"
USER, PASSWORD = "701", "secret701"
EXPIRES = 4
# A registration's row outlives its grant by this much.
LINGER = 15


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def param(challenge, name):
    m = re.search(r'(?i)\b%s\s*=\s*(?:"([^"]*)"|([^,\s]+))' % name, challenge)
    return (m.group(1) if m.group(1) is not None else m.group(2)) if m else None


def header(message, name):
    m = re.search(r"(?im)^%s\s*:\s*(.*?)\r?$" % re.escape(name), message)
    return m.group(1) if m else None


class Device:
    """One registration of USER from its own UDP port and Call-ID."""

    def __init__(self, sip_port, name):
        self.sip_port = sip_port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.name = name
        self.call_id = "%s-%08x@127.0.0.1" % (name, random.getrandbits(32))
        self.cseq = 0

    def _send(self, expires, authorization=None):
        self.cseq += 1
        uri = "sip:127.0.0.1:%d" % self.sip_port
        lines = ["REGISTER %s SIP/2.0" % uri,
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s-%d;rport" % (self.port, self.name, self.cseq),
                 "From: <sip:%s@%s>;tag=%s" % (USER, DOMAIN, self.name),
                 "To: <sip:%s@%s>" % (USER, DOMAIN),
                 "Call-ID: %s" % self.call_id,
                 "CSeq: %d REGISTER" % self.cseq,
                 "Contact: <sip:%s@127.0.0.1:%d>" % (USER, self.port),
                 "Expires: %d" % expires,
                 "Max-Forwards: 70"]
        if authorization:
            lines.append("Authorization: " + authorization)
        lines.append("Content-Length: 0")
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), ("127.0.0.1", self.sip_port))
        return uri

    def _final(self):
        deadline = time.time() + 5 * TIME_SCALE
        while time.time() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                text = self.sock.recv(65536).decode(errors="replace")
            except socket.timeout:
                break
            if text.startswith("SIP/2.0") and header(text, "CSeq") == "%d REGISTER" % self.cseq and \
                    not text.startswith("SIP/2.0 1"):
                return text
        fail("%s: no final answer to REGISTER %d within 5 s" % (self.name, self.cseq))

    def register(self, expires=EXPIRES):
        """(status line, granted seconds or None), the challenge answered."""
        uri = self._send(expires)
        answer = self._final()
        if answer.startswith("SIP/2.0 401 "):
            challenge = header(answer, "WWW-Authenticate")
            realm, nonce = param(challenge, "realm"), param(challenge, "nonce")
            response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (USER, realm, PASSWORD)), nonce,
                                         md5("REGISTER:%s" % uri)))
            self._send(expires, 'Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5'
                       % (USER, realm, nonce, uri, response))
            answer = self._final()
        granted = None
        contact = header(answer, "Contact") or ""
        m = re.search(r";expires=(\d+)", contact)
        if m:
            granted = int(m.group(1))
        return answer.split("\r\n", 1)[0], granted

    def close(self):
        self.sock.close()


def granted(device, what):
    line, seconds = device.register()
    check(line == "SIP/2.0 200 Ok", "%s: %r" % (what, line))
    return seconds


def refused(device, what):
    line, _ = device.register()
    check(line == "SIP/2.0 403 Too Many Registrations", "%s: %r" % (what, line))


def limit_and_expiry(binary):
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=[(1, USER, PASSWORD)])
        settings = dict(max_regs="2", min_expires="1")
        with running_server(binary, settings, root=root) as server:
            ports = server.ports
            devices = []
            try:
                wait_for_sip(server)
                first, second, third = (Device(ports["sip"], n) for n in ("first", "second", "third"))
                devices += [first, second, third]
                # The grant offered is spread by up to 2 s either way.
                offered = granted(first, "the first device")
                check(EXPIRES - 2 <= offered <= EXPIRES + 2, "the first device was offered %r s" % offered)
                granted(second, "the second device")
                second_until = time.time() + EXPIRES
                refused(third, "a third device at the limit")
                # Sent again at once, while the server still has the refused
                # registration's record, it is refused again, not taken for a
                # refresh of a registration that was never granted.
                refused(third, "the third device again at once")

                # The first refreshes under the load of the others; the second's
                # place is free once its grant and the linger time are over.
                refusals = 0
                third_in = None
                deadline = second_until + (LINGER + 6) * TIME_SCALE
                while time.time() < deadline and third_in is None:
                    granted(first, "a refresh of the first device")
                    line, _ = third.register()
                    if line == "SIP/2.0 200 Ok":
                        third_in = time.time()
                        break
                    check(line == "SIP/2.0 403 Too Many Registrations", "the third device: %r" % line)
                    refusals += 1
                    time.sleep(2)
                check(third_in is not None, "the third device was still refused %.0f s after the second's grant ended"
                      % (time.time() - second_until))
                check(third_in >= second_until + LINGER - 1,
                      "the second's place was taken %.1f s after its grant ended, before the %d s a late refresh has"
                      % (third_in - second_until, LINGER))
                check(third_in <= second_until + LINGER + 4 * TIME_SCALE,
                      "the expired registration held its place %.1f s after its grant ended" % (third_in - second_until))
                check(refusals >= 3, "the third device was refused %d times before" % refusals)
                # Now at the limit again: the refreshes still pass.
                granted(first, "a refresh of the first device at the limit")
                granted(third, "a refresh of the third device at the limit")
                refused(second, "the second device coming back at the limit")
            finally:
                for d in devices:
                    d.close()


def default_minimum(binary):
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=[(1, USER, PASSWORD)])
        with running_server(binary, root=root) as server:
            ports = server.ports
            device = Device(ports["sip"], "short")
            try:
                wait_for_sip(server)
                offered = granted(device, "a device asking for 4 s")
                check(28 <= offered <= 32, "with the default min_expires a device asking for 4 s was offered %r s" % offered)
            finally:
                device.close()


def main(binary):
    limit_and_expiry(binary)
    default_minimum(binary)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
