"""A small authoritative DNS server for the integration tests: UDP on one
loopback address, port 53, answering from a fixed table of A, SRV and NAPTR
records (standard library only). Every query it gets is recorded."""

import random
import socket
import struct
import threading

A, NAPTR, SRV, AAAA = 1, 35, 33, 28


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\x00"


def char_string(text):
    data = text.encode()
    return bytes([len(data)]) + data


def a_record(address):
    return socket.inet_aton(address)


def srv_record(priority, weight, port, target):
    return struct.pack(">HHH", priority, weight, port) + encode_name(target)


def naptr_record(order, preference, flags, services, regexp, replacement):
    return (struct.pack(">HH", order, preference) + char_string(flags) + char_string(services) +
            char_string(regexp) + encode_name(replacement))


def read_name(data, at):
    labels = []
    while True:
        n = data[at]
        if n == 0:
            return ".".join(labels), at + 1
        labels.append(data[at + 1:at + 1 + n].decode(errors="replace"))
        at += 1 + n


class DnsServer:
    """records: {(name, type): [rdata, ...]}; names in lower case without the
    final dot. Unknown names get an empty answer."""

    def __init__(self, address, records, port=53):
        """address None: a loopback address of 127.77.0.0/16 whose port is
        free, so that tests running at once each have their own server; it
        is kept as self.address."""
        self.records = records
        self.queries = []
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        candidates = [address] if address else \
            ["127.77.%d.%d" % (n // 250, 1 + n % 250) for n in random.sample(range(250 * 250), 50)]
        for candidate in candidates:
            try:
                self.sock.bind((candidate, port))
                self.address = candidate
                break
            except OSError:
                if candidate == candidates[-1]:
                    raise
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self.sock.sendto(self._answer(data), peer)
            except (IndexError, struct.error, OSError):
                continue

    def _answer(self, query):
        qid, flags, qdcount = struct.unpack(">HHH", query[:6])
        name, at = read_name(query, 12)
        qtype, qclass = struct.unpack(">HH", query[at:at + 4])
        question = query[12:at + 4]
        with self.lock:
            self.queries.append((name.lower(), qtype))
        answers = self.records.get((name.lower().rstrip("."), qtype), [])
        header = struct.pack(">HHHHHH", qid, 0x8400 | (flags & 0x0100), 1, len(answers), 0, 0)
        body = b""
        for rdata in answers:
            body += encode_name(name) + struct.pack(">HHIH", qtype, 1, 300, len(rdata)) + rdata
        return header + question + body

    def asked(self):
        with self.lock:
            return list(self.queries)

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
