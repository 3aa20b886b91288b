"""The questions a dial-plan entry asks before its number goes out, with
the real call control. Extension 701 dials 61234, whose entry asks for a
client matter code (four digits in this domain): the caller hears the
question as early media, keys 4321 as SIP INFO dtmf-relay in the early
dialog, and only then does the carrier get the INVITE; the carrier's 486
ends the call and the trunk record carries the code. 701 then dials 71234,
whose entry asks for the extension's PIN: a wrong PIN is asked again and
keeps the number in, the right one lets it out. The tables and carriers
are those of extcall_test.py; every wait is bounded."""

import sys
import time

from cdr_calls_test import table_rows
from extcall_test import ALLOWED, DialogCaller, write_tables
from register_test import wait_for_sip
from sip_ua import Carrier, header, status
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root
from trunk_calls_test import add_row, set_columns


def wait_for(condition, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class EarlyCaller(DialogCaller):
    """A caller that keys in the early dialog of the server's 183, before
    any answer."""

    def early(self, response):
        self.remote_tag = header(response, "To")
        contact = header(response, "Contact") or ""
        self.ack_uri = contact[contact.find("<") + 1:contact.find(">")] if "<" in contact else self.request_uri
        self.invite_cseq = self.cseq
        self.bye = None

    def final(self, seconds):
        """The final answer to the INVITE within seconds (acknowledged when
        it is a failure), also when the key pump read it already; or None."""
        deadline = time.time() + seconds * progress_scale()
        while True:
            for text in self.received:
                if text.startswith("SIP/2.0") and header(text, "CSeq") == "%d INVITE" % self.invite_cseq \
                        and status(text) >= 200:
                    if status(text) >= 300:
                        info_cseq, self.cseq = self.cseq, self.invite_cseq
                        self._ack(text)
                        self.cseq = info_cseq
                    return text
            if time.time() >= deadline or self._read(deadline - time.time()) is None:
                return None


def question_call(ports, number):
    """701 dials the number; returns the caller once the question's 183
    has come, joined to the early dialog for its keys."""
    caller = EarlyCaller(ports["sip"], user="701", password="secret701")
    progress = caller.call(number, until_final=False, seconds=5)
    check(progress is not None and status(progress) == 183,
          "dialling %s: the caller got %r" % (number, caller.codes()))
    caller.early(progress)
    return caller


def main(binary):
    carrier1 = Carrier("127.0.0.7", 0, final=486, reason="Busy Here")
    carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
    try:
        with temporary_root() as root:
            write_tables(root, carrier1, carrier2, "")
            add_row(root, "dial_plan_entry", 3, {"id": "1", "preference": "1", "trunk": "1", "pattern": "6*",
                                                 "replacement": "0*", "cmc": "c"})
            add_row(root, "dial_plan_entry", 4, {"id": "1", "preference": "2", "trunk": "1", "pattern": "7*",
                                                 "replacement": "0*", "cmc": "p"})
            set_columns(root, "domains", 1, cmcmode="4")
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                wait_for_sip(server)

                caller = question_call(ports, "61234")
                caller.pump(0.5)
                check(not carrier1.invites(), "the number went out before the code was keyed")
                caller.keys("4321")
                invites = carrier1.wait_invites(1, 5)
                check(len(invites) == 1, "no INVITE at the carrier after the code: %r" % caller.codes())
                check(invites[0].startswith("INVITE sip:01234@127.0.0.7:%d;" % carrier1.port),
                      "Request-URI: %r" % invites[0].split("\r\n", 1)[0])
                final = caller.final(5)
                check(final is not None and status(final) == 486, "the carrier's busy: %r" % caller.codes())
                caller.close()
                records = wait_for(lambda: [r for r in table_rows(root, "cdrt").values() if r.get("i") == "1"], 10)
                check(len(records) == 1 and records[0].get("cmc") == "4321",
                      "the trunk record's client matter code: %r" % records)

                caller = question_call(ports, "71234")
                caller.pump(0.5)
                caller.keys("0000")
                asked_again = wait_for(lambda: [m for _, m in server.messages()
                                                if "ex_wrong_pin_try_again.wav" in m], 5)
                check(asked_again, "the wrong PIN was not answered with the try-again prompt")
                caller.pump(1.0)
                check(len(carrier1.calls()) == 1, "the number went out after a wrong PIN")
                check(caller.final(0.1) is None, "a wrong PIN ended the call: %r" % caller.codes())
                caller.keys("4711")
                invites = carrier1.wait_invites(2, 5)
                check(len(invites) == 2, "no INVITE at the carrier after the right PIN: %r" % caller.codes())
                final = caller.final(5)
                check(final is not None and status(final) == 486, "the carrier's busy: %r" % caller.codes())
                caller.close()
    finally:
        carrier1.stop()
        carrier2.stop()
    print("extcall_codes: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: extcall_codes_test.py BINARY")
    main(sys.argv[1])
