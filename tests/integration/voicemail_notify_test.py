"""Message waiting of the real binary on loopback, with the voicemail test's
accounts and tone-coded prompts. Extension 41 subscribes to
message-summary from a python endpoint (digest-authenticated) and gets the
NOTIFY with the CRLF lines "Messages-Waiting", "Message-Account" (its
mailbox sip:841@demo.test) and, once it has counts, "Voice-Message"; a
baresip phone registered as 41 with its mwi module shows the same lamp in
its output. A caller leaves 41 a message (41's `mailbox_access` copies it
to 42, and the mailbox calls 41's cell phone through a python carrier
trunk, cancelling after `cellphone_timeout`), 41 saves it, speaks a
comment that goes in front of it (the file, by soxi, as long as both and
opening with the comment's tone) and then deletes it from the keypad, and
each step sends the new counts. Extension 42 subscribed to nothing: both its
registered python devices get the summary unasked, and so does the device
of 44, whose `cfr` names 42. Then 41's extended-message-summary
subscription gets an extension-information document that passes xmllint,
and an as-feature-event SUBSCRIBE carrying SetDoNotDisturb, answered only
after the digest, turns 41's `dnd` on and gets the four feature bodies in
one multipart/mixed NOTIFY. Every wait is bounded."""

import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import baresip_phone
from cdr_calls_test import table_rows
from register_test import wait_for_sip
from sip_ua import Carrier, header, invite_authorization, status
from trunk_calls_test import set_columns
from tarvelo_harness import (check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root,
                             write_table)
from auto_attendant_test import fixture_prompts
from audio_wire_test import soxi
from voicemail_test import CALLER_TONE, DOMAIN, end, mailbox_call, messages_of, owner_login, row, sounds, \
    tone_heard, wait_until, write_accounts

COMMENT_TONE = 705  # between two prompt tones of the fixture, unlike the caller's
CELL = "0301234567"
CELL_SECONDS = 2
CHANGES = {"41": {"mailbox_access": "42", "cell_mwi": "true", "cell_dis": CELL}, "44": {"cfr": "42"}}
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
]


class Endpoint:
    """A SIP endpoint on its own UDP socket: it registers or subscribes as
    an extension, answering one digest challenge, and answers every NOTIFY
    it gets with 200, keeping them in order."""

    def __init__(self, sip_port, user):
        self.sip_port, self.user = sip_port, user
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.notifies = []
        self.responses = []

    def close(self):
        self.sock.close()

    def _send(self, text):
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))

    def _pump(self, seconds):
        """Reads for up to seconds; NOTIFYs are answered and kept."""
        self.sock.settimeout(max(0.01, seconds))
        try:
            data, _ = self.sock.recvfrom(65536)
        except socket.timeout:
            return
        text = data.decode(errors="replace")
        if text.startswith("NOTIFY "):
            head = text.split("\r\n\r\n", 1)[0]
            lines = [l for l in head.split("\r\n") if re.match(r"(Via|From|To|Call-ID|CSeq):", l, re.I)]
            self._send("SIP/2.0 200 OK\r\n%s\r\nContent-Length: 0\r\n\r\n" % "\r\n".join(lines))
            self.notifies.append(text)
        elif text.startswith("SIP/2.0"):
            self.responses.append(text)

    def request(self, method, event=None, body="", content_type=None, expires=300):
        """One REGISTER or SUBSCRIBE through its challenge; the final
        answer's status code."""
        call_id = "%08x@127.0.0.1" % random.getrandbits(32)
        tag = "t%06x" % random.getrandbits(24)
        uri = "sip:%s" % DOMAIN if method == "REGISTER" else "sip:%s@127.0.0.1:%d" % (self.user, self.sip_port)
        authorization = ""
        for cseq in (1, 2):
            extra = "Event: %s\r\n" % event if event else ""
            if content_type:
                extra += "Content-Type: %s\r\n" % content_type
            self._send("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%x;rport\r\n"
                       "From: <sip:%s@%s>;tag=%s\r\nTo: <sip:%s@%s>\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                       "Contact: <sip:%s@127.0.0.1:%d>\r\nExpires: %d\r\nMax-Forwards: 70\r\n%s%s"
                       "Content-Length: %d\r\n\r\n%s"
                       % (method, uri, self.port, random.getrandbits(40), self.user, DOMAIN, tag, self.user, DOMAIN,
                          call_id, cseq, method, self.user, self.port, expires, extra, authorization,
                          len(body.encode()), body))
            answer = self._final(call_id, cseq)
            if status(answer) != 401 or cseq == 2:
                return status(answer)
            authorization = invite_authorization(answer, self.user, "secret" + self.user, uri, method)
        return 0

    def _final(self, call_id, cseq):
        deadline = time.time() + 10 * progress_scale()
        while time.time() < deadline:
            for text in self.responses:
                if header(text, "Call-ID") == call_id and header(text, "CSeq").startswith("%d " % cseq) \
                        and status(text) >= 200:
                    self.responses.remove(text)
                    return text
            self._pump(deadline - time.time())
        fail("%s: no final answer to CSeq %d" % (self.user, cseq))

    def wait_notify(self, what, condition, seconds=10):
        """The first NOTIFY (from the start) for which condition holds."""
        deadline = time.time() + seconds * progress_scale()
        while True:
            for text in self.notifies:
                if condition(text):
                    return text
            if time.time() >= deadline:
                break
            self._pump(min(0.2, max(0.01, deadline - time.time())))
        fail("%s: no NOTIFY %s; got %r" % (self.user, what, [body(n) for n in self.notifies]))


def body(text):
    return text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""


def summary(account, counts):
    """The message-summary body of the account's mailbox with the counts
    (None: no Voice-Message line)."""
    waiting = "yes" if counts and not counts.startswith("0/") else "no"
    text = "Messages-Waiting: %s\r\nMessage-Account: sip:8%s@%s\r\n" % (waiting, account, DOMAIN)
    if counts:
        text += "Voice-Message: %s\r\n" % counts
    return text


def summary_notify(endpoint, account, counts):
    wanted = summary(account, counts)

    def matches(text):
        return (header(text, "Event") == "message-summary"
                and header(text, "Content-Type") == "application/simple-message-summary" and body(text) == wanted)
    return endpoint.wait_notify("with %r" % wanted, matches)


def leave_message(tones):
    """40 calls 41, whose phone does not answer; after the beep it speaks
    and hangs up."""
    caller, answer, rtp, answered, _ = mailbox_call(SIP_PORT[0], "41", "40", CALLER_TONE)
    wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones), 20)
    time.sleep(1.5)
    end(caller, answer, rtp)


def check_cell_phone_call(carrier):
    """The mailbox calls 41's cell phone through the trunk, from 41, and
    gives up after cellphone_timeout."""
    def mwi_invites():
        return [i for i in carrier.invites() if "sip:41@" in (header(i, "From") or "")]
    wait_until("the cell phone's INVITE", mwi_invites, 10)
    invite = mwi_invites()[0]
    rang = time.monotonic()
    check(CELL in invite.split("\r\n", 1)[0], "the INVITE does not call the cell phone: %r" % invite.split("\r\n")[0])
    call_id = header(invite, "Call-ID")
    wait_until("the CANCEL after the ring time", lambda: [r for r in carrier.requests if r.startswith("CANCEL ")
                                                          and header(r, "Call-ID") == call_id], CELL_SECONDS + 8)
    waited = time.monotonic() - rang
    check(waited >= CELL_SECONDS - 0.5, "the cell phone rang only %.1f s of %d" % (waited, CELL_SECONDS))


def add_comment(root, server, rtp, tones, number):
    """A comment spoken after 6 3 and the beep until #: the message's file
    is the comment followed by the message, as long as the two together."""
    cells = messages_of(root, row("41"))[number]
    path = os.path.join(root, cells["filename"])
    before = float(soxi(path, "-D"))
    asked = time.monotonic()
    wait_until("the end of the message", lambda: sounds(rtp.since(asked), tones).count(
        "audio_en/mb_end_of_message.wav") >= 1, 20)
    rtp.key("6")
    time.sleep(0.3)
    beep_asked = time.monotonic()
    rtp.key("3")
    wait_until("the comment's beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(beep_asked), tones), 10)
    # The recording starts when the beep ends (a # during the prompt starts
    # it at once; a # once it runs ends it, so none is pressed here: on a
    # busy host the beep may have ended before the key arrives).
    wait_until("the comment's recording", lambda: messages_of(root, row("41"))[number].get("comment"), 10)
    rtp.tone = COMMENT_TONE
    time.sleep(1.5)
    rtp.tone = 0
    rtp.key("#")
    wait_until("the comment joined", lambda: not messages_of(root, row("41"))[number].get("comment")
               and float(soxi(path, "-D")) > before + 0.5, 15)
    after = float(soxi(path, "-D"))
    comment = after - before
    check(1.0 <= comment <= 2.5, "the message grew from %.2f s to %.2f s by a comment of 1.5 s" % (before, after))
    # The comment comes first: the file opens with its tone.
    head = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", "8000", "-",
                           "trim", "0", "%.2f" % comment], capture_output=True, timeout=20).stdout
    samples = list(struct.unpack("<%dh" % (len(head) // 2), head[:len(head) // 2 * 2]))
    check(tone_heard(samples, COMMENT_TONE, 0.5) and not tone_heard(samples, CALLER_TONE, 0.3),
          "the file does not open with the comment's %d Hz" % COMMENT_TONE)
    # * leaves the forwarding options; past the last message, the menu.
    left = time.monotonic()
    rtp.key("*")
    wait_until("the menu", lambda: "audio_en/mb_main_menu.wav" in sounds(rtp.since(left), tones), 15)


def check_extended_summary(s41, work):
    check(s41.request("SUBSCRIBE", "extended-message-summary") == 200, "extended-message-summary SUBSCRIBE")
    notify = s41.wait_notify("of the extension information",
                             lambda t: header(t, "Event") == "extended-message-summary")
    check(header(notify, "Content-Type") == "application/extended-message-summary", "type %r"
          % header(notify, "Content-Type"))
    path = os.path.join(work, "extended.xml")
    with open(path, "w") as f:
        f.write(body(notify))
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=20)
    check(lint.returncode == 0, "xmllint: %s\n%s" % (lint.stderr, body(notify)))
    for section in ("<messages>", "<message>", "<calls>", "<accounts>", '<account-state name="42">'):
        check(section in body(notify), "the document lacks %s:\n%s" % (section, body(notify)))


def check_feature_events(root, s41):
    request = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<SetDoNotDisturb '
               'xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3">'
               "<device>41</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>")
    code = s41.request("SUBSCRIBE", "as-feature-event", request, "application/x-as-feature-event+xml")
    check(code == 200, "as-feature-event SUBSCRIBE: %d" % code)
    wait_until("41's dnd", lambda: table_rows(root, "extensions")["%d.xml" % row("41")].get("dnd") == "true")
    notify = s41.wait_notify("with the four feature bodies",
                             lambda t: header(t, "Event") == "as-feature-event"
                             and (header(t, "Content-Type") or "").startswith("multipart/mixed"))
    boundary = re.match(r'multipart/mixed;boundary="([^"]+)"$', header(notify, "Content-Type")).group(1)
    parts = body(notify).split("--" + boundary)
    check(parts[0] == "This is a multi-part message in MIME format.\r\n\r\n" and parts[-1] == "--\r\n"
          and len(parts) == 6, "the multipart body:\n%s" % body(notify))
    kinds = []
    for part in parts[1:-1]:
        check(part.startswith("\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n<?xml"), "part %r" % part)
        kinds.append(re.search(r"<(DoNotDisturbEvent|forwardingType>\w+)", part).group(1))
    check(kinds == ["DoNotDisturbEvent", "forwardingType>forwardImmediate", "forwardingType>forwardBusy",
                    "forwardingType>forwardNoAns"], "feature bodies %r" % kinds)
    check("<doNotDisturbOn>true</doNotDisturbOn>" in parts[1], "dnd state %r" % parts[1])


SIP_PORT = [0]


def main(binary):
    for tool in ("sipp", "sox", "xmllint"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    work = tempfile.mkdtemp(prefix="tarvelo_vmnotify_")
    endpoints, phone = [], None
    with temporary_root() as root:
        tones = fixture_prompts(root)
        english = {k: v for k, v in tones.items() if not k.startswith("audio_de/")}
        write_accounts(root, CHANGES)
        carrier = Carrier("127.0.0.7", 0, final=0)
        write_table(root, "trunks", {1: {"name": "carrier", "domain": "1",
                                         "reg_registrar": "127.0.0.7:%d" % carrier.port}})
        write_table(root, "dial_plan", {1: {"name": "office"}})
        write_table(root, "dial_plan_entry", {
            1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "0*", "replacement": "0*"}})
        set_columns(root, "users", row("41"), dial_plan="1")
        settings, ports = loopback_ports_settings()
        settings["cellphone_timeout"] = str(CELL_SECONDS)
        SIP_PORT[0] = ports["sip"]
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    s41 = Endpoint(SIP_PORT[0], "41")
                    d42a, d42b, d44 = Endpoint(SIP_PORT[0], "42"), Endpoint(SIP_PORT[0], "42"), Endpoint(SIP_PORT[0], "44")
                    endpoints.extend([s41, d42a, d42b, d44])
                    check(s41.request("SUBSCRIBE", "message-summary") == 200, "message-summary SUBSCRIBE")
                    summary_notify(s41, "41", None)
                    for device in (d42a, d42b, d44):
                        check(device.request("REGISTER") == 200, "REGISTER of %s" % device.user)
                    if baresip_phone.available() and os.path.exists(os.path.join(baresip_phone.MODULES, "mwi.so")):
                        phone = baresip_phone.Phone("41", "secret41", DOMAIN, SIP_PORT[0], auto_answer=False,
                                                    modules=["mwi.so"])
                        phone.wait_output("Messages-Waiting: no")
                    else:
                        print("voicemail_notify: baresip or its mwi module missing, the phone's lamp is not checked")

                    leave_message(english)
                    summary_notify(s41, "41", "1/0 (0/0)")
                    for device in (d42a, d42b, d44):
                        summary_notify(device, "42", "1/0 (0/0)")
                    check(not any(header(n, "Event") != "message-summary" for n in d42a.notifies), "42 got other events")
                    if phone:
                        phone.wait_output("Messages-Waiting: yes")
                    check_cell_phone_call(carrier)

                    check_extended_summary(s41, work)

                    # The owner saves the message with 9 and deletes it with 1 # 7.
                    number = next(iter(messages_of(root, row("41"))))
                    caller, answer, rtp, logged_in = owner_login(server, SIP_PORT[0], english)
                    wait_until("the message after the counts", lambda: "audio_en/mb_end_of_message.wav" in
                               sounds(rtp.since(logged_in), english), 20)
                    rtp.key("9")
                    summary_notify(s41, "41", "0/1 (0/0)")
                    # 1 # plays it again; 6 3 records a comment, which goes in
                    # front of the message.
                    for key in "1#":
                        rtp.key(key)
                    add_comment(root, server, rtp, english, number)
                    for key in "1#7":
                        rtp.key(key)
                    wait_until("the deleted message", lambda: number not in messages_of(root, row("41")))
                    summary_notify(s41, "41", "0/0 (0/0)")
                    end(caller, answer, rtp)
                    if phone:
                        wait_until("the phone's lamp going out", lambda: phone.output_count("Messages-Waiting: no") >= 2)
                        check(phone.output_count("mwi: subscribing") == 1, "the phone subscribed %d times" %
                              phone.output_count("mwi: subscribing"))

                    check_feature_events(root, s41)
                finally:
                    if phone:
                        phone.stop()
                    for endpoint in endpoints:
                        endpoint.close()
        finally:
            carrier.stop()
    shutil.rmtree(work, ignore_errors=True)
    print("voicemail_notify: ok")


if __name__ == "__main__":
    main(sys.argv[1])
