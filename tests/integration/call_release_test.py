"""The end of a call port and the hold of its media, on the real server
over loopback with the test build's call set-up stand-in
(TARVELO_TEST_CALLS=1, see call_driver.cpp).

Shown here: three sipp callers in one conference ("conf-7") leave it one
after the other, and with the last of them the mixer is gone (the stand-in
logs the mixers and their members at every port's end); a bridged call
whose far end went quiet after a second ends with a BYE from the caller
more than five seconds later, and the administrator gets the mail about
the one-sided media, with the far end's address and User-Agent, at an SMTP
sink; an SRTP call over TLS (sipp speaks no TLS, so a python caller with a
python UDP socket as its RTP peer) held and resumed: the answer to the
resume brings a new key, and the first packet after it starts a new
stream, with a new SSRC and sequence number and the marker bit set. Every
wait is bounded."""

import base64
import email
import email.header
import os
import random
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

from baresip_phone import write_rtp_pcap
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts
from sip_ua import header, invite_authorization, status
from smtp_sink import SmtpSink
from tarvelo_harness import (check, fail, free_port, progress_scale, rtp_port_pair, running_server, sipp_media_port,
                             wait_until_bound)

USER, PASSWORD = "701", "secret701"
ADMIN = "admin@office.test"
ENDED = re.compile(r"^Test driver: port (\d+) ended, (\d+) conference mixers with (\d+) members$")


def write_one_second_pcap(path):
    """One second of PCMU (50 packets of 20 ms) as sipp plays it."""
    rtps = [struct.pack("!BBHII", 0x80, 0x80 if k == 0 else 0, k + 1, k * 160, 0x1D1E) + b"\x7e" * 160
            for k in range(50)]
    write_rtp_pcap(path, [(20 * k, rtp) for k, rtp in enumerate(rtps)])


class ServiceSipp(Sipp):
    """sipp's [service] is set by its -s option, not by a key."""

    def command(self, scenario, local_port, **keys):
        service = keys.pop("service", None)
        command = Sipp.command(self, scenario, local_port, **keys)
        return command + ["-s", service] if service else command


def sipp_in(work, sip_port):
    """A sipp of its own media port: several may run at once."""
    return ServiceSipp(sip_port, work, extra=["-trace_msg", "-mp", str(sipp_media_port())], timeout="30s", limit=60)


def finish(process, what):
    try:
        out, _ = process.communicate(timeout=60 * progress_scale())
    except subprocess.TimeoutExpired:
        stop_sipp(process)
        fail("%s: sipp did not end" % what)
    check(process.returncode == 0, "%s: sipp exit status %d\n%s" % (what, process.returncode,
                                                                   out.decode(errors="replace")[-2000:]))


def port_ends(server):
    out = []
    for _, message in server.messages():
        m = ENDED.match(message)
        if m:
            out.append((int(m.group(1)), int(m.group(2)), int(m.group(3))))
    return out


def wait_port_ends(server, count, seconds=15):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        ends = port_ends(server)
        if len(ends) >= count:
            return ends
        time.sleep(0.05)
    fail("%d port ends within %d s, got %r" % (count, seconds, port_ends(server)))


def conference_empties(server, work, sip_port):
    """Three callers join conference 7 a second apart and stay 7 s each, so
    all three are in it at once and leave a second apart: at each port's end
    the members left are 2, 1 and 0, and the mixer goes with the last."""
    before = len(port_ends(server))
    callers = []
    for n in range(3):
        if n:
            time.sleep(1)
        callers.append(sipp_in(work, sip_port).start("quiet_caller", free_port(), service="conf-7", user=USER,
                                                     **{"pass": PASSWORD}, hdr="X-Test: 1"))
    for n, process in enumerate(callers):
        finish(process, "conference caller %d" % n)
    ends = wait_port_ends(server, before + 3)[before:]
    check([(mixers, members) for _, mixers, members in ends] == [(1, 2), (1, 1), (0, 0)],
          "mixers and members at the three ends: %r" % ends)


def one_sided_media_mail(server, work, sip_port, sink):
    """The far end talks a second and then stays quiet; the caller hangs up
    7 s after the answer: the administrator hears of it."""
    far_port = free_port()
    far = sipp_in(work, sip_port).start("quiet_callee", far_port)
    wait_until_bound(far_port)
    near = sipp_in(work, sip_port).start("quiet_caller", free_port(), service="call-%d" % far_port, user=USER, **{"pass": PASSWORD},
                      hdr="X-Test: 1")
    finish(near, "the caller")
    finish(far, "the far end")
    deadline = time.time() + 20 * progress_scale()
    mails = []
    while time.time() < deadline and not mails:
        mails = [m for m in sink.received() if subject_of(m) == "User disconnects call"]
        time.sleep(0.1)
    check(len(mails) == 1, "one mail about the one-sided media, got %r" % [m["data"][:300] for m in sink.received()])
    mail = mails[0]
    check(mail["to"] == ["<%s>" % ADMIN], "the mail went to %r" % mail["to"])
    text = decoded_parts(mail["data"])
    m = re.search(r"One side of the call between (\S+) and (\S+) did not receive media for (\d+)\.(\d) s and the other "
                  r"side of the call disconnected the call\. The address of the other side was 127\.0\.0\.1:%d "
                  r"\(User-Agent=Quiet Far End 1\)\. You may use this email as hint for a potential problem\. "
                  r"The SIP messages are attached\." % far_port, text)
    check(m is not None, "the mail's text:\n" + text)
    silent = int(m.group(3)) + int(m.group(4)) / 10.0
    check(5.0 < silent < 7.5, "the far end was quiet for %.1f s" % silent)
    check("==============================" in text and "INVITE sip:" in text,
          "both ports' SIP messages are attached:\n" + text[-1500:])
    # An SDP without a direction line reads as an empty mode.
    server.wait_for(r"^The call port \d+ local sdp mode sendrecv, remote sdp mode (sendrecv)?, other port \d+ local "
                    r"sdp mode sendrecv, remote sdp mode (sendrecv)?$", timeout=5)


def subject_of(mail):
    message = email.message_from_string(mail["data"])
    return str(email.header.make_header(email.header.decode_header(message["Subject"] or ""))).strip()


def decoded_parts(data):
    """The text of every base64 part of a MIME mail, with the headers."""
    message = email.message_from_string(data)
    out = data
    for part in message.walk():
        if part.get_content_maintype() == "text":
            out += "\n" + part.get_payload(decode=True).decode(errors="replace")
    return out


class TlsCaller:
    """An SRTP call over SIP TLS from extension 701 with a UDP socket as
    its RTP peer; every wait is bounded."""

    def __init__(self, tls_port):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", tls_port), timeout=10)
        self.sock = context.wrap_socket(raw, server_hostname="demo.test")
        self.tls_port = tls_port
        self.local_port = self.sock.getsockname()[1]
        self.buffer = b""
        rtp = rtp_port_pair()
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", rtp))
        self.rtp_port = rtp
        self.key = base64.b64encode(os.urandom(30)).decode()
        self.call_id = "%08x@tls.test" % random.getrandbits(32)
        self.tag = "t%06x" % random.getrandbits(24)
        self.cseq = 0
        self.version = 1
        self.to = None
        self.target = "sip:answer@127.0.0.1:%d;transport=tls" % tls_port

    def close(self):
        self.sock.close()
        self.rtp.close()

    def sdp(self, direction):
        self.version += 1
        return ("v=0\r\no=- 1 %d IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio %d RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%s\r\na=%s\r\n" % (self.version, self.rtp_port, self.key,
                                                                              direction))

    def send(self, text):
        self.sock.sendall(text.encode())

    def request(self, method, body="", extra=""):
        if method != "ACK":
            self.cseq += 1
        self.branch = "z9hG4bK-%x" % random.getrandbits(40)
        to = self.to or "<sip:answer@demo.test>"
        content = "Content-Type: application/sdp\r\n" if body else ""
        self.send("%s %s SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:%d;branch=%s;rport\r\n"
                  "From: <sip:%s@demo.test>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                  "Contact: <sip:%s@127.0.0.1:%d;transport=tls>\r\nMax-Forwards: 70\r\n%s%s"
                  "Content-Length: %d\r\n\r\n%s"
                  % (method, self.target, self.local_port, self.branch, USER, self.tag, to, self.call_id, self.cseq,
                     method, USER, self.local_port, extra, content, len(body), body))

    def read_message(self, seconds):
        deadline = time.time() + seconds * progress_scale()
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                head = self.buffer[:end].decode(errors="replace")
                m = re.search(r"(?im)^(?:content-length|l)[ \t]*:[ \t]*(\d+)", head)
                length = int(m.group(1)) if m else 0
                if len(self.buffer) >= end + 4 + length:
                    text = self.buffer[:end + 4 + length].decode(errors="replace")
                    self.buffer = self.buffer[end + 4 + length:]
                    return text
            left = deadline - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk

    def final(self, method, seconds=10):
        """The final response to the last request of that method; requests
        of the server are answered 200 on the way."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            text = self.read_message(deadline - time.time())
            if text is None:
                break
            if not text.startswith("SIP/2.0"):
                self.answer(text)
                continue
            if header(text, "CSeq") == "%d %s" % (self.cseq, method) and status(text) >= 200:
                return text
        fail("no final answer to the %s" % method)

    def answer(self, request):
        if request.startswith("ACK "):
            return
        lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (n, header(request, n)) for n in ("Via", "From", "To", "Call-ID",
                                                                                  "CSeq")]
        self.send("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n")

    def invite(self, direction):
        """The INVITE (the first one answering the digest challenge) or
        re-INVITE with the direction; returns the acknowledged 200."""
        body = self.sdp(direction)
        self.request("INVITE", body)
        answer = self.final("INVITE")
        if status(answer) in (401, 407):
            self.request("ACK")
            self.request("INVITE", body, invite_authorization(answer, USER, PASSWORD, self.target))
            answer = self.final("INVITE")
        check(status(answer) == 200, "the %s INVITE answered 200:\n%s" % (direction, answer))
        if self.to is None:
            self.to = header(answer, "To")
            contact = re.search(r"<([^>]+)>", header(answer, "Contact") or "")
            if contact:
                self.target = contact.group(1)
        self.request("ACK")
        return answer

    def packets(self, seconds):
        """(SSRC, sequence, marker, payload type) of the RTP packets that
        arrive within seconds."""
        out = []
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.rtp.settimeout(max(0.01, deadline - time.time()))
            try:
                data, _ = self.rtp.recvfrom(2048)
            except socket.timeout:
                break
            if len(data) >= 12:
                out.append((data[8:12].hex(), struct.unpack("!H", data[2:4])[0], data[1] >> 7, data[1] & 0x7f))
        return out

    def first_audio(self, seconds):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            for packet in self.packets(0.2):
                if packet[3] == 0:
                    return packet
        fail("no audio packet within %d s" % seconds)


def key_of(answer):
    m = re.search(r"a=crypto:\d+ \S+ inline:([A-Za-z0-9+/=]+)", answer)
    check(m is not None, "an SRTP key in the answer:\n" + answer)
    return m.group(1)


def hold_and_resume(server, tls_port):
    caller = TlsCaller(tls_port)
    try:
        first = caller.invite("sendrecv")
        check("RTP/SAVP" in first, "the SRTP answer:\n" + first)
        talk = [p for p in caller.packets(1.0 * progress_scale()) if p[3] == 0]
        check(len(talk) >= 10, "SRTP audio before the hold: %r" % talk[:5])
        ssrc = talk[-1][0]
        check(all(p[0] == ssrc for p in talk), "one stream before the hold: %r" % talk)

        held = caller.invite("sendonly")
        check("a=recvonly" in held, "the hold answered recvonly:\n" + held)
        check(key_of(held) == key_of(first), "the key stays while the call is put on hold")
        time.sleep(0.1)
        caller.packets(0.1)  # what was on its way before the hold

        resumed = caller.invite("sendrecv")
        check("a=sendrecv" in resumed, "the resume answered sendrecv:\n" + resumed)
        check(key_of(resumed) != key_of(first), "the resumed call gets a new key")
        new_ssrc, sequence, marker, _ = caller.first_audio(5)
        check(new_ssrc != ssrc, "a new SSRC after the resume: %s, before %s" % (new_ssrc, ssrc))
        check(marker == 1, "the first packet after the resume carries the marker")
        check(16384 <= sequence <= 49151, "the new stream's first sequence number %d" % sequence)
        after = [p for p in caller.packets(0.5) if p[3] == 0]
        check(after and all(p[0] == new_ssrc and p[2] == 0 for p in after),
              "the resumed stream goes on without markers: %r" % after[:5])

        caller.request("BYE")
        check(status(caller.final("BYE")) == 200, "the BYE answered")
    finally:
        caller.close()


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    os.environ["TARVELO_TEST_CALLS"] = "1"
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    settings = {"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@office.test", "smtp_starttls": "false",
                "email_list_performance": ADMIN}
    try:
        with tempfile.TemporaryDirectory(prefix="tarvelo_release_") as work, \
                running_server(binary, settings, log="6", allowed=[r"^TLS stopped: "],
                               prepare=write_demo_accounts) as server:
            write_one_second_pcap(os.path.join(work, "one_second.pcap"))
            ports = server.ports
            wait_for_sip(server)
            conference_empties(server, work, ports["sip"])
            one_sided_media_mail(server, work, ports["sip"], sink)
            hold_and_resume(server, ports["tls"])
    finally:
        sink.close()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
