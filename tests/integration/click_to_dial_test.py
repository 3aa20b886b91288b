"""Click-to-dial with the real binary on loopback. Extension 701 has two
registered phones (python sockets on 127.0.0.11 and .12), 702 one (.13).
A request of remote_call.htm with 701's credentials rings both of 701's
phones; the first answers and hears the announcement (RTP arrives), the
other gets a CANCEL with "Reason: SIP;cause=200"; the answering phone's
"1" (an RFC 4733 event) places the call to the destination, 702's phone.
A second click-to-dial that is answered but never keyed ends with a BYE
after its 20 s. Every wait is bounded."""

import sys
import time
import urllib.request

from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import header
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root
from trunk_calls_test import set_columns
from voicemail_test import wait_until
from wakeup_test import Phone

WEB_PASS = "c2d-Pass-701"


class AnsweringPhone(Phone):
    """A phone that answers every INVITE with 200 and its RTP peer's SDP,
    sending silence and its keys to the server's media."""

    def __init__(self, address, user, password):
        Phone.__init__(self, address, user, password)
        self.rtp = RtpPeer(tone=0, address=address)

    def _request(self, method, text, peer):
        if method != "INVITE" or "tag=" in header(text, "To"):
            return Phone._request(self, method, text, peer)
        self._answer(text, peer, 100, "Trying")
        self.rtp.answered(text)
        self._answer(text, peer, 200, "OK", self.rtp.sdp())

    def stop(self):
        self.rtp.stop()
        Phone.stop(self)


def requests(phone, method):
    with phone.lock:
        return [r for r in phone.requests if r.startswith(method + " ")]


def click_to_dial(server, destination):
    url = "http://127.0.0.1:%d/remote_call.htm?user=701@demo.test&auth=701@demo.test:%s&dest=%s" % (
        server.http_port, WEB_PASS, destination)
    with urllib.request.urlopen(url, timeout=10 * progress_scale()) as answer:
        check(answer.status == 200, "remote_call.htm answered %d" % answer.status)


def main(binary):
    answering = AnsweringPhone("127.0.0.11", "701", "secret701")
    ringing = Phone("127.0.0.12", "701", "secret701")
    destination = Phone("127.0.0.13", "702", "secret702")
    phones = [answering, ringing, destination]
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            set_columns(root, "extensions", 1, web_pass=WEB_PASS)
            settings, ports = loopback_ports_settings()
            # 702's phone never answers: its no-answer timers run out.
            with running_server(binary, root=root, ports=(settings, ports),
                                allowed=[r"^Could not find a trunk", r"^Attendant: Timeout \((mailbox|noanswer)\)$"]) as server:
                wait_for_sip(server)
                for phone in phones:
                    phone.register(ports["sip"])
                click_to_dial(server, "702")
                wait_until("both of 701's phones rung", lambda: answering.invites() and ringing.invites(), 10)
                cancels = []
                wait_until("the other phone cancelled",
                         lambda: cancels.extend(requests(ringing, "CANCEL")) or cancels, 10)
                reason = header(cancels[0], "Reason")
                check(reason.startswith("SIP;cause=200"), "the CANCEL's Reason: %r" % reason)
                wait_until("the announcement", lambda: len(answering.rtp.arrived) > 10, 10)
                check(not destination.invites(), "702 rang before the key")
                answering.rtp.key("1")
                wait_until("the destination rung", lambda: destination.invites(), 10)
                check("701" in header(destination.invites()[0], "From"),
                      "the destination sees 701: %r" % header(destination.invites()[0], "From"))

                # Answered, never keyed: the call ends at its time-out.
                before = len(requests(answering, "BYE"))
                click_to_dial(server, "703")
                wait_until("the second call answered", lambda: len(answering.invites()) >= 2, 10)
                answered = time.time()
                wait_until("the unkeyed call ended", lambda: len(requests(answering, "BYE")) > before, 30)
                waited = time.time() - answered
                check(waited >= 18, "the unkeyed call ended after %.1f s, not its 20 s" % waited)
    finally:
        for phone in phones:
            phone.stop()
    print("click_to_dial: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: click_to_dial_test.py BINARY")
    main(sys.argv[1])
