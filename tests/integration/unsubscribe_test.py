"""Ending a subscription against the real server on loopback, as a
softphone ends its message-waiting subscription: 701 subscribes to its
message summary (digest authentication), takes the first NOTIFY, and then
sends the SUBSCRIBE of the same dialog with Expires 0. The server answers
it 200 with Expires 0 and sends a final NOTIFY of the dialog (the
subscriber's tags, its Event) with Subscription-State "terminated", which
the subscriber answers; no NOTIFY of that dialog says it is still active
afterwards. The same for a dialog-state subscription to 702. Every wait is
bounded."""

import random
import re
import socket
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import header, invite_authorization, status
from tarvelo_harness import check, fail, progress_scale, running_server, temporary_root

DOMAIN = "demo.test"


class Subscriber:
    """One subscription dialog from its own socket."""

    def __init__(self, sip_port, user, password, target, event, accept):
        self.sip_port, self.user, self.password = sip_port, user, password
        self.target, self.event, self.accept = target, event, accept
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.call_id = "unsub-%x@127.0.0.1" % random.getrandbits(32)
        self.tag = "s%06x" % random.getrandbits(24)
        self.to_tag = ""
        self.cseq = 0
        self.notifies = []

    def close(self):
        self.sock.close()

    def subscribe(self, expires, authorization=""):
        self.cseq += 1
        self.uri = "sip:%s@127.0.0.1:%d" % (self.target, self.sip_port)
        to = "<sip:%s@%s>%s" % (self.target, DOMAIN, ";tag=" + self.to_tag if self.to_tag else "")
        text = ("SUBSCRIBE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-sub%d-%x;rport\r\n"
                "From: <sip:%s@%s>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d SUBSCRIBE\r\n"
                "Contact: <sip:%s@127.0.0.1:%d>\r\nEvent: %s\r\nAccept: %s\r\nExpires: %d\r\n%s"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (self.uri, self.port, self.cseq, random.getrandbits(32), self.user, DOMAIN, self.tag, to,
                   self.call_id, self.cseq, self.user, self.port, self.event, self.accept, expires, authorization))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def _ok(self, request, peer):
        lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (h, header(request, h)) for h in ("Via", "From", "To", "Call-ID",
                                                                                 "CSeq")]
        self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)

    def read(self, seconds, until):
        """Reads (answering every NOTIFY 200) until until(text) holds for a
        datagram, which it returns; None after seconds."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            text = data.decode(errors="replace")
            if text.startswith("NOTIFY "):
                self._ok(text, peer)
                if header(text, "Call-ID") == self.call_id and text not in self.notifies:
                    self.notifies.append(text)
            if until(text):
                return text
        return None

    def answer(self, seconds=8):
        cseq = "%d SUBSCRIBE" % self.cseq
        return self.read(seconds, lambda t: t.startswith("SIP/2.0") and header(t, "CSeq") == cseq and
                         status(t) >= 200)

    def start(self):
        """Subscribes for 300 s, answering the challenge; the 200."""
        self.subscribe(300)
        answer = self.answer()
        check(answer is not None, "%s: no answer to the SUBSCRIBE" % self.event)
        if status(answer) in (401, 407):
            self.subscribe(300, invite_authorization(answer, self.user, self.password, self.uri, "SUBSCRIBE"))
            answer = self.answer()
        check(answer is not None and status(answer) == 200, "%s: the SUBSCRIBE got %r" % (self.event, answer))
        self.to_tag = re.search(r";tag=([^;>\s]+)", header(answer, "To")).group(1)
        return answer


def notify_state(text):
    return (header(text, "Subscription-State") or "").strip().lower()


def unsubscribe_case(sip_port, user, password, target, event, accept):
    s = Subscriber(sip_port, user, password, target, event, accept)
    try:
        s.start()
        first = s.read(10, lambda t: t.startswith("NOTIFY ") and header(t, "Call-ID") == s.call_id)
        check(first is not None, "%s: no first NOTIFY" % event)
        check(notify_state(first).startswith("active"), "%s: the first NOTIFY says %r" % (event, notify_state(first)))
        count = len(s.notifies)

        s.subscribe(0)
        answer = s.answer()
        check(answer is not None and status(answer) == 200, "%s: the unsubscribing SUBSCRIBE got %r" % (event, answer))
        check((header(answer, "Expires") or "").strip() == "0", "%s: Expires %r in the 200" % (event,
                                                                                             header(answer, "Expires")))
        final = s.read(10, lambda t: t.startswith("NOTIFY ") and header(t, "Call-ID") == s.call_id and
                       s.notifies.index(t) >= count)
        if final is None:
            fail("%s: no NOTIFY after the SUBSCRIBE with Expires 0 (got %d NOTIFYs in all)" % (event, len(s.notifies)))
        check(notify_state(final).startswith("terminated"), "%s: the final NOTIFY says %r" % (event, notify_state(final)))
        check(header(final, "Event").split(";")[0].strip().lower() == event, "%s: Event %r" % (event,
                                                                                           header(final, "Event")))
        check(";tag=%s" % s.tag in header(final, "To"), "%s: the NOTIFY's To %r lost the tag" % (event,
                                                                                              header(final, "To")))
        check(";tag=%s" % s.to_tag in header(final, "From"), "%s: the NOTIFY's From %r" % (event,
                                                                                        header(final, "From")))
        # Nothing says the subscription is alive after it ended.
        s.read(2, lambda t: False)
        later = s.notifies[s.notifies.index(final) + 1:]
        check(all(notify_state(n).startswith("terminated") for n in later),
              "%s: NOTIFYs after the final one: %r" % (event, [notify_state(n) for n in later]))
    finally:
        s.close()


def main(binary):
    with temporary_root() as root:
        write_demo_accounts(root)
        with running_server(binary, root=root, allowed=[r"^Could not find a trunk \(\d+ trunks\)$"]) as server:
            ports = server.ports
            wait_for_sip(server)
            unsubscribe_case(ports["sip"], "701", "secret701", "701", "message-summary",
                             "application/simple-message-summary")
            unsubscribe_case(ports["sip"], "701", "secret701", "702", "dialog", "application/dialog-info+xml")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
