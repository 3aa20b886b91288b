"""A phone with programmable buttons for the integration tests, over UDP
on loopback: it registers announcing "Supported: buttons" (answering the
digest challenge), keeps every button MESSAGE the server sends it
(answered 200), and sends button codes as MESSAGEs of type
application/x-buttons, challenged like its REGISTER. Every wait is
bounded."""

import random
import socket
import threading
import time

from sip_ua import header, invite_authorization, status
from tarvelo_harness import fail, progress_scale


class ButtonPhone:
    def __init__(self, sip_port, user, password, domain):
        self.sip_port, self.user, self.password, self.domain = sip_port, user, password, domain
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.call_id = "buttons-%s-%08x" % (user, random.getrandbits(32))
        self.cseq = 0
        self.first_status = 0
        self.lock = threading.Lock()
        self.blocks = []     # bodies of the button MESSAGEs received, in order
        self.notify_texts = []  # the NOTIFY requests received, whole
        self.responses = []
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            text = data.decode(errors="replace")
            if text.startswith("SIP/2.0"):
                with self.lock:
                    self.responses.append(text)
                continue
            head, _, body = text.partition("\r\n\r\n")
            wanted = ("via:", "from:", "to:", "call-id:", "cseq:")
            lines = ["SIP/2.0 200 Ok"] + [h for h in head.split("\r\n")[1:] if h.lower().startswith(wanted)]
            self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)
            if text.startswith("NOTIFY "):
                with self.lock:
                    self.notify_texts.append(text)
            if text.startswith("MESSAGE ") and "application/x-buttons" in (header(text, "Content-Type") or ""):
                with self.lock:
                    self.blocks.append(body)

    def _request(self, method, uri, to, extra, call_id, body=""):
        self.cseq += 1
        tag = "t" + call_id[-6:]
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%x;rport\r\n"
                "From: <sip:%s@%s>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                "Contact: <sip:%s@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n%sContent-Length: %d\r\n\r\n%s"
                % (method, uri, self.port, random.getrandbits(40), self.user, self.domain, tag, to, call_id,
                   self.cseq, method, self.user, self.port, extra, len(body), body))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        return "%d %s" % (self.cseq, method)

    def _final(self, cseq, seconds=10):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            with self.lock:
                for r in self.responses:
                    if header(r, "CSeq") == cseq and status(r) >= 200:
                        self.responses.remove(r)
                        return r
            time.sleep(0.02)
        fail("phone %s: no final answer to %s" % (self.user, cseq))

    def _challenged(self, method, uri, to, extra, call_id, body=""):
        answer = self._final(self._request(method, uri, to, extra, call_id, body))
        self.first_status = status(answer)
        if status(answer) == 401:
            extra += invite_authorization(answer, self.user, self.password, uri, method)
            answer = self._final(self._request(method, uri, to, extra, call_id, body))
        return answer

    def register(self):
        uri = "sip:127.0.0.1:%d" % self.sip_port
        answer = self._challenged("REGISTER", uri, "<sip:%s@%s>" % (self.user, self.domain),
                                  "Expires: 300\r\nSupported: buttons\r\n", self.call_id)
        if status(answer) != 200:
            fail("phone %s: REGISTER answered %r" % (self.user, answer.split("\r\n", 1)[0]))

    def send_code(self, code):
        """The code as a button MESSAGE; the final status."""
        uri = "sip:%s@%s" % (code, self.domain)
        call_id = "code-%08x" % random.getrandbits(32)
        answer = self._challenged("MESSAGE", uri, "<%s>" % uri, "Content-Type: application/x-buttons\r\n", call_id)
        return status(answer)

    def notifies(self):
        with self.lock:
            return list(self.notify_texts)

    def block_count(self):
        with self.lock:
            return len(self.blocks)

    def wait_block(self, predicate, after=0, seconds=10):
        """The first block received (after the first ones) that satisfies
        the predicate."""
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            with self.lock:
                for b in self.blocks[after:]:
                    if predicate(b):
                        return b
            time.sleep(0.05)
        with self.lock:
            fail("phone %s: no such button block; got %r" % (self.user, self.blocks))

    def close(self):
        self.running = False
        self.sock.close()
