"""Keys pressed twice in a row, through the real server: a python caller
sends its keys over RTP to the mailbox and to an attendant, as RFC 4733
telephone events (one event a key, each with a time stamp of its own,
with and without the three end packets, 100 ms and 2 s apart) and as
in-band tones in PCMU to a port that was offered no telephone events.

Each key must be taken once: the mailbox of 41 or 42, whose PIN is the
keys, opens its main menu, and the attendant (numbers ended by "#") dials the
extension the keys name. The keys an application took are read from the
call control's "Received DTMF" lines, whose repetitions the log counts
("Last message repeated N times") rather than writes again. Every wait is
bounded."""

import math
import random
import re
import socket
import struct
import sys
import time

from register_test import wait_for_sip
from rtp_peer import linear_to_ulaw
from sip_ua import Caller, status
from tarvelo_harness import check, exact_line, fail, rtp_port_pair, running_server, temporary_root, write_table

DOMAIN = "demo.test"
# The caller, the mailbox owners and the attendant's targets.
NAMES = ["40", "41", "42", "4711", "0000"]
# The mailbox owner of each PIN.
OWNERS = {"4711": "41", "0000": "42"}
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Busy: Not accepting this call$",
    r"^Attendant: Timeout \(\w+\)$",
]
PAD = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477), "4": (770, 1209), "5": (770, 1336),
       "6": (770, 1477), "7": (852, 1209), "8": (852, 1336), "9": (852, 1477), "*": (941, 1209),
       "0": (941, 1336), "#": (941, 1477)}
# (how the keys go: "events", "events without ends" or "tones", ms between
# two keys, the keys): to the mailbox the keys are the PIN, to the
# attendant the number before its "#".
MAILBOX_CASES = [
    ("events", 100, "4711"),
    ("events", 2000, "0000"),
    ("events without ends", 100, "0000"),
    ("events without ends", 2000, "4711"),
    ("tones", 100, "0000"),
    ("tones", 100, "4711"),
]
ATTENDANT_CASES = [
    ("events", 100, "0000"),
    ("events without ends", 100, "4711"),
    ("tones", 100, "0000"),
]


class KeySender:
    """A caller's media: PCMU silence every 20 ms, keys held for 100 ms as
    telephone events or as the pad's tone pairs."""

    def __init__(self, events):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", rtp_port_pair()))
        self.port = self.sock.getsockname()[1]
        self.events = events
        self.seq, self.ts, self.ssrc = random.getrandbits(16), random.getrandbits(32), random.getrandbits(32)
        self.next = time.monotonic()
        self.destination = None

    def sdp(self):
        events = "a=rtpmap:101 telephone-event/8000\r\n" if self.events else ""
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP 0%s\r\na=rtpmap:0 PCMU/8000\r\n%sa=sendrecv\r\n"
                % (self.port, " 101" if self.events else "", events))

    def answered(self, answer):
        body = answer.split("\r\n\r\n", 1)[-1]
        ports = [int(line.split()[1]) for line in body.splitlines() if line.startswith("m=audio ")]
        check(ports and ports[0] > 0, "no audio port in the answer: %r" % body)
        self.destination = ("127.0.0.1", ports[0])
        self.next = time.monotonic()

    def _send(self, payload_type, payload, marker=0):
        delay = self.next - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        self.next = max(self.next + 0.02, time.monotonic() - 0.1)
        header = struct.pack("!BBHII", 0x80, marker | payload_type, self.seq, self.ts, self.ssrc)
        self.sock.sendto(header + payload, self.destination)
        self.seq = (self.seq + 1) & 0xFFFF

    def silence(self, ms):
        for _ in range(ms // 20):
            self._send(0, b"\xff" * 160)
            self.ts = (self.ts + 160) & 0xFFFFFFFF

    def key(self, key, ends):
        if self.events:
            code = "0123456789*#".index(key)
            for k in range(5):
                self._send(101, struct.pack("!BBH", code, 10, 160 * (k + 1)), 0x80 if k == 0 else 0)
            if ends:
                for _ in range(3):
                    self._send(101, struct.pack("!BBH", code, 0x8A, 800))
            self.ts = (self.ts + 800) & 0xFFFFFFFF
            return
        low, high = PAD[key]
        for k in range(5):
            self._send(0, bytes(linear_to_ulaw(int(6000 * (math.sin(2 * math.pi * low * n / 8000) +
                                                             math.sin(2 * math.pi * high * n / 8000))))
                                for n in range(160 * k, 160 * (k + 1))))
            self.ts = (self.ts + 160) & 0xFFFFFFFF

    def close(self):
        self.sock.close()


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "mb_prefix": "8"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(NAMES, start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "first_name": "Ext" + name, "cfn_timeout": "20",
                              "name_use": "false"}
    for pin, owner in OWNERS.items():
        extensions[NAMES.index(owner) + 1]["mb_pin"] = pin
        # Without a mailbox, the attendant's call to a number without a
        # phone ends as busy.
        extensions[NAMES.index(pin) + 1]["mb_enable"] = "false"
    attendant = len(NAMES) + 1
    users[attendant] = {"alias": attendant, "domain": 1, "type": "attendants", "id": 1}
    aliases[attendant] = {"user": attendant, "domain": 1, "name": "800"}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "attendants", {1: {"completion": "pound", "verify": "false", "hangup": "30"}})


def taken_keys(lines, call_type):
    """The keys the call control took for calls of the type, in order: a
    line the log counted instead of writing again stands for its count."""
    rx = re.compile(r"^Received DTMF (.), call type (\w+)$")
    repeat = re.compile(r"^Last message repeated (\d+) times$")
    keys, last = [], None
    for line in lines:
        m = rx.match(line)
        r = repeat.match(line)
        if m:
            last = m.group(1) if m.group(2) == call_type else None
            if last is not None:
                keys.append(last)
        elif r:
            if last is not None:
                keys += [last] * (int(r.group(1)) - 1)
            last = None
        else:
            last = None
    return "".join(keys)


def messages_since(server, at):
    return [message for _, message in server.messages()[at:]]


def keyed_call(server, sip_port, user, target, how, gap, keys):
    """A call from user to target that sends the keys: the number of log
    messages before the first key."""
    sender = KeySender(how != "tones")
    caller = Caller(sip_port, user=user, password="secret" + user, domain=DOMAIN, sdp=sender.sdp())
    try:
        answer = caller.call(target, seconds=15)
        if answer is None or status(answer) != 200:
            fail("call to %s: %r" % (target, caller.codes()))
        caller._ack(answer)
        sender.answered(answer)
        # The application starts its prompt after the answer; keys sent
        # before the port joined the call would be lost on the way.
        sender.silence(1000)
        at = len(server.messages())
        for key in keys:
            sender.key(key, how != "events without ends")
            sender.silence(gap)
        # The last key's end, then time for the application to act.
        sender.silence(600)
        caller.bye(answer)
        return at
    finally:
        caller.close()
        sender.close()


def main(binary):
    with temporary_root() as root:
        write_accounts(root)
        with running_server(binary, root=root, log="8", allowed=ALLOWED) as server:
            ports = server.ports
            wait_for_sip(server)
            for how, gap, pin in MAILBOX_CASES:
                owner = OWNERS[pin]
                at = keyed_call(server, ports["sip"], owner, "8" + owner, how, gap, pin)
                case = "mailbox, PIN %s as %s %d ms apart" % (pin, how, gap)
                # The main menu follows the PIN: once it is in the log, so
                # is every key taken before it, with the count of a repeated
                # one that the log writes when another message follows.
                menu = server.logged(r"audio_en/mb_main_menu\.wav", since=at)
                taken = taken_keys(messages_since(server, at), "mailbox")
                check(taken == pin, "%s: the mailbox took %r" % (case, taken))
                check(menu, "%s: no main menu after the PIN within 10 s" % case)
            for how, gap, number in ATTENDANT_CASES:
                at = keyed_call(server, ports["sip"], "40", "800", how, gap, number + "#")
                case = "attendant, %s# as %s %d ms apart" % (number, how, gap)
                # The extension the keys name exists and has no phone: the
                # call to it follows the keys in the log.
                called = server.logged(exact_line("Busy: Not accepting this call"), since=at)
                taken = taken_keys(messages_since(server, at), "attendant")
                check(taken == number + "#", "%s: the attendant took %r" % (case, taken))
                check(called, "%s: the attendant did not call %s within 10 s" % (case, number))
    print("repeated keys: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: repeated_keys_test.py BINARY")
    main(sys.argv[1])
