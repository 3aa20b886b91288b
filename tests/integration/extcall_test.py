"""The external call with the real call control. Extension 701 dials out:
the carrier's 183 with SDP gives early media, its 180 the local ring-back.
Extension 701 calls the calling-card account 800, which answers, takes
the extension number, the PIN and the number as keys (SIP INFO dtmf-relay in the answered dialog),
and places the number on the first carrier; the carrier's 503 moves the
call to the second carrier, whose 486 gives the caller the busy prompt and
then, by the dialogue's hang-up timer, its BYE. extcall_keys_test.py runs
the pause of number completion and the PIN lock-out with the same tables.
The carriers are python sockets on 127.0.0.7 and 127.0.0.8; every wait is
bounded."""

import email
import email.policy
import random
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, audio_sdp, header, header_values, status
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, progress_scale, \
    rtp_port_pair, running_server, temporary_root, write_table
from trunk_calls_test import add_row, set_columns
from smtp_sink import SmtpSink

ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$",
           # The busy dialogue ends by its hang-up timer; the locked account refuses the PIN.
           r"^Trunk: Disconnect timeout$", r"^Extcall: PIN access of 701 is locked, call refused$"]


class DialogCaller(Caller):
    """A caller that stays in the answered dialog: it acknowledges the
    2xx, sends keys as INFO dtmf-relay and answers the far end's BYE."""

    def answered(self, response):
        self.remote_tag = header(response, "To")
        contact = header(response, "Contact") or ""
        self.ack_uri = contact[contact.find("<") + 1:contact.find(">")] if "<" in contact else self.request_uri
        text = ("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (self.ack_uri, self.source, self.port, random.getrandbits(40), self._from(), self.remote_tag,
                   self.call_id, self.cseq))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        self.bye = None

    def key(self, k):
        self.cseq += 1
        body = "Signal=%s\r\nDuration=160\r\n" % k
        text = ("INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d INFO\r\nContact: <sip:%s@%s:%d>\r\nMax-Forwards: 70\r\n"
                "Content-Type: application/dtmf-relay\r\nContent-Length: %d\r\n\r\n%s"
                % (self.ack_uri, self.source, self.port, random.getrandbits(40), self._from(), self.remote_tag,
                   self.call_id, self.cseq, self.user, self.source, self.port, len(body), body))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        self.pump(0.12)

    def keys(self, sequence):
        for k in sequence:
            self.key(k)

    def pump(self, seconds):
        """Reads for the time given; answers a BYE. True once one came."""
        deadline = time.time() + seconds
        while time.time() < deadline and self.bye is None:
            text = self._read(deadline - time.time())
            if text is None:
                break
            if text.startswith("BYE "):
                self.bye = time.time()
                lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (n, header(text, n))
                                             for n in ("Via", "From", "To", "Call-ID", "CSeq")]
                self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(),
                                 ("127.0.0.1", self.sip_port))
        return self.bye is not None


class AnsweringCarrier(Carrier):
    """A carrier that answers every INVITE with 200 and an SDP body."""

    def __init__(self, address):
        Carrier.__init__(self, address, 0, final=200, reason="OK")
        self.media_port = rtp_port_pair()

    def _answer(self, request, peer, code, reason):
        if code != 200 or not request.startswith("INVITE "):
            return Carrier._answer(self, request, peer, code, reason)
        sdp = audio_sdp(self.media_port)
        lines = ["SIP/2.0 200 OK"]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines += ["%s: %s" % (name, v) for v in header_values(request, name)]
        lines.append("To: %s;tag=carrier" % header(request, "To"))
        lines.append("Contact: <sip:carrier@%s:%d>" % (self.address, self.port))
        lines.append("Content-Type: application/sdp")
        self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: %d\r\n\r\n%s" % (len(sdp), sdp)).encode(),
                         peer)

    def byes(self):
        with self.lock:
            return [r for r in self.requests if r.startswith("BYE ")]


class RingingCarrier(Carrier):
    """A carrier that answers every INVITE with one provisional response,
    183 with an SDP body or 180 without, and then waits (487 after a
    CANCEL)."""

    def __init__(self, address, code):
        Carrier.__init__(self, address, 0, final=0)
        self.code = code
        self.media_port = rtp_port_pair()

    def _answer(self, request, peer, code, reason):
        Carrier._answer(self, request, peer, code, reason)
        if code != 100 or not request.startswith("INVITE "):
            return
        lines = ["SIP/2.0 %d %s" % (self.code, "Session Progress" if self.code == 183 else "Ringing")]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines += ["%s: %s" % (name, v) for v in header_values(request, name)]
        lines.append("To: %s;tag=carrier" % header(request, "To"))
        lines.append("Contact: <sip:carrier@%s:%d>" % (self.address, self.port))
        body = audio_sdp(self.media_port) if self.code == 183 else ""
        if body:
            lines.append("Content-Type: application/sdp")
        self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)).encode(),
                         peer)


def card_call(ports):
    caller = DialogCaller(ports["sip"], user="701", password="secret701")
    final = caller.call("800")
    check(final is not None and status(final) == 200, "the calling card answers: %r" % caller.codes())
    caller.answered(final)
    caller.pump(0.5)
    return caller


def write_tables(root, carrier1, carrier2, autodial, credit=""):
    write_demo_accounts(root)
    # The callers address the server by its loopback address.
    add_row(root, "domain_alias", 3, {"domain": "1", "name": "127.0.0.1"})
    write_table(root, "trunks", {
        1: {"name": "first", "domain": "1", "failover": "always", "reg_registrar": "127.0.0.7:%d" % carrier1.port},
        2: {"name": "second", "domain": "1", "reg_registrar": "127.0.0.8:%d" % carrier2.port},
    })
    write_table(root, "dial_plan", {1: {"name": "office"}})
    write_table(root, "dial_plan_entry", {
        1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"},
        2: {"id": "1", "preference": "20", "trunk": "2", "pattern": "9*", "replacement": "0*"},
    })
    set_columns(root, "users", 1, dial_plan="1")
    set_columns(root, "extensions", 1, mb_pin="4711")
    write_table(root, "callingcards", {1: {"autodial": autodial}})
    add_row(root, "users", 5, {"type": "callingcards", "id": "1", "alias": "5", "domain": "1", "dial_plan": "1",
                               "credit": credit})
    add_row(root, "user_alias", 5, {"user": "5", "name": "800", "domain": "1"})


def pin_number_failover_busy(binary):
    carrier1 = Carrier("127.0.0.7", 0, final=503, reason="Service Unavailable")
    carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    try:
        with temporary_root() as root:
            write_tables(root, carrier1, carrier2, "")
            settings, ports = loopback_ports_settings()
            # The failover is mailed to the administrators.
            settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                             "smtp_starttls": "false", "email_list_performance": "noc@example.com"})
            with running_server(binary, root=root, ports=(settings, ports), log="7", allowed=ALLOWED) as server:
                wait_for_sip(server)
                caller = card_call(ports)
                caller.keys("701")
                caller.keys("4711")
                caller.keys("91234#")
                invites1 = carrier1.wait_invites(1, 5)
                check(len(invites1) == 1, "the number reached the first carrier: %r" % caller.codes())
                check(invites1[0].startswith("INVITE sip:01234@127.0.0.7:%d;" % carrier1.port),
                      "Request-URI: %r" % invites1[0].split("\r\n", 1)[0])
                invites2 = carrier2.wait_invites(1, 5)
                check(len(invites2) == 1, "the first carrier's 503 fails over to the second")
                busy_at = time.time()
                check(caller.pump(35 * TIME_SCALE), "no BYE after the second carrier's 486")
                check(caller.bye - busy_at < 32 * TIME_SCALE, "the BYE came %.1f s after the busy" %
                      (caller.bye - busy_at))
                caller.close()
                # One mail for the one failover, naming the trunk and the code.
                deadline = time.time() + 10 * progress_scale()
                while time.time() < deadline and not failover_mails(sink):
                    time.sleep(0.1)
                # Time for a second mail, which must not come.
                time.sleep(0.5)
                mails = failover_mails(sink)
                check(len(mails) == 1, "failover mails: %r" % [subject_of(m) for m in sink.received()])
                check(all("noc@example.com" in " ".join(m["to"]) for m in mails), "the failover mail's addressee")
    finally:
        carrier1.stop()
        carrier2.stop()
        sink.close()


def subject_of(mail):
    return str(email.message_from_string(mail["data"], policy=email.policy.default)["Subject"])


def failover_mails(sink):
    return [m for m in sink.received() if "first@" in subject_of(m) and subject_of(m).endswith(" 503")]


def autodial_after_pause(binary):
    """The pause of number completion, then the PIN lock-out."""
    carrier1 = Carrier("127.0.0.7", 0, final=486, reason="Busy Here")
    carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
    try:
        with temporary_root() as root:
            write_tables(root, carrier1, carrier2, "row")
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), log="7", allowed=ALLOWED) as server:
                wait_for_sip(server)
                caller = card_call(ports)
                caller.keys("701")
                caller.keys("4711")
                caller.keys("91234")
                last_key = time.time()
                invites = carrier1.wait_invites(1, 9)
                waited = time.time() - last_key
                check(len(invites) == 1, "no INVITE after the pause: %r" % caller.codes())
                check(4.0 <= waited <= 7.0 * TIME_SCALE, "the number went out %.1f s after the last key" % waited)
                caller.close()

                # Three wrong PINs end the call and lock the PIN access.
                caller = card_call(ports)
                caller.keys("701")
                for wrong in ("0000", "1111", "2222"):
                    caller.keys(wrong)
                check(caller.pump(5 * TIME_SCALE), "three wrong PINs did not end the call")
                caller.close()
                caller = card_call(ports)
                caller.keys("701")
                caller.keys("4711")
                check(caller.pump(5 * TIME_SCALE), "the right PIN passed while the account is locked")
                caller.close()
                check(len(carrier1.calls()) == 1, "a locked-out caller reached the carrier")
    finally:
        carrier1.stop()
        carrier2.stop()



def credit_runs_out(binary):
    """A rated call on a card whose credit covers two charging periods of
    one second: the charging ends the answered call with BYEs to both."""
    carrier1 = AnsweringCarrier("127.0.0.7")
    carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
    try:
        with temporary_root() as root:
            write_tables(root, carrier1, carrier2, "", credit="0.25")
            write_table(root, "rates", {1: {"trunk": "1", "prefix": "*", "price": "0.10", "period": "1"}})
            set_columns(root, "trunks", 1, cur="EUR")
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), log="7", allowed=ALLOWED) as server:
                wait_for_sip(server)
                # Until the rates are read the rated trunk refuses its calls.
                deadline = time.time() + 10 * progress_scale()
                while time.time() < deadline and not [m for _, m in server.messages()
                                                      if m.startswith("Table rates: Finished reading")]:
                    time.sleep(0.05)
                caller = card_call(ports)
                caller.keys("701")
                caller.keys("4711")
                caller.keys("91234#")
                invites = carrier1.wait_invites(1, 5)
                check(len(invites) == 1, "the rated call reached the carrier: %r" % caller.codes())
                answered = time.time()
                check(caller.pump(8 * TIME_SCALE), "no BYE when the credit ran out")
                held = caller.bye - answered
                check(1.5 <= held <= 6 * TIME_SCALE, "the BYE came %.1f s after the answer" % held)
                deadline = time.time() + 5 * progress_scale()
                while time.time() < deadline and not carrier1.byes():
                    time.sleep(0.05)
                check(carrier1.byes(), "the carrier got no BYE")
                caller.close()
    finally:
        carrier1.stop()
        carrier2.stop()


def early_media_or_ring_back(binary):
    """An extension dials out: the carrier's 183 with SDP connects the
    caller to the far end's early media (no local ring-back is played),
    its 180 gives the local ring-back; the caller hears 183 either way."""
    for code, ring_back in ((183, False), (180, True)):
        carrier1 = RingingCarrier("127.0.0.7", code)
        carrier2 = Carrier("127.0.0.8", 0, final=486, reason="Busy Here")
        try:
            with temporary_root() as root:
                write_tables(root, carrier1, carrier2, "")
                settings, ports = loopback_ports_settings()
                with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                    wait_for_sip(server)
                    caller = Caller(ports["sip"], user="701", password="secret701")
                    progress = caller.call("91234", until_final=False, seconds=5)
                    check(progress is not None and status(progress) == 183,
                          "%d from the carrier: the caller got %r" % (code, caller.codes()))
                    # The caller's 183 comes with the noise the server plays as
                    # it sends the INVITE out: on a loaded machine it can be
                    # read before the carrier has taken the INVITE in.
                    carrier1.wait_invites(1)
                    check(len(carrier1.calls()) == 1, "the call did not reach the carrier")
                    if ring_back:
                        server.logged(r"ringback\.wav")
                    else:
                        # Time for a ring-back that must not start.
                        time.sleep(0.5)
                        check(server.caught_up(), "the log did not catch up with the call")
                    played = [m for _, m in server.messages() if "ringback.wav" in m]
                    check(bool(played) == ring_back, "%d from the carrier: ring-back lines %r" % (code, played))
                    caller.cancel()
                    final = caller.call_final(5)
                    check(final is not None and status(final) == 487, "the cancelled call: %r" % caller.codes())
                    caller.close()
        finally:
            carrier1.stop()
            carrier2.stop()


def main(binary):
    early_media_or_ring_back(binary)
    pin_number_failover_busy(binary)
    print("extcall: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: extcall_test.py BINARY")
    main(sys.argv[1])
