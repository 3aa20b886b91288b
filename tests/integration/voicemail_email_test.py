"""The voicemail e-mail of the real binary at Debian's aiosmtpd on loopback.
A python caller (extension 40, whose name holds an ampersand) leaves a
message in the mailboxes of 41 to 44, whose phones ring and never answer;
each mailbox mails it by its owner's settings:

- 41, "attach" with two addresses: two mails, one per address, each
  multipart/mixed with an HTML part in base64 (72-character lines) and an
  audio/wav part named after the message file, whose decoded bytes are the
  file; the subject is the HTML's title, the caller's markup escaped in the
  HTML; the message stays, and the "email" rows that carried the file go;
- 42, "plain" with `vmail_option` "read": one HTML mail, no attachment,
  and the message marked heard;
- 43, "attach" with "delete": the message and its file go once the SMTP
  server has accepted the mail;
- 44, "plain" with "delete" to an address the server refuses for good: the
  message stays.
Each finished message file is also POSTed to soap_mailbox_file, a python
HTTP sink, as MailboxFile with SOAPAction: MailboxFile, the message's
Call-ID, file and purpose "mailbox". Every wait is bounded."""

import email
import email.policy
import os
import re
import shutil
import sys
import tempfile
import threading
import time
from html.parser import HTMLParser
from http.server import BaseHTTPRequestHandler, HTTPServer

from aiosmtpd_sink import AiosmtpdSink
from auto_attendant_test import fixture_prompts
from extension_outcomes_test import Phone
from register_test import wait_for_sip
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, running_server, temporary_root
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from voicemail_test import write_accounts as write_vm_accounts
from voicemail_test import CALLER_TONE, DOMAIN, end, messages_of, row, sounds, wait_count, wait_until

CALLER_DISPLAY = "Eve <b> & Co"
CALLER_NAME = "Eve & Co"
REFUSED = "nobody44@example.com"
SINK = []
MAIL = {
    "41": {"email_vmail": "attach", "email_address": "a41@example.com;b41@example.com"},
    "42": {"email_vmail": "plain", "email_address": "c42@example.com", "vmail_option": "read"},
    "43": {"email_vmail": "attach", "email_address": "d43@example.com", "vmail_option": "delete"},
    "44": {"email_vmail": "plain", "email_address": REFUSED, "vmail_option": "delete"},
}
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^SMTP Server returned 550$",
    r"^Attendant: Timeout \(mailbox\)$",
]


def write_accounts(root):
    changes = {name: dict(columns) for name, columns in MAIL.items()}
    changes.setdefault("40", {})["first_name"] = CALLER_NAME
    write_vm_accounts(root, changes)


class Title(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.text = False, ""

    def handle_starttag(self, tag, attrs):
        self.inside = tag == "title"

    def handle_endtag(self, tag):
        self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.text += data


class MailboxFileSink(BaseHTTPRequestHandler):
    posts = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode(errors="replace")
        MailboxFileSink.posts.append((self.path, dict(self.headers), body))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def check_mailbox_file(cells):
    """The MailboxFile request of the message's file."""
    element = ("<sns:MailboxFile><CallID>%s</CallID><File>%s</File><Purpose>mailbox</Purpose></sns:MailboxFile>"
               % (cells["callid"], cells["filename"]))
    posts = wait_until("MailboxFile of %s" % cells["filename"],
                       lambda: [p for p in MailboxFileSink.posts if element in p[2]], 10)
    path, headers, _ = posts[0]
    check(len(posts) == 1 and path == "/mbfile" and headers.get("SOAPAction") == "MailboxFile"
          and headers.get("Content-Type") == "text/xml", "MailboxFile posts %r" % posts)


def leave_message(root, phone, sip_port, tones, owner):
    """40 calls the owner, whose phone does not answer; the caller speaks
    after the beep. The new message row (name, cells), or None when it went
    before it was seen (a message deleted once mailed)."""
    before = set(messages_of(root, row(owner)))
    phone.start("dialog_callee_no_answer")
    rtp = RtpPeer(tone=CALLER_TONE)
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, display=CALLER_DISPLAY, sdp=rtp.sdp())
    answer = caller.call(owner, seconds=15)
    if answer is None or status(answer) != 200:
        caller.close()
        rtp.stop()
        fail("call to %s: %r" % (owner, caller.codes()))
    caller._ack(answer)
    rtp.answered(answer)
    answered = time.monotonic()
    phone.finish("%s's phone while the mailbox takes the call" % owner)
    wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
    time.sleep(2.5)
    end(caller, answer, rtp)
    seen = {}

    def new_message():
        for n, c in messages_of(root, row(owner)).items():
            if n not in before and c.get("type") == "vmail":
                seen[n] = c
        return seen or MAIL[owner].get("vmail_option") == "delete" and mails_to_owner(owner)

    wait_until("%s's new message" % owner, new_message, 20)
    return next(iter(seen.items())) if seen else None


def mails_to_owner(owner):
    return mails_to(SINK[0], MAIL[owner]["email_address"].split(";")[0])


def mails_to(sink, address):
    return [email.message_from_string(m["data"], policy=email.policy.default) for m in sink.received()
            if "<%s>" % address in m["to"]]


def check_html_part(part, mail):
    check(part.get_content_type() == "text/html" and part["Content-Transfer-Encoding"] == "base64",
          "HTML part %s / %s" % (part.get_content_type(), part["Content-Transfer-Encoding"]))
    lines = [l for l in part.get_payload().split("\n") if l.strip()]
    check(all(len(l.rstrip("\r")) <= 72 for l in lines) and len(lines[0].rstrip("\r")) == 72,
          "base64 lines of %r" % sorted({len(l.rstrip("\r")) for l in lines}))
    html = part.get_payload(decode=True).decode("utf-8")
    title = Title()
    title.feed(html)
    check(mail["Subject"] == title.text.strip(), "subject %r, title %r" % (mail["Subject"], title.text))
    check(("Eve &amp; Co" in html or "Eve &#38; Co" in html) and "Eve & Co" not in html, "the caller's name in the HTML: %r"
          % [html[i - 30:i + 30] for i in range(len(html)) if html.startswith("Eve", i)])
    return html


def check_attach(sink, cells, path):
    name = os.path.basename(cells["filename"])
    data = open(path, "rb").read()
    for address in MAIL["41"]["email_address"].split(";"):
        mails = wait_until("the mail to %s" % address, lambda: mails_to(sink, address), 20)
        check(len(mails) == 1, "%d mails to %s" % (len(mails), address))
        mail = mails[0]
        check(mail.get_content_type() == "multipart/mixed", "41's mail is %s" % mail.get_content_type())
        parts = list(mail.iter_parts())
        check(len(parts) == 2, "41's mail has %d parts" % len(parts))
        html = check_html_part(parts[0], mail)
        # The message's Call-ID is named as such, and nothing unlabelled follows it.
        check(re.search(r">Call ID: %s</p>" % re.escape(cells["callid"]), html),
              "the labelled Call-ID %s in the HTML: %r" % (cells["callid"], html[-900:]))
        wav = parts[1]
        check(wav.get_content_type() == "audio/wav" and wav.get_param("name") == name
              and wav.get_filename() == name and wav.get_content_disposition() == "attachment",
              "attachment %s name=%r filename=%r" % (wav.get_content_type(), wav.get_param("name"),
                                                     wav.get_filename()))
        check(wav.get_payload(decode=True) == data, "the attachment differs from %s (%d bytes, got %d)"
              % (path, len(data), len(wav.get_payload(decode=True) or b"")))


def main(binary):
    for tool in ("sipp", "sox"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    base = tempfile.mkdtemp(prefix="tarvelo_vmail_")
    phones = []
    smtp_port = free_port()
    sink = AiosmtpdSink(smtp_port, refuse=[REFUSED])
    SINK.append(sink)
    http = HTTPServer(("127.0.0.1", 0), MailboxFileSink)
    threading.Thread(target=http.serve_forever, daemon=True).start()
    try:
        with temporary_root() as root:
            tones = fixture_prompts(root)
            write_accounts(root)
            settings, ports = loopback_ports_settings()
            settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                             "email_global": "true", "smtp_starttls": "false",
                             "soap_mailbox_file": "http://127.0.0.1:%d/mbfile" % http.server_port})
            sip_port = ports["sip"]
            with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    for name in MAIL:
                        phones.append(Phone(base, sip_port, name, "reg" + name))
                    by_owner = {}
                    for name, phone in zip(MAIL, phones):
                        by_owner[name] = leave_message(root, phone, sip_port, tones, name)

                    name41, cells41 = by_owner["41"]
                    check_attach(sink, cells41, os.path.join(root, cells41["filename"]))
                    wait_until("the e-mail copies' rows to go", lambda: not [
                        c for c in messages_of(root, row("41")).values() if c.get("type") == "email"])
                    check(name41 in messages_of(root, row("41")), "41's message went")
                    check_mailbox_file(cells41)

                    mails = wait_until("42's mail", lambda: mails_to(sink, "c42@example.com"), 20)
                    check(len(mails) == 1 and mails[0].get_content_type() == "text/html", "42's mails: %r"
                          % [m.get_content_type() for m in mails])
                    check_html_part(mails[0], mails[0])
                    check(messages_of(root, row("42"))[by_owner["42"][0]]["new"] == "false", "42's message not heard")

                    mails = wait_until("43's mail", lambda: mails_to(sink, "d43@example.com"), 20)
                    check(len(mails) == 1, "%d mails to 43" % len(mails))
                    file43 = list(mails[0].iter_parts())[1].get_filename()
                    path43 = os.path.join(root, "recordings", file43)
                    wait_until("43's message and file to go after its mail",
                               lambda: not messages_of(root, row("43")) and not os.path.exists(path43))

                    wait_count(server, r"^SMTP Server returned 550$", 1, 20)
                    time.sleep(1)
                    name44, cells44 = by_owner["44"]
                    check(name44 in messages_of(root, row("44")), "44's message went with a refused mail")
                    check(os.path.exists(os.path.join(root, cells44["filename"])), "44's file went with a refused mail")
                    check(not mails_to(sink, REFUSED), "the refused address got a mail")
                finally:
                    for phone in phones:
                        phone.stop()
    finally:
        http.shutdown()
        sink.close()
        shutil.rmtree(base, ignore_errors=True)
    print("voicemail_email: ok")


if __name__ == "__main__":
    main(sys.argv[1])
