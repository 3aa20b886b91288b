"""Requests inside a call that do not belong to it, and offers the call
refuses, on the real server over loopback with the test build's call
set-up stand-in (TARVELO_TEST_CALLS=1, see call_driver.cpp): a python
caller (extension 701, its RTP from a python socket) is bridged
("call-<port>") to a python far end that answers and sends a tone.

Shown here: a BYE, re-INVITE, INFO, REFER and NOTIFY with the call's
Call-ID but a From or To tag of no dialog of the call (or without a To
tag) get 481 and change nothing: media go on both ways, and so they do
after a BYE from the far end's side with a made-up From tag; the real BYE
then ends the call with 200 and a BYE to the far end. A CANCEL whose
branch is not the ringing INVITE's, or whose From tag is another's, gets
481 and the call still rings; the real CANCEL ends it with 487. Two dozen
re-INVITEs that the call refuses (488 for an SDP without media line, an
SDP body that is no SDP and no codec in common, 415 for a body of another
type) leave the call as it was: media keep flowing both ways, the next
valid re-INVITE is answered 200 with the media line of before, and the
call ends with the caller's BYE.
Every wait is bounded and everything started is stopped."""

import os
import random
import re
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import Caller, header, status
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root
from trunk_media_test import AnsweringCarrier

RANGE_BEGIN, RANGE_END = 52000, 52998
DOMAIN = "demo.test"


def with_tag(name_addr, tag):
    """The name-addr with its tag replaced (None: without a tag)."""
    bare = re.sub(r";tag=[^;>\s]*", "", name_addr)
    return bare if tag is None else "%s;tag=%s" % (bare, tag)


class DialogCaller(Caller):
    """Extension 701 over UDP with an RTP endpoint that sends a tone from
    the answer on; it sends requests in its dialog with any tags."""

    def __init__(self, sip_port):
        self.media = RtpPeer(tone=440)
        self.version = 1
        Caller.__init__(self, sip_port, user="701", password="secret701", domain=DOMAIN, sdp=self.offer())

    def close(self):
        self.media.stop()
        Caller.close(self)

    def offer(self, body=None):
        """The endpoint's PCMU offer with a new o= version."""
        self.version += 1
        return (body or self.media.sdp()).replace("o=- 1 1 ", "o=- 1 %d " % self.version)

    def answered_call(self, target):
        answer = self.call(target, seconds=10)
        check(answer is not None and status(answer) == 200, "call to %s: %r" % (target, self.codes()))
        self._ack(answer)
        self.media.answered(answer)
        self.dialog_to = header(answer, "To")
        self.target = re.search(r"<([^>]+)>", header(answer, "Contact")).group(1)
        return answer

    def send(self, method, body="", content_type="application/sdp", from_tag="", to="", branch=None, cseq=None):
        """A request of the dialog ("" keeps the dialog's own From tag and
        To); returns its CSeq number and branch."""
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        branch = branch or "z9hG4bK-%x" % random.getrandbits(40)
        sender = self._from() if from_tag == "" else with_tag(self._from(), from_tag)
        content = "Content-Type: %s\r\n" % content_type if body else ""
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d %s\r\nContact: <sip:701@%s:%d>\r\nMax-Forwards: 70\r\n%s"
                "Content-Length: %d\r\n\r\n%s"
                % (method, self.target, self.source, self.port, branch, sender, to or self.dialog_to, self.call_id,
                   cseq, method, self.source, self.port, content, len(body), body))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        return cseq, branch, sender, to or self.dialog_to

    def final(self, cseq, method, seconds=5):
        """The final answer to the request (an INVITE's acknowledged), or None."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            text = self._read(deadline - time.time())
            if text is None or not text.startswith("SIP/2.0"):
                continue
            if header(text, "CSeq") == "%d %s" % (cseq, method) and status(text) >= 200:
                return text
        return None

    def request(self, method, seconds=5, **fields):
        """Sends the request and returns its final answer; an INVITE's is
        acknowledged with the request's own tags."""
        cseq, branch, sender, to = self.send(method, **fields)
        answer = self.final(cseq, method, seconds)
        if answer is not None and method == "INVITE":
            ack_branch = branch if status(answer) >= 300 else "z9hG4bK-%x" % random.getrandbits(40)
            self.send("ACK", from_tag=re.search(r"tag=([^;>\s]*)", sender).group(1),
                      to=header(answer, "To") if status(answer) >= 300 else to, branch=ack_branch, cseq=cseq)
        return answer


class FarEnd(AnsweringCarrier):
    """The answering far end; it keeps the responses to what it sends."""

    def __init__(self):
        self.responses = []
        AnsweringCarrier.__init__(self, "127.0.0.1")

    def _response(self, text, peer):
        with self.lock:
            self.responses.append(text)

    def forged_bye(self, sip_port):
        """A BYE of the server's outgoing dialog whose From tag is not the
        far end's; returns its answer within 5 s, or None."""
        invite = self.invites()[0]
        text = ("BYE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-forged%x;rport\r\n"
                "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 7 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (re.search(r"<([^>]+)>", header(invite, "Contact")).group(1), self.port, random.getrandbits(32),
                   with_tag(header(invite, "To"), "intruder"), header(invite, "From"), header(invite, "Call-ID")))
        self.sock.sendto(text.encode(), ("127.0.0.1", sip_port))
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline:
            with self.lock:
                found = [r for r in self.responses if header(r, "CSeq") == "7 BYE"]
            if found:
                return found[0]
            time.sleep(0.05)
        return None

    def byes(self):
        with self.lock:
            return [r for r in self.requests if r.startswith("BYE ")]


def media_flows(caller, far, what):
    """Both ends get at least 25 more packets within a bounded time."""
    with caller.media.lock, far.lock:
        near_before, far_before = len(caller.media.packets), len(far.packets)
    deadline = time.time() + 4 * progress_scale()
    while time.time() < deadline:
        with caller.media.lock, far.lock:
            near, farther = len(caller.media.packets) - near_before, len(far.packets) - far_before
        if near >= 25 and farther >= 25:
            return
        time.sleep(0.05)
    fail("%s: media no longer flow both ways (%d packets to the caller, %d to the far end)" % (what, near, farther))


def forged_requests(sip_port):
    far = FarEnd()
    caller = DialogCaller(sip_port)
    try:
        caller.answered_call("call-%d" % far.port)
        media_flows(caller, far, "the answered call")
        own_tag = re.search(r"tag=([^;>\s]*)", caller.dialog_to).group(1)
        cases = [
            ("BYE", "a made-up From tag", {"from_tag": "intruder"}),
            ("BYE", "a made-up To tag", {"to": with_tag(caller.dialog_to, "intruder")}),
            ("BYE", "no To tag", {"to": with_tag(caller.dialog_to, None)}),
            ("BYE", "the tags the wrong way round", {"from_tag": own_tag, "to": with_tag(caller.dialog_to, caller.tag)}),
            ("INVITE", "a made-up From tag", {"from_tag": "intruder", "body": caller.offer()}),
            ("INVITE", "a made-up To tag", {"to": with_tag(caller.dialog_to, "intruder"), "body": caller.offer()}),
            ("INFO", "a made-up From tag", {"from_tag": "intruder", "content_type": "application/dtmf-relay",
                                            "body": "Signal=5\r\nDuration=160\r\n"}),
            ("REFER", "a made-up To tag", {"to": with_tag(caller.dialog_to, "intruder")}),
            ("NOTIFY", "a made-up From tag", {"from_tag": "intruder"}),
        ]
        for method, what, fields in cases:
            answer = caller.request(method, **fields)
            check(answer is not None and status(answer) == 481,
                  "%s with %s: answered %r" % (method, what, answer and answer.splitlines()[0]))
        answer = far.forged_bye(sip_port)
        check(answer is not None and status(answer) == 481,
              "the far end's BYE with a made-up From tag: answered %r" % (answer and answer.splitlines()[0]))
        media_flows(caller, far, "after the forged requests")
        check(not far.byes(), "a forged request ended the far end's call")
        answer = caller.request("BYE")
        check(answer is not None and status(answer) == 200, "the caller's own BYE: %r" % answer)
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline and not far.byes():
            time.sleep(0.05)
        check(far.byes(), "the caller's BYE did not end the far end's call")
    finally:
        caller.close()
        far.stop()


def forged_cancels(sip_port):
    caller = DialogCaller(sip_port)
    try:
        ringing = caller.call("ring", seconds=10, until_final=False)
        check(ringing is not None and status(ringing) == 180, "the call to ring: %r" % caller.codes())
        caller.target = caller.request_uri
        caller.dialog_to = caller.to
        for what, fields in (("another branch", {}), ("a made-up From tag", {"branch": caller.branch,
                                                                            "from_tag": "intruder"})):
            answer = caller.request("CANCEL", cseq=caller.cseq, **fields)
            check(answer is not None and status(answer) == 481,
                  "CANCEL with %s: answered %r" % (what, answer and answer.splitlines()[0]))
        check(caller.call_final(1) is None, "a forged CANCEL ended the ringing call: %r" % caller.codes())
        caller.cancel()
        final = caller.call_final(5)
        check(final is not None and status(final) == 487, "the real CANCEL: %r" % caller.codes())
    finally:
        caller.close()


def refused_offers(sip_port):
    far = FarEnd()
    caller = DialogCaller(sip_port)
    try:
        answer = caller.answered_call("call-%d" % far.port)
        media_flows(caller, far, "the answered call")
        before = answer.split("\r\n\r\n", 1)[1]
        no_media = "v=0\r\no=- 1 %d IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        unknown_codec = caller.media.sdp().replace("RTP/AVP 0 101", "RTP/AVP 98").replace(
            "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000", "a=rtpmap:98 unheard/8000")
        offers = [
            ("an SDP without media line", 488, lambda: {"body": no_media % (caller.offer() and caller.version)}),
            ("an SDP body that is no SDP", 488, lambda: {"body": "Hello\r\n"}),
            ("a body of another type", 415, lambda: {"body": "Hello\r\n", "content_type": "text/plain"}),
            ("no codec in common", 488, lambda: {"body": caller.offer(unknown_codec)}),
        ]
        for round_number in range(6):
            for what, code, fields in offers:
                refusal = caller.request("INVITE", **fields())
                check(refusal is not None and status(refusal) == code,
                      "re-INVITE with %s (round %d): answered %r" % (what, round_number + 1,
                                                                    refusal and refusal.splitlines()[0]))
            if round_number in (0, 5):
                media_flows(caller, far, "after %d refused re-INVITEs" % (len(offers) * (round_number + 1)))
        check(not far.byes(), "the refused re-INVITEs ended the call")
        answer = caller.request("INVITE", body=caller.offer())
        check(answer is not None and status(answer) == 200, "a valid re-INVITE after the refused ones: %r" % answer)
        after = answer.split("\r\n\r\n", 1)[1]
        media_line = lambda sdp: re.search(r"^m=.*$", sdp, re.M).group(0)
        check(media_line(after) == media_line(before), "the media line changed from %r to %r" % (
            media_line(before), media_line(after)))
        media_flows(caller, far, "after the valid re-INVITE")
        answer = caller.request("BYE")
        check(answer is not None and status(answer) == 200, "the caller's BYE: %r" % answer)
    finally:
        caller.close()
        far.stop()


def main(binary):
    os.environ["TARVELO_TEST_CALLS"] = "1"
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        settings.update({"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END)})
        with running_server(binary, root=root, ports=(settings, ports), log="6") as server:
            wait_for_sip(server)
            forged_requests(ports["sip"])
            forged_cancels(ports["sip"])
            refused_offers(ports["sip"])
    print("in-dialog requests: ok")


if __name__ == "__main__":
    main(sys.argv[1])
