"""A calling-card callback with the real binary. An outside caller comes in
on the inbound trunk (127.0.0.9) to the card 800, which offers callbacks:
the card plays its prompts as early media and takes the extension, the PIN
and key 1 (SIP INFO dtmf-relay in the early dialog); the caller's INVITE
then ends with 486, and the callback is due 10 s later, so the keep-alive
tick on the next quarter minute places it: the carrier on 127.0.0.7 gets
an INVITE for the caller's number 10 to 25 s after the key. The carrier
answers and presses 1, and the card asks the called person for the number
to dial. The tables are those of extcall_test.py with the callback flag,
the inbound trunk and a dial-plan entry for the caller's number; every
wait is bounded."""

import random
import sys
import time

from extcall_test import ALLOWED, AnsweringCarrier, DialogCaller, write_tables
from register_test import wait_for_sip
from sip_ua import Carrier, header, status
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, running_server, \
    temporary_root, write_table
from trunk_calls_test import add_row, set_columns

CALLER_NUMBER = "5551234"
INBOUND = "127.0.0.9"


class EarlyCaller(DialogCaller):
    """A caller that keys in the early dialog of its INVITE's 183."""

    def early(self, response):
        self.remote_tag = header(response, "To")
        contact = header(response, "Contact") or ""
        self.ack_uri = contact[contact.find("<") + 1:contact.find(">")] if "<" in contact else self.request_uri
        self.bye = None
        self.invite_cseq = self.cseq

    def invite_final(self, seconds):
        """The INVITE's final answer (acknowledged), after keys that
        counted the CSeq on."""
        self.cseq = self.invite_cseq
        return self.call_final(seconds)


class KeyingCarrier(AnsweringCarrier):
    """A carrier that answers with 200 and SDP and can then send a key as
    INFO dtmf-relay in the answered dialog of the first INVITE."""

    def key(self, k):
        invite = self.invites()[0]
        contact = header(invite, "Contact")
        uri = contact[contact.find("<") + 1:contact.find(">")]
        body = "Signal=%s\r\nDuration=160\r\n" % k
        text = ("INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\nFrom: %s;tag=carrier\r\n"
                "To: %s\r\nCall-ID: %s\r\nCSeq: 1 INFO\r\nContact: <sip:carrier@%s:%d>\r\nMax-Forwards: 70\r\n"
                "Content-Type: application/dtmf-relay\r\nContent-Length: %d\r\n\r\n%s"
                % (uri, self.address, self.port, random.getrandbits(40), header(invite, "To"),
                   header(invite, "From"), header(invite, "Call-ID"), self.address, self.port, len(body), body))
        self.sock.sendto(text.encode(), self.peers[header(invite, "Call-ID")])


def main(binary):
    carrier1 = KeyingCarrier("127.0.0.7")
    carrier2 = Carrier("127.0.0.8", free_port(), final=486, reason="Busy Here")
    try:
        with temporary_root() as root:
            write_tables(root, carrier1, carrier2, "")
            write_table(root, "callingcards", {1: {"callback": "true"}})
            add_row(root, "trunks", 3, {"name": "inbound", "domain": "1", "aadr": INBOUND, "reg_registrar": INBOUND})
            add_row(root, "dial_plan_entry", 3, {"id": "1", "preference": "30", "trunk": "1", "pattern": "555*",
                                                 "replacement": "555*"})
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                wait_for_sip(server)
                server.wait_for(r"^Trunk 3 \(inbound\) is associated with the following addresses: 127\.0\.0\.9$",
                                20)
                caller = EarlyCaller(ports["sip"], source=INBOUND, user=CALLER_NUMBER, domain="carrier.test")
                progress = caller.call("800", until_final=False, seconds=8)
                check(progress is not None and status(progress) == 183,
                      "the callback card plays its prompts as early media: %r" % caller.codes())
                caller.early(progress)
                caller.pump(0.5)
                caller.keys("701")
                caller.keys("4711")
                server.wait_for(r"^Play .*mb_use_other_caller_id", 10)
                caller.key("1")
                keyed = time.time()
                final = caller.invite_final(5)
                check(final is not None and status(final) == 486, "the caller's leg ends with 486: %r"
                      % caller.codes())
                caller.close()

                invites = carrier1.wait_invites(1, 30)
                waited = time.time() - keyed
                check(len(invites) == 1, "no callback INVITE reached the carrier")
                check(invites[0].startswith("INVITE sip:%s@127.0.0.7:%d" % (CALLER_NUMBER, carrier1.port)),
                      "the callback's Request-URI: %r" % invites[0].split("\r\n", 1)[0])
                check(9.0 <= waited <= 28.0 * TIME_SCALE, "the callback came %.1f s after the key" % waited)
                server.wait_for(r"^Callback call for 701@demo\.test to %s$" % CALLER_NUMBER, 5)

                # Answered, the called person presses 1 and is asked for the
                # number to dial.
                server.wait_for(r"^Play \S*space20\S*, caching", 10)
                carrier1.key("1")
                server.wait_for(r"^Play .*ex_enter_number\.wav", 10)
                check(not carrier1.byes(), "the callback was hung up: %r" % carrier1.byes())
    finally:
        carrier1.stop()
        carrier2.stop()
    print("callback: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: callback_test.py BINARY")
    main(sys.argv[1])
