#!/usr/bin/env python3
# A DNS server on loopback for the resolver tests: answers from a small fixed
# zone, drops or withholds answers, and sends malformed answers on purpose.
# Started by the test program; exits when its parent goes away.
#
# Prints "PORT <v4 port> <v6 port>" (v6 port 0 when ::1 cannot be bound; both
# sockets use the same port number otherwise). Datagrams beginning "CTL "
# are commands from the test: "CTL reset" forgets the query log and the drop
# counters, "CTL log" answers with one line per query since the reset:
# "<ms since the first query> <qtype> <qname> <id>".
import os
import select
import socket
import struct
import sys
import time

A, NS, CNAME, SOA, AAAA, SRV, NAPTR = 1, 2, 5, 6, 28, 33, 35


class Message:
    """A response under construction, with name compression."""

    def __init__(self, qid, qname, qtype, flags=0x81, rcode=0x80, qdcount=1):
        self.qid, self.flags, self.rcode = qid, flags, rcode
        self.counts = [qdcount, 0, 0, 0]
        self.buf = bytearray(12)
        self.names = {}
        if qdcount:
            self.name(qname)
            self.buf += struct.pack(">HH", qtype, 1)

    def name(self, name, compress=True):
        labels = [l for l in name.split(".") if l]
        for i in range(len(labels)):
            suffix = ".".join(labels[i:]).lower()
            if compress and suffix in self.names:
                self.buf += struct.pack(">H", 0xC000 | self.names[suffix])
                return
            if len(self.buf) < 0x3FFF:
                self.names.setdefault(suffix, len(self.buf))
            raw = labels[i].encode()
            self.buf.append(len(raw))
            self.buf += raw
        self.buf.append(0)

    def record(self, section, owner, rtype, ttl, rdata, rclass=1):
        """rdata: bytes, or a function that writes the RDATA itself."""
        self.name(owner)
        self.buf += struct.pack(">HHI", rtype, rclass, ttl & 0xFFFFFFFF)
        at = len(self.buf)
        self.buf += b"\0\0"
        if callable(rdata):
            rdata(self)
        else:
            self.buf += rdata
        struct.pack_into(">H", self.buf, at, len(self.buf) - at - 2)
        self.counts[section] += 1

    def a(self, section, owner, address, ttl=300):
        self.record(section, owner, A, ttl, socket.inet_pton(socket.AF_INET, address))

    def aaaa(self, section, owner, address, ttl=300):
        self.record(section, owner, AAAA, ttl, socket.inet_pton(socket.AF_INET6, address))

    def cname(self, section, owner, target, ttl=300):
        self.record(section, owner, CNAME, ttl, lambda m: m.name(target))

    def srv(self, owner, priority, weight, port, target, ttl=300):
        def body(m):
            m.buf += struct.pack(">HHH", priority, weight, port)
            m.name(target)
        self.record(1, owner, SRV, ttl, body)

    def naptr(self, owner, order, pref, flags, services, regexp, replacement, ttl=300):
        def body(m):
            m.buf += struct.pack(">HH", order, pref)
            for s in (flags, services, regexp):
                raw = s.encode()
                m.buf.append(len(raw))
                m.buf += raw
            m.name(replacement)
        self.record(1, owner, NAPTR, ttl, body)

    def soa(self, zone, ttl, minimum, refresh=7200):
        def body(m):
            m.name("ns." + zone)
            m.name("hostmaster." + zone)
            m.buf += struct.pack(">IIIII", 1, refresh, 900, 86400, minimum)
        self.record(2, zone, SOA, ttl, body)

    def bytes(self):
        struct.pack_into(">HBBHHHH", self.buf, 0, self.qid, self.flags, self.rcode, *self.counts)
        return bytes(self.buf)


def parse_query(data):
    if len(data) < 17:
        return None
    qid = struct.unpack(">H", data[:2])[0]
    at, labels = 12, []
    while at < len(data) and data[at] != 0:
        n = data[at]
        labels.append(data[at + 1:at + 1 + n].decode("latin-1"))
        at += 1 + n
    qtype = struct.unpack(">H", data[at + 1:at + 3])[0]
    return qid, ".".join(labels), qtype


def good_answer(qid, qname, qtype):
    m = Message(qid, qname, qtype)
    if qtype == AAAA:
        m.aaaa(1, qname, "2001:db8::99")
    elif qtype == SRV:
        m.srv(qname, 1, 2, 5099, "good.bad.test")
    else:
        m.a(1, qname, "192.0.2.99")
    return m.bytes()


def malformed(qid, qname, qtype):
    """The broken datagram sent ahead of the good answer for *.bad.test."""
    kind = qname.split(".")[0]
    m = Message(qid, qname, qtype)
    if kind == "loop":  # an owner that is a pointer to itself
        at = len(m.buf)
        m.buf += struct.pack(">H", 0xC000 | at)
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.counts[1] = 1
    elif kind == "loop2":  # a label, then a pointer back to that label
        at = len(m.buf)
        m.buf += b"\x01a" + struct.pack(">H", 0xC000 | at)
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.counts[1] = 1
    elif kind == "forward":  # a pointer past itself, to a valid name later on
        at = len(m.buf)
        m.buf += struct.pack(">H", 0xC000 | (at + 16))
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.name(qname, compress=False)
        m.counts[1] = 1
    elif kind == "longlabel":
        m.buf += b"\x40" + b"x" * 64 + b"\0"
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.counts[1] = 1
    elif kind == "longname":
        m.buf += (b"\x3f" + b"y" * 63) * 5 + b"\0"
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.counts[1] = 1
    elif kind == "badptr":
        m.buf += struct.pack(">H", 0xC000 | 0x3000)
        m.buf += struct.pack(">HHIH", A, 1, 300, 4) + bytes([6, 6, 6, 6])
        m.counts[1] = 1
    elif kind == "trunc":  # RDATA cut off by the end of the datagram
        m.a(1, qname, "6.6.6.6")
        return m.bytes()[:-2]
    elif kind == "counts":  # more records announced than present
        m.a(1, qname, "6.6.6.6")
        m.counts[1] = 3
    elif kind == "shorta":
        m.record(1, qname, A, 300, bytes([6, 6]))
    elif kind == "longa":
        m.record(1, qname, A, 300, bytes([6, 6, 6, 6, 6]))
    elif kind == "shortaaaa":
        m.record(1, qname, AAAA, 300, bytes([6, 6, 6, 6]))
    elif kind == "srvshort":
        m.record(1, qname, SRV, 300, bytes([0, 1, 0, 2, 0x13]))
    elif kind == "cnamejunk":  # bytes left in the RDATA after the name
        m.record(1, qname, CNAME, 300, lambda x: (x.name("evil.test"), x.buf.extend(b"zz")))
        m.a(1, "evil.test", "6.6.6.6")
    elif kind == "wrongid":
        m.a(1, qname, "6.6.6.6")
        m.qid = qid ^ 0x5a5a
    elif kind == "wrongq":
        m = Message(qid, "other.bad.test", qtype)
        m.a(1, qname, "6.6.6.6")
    elif kind == "wrongtype":
        m = Message(qid, qname, AAAA)
        m.a(1, qname, "6.6.6.6")
    elif kind == "rcode4":
        m.rcode = 0x84
        m.a(1, qname, "6.6.6.6")
    elif kind == "query":
        m.flags = 0x01
        m.a(1, qname, "6.6.6.6")
    elif kind == "opcode":
        m.flags = 0x90
        m.a(1, qname, "6.6.6.6")
    elif kind == "noquestion":
        m = Message(qid, qname, qtype, qdcount=0)
        m.a(1, qname, "6.6.6.6")
    elif kind == "garbage":
        return struct.pack(">H", qid) + b"\x81\x80\xff\xff\xff"
    elif kind == "tc":  # truncated: the one record present must not be cached
        m.flags = 0x83
        m.a(1, qname, "192.0.2.98")
    elif kind == "wrongport":
        m.a(1, qname, "6.6.6.6")
    return m.bytes()


def answer(qid, qname, qtype):
    """The zone. Returns a list of (socket name, datagram)."""
    m = Message(qid, qname, qtype)
    q = qname
    if q == "www.example.test":
        if qtype == A:
            m.a(1, q, "192.0.2.10")
        elif qtype == AAAA:
            m.aaaa(1, q, "2001:db8::10")
    elif q == "v4only.example.test" or q == "nodata.example.test":
        if qtype == A and q == "v4only.example.test":
            m.a(1, q, "192.0.2.11")
        else:
            m.soa("example.test", 3600, 300)
    elif q == "two.example.test":
        m.a(1, q, "192.0.2.1")
        m.a(1, q, "192.0.2.2")
    elif q == "alias.example.test":
        m.cname(1, q, "www.example.test", ttl=200)
        if qtype == A:
            m.a(1, "www.example.test", "192.0.2.10")
        elif qtype == AAAA:
            m.aaaa(1, "www.example.test", "2001:db8::10")
    elif q == "chain.example.test":
        m.cname(1, q, "hop.example.test")
        m.cname(1, "hop.example.test", "www.example.test")
        m.a(1, "www.example.test", "192.0.2.10")
    elif q == "lonely.example.test":
        m.cname(1, q, "target.example.test")
    elif q == "target.example.test" and qtype == A:
        m.a(1, q, "192.0.2.77")
    elif q == "_sip._udp.example.test" and qtype == SRV:
        m.srv(q, 10, 60, 5060, "a.example.test", ttl=120)
        m.srv(q, 20, 0, 5061, "b.example.test", ttl=90)
    elif q == "_sip._udp.other.test" and qtype == SRV:
        m.srv("_sip._tcp.other.test", 10, 60, 5060, "a.other.test")
    elif q == "_sip._udp.port0.test" and qtype == SRV:
        m.srv(q, 10, 60, 0, "a.port0.test")
    elif q == "example.test" and qtype == NAPTR:
        m.naptr(q, 10, 50, "S", "SIP+D2U", "", "_sip._udp.example.test", ttl=400)
        m.naptr(q, 20, 10, "", "SIP+D2T", "", "_sip._tcp.example.test", ttl=300)
    elif q == "nx.example.test":
        m.rcode = 0x83
        m.soa("example.test", 600, 120, refresh=7200)
    elif q == "nxlow.example.test":
        m.rcode = 0x83
        m.soa("example.test", 30, 30, refresh=30)
    elif q == "servfail.example.test":
        m.rcode = 0x82
    elif q == "poison.example.test":
        m.a(1, q, "192.0.2.20")
        m.a(1, "victim.example.test", "6.6.6.6")
        m.cname(1, "other.example.test", "evil.test")
        m.a(3, "victim.example.test", "6.6.6.6")
    elif q == "drop1.example.test" or q == "drop3.example.test":
        m.a(1, q, "192.0.2.33")
    elif q == "ttlhigh.example.test":
        m.a(1, q, "192.0.2.40", ttl=0x80000000)
    elif q == "ttl59.example.test":
        m.a(1, q, "192.0.2.41", ttl=59)
    elif q.endswith(".bad.test"):
        first = ("alt" if q.startswith("wrongport.") else "main", malformed(qid, q, qtype))
        return [first, ("main", good_answer(qid, q, qtype))]
    else:
        m.rcode = 0x83
    return [("main", m.bytes())]


def bind_pair():
    """A v4 socket on 127.0.0.1 and, when ::1 exists, a v6 one on the same port."""
    try:
        probe = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        probe.bind(("::1", 0))
        probe.close()
        have_v6 = True
    except OSError:
        have_v6 = False
    for _ in range(50):
        v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        v4.bind(("127.0.0.1", 0))
        port = v4.getsockname()[1]
        if not have_v6:
            return v4, None, port
        v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            v6.bind(("::1", port))
            return v4, v6, port
        except OSError:
            v6.close()
            v4.close()
    v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    v4.bind(("127.0.0.1", 0))
    return v4, None, v4.getsockname()[1]


def main():
    parent = os.getppid()
    v4, v6, port = bind_pair()
    alt = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    alt.bind(("127.0.0.1", 0))
    print("PORT %d %d" % (port, port if v6 else 0), flush=True)
    sockets = [v4] + ([v6] if v6 else [])
    log, drops, first = [], {}, {}
    while True:
        ready, _, _ = select.select(sockets, [], [], 1.0)
        if os.getppid() != parent:
            return
        for s in ready:
            data, peer = s.recvfrom(65536)
            if data.startswith(b"CTL "):
                command = data[4:].decode().strip()
                if command == "reset":
                    log, drops, first = [], {}, {}
                    s.sendto(b"OK", peer)
                elif command == "log":
                    s.sendto("".join("%d %d %s %d\n" % e for e in log).encode() or b"-", peer)
                continue
            query = parse_query(data)
            if not query:
                continue
            qid, qname, qtype = query
            qname = qname.lower()
            now = time.monotonic()
            start = first.setdefault(qname, now)
            log.append((round((now - start) * 1000), qtype, qname, qid))
            if qname.startswith("silent"):
                continue
            limit = {"drop1.example.test": 1, "drop3.example.test": 3}.get(qname, 0)
            if drops.get(qname, 0) < limit:
                drops[qname] = drops.get(qname, 0) + 1
                continue
            for which, datagram in answer(qid, qname, qtype):
                if which == "alt":
                    alt.sendto(datagram, peer)
                    time.sleep(0.02)
                else:
                    s.sendto(datagram, peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
