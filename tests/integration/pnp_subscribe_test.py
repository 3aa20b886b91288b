"""Plug-and-play subscriptions against the real server on loopback. A phone
looking for its provisioning server sends a SUBSCRIBE of the event package
ua-profile to the SIP multicast group, which the server's SIP sockets join;
here it goes to the server's SIP socket on 127.0.0.1, where it is handled
the same. With a plug-and-play entry for the vendor and model the phone
names, the server answers 200 with Expires 0 and sends the phone's Contact
a NOTIFY of the subscription (its tags and Call-ID, Event ua-profile,
Subscription-State terminated;reason=noresource, the entry's content type)
whose body is the entry's URL with the phone's MAC address, the server's
address and its web and TFTP ports filled in. A phone of another vendor or
model, and a SUBSCRIBE with two Contacts, get 404 "Unsupported User-Agent"
and no NOTIFY. An x-velk-discover SUBSCRIBE gets 200 with the server's
address and its name, XML-escaped. Every wait is bounded."""

import os
import random
import re
import socket
import sys
import time

from register_test import wait_for_sip
from sip_ua import header, status
from tarvelo_harness import check, fail, progress_scale, running_server, temporary_root, write_web_file

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webfiles", "files")
MAC = "0004f2abcdef"
# The rules are patterns of the pattern engine, matched with its case
# folding (which folds the letters of classes): "[p]olycom" takes "Polycom".
ENTRY = ('<file name="pnp_polycom.cfg"><pattern>pnp-############.cfg</pattern>'
         '<pnp-vendor>[p]olycom</pnp-vendor><pnp-model>^SPIP</pnp-model><pnp-version></pnp-version>'
         '<pnp-url>{http-url}/phone{mac}.cfg ip={ip-adr} tftp={tftp-port} https={https-port} '
         'vendor={vendor} model={model} arg={http-arg}</pnp-url>'
         '<pnp-content-type>application/url</pnp-content-type></file>')
SYSTEM_NAME = "Bob & Co"


class Phone:
    def __init__(self, sip_port):
        self.sip_port = sip_port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()

    def subscribe(self, event, contacts=1):
        self.call_id = "pnp-%x@127.0.0.1" % random.getrandbits(32)
        self.tag = "p%06x" % random.getrandbits(24)
        contact = "".join("Contact: <sip:127.0.0.1:%d;n=%d>\r\n" % (self.port, n) for n in range(contacts))
        text = ("SUBSCRIBE sip:MAC%%3a%s@224.0.1.75 SIP/2.0\r\n"
                "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-pnp%x;rport\r\n"
                "From: <sip:MAC%%3a%s@224.0.1.75>;tag=%s\r\nTo: <sip:MAC%%3a%s@224.0.1.75>\r\n"
                "Call-ID: %s\r\nCSeq: 1 SUBSCRIBE\r\n%sEvent: %s\r\nAccept: application/url\r\nExpires: 0\r\n"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (MAC, self.port, random.getrandbits(32), MAC, self.tag, MAC, self.call_id, contact, event))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def read(self, seconds, done=lambda out: False):
        """Everything of this subscription that came within seconds, or
        until done(what came) holds; a NOTIFY is answered 200."""
        out = []
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline and not done(out):
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            text = data.decode(errors="replace")
            if header(text, "Call-ID") != self.call_id:
                continue
            out.append(text)
            if text.startswith("NOTIFY "):
                lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (h, header(text, h))
                                              for h in ("Via", "From", "To", "Call-ID", "CSeq")]
                self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)
        return out


def body(text):
    return text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""


def profile_case(phone, server, tftp_port):
    phone.subscribe('ua-profile;profile-type="device";vendor="Polycom";model="SPIP_550";version="4.0.1"')
    got = phone.read(8, lambda out: any(t.startswith("NOTIFY ") for t in out) and
                     any(t.startswith("SIP/2.0") for t in out))
    got += phone.read(0.5)
    answers = [t for t in got if t.startswith("SIP/2.0")]
    check(answers and status(answers[0]) == 200, "the ua-profile SUBSCRIBE got %r" % [t[:40] for t in got])
    check((header(answers[0], "Expires") or "").strip() == "0", "Expires %r" % header(answers[0], "Expires"))
    notifies = [t for t in got if t.startswith("NOTIFY ")]
    if len(notifies) != 1:
        fail("%d NOTIFYs for the subscription; got %r" % (len(notifies), [t[:40] for t in got]))
    n = notifies[0]
    check(n.startswith("NOTIFY sip:127.0.0.1:%d;n=0 SIP/2.0" % phone.port), "the NOTIFY goes to %r" % n[:60])
    check(header(n, "Event").strip() == "ua-profile", "Event %r" % header(n, "Event"))
    check(header(n, "Subscription-State").strip() == "terminated;reason=noresource",
          "Subscription-State %r" % header(n, "Subscription-State"))
    check(header(n, "Content-Type").strip() == "application/url", "Content-Type %r" % header(n, "Content-Type"))
    check(";tag=%s" % phone.tag in header(n, "To"), "the NOTIFY's To %r" % header(n, "To"))
    our_tag = re.search(r";tag=([^;>\s]+)", header(answers[0], "To")).group(1)
    check(";tag=%s" % our_tag in header(n, "From"), "the NOTIFY's From %r" % header(n, "From"))
    url = "http://127.0.0.1:%d/prov" % server.http_port
    expected = ("%s/phone%s.cfg ip=127.0.0.1 tftp=%d https=%d vendor=Polycom model=SPIP_550 arg=%s"
                % (url, MAC, tftp_port, server.https_port, "http%3a%2f%2f127.0.0.1%3a" + str(server.http_port) + "%2fprov"))
    check(body(n).strip().lower() == expected.lower(), "the NOTIFY's body:\n%r\nexpected\n%r" % (body(n), expected))


def refused_cases(phone):
    for what, event, contacts in (
            ("another vendor", 'ua-profile;profile-type="device";vendor="Acme";model="SPIP_550"', 1),
            ("another model", 'ua-profile;profile-type="device";vendor="Polycom";model="VVX"', 1),
            ("two Contacts", 'ua-profile;profile-type="device";vendor="Polycom";model="SPIP_550"', 2)):
        phone.subscribe(event, contacts)
        got = phone.read(8, lambda out: any(t.startswith("SIP/2.0") for t in out))
        got += phone.read(0.5)
        answers = [t for t in got if t.startswith("SIP/2.0")]
        check(answers and answers[0].startswith("SIP/2.0 404 Unsupported User-Agent\r"),
              "%s: got %r" % (what, [t[:50] for t in got]))
        check(not [t for t in got if t.startswith("NOTIFY ")], "%s: a NOTIFY came" % what)


def discover_case(phone):
    phone.subscribe("x-velk-discover")
    got = phone.read(8, lambda out: any(t.startswith("SIP/2.0") for t in out))
    answers = [t for t in got if t.startswith("SIP/2.0")]
    check(answers and status(answers[0]) == 200, "the discover SUBSCRIBE got %r" % [t[:40] for t in got])
    check((header(answers[0], "Expires") or "").strip() == "0", "Expires %r" % header(answers[0], "Expires"))
    expected = ('<?xml version="1.0"?>\r\n<DiscoverResponse>\r\n  <Address>127.0.0.1</Address>\r\n'
                '  <Url>tftp://127.0.0.1</Url>\r\n  <Domain>localhost</Domain>\r\n'
                '  <SystemName>Bob &amp; Co</SystemName>\r\n</DiscoverResponse>\r\n')
    check(body(answers[0]) == expected, "the discover answer:\n%r" % body(answers[0]))


def main(binary):
    with temporary_root() as root:
        definitions = open(os.path.join(SOURCE, "pnp.xml")).read().replace("</plug-and-play>",
                                                                          ENTRY + "</plug-and-play>")
        write_web_file(root, "pnp.xml", definitions)
        with running_server(binary, {"sys_name": SYSTEM_NAME.replace("&", "&amp;")}, root=root) as server:
            ports = server.ports
            phone = Phone(ports["sip"])
            try:
                wait_for_sip(server)
                profile_case(phone, server, ports["tftp"])
                refused_cases(phone)
                discover_case(phone)
            finally:
                phone.close()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
