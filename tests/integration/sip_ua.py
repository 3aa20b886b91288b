"""A small SIP user agent over UDP for the call tests, where the exact
sequence of answers counts: a caller that answers a digest challenge and
acknowledges every final answer, and a carrier that records the requests it
gets and answers INVITEs with a given final code. Every wait is bounded."""

import hashlib
import random
import re
import socket
import threading
import time

from tarvelo_harness import TIME_SCALE, progress_scale, rtp_port_pair


def header_values(text, name):
    return re.findall(r"^%s:[ \t]*(.*?)\r?$" % re.escape(name), text, re.M | re.I)


def header(text, name):
    values = header_values(text, name)
    return values[0] if values else None


def status(text):
    m = re.match(r"SIP/2\.0 (\d{3})", text)
    return int(m.group(1)) if m else 0


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def auth_params(value):
    return dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,\s]+)', value))


def invite_authorization(challenge, user, password, uri, method="INVITE"):
    """The Authorization (or Proxy-Authorization) header line, CRLF ended,
    that answers the 401 or 407 challenge of an INVITE (or of the method
    given) to the URI."""
    code = status(challenge)
    p = auth_params(header(challenge, "WWW-Authenticate" if code == 401 else "Proxy-Authenticate"))
    ha1 = md5("%s:%s:%s" % (user, p["realm"], password))
    ha2 = md5("%s:%s" % (method, uri))
    value = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (user, p["realm"], p["nonce"], uri)
    if p.get("qop"):
        value += ', qop=auth, nc=00000001, cnonce="c0ffee"'
        digest = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, p["nonce"], ha2))
    else:
        digest = md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
    value += ', response="%s"' % digest
    return "%s: %s\r\n" % ("Authorization" if code == 401 else "Proxy-Authorization", value)


def audio_sdp(port):
    """An SDP body of PCMU and keys on the port of 127.0.0.1."""
    return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n" % port)


_default_media_port = []


def default_sdp():
    """The SDP of the callers that bring none: a port pair of the
    reservation, one for all callers of the process, where nothing listens."""
    if not _default_media_port:
        _default_media_port.append(rtp_port_pair())
    return audio_sdp(_default_media_port[0])


class Caller:
    """One INVITE from its own socket on the source address, answered
    challenges included; responses() lists what came back."""

    def __init__(self, sip_port, source="127.0.0.1", user="701", password=None, domain="demo.test",
                 display=None, sdp=None):
        self.sip_port = sip_port
        self.sdp = sdp if sdp is not None else default_sdp()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.source = source
        self.port = self.sock.getsockname()[1]
        self.user, self.password, self.domain, self.display = user, password, domain, display
        self.call_id = "%08x@%s" % (random.getrandbits(32), source)
        self.tag = "t%06x" % random.getrandbits(24)
        self.cseq = 0
        self.received = []

    def close(self):
        self.sock.close()

    def _from(self):
        name = '"%s" ' % self.display if self.display is not None else ""
        return "%s<sip:%s@%s>;tag=%s" % (name, self.user, self.domain, self.tag)

    def _invite(self, target, extra, authorization=""):
        self.cseq += 1
        self.branch = "z9hG4bK-%x" % random.getrandbits(40)
        self.request_uri = "sip:%s@127.0.0.1:%d" % (target, self.sip_port)
        self.to = "<sip:%s@%s>" % (target, self.domain)
        text = ("INVITE %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d INVITE\r\nContact: <sip:%s@%s:%d>\r\nMax-Forwards: 70\r\n%s%s"
                "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
                % (self.request_uri, self.source, self.port, self.branch, self._from(), self.to, self.call_id,
                   self.cseq, self.user, self.source, self.port, authorization, extra, len(self.sdp), self.sdp))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def _ack(self, response):
        to = header(response, "To")
        text = ("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (self.request_uri, self.source, self.port, self.branch, self._from(), to, self.call_id, self.cseq))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def cancel(self):
        text = ("CANCEL %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d CANCEL\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (self.request_uri, self.source, self.port, self.branch, self._from(), self.to, self.call_id,
                   self.cseq))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def bye(self, answer):
        """Ends the call the 2xx answer set up: a BYE to its Contact."""
        self.cseq += 1
        contact = header(answer, "Contact").strip("<>").split(">")[0]
        text = ("BYE %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-bye%d;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (contact, self.source, self.port, self.cseq, self._from(), header(answer, "To"), self.call_id,
                   self.cseq))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def ok(self, request):
        """Answers a request the server sent (its BYE, say) with 200."""
        lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (h, header(request, h)) for h in ("Via", "From", "To", "Call-ID",
                                                                                 "CSeq")]
        self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(),
                         ("127.0.0.1", self.sip_port))

    def _read(self, seconds):
        """The next datagram within seconds, or None."""
        self.sock.settimeout(max(0.01, seconds))
        try:
            data, _ = self.sock.recvfrom(65536)
        except socket.timeout:
            return None
        text = data.decode(errors="replace")
        self.received.append(text)
        return text

    def call(self, target, extra="", seconds=8, until_final=True):
        """Sends the INVITE, answers one challenge, and returns the final
        answer's text (acknowledged; a 2xx is not) or None when none came
        within seconds. With until_final false it returns after the first
        provisional answer beyond 100 or any final."""
        self._invite(target, extra)
        challenged = False
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            text = self._read(deadline - time.time())
            if text is None:
                break
            if not text.startswith("SIP/2.0"):
                continue
            code = status(text)
            if header(text, "CSeq") != "%d INVITE" % self.cseq:
                continue
            if code < 200:
                if not until_final and code > 100:
                    return text
                continue
            if code >= 300:
                self._ack(text)
            if code in (401, 407) and not challenged and self.password is not None:
                challenged = True
                self._invite(target, extra, invite_authorization(text, self.user, self.password, self.request_uri))
                continue
            return text
        return None

    def call_final(self, seconds):
        """The final answer to the INVITE (acknowledged) within seconds, or None."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            text = self._read(deadline - time.time())
            if text is None:
                break
            if text.startswith("SIP/2.0") and header(text, "CSeq") == "%d INVITE" % self.cseq and status(text) >= 200:
                if status(text) >= 300:
                    self._ack(text)
                return text
        return None

    def answer_to(self, method, seconds=10):
        """The response to this caller's last request of the method (its
        CSeq the caller's) within seconds, or None."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            text = self._read(deadline - time.time())
            if text is None:
                break
            if text.startswith("SIP/2.0") and header(text, "CSeq") == "%d %s" % (self.cseq, method):
                return text
        return None

    def codes(self):
        return [status(t) for t in self.received if t.startswith("SIP/2.0")]


class Carrier:
    """A carrier's SIP socket on address:port that records every request
    and answers each new INVITE with 100 and the final code (none when
    final is 0, and then 487 after a CANCEL, or the code refuse_invites
    gives); ACKs are recorded only, other requests get 200 unless
    answer_others is false."""

    def __init__(self, address="127.0.0.1", port=0, final=486, reason="Busy Here", answer_others=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.sock.settimeout(0.1)
        self.address, self.port = address, self.sock.getsockname()[1]
        self.final, self.reason, self.answer_others = final, reason, answer_others
        self.requests = []
        self.arrivals = []  # when each of the requests came
        self.peers = {}
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _answer(self, request, peer, code, reason, sdp=""):
        """The response to the request; with an SDP body it carries the
        carrier's Contact too, as an answer that makes a dialog must."""
        lines = ["SIP/2.0 %d %s" % (code, reason)]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines += ["%s: %s" % (name, v) for v in header_values(request, name)]
        to = header(request, "To")
        lines.append("To: %s" % (to if code == 100 or "tag=" in to else to + ";tag=carrier"))
        if sdp:
            lines += ["Contact: <sip:carrier@%s:%d>" % (self.address, self.port), "Content-Type: application/sdp"]
        text = "\r\n".join(lines) + "\r\nContent-Length: %d\r\n\r\n%s" % (len(sdp), sdp)
        self.sock.sendto(text.encode(), peer)

    def _serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            text = data.decode(errors="replace")
            if not text[:1].isalpha():
                continue
            if text.startswith("SIP/2.0"):
                self._response(text, peer)
                continue
            with self.lock:
                self.requests.append(text)
                self.arrivals.append(time.time())
                self.peers[header(text, "Call-ID")] = peer
            self._request(text.split(" ", 1)[0], text, peer)

    def _response(self, text, peer):
        """A response to a request of the carrier's own: none here."""

    def _request(self, method, text, peer):
        """Answers a recorded request; a subclass answers what it serves
        differently and passes the rest on here."""
        if method == "INVITE":
            self._answer(text, peer, 100, "Trying")
            if self.final:
                self._answer(text, peer, self.final, self.reason)
        elif method != "ACK" and self.answer_others:
            self._answer(text, peer, 200, "OK")
            if method == "CANCEL" and not self.final:
                # The cancelled INVITE ends with 487.
                call_id = header(text, "Call-ID")
                for invite in self.invites():
                    if header(invite, "Call-ID") == call_id:
                        self._answer(invite, peer, 487, "Request Terminated")

    def refuse_invites(self, code, reason):
        """The final code for every INVITE so far (for a carrier with final 0)."""
        for invite in self.invites():
            self._answer(invite, self.peers[header(invite, "Call-ID")], code, reason)

    def invites(self):
        with self.lock:
            return [r for r in self.requests if r.startswith("INVITE ")]

    def calls(self):
        """The Call-IDs of the INVITEs, one per call: a loaded machine may
        send an INVITE again before the carrier's 100 comes back."""
        return {header(r, "Call-ID") for r in self.invites()}

    def first_invite_time(self):
        """When the first INVITE came (time.time()); None before."""
        with self.lock:
            return next((t for r, t in zip(self.requests, self.arrivals) if r.startswith("INVITE ")), None)

    def wait_invites(self, count, seconds=8):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline and len(self.invites()) < count:
            time.sleep(0.05)
        return self.invites()

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
