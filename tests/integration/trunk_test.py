"""A registering trunk against a carrier on loopback: the REGISTER and its
headers, the retransmissions of a swallowed REGISTER, a qop="auth"
challenge answered with a correct digest, the refresh at half the grant on
the same Call-ID with the next CSeq, CRLF keep-alives at their interval, the
retry 60 seconds after a 403, the trunk's status in its row, incoming
INVITEs with and without the trunk's line parameter, and the registrar
reached by name through NAPTR, SRV and A records of a test DNS server."""

import contextlib
import hashlib
import os
import re
import socket
import sys
import threading
import time

from dns_server import A, DnsServer, NAPTR, SRV, a_record, naptr_record, srv_record
from tarvelo_harness import check, fail, running_server, temporary_root

ALLOWED = [
    r"^Registration on trunk 1 \(Carrier\) failed with code 403\. Retry in 60 seconds$",
    r"^Trunk status Carrier \(1\) changed to \"403 Forbidden\"",
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Clearing outbound proxy for trunk",
    # The INVITEs of check_invites carry no SDP and nobody sends media or
    # acknowledges an answer: their ports end by the media time-out.
    r"^Media timeout on call port \d+, SIP call id inv[12]@carrier\.test$",
    # The carrier's INVITE comes after the 403 has cleared the registration
    # flow, from its registrar's address: still the trunk's call, to a
    # number the trunk maps to nobody.
    r"^Domain trunk Carrier@ could not identify user for 4711$",
]


class Carrier:
    """A UDP socket on loopback that records every datagram with its arrival
    time; the test answers from the main thread."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.packets = []  # (time, text, peer, bytes)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.packets.append((time.time(), data.decode(errors="replace"), peer, data))

    def seen(self):
        with self.lock:
            return list(self.packets)

    def registers(self):
        return [p for p in self.seen() if p[1].startswith("REGISTER ")]

    def keep_alives(self):
        return [p for p in self.seen() if p[1] == "\r\n"]

    def binding_requests(self):
        return [p for p in self.seen() if p[3][:2] == b"\x00\x01"]

    def answer_binding(self, packet):
        """A Binding Success Response with the request's transaction id and
        an XOR-MAPPED-ADDRESS of the sender."""
        request, peer = packet[3], packet[2]
        cookie = request[4:8]
        port = peer[1] ^ int.from_bytes(cookie[:2], "big")
        address = bytes(a ^ b for a, b in zip(socket.inet_aton(peer[0]), cookie))
        value = b"\x00\x01" + port.to_bytes(2, "big") + address
        attribute = (0x0020).to_bytes(2, "big") + len(value).to_bytes(2, "big") + value
        response = b"\x01\x01" + len(attribute).to_bytes(2, "big") + request[4:20] + attribute
        self.sock.sendto(response, peer)

    def wait_register(self, count, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            regs = self.registers()
            if len(regs) >= count:
                return regs[count - 1]
            time.sleep(0.02)
        fail("REGISTER number %d did not arrive within %ds (%d seen)" % (count, timeout, len(self.registers())))

    def answer(self, packet, status, reason, headers=""):
        request, peer = packet[1], packet[2]
        lines = ["SIP/2.0 %d %s" % (status, reason)]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines += ["%s: %s" % (name, v) for v in header_values(request, name)]
        lines.append("To: %s;tag=carrier" % header(request, "To"))
        text = "\r\n".join(lines) + "\r\n" + headers + "Content-Length: 0\r\n\r\n"
        self.sock.sendto(text.encode(), peer)

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()


def header_values(text, name):
    return re.findall(r"^%s: (.*?)\r$" % re.escape(name), text, re.M)


def header(text, name):
    values = header_values(text, name)
    return values[0] if values else ""


def cseq(text):
    return int(header(text, "CSeq").split()[0])


def auth_params(value):
    return dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,\s]+)', value))


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def write_trunk(root, values, row=1):
    os.makedirs(os.path.join(root, "trunks"), exist_ok=True)
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in sorted(values.items()))
    with open(os.path.join(root, "trunks", "%d.xml" % row), "w", newline="") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<row>' + body + "</row>")


def trunk_row(root):
    try:
        with open(os.path.join(root, "trunks", "1.xml"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_row(root, text, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in trunk_row(root):
            return
        time.sleep(0.05)
    fail("the trunk row never held %r: %r" % (text, trunk_row(root)))


@contextlib.contextmanager
def started(binary, root, trunk, wrapper=None, more_trunks=()):
    """The server (or the wrapper that starts it) on the root with the
    trunks, from the start of its threads on; yields it and its ports."""
    write_trunk(root, trunk)
    for row, values in more_trunks:
        write_trunk(root, values, row)
    with running_server(wrapper or binary, root=root, allowed=ALLOWED) as server:
        server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
        yield server, server.ports


def check_retransmissions_and_digest(carrier, server):
    # The first three REGISTERs go unanswered: the same request again after
    # 0.5, 1 and 2 seconds (measured here, on arrival).
    first = carrier.wait_register(1, 15)
    text = first[1]
    check(text.startswith("REGISTER sip:127.0.0.1:%d SIP/2.0\r\n" % carrier.port), "Request-URI: %r" % text[:80])
    check(re.search(r"^From: <sip:4711@127\.0\.0\.1:%d>;tag=\d+\r$" % carrier.port, text, re.M), "From: %r" % text)
    check(header(text, "To") == "<sip:4711@127.0.0.1:%d>" % carrier.port, "To: %r" % header(text, "To"))
    contact = header(text, "Contact")
    check(re.match(r"^<sip:4711@127\.0\.0\.1:\d+;transport=udp;line=[0-9a-z]{16}>$", contact), "Contact: %r" % contact)
    check(header(text, "Expires") == "12", "Expires: %r" % header(text, "Expires"))
    check(header(text, "Supported") == "outbound", "Supported: %r" % header(text, "Supported"))
    check(header(text, "User-Agent").endswith("/4.5.1.1107 Amber Quillon"), "User-Agent: %r" % header(text, "User-Agent"))
    check(header(text, "Call-ID").endswith("@pbx"), "Call-ID: %r" % header(text, "Call-ID"))
    fourth = carrier.wait_register(4, 10)
    regs = carrier.registers()[:4]
    gaps = [regs[i + 1][0] - regs[i][0] for i in range(3)]
    for gap, expected in zip(gaps, (0.5, 1.0, 2.0)):
        check(expected * 0.6 <= gap <= expected * 1.6 + 0.3, "retransmission gaps %r, expected 0.5, 1, 2" % gaps)
    check(all(r[1] == text for r in regs), "retransmissions repeat the request unchanged")

    # The fourth copy gets a qop="auth" challenge: the REGISTER comes again
    # with the next CSeq and a correct digest.
    carrier.answer(fourth, 401, "Unauthorized",
                   'WWW-Authenticate: Digest realm="carrier.test", nonce="n0nce1", qop="auth", algorithm=MD5\r\n')
    auth_reg = carrier.wait_register(5, 5)
    check(header(auth_reg[1], "Call-ID") == header(text, "Call-ID"), "the answer keeps the Call-ID")
    check(cseq(auth_reg[1]) == cseq(text) + 1, "the answer has the next CSeq")
    p = auth_params(header(auth_reg[1], "Authorization"))
    check(p.get("username") == "4711" and p.get("realm") == "carrier.test" and p.get("nonce") == "n0nce1",
          "Authorization: %r" % header(auth_reg[1], "Authorization"))
    check(p.get("qop") == "auth" and p.get("nc") == "00000001", "qop and nc: %r" % p)
    ha1 = md5("4711:carrier.test:s3cret")
    ha2 = md5("REGISTER:" + p["uri"])
    expected = md5(":".join([ha1, "n0nce1", p["nc"], p["cnonce"], "auth", ha2]))
    check(p.get("response") == expected, "digest response %r, expected %r" % (p.get("response"), expected))
    return auth_reg, contact


def registered_trunk(binary):
    carrier = Carrier()
    with temporary_root() as root:
        try:
            with started(binary, root, {
                    "name": "Carrier", "type": "register", "reg_account": "4711", "reg_pass": "s3cret",
                    "reg_registrar": "127.0.0.1:%d" % carrier.port, "expires": "12"}) as (server, ports):
                auth_reg, contact = check_retransmissions_and_digest(carrier, server)
                # Granted 12 seconds; the registrar supports the firewall
                # extension, so CRLF keep-alives follow every 10 seconds.
                carrier.answer(auth_reg, 200, "OK", "Contact: %s;expires=12\r\nSupported: com.nortelnetworks.firewall\r\n" % contact)
                granted_at = time.time()
                wait_row(root, "<status>200 OK</status>")
                wait_row(root, "<minor>Refresh interval 6 seconds</minor>")
                server.wait_for(r"^Trunk status Carrier \(1\) changed to \"200 OK\" \(Refresh interval 6 seconds\)$", 5)

                count = 6
                previous = auth_reg
                while len(carrier.keep_alives()) < 2:
                    refresh = carrier.wait_register(count, 12)
                    check(header(refresh[1], "Call-ID") == header(auth_reg[1], "Call-ID"), "refresh keeps the Call-ID")
                    check(cseq(refresh[1]) == cseq(previous[1]) + 1, "refresh has the next CSeq")
                    waited = refresh[0] - (granted_at if count == 6 else previous[0])
                    check(4.5 <= waited <= 8, "refresh %.1f s after the grant, expected 6" % waited)
                    check("Proxy-Require: com.nortelnetworks.firewall\r\n" in refresh[1], "firewall Proxy-Require")
                    # The stored qop challenge pre-authorises every refresh.
                    pre = auth_params(header(refresh[1], "Authorization"))
                    check(pre.get("nonce") == "n0nce1" and pre.get("nc") == "%08d" % (count - 4),
                          "refresh Authorization: %r" % header(refresh[1], "Authorization"))
                    carrier.answer(refresh, 200, "OK", "Contact: %s;expires=12\r\n" % contact)
                    previous, count = refresh, count + 1
                    check(time.time() - granted_at < 40, "two keep-alives within 40 s")
                crlf = carrier.keep_alives()
                check(8 <= crlf[0][0] - granted_at <= 12.5, "first CRLF %.1f s after the grant" % (crlf[0][0] - granted_at))
                check(8.5 <= crlf[1][0] - crlf[0][0] <= 11.5, "CRLF interval %.1f s" % (crlf[1][0] - crlf[0][0]))

                # A 403 ends the keep-alive; the next try comes 60 seconds later.
                refresh = carrier.wait_register(count, 12)
                carrier.answer(refresh, 403, "Forbidden")
                refused_at = time.time()
                wait_row(root, "<status>403 Forbidden</status>")
                wait_row(root, "<minor>Registration failed, retry after 60 seconds</minor>")
                keep_alives = len(carrier.keep_alives())

                check_invites(carrier, server, ports, contact)

                retry = carrier.wait_register(count + 1, 75)
                waited = retry[0] - refused_at
                check(57 <= waited <= 66, "retry %.1f s after the 403, expected 60" % waited)
                check(len(carrier.keep_alives()) == keep_alives, "no keep-alive after the 403")
                carrier.answer(retry, 200, "OK", "Contact: %s;expires=12\r\n" % contact)
                wait_row(root, "<status>200 OK</status>")
        finally:
            carrier.stop()


def check_invites(carrier, server, ports, contact):
    """An INVITE to the trunk's Contact (its line secret) and one from an
    unknown source without it."""
    uri = contact.strip("<>")
    def invite(sock, request_uri, tag):
        port = sock.getsockname()[1]
        text = ("INVITE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s\r\n"
                "From: <sip:+4930555@carrier.test>;tag=%s\r\nTo: <sip:4711@carrier.test>\r\n"
                "Call-ID: %s@carrier.test\r\nCSeq: 1 INVITE\r\nContact: <sip:+4930555@127.0.0.1:%d>\r\n"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n" % (request_uri, port, tag, tag, tag, port))
        sock.sendto(text.encode(), ("127.0.0.1", ports["sip"]))
    invite(carrier.sock, uri, "inv1")
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.1", 0))
    try:
        invite(stranger, "sip:4711@127.0.0.1:%d" % ports["sip"], "inv2")
        server.logged(r"^(Identify trunk|Could not find a trunk)", 3, count=2)
        lines = [m for _, m in server.messages() if m.startswith("Identify trunk") or m.startswith("Could not find a trunk")]
    finally:
        stranger.close()
    check(lines, "no trunk identification logged for the INVITEs")
    check(lines[0] == "Identify trunk (line match) 1", "carrier INVITE: %r" % lines)
    check(len(lines) > 1 and lines[1].startswith("Could not find a trunk"), "unknown INVITE: %r" % lines)


def registrar_by_name(binary):
    """The registrar as a name: NAPTR (lowest order first), SRV and A served
    on loopback; the REGISTER reaches the carrier that SRV names. A second
    trunk names an outbound proxy: its REGISTER goes there, after the
    discover step has resolved the proxy, and its registrar's name is never
    looked up. The proxy URI asks for STUN keep-alives every 3 seconds: they
    reach the proxy from the registration's own port, and a Binding Response
    to one is taken without complaint."""
    carrier, decoy, proxy = Carrier(), Carrier(), Carrier()
    records = {
        ("carrier.test", NAPTR): [naptr_record(20, 1, "s", "SIP+D2U", "", "_sip._udp.decoy.test"),
                                  naptr_record(10, 5, "s", "SIP+D2U", "", "_sip._udp.carrier.test")],
        ("_sip._udp.carrier.test", SRV): [srv_record(0, 0, carrier.port, "host.carrier.test")],
        ("_sip._udp.decoy.test", SRV): [srv_record(0, 0, decoy.port, "host.carrier.test")],
        ("host.carrier.test", A): [a_record("127.0.0.1")],
    }
    dns = DnsServer(None, records)
    dns_address = dns.address
    with temporary_root() as root:
        resolv = os.path.join(root, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver %s\n" % dns_address)
        # The server reads the host's resolver file; in a mount namespace of
        # its own a bind mount shows it ours instead, and nothing else changes.
        wrapper = os.path.join(root, "with_test_dns.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec unshare -m sh -c \'mount --bind "$0" /etc/resolv.conf && exec "$@"\' '
                    '"%s" "%s" "$@"\n' % (resolv, binary))
        os.chmod(wrapper, 0o755)
        proxied = {"name": "Proxied", "type": "register", "reg_account": "4712", "reg_pass": "pr0xy",
                   "reg_registrar": "proxied.test", "outbound_proxy": "sip:127.0.0.1:%d;keepalive=stun;interval=3" %
                   proxy.port, "expires": "12"}
        try:
            with started(binary, root, {"name": "Carrier", "type": "register", "reg_account": "4711",
                                        "reg_pass": "s3cret", "reg_registrar": "carrier.test", "expires": "12"},
                         wrapper, [(2, proxied)]) as (server, _):
                via_proxy = proxy.wait_register(1, 15)
                check(via_proxy[1].startswith("REGISTER sip:proxied.test SIP/2.0\r\n"),
                      "proxied Request-URI: %r" % via_proxy[1][:60])
                check(header(via_proxy[1], "From").startswith("<sip:4712@proxied.test>"),
                      "proxied From: %r" % header(via_proxy[1], "From"))
                proxy.answer(via_proxy, 200, "OK", "Contact: %s;expires=12\r\n" % header(via_proxy[1], "Contact"))
                proxy_granted_at = time.time()
                server.wait_for(r"^Trunk 2: Received reply for discover method$", 5)
                reg = carrier.wait_register(1, 15)
                check(reg[1].startswith("REGISTER sip:carrier.test SIP/2.0\r\n"), "Request-URI: %r" % reg[1][:60])
                carrier.answer(reg, 200, "OK", "Contact: %s;expires=12\r\n" % header(reg[1], "Contact"))
                wait_row(root, "<minor>Refresh interval 6 seconds</minor>")
                check(not decoy.registers(), "the NAPTR record of the higher order is not used")
                asked = dns.asked()
                for question in [("carrier.test", NAPTR), ("_sip._udp.carrier.test", SRV), ("host.carrier.test", A)]:
                    check(question in asked, "DNS question %r in %r" % (question, asked))
                check(not [q for q in asked if q[0].endswith("proxied.test")], "proxied registrar looked up: %r" % asked)
                check_stun_keep_alives(proxy, via_proxy, proxy_granted_at)
                check(not carrier.binding_requests(), "STUN sent to a trunk without STUN keep-alives")
        finally:
            carrier.stop()
            proxy.stop()
            decoy.stop()
            dns.stop()


def check_stun_keep_alives(proxy, via_proxy, granted_at):
    """Three Binding Requests 3 seconds apart on the registration flow; the
    first is answered, and the ones after it still come."""
    answered = 1
    deadline = granted_at + 20
    while len(proxy.binding_requests()) < 3 and time.time() < deadline:
        # Refreshes of the proxied trunk get their 200 so its flow stays up.
        regs = proxy.registers()
        for reg in regs[answered:]:
            proxy.answer(reg, 200, "OK", "Contact: %s;expires=12\r\n" % header(reg[1], "Contact"))
        answered = len(regs)
        stun = proxy.binding_requests()
        if len(stun) == 1 and not getattr(proxy, "binding_answered", False):
            proxy.answer_binding(stun[0])
            proxy.binding_answered = True
        time.sleep(0.05)
    stun = proxy.binding_requests()
    check(len(stun) >= 3, "%d STUN Binding Requests within 20 s of the grant" % len(stun))
    for packet in stun:
        data = packet[3]
        check(len(data) >= 20 and len(data) == 20 + int.from_bytes(data[2:4], "big") and len(data) % 4 == 0,
              "Binding Request framing: %r" % data)
        check(packet[2] == via_proxy[2], "STUN from %r, the REGISTER from %r" % (packet[2], via_proxy[2]))
    check(len(set(p[3][4:20] for p in stun)) == len(stun), "every Binding Request has its own transaction id")
    first = stun[0][0] - granted_at
    check(2 <= first <= 5.5, "first Binding Request %.1f s after the grant, expected 3" % first)
    gaps = [stun[i + 1][0] - stun[i][0] for i in range(len(stun) - 1)]
    check(all(2 <= gap <= 4.5 for gap in gaps), "Binding Request gaps %r, expected 3" % gaps)
    check(not [p for p in proxy.seen() if p[1] == "\r\n"], "CRLF keep-alive on a STUN trunk")


def main(binary):
    registrar_by_name(binary)
    registered_trunk(binary)
    print("PASS")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: trunk_test.py <tarvelo binary>")
    main(sys.argv[1])
