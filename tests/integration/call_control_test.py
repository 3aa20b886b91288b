"""Call control with real phones, through the attendant's call logic of
the real server (no test call driver): baresip softphones, sipp phones and
python phones register or authenticate as extensions of two domains.

Shown here: two baresip phones registered on one extension both ring, the
one that answers is joined and the other gets CANCEL with the "Call
completed elsewhere" Reason (read from a tshark capture of its SIP port);
the callee that hangs up ends the caller's call and the caller that hangs
up ends the callee's; the 486 of an extension's only phone gives the
attendant's busy answer (486 "Busy Here") and a carrier's 486 reaches the
caller with the carrier's own reason phrase; a baresip blind transfer (REFER) makes the
target ring and joins it to the transferee, and the transferor's call
ends; with the domain's smart_blind the transferor gets NOTIFYs with
message/sipfrag bodies; an attended transfer (REFER with Replaces from a
python phone that holds a call with each of two baresip phones) joins the
two phones, which then hear each other's tone; a called extension whose
calls are recorded gets its file under recordings/<domain>/<account>/ with
the name the record_location template gives, and the caller's recording
asked for by INFO (Record: on, then off) becomes a message file; both
files pass sox --i. Every wait is bounded and every process started here
is stopped."""

import glob
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from baresip_phone import Phone, available, wait_capture_started
from extension_outcomes_test import Phone as SippPhone
from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, header_values, status
from tarvelo_harness import TIME_SCALE, progress_scale, check, fail, running_server, write_table
from trunk_calls_test import set_columns

DOMAIN, SMART = "demo.test", "smart.test"
NAMES = [(1, "701"), (1, "702"), (1, "703"), (1, "704"), (1, "705"), (1, "706"), (2, "711"), (2, "712"), (2, "713")]
ACCOUNTS = [(domain, name, "secret" + name) for domain, name in NAMES]
TONE_A, TONE_C = 440, 800
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"Media timeout",
           # After the attended transfer both joined ports had made the
           # offers of their calls: neither is offered again, and the
           # phones keep sending to the same ports.
           r"^Cannot perform Re-INVITE$"]
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}


def row(name):
    return [n for _, n in NAMES].index(name) + 1


def wait_until(condition, seconds, what):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    fail("%s within %d s" % (what, seconds))


def make_tone(path, frequency):
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "60", "sine", str(frequency),
                    "vol", "0.5"], check=True, timeout=20)


def rough_frequency(path, trim=()):
    out = subprocess.run(["sox", path, "-n"] + (["trim"] + list(trim) if trim else []) + ["stat"],
                         capture_output=True, text=True, timeout=20).stderr
    for line in out.splitlines():
        if line.startswith("Rough") and ":" in line:
            return float(line.rsplit(":", 1)[1])
    return 0.0


class Capture:
    """tshark on loopback for the UDP port: the SIP texts that reached it."""

    def __init__(self, work, port):
        self.pcap = os.path.join(work, "sip-%d.pcap" % port)
        self.port = port
        self.process = subprocess.Popen(["tshark", "-i", "lo", "-q", "-w", self.pcap, "-f", "udp dst port %d" % port],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_capture_started(self.process)

    def stop(self):
        if self.process.poll() is None:
            time.sleep(0.3)
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)

    def messages(self):
        out = subprocess.run(["tshark", "-r", self.pcap, "-T", "fields", "-e", "udp.payload"], capture_output=True,
                             text=True, timeout=60).stdout
        return [bytes.fromhex(line.strip().replace(":", "")).decode(errors="replace")
                for line in out.splitlines() if line.strip()]


class DialogPhone(Caller):
    """A python phone of an extension: its call set up and the 200
    acknowledged, requests inside the dialog, and every request of the
    server answered 200 by a thread that keeps what arrives."""

    def connect(self, target):
        answer = self.call(target, seconds=15)
        check(answer is not None and status(answer) == 200, "%s calling %s: %r" % (self.user, target, answer))
        self._ack(answer)
        self.answer = answer
        self.remote_to = header(answer, "To")
        self.remote_tag = self.remote_to.split("tag=", 1)[1].split(";", 1)[0]
        contact = header(answer, "Contact")
        self.target = contact[contact.find("<") + 1:contact.find(">")] if "<" in contact else contact
        self.lock = threading.Lock()
        self.messages = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                self.sock.settimeout(0.1)
                data, peer = self.sock.recvfrom(65536)
            except OSError:
                continue
            text = data.decode(errors="replace")
            with self.lock:
                self.messages.append(text)
            method = text.split(" ", 1)[0]
            if text.startswith("SIP/2.0") or method == "ACK":
                continue
            lines = ["SIP/2.0 200 OK"]
            for name in ("Via", "From", "To", "Call-ID", "CSeq"):
                lines += ["%s: %s" % (name, v) for v in header_values(text, name)]
            lines.append("Contact: <sip:%s@%s:%d>" % (self.user, self.source, self.port))
            self.sock.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)

    def request(self, method, extra="", body="", content_type=None):
        """Sends a request inside the dialog; returns its CSeq number."""
        self.cseq += 1
        typed = "Content-Type: %s\r\n" % content_type if content_type else ""
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d %s\r\nContact: <sip:%s@%s:%d>\r\nMax-Forwards: 70\r\n%s%s"
                "Content-Length: %d\r\n\r\n%s"
                % (method, self.target, self.source, self.port, random.getrandbits(40), self._from(), self.remote_to,
                   self.call_id, self.cseq, method, self.user, self.source, self.port, extra, typed, len(body), body))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        return self.cseq

    def response(self, cseq, method, seconds=8):
        wanted = "%d %s" % (cseq, method)
        found = []

        def answered():
            with self.lock:
                found[:] = [m for m in self.messages if m.startswith("SIP/2.0") and header(m, "CSeq") == wanted
                            and status(m) >= 200]
            return bool(found)
        wait_until(answered, seconds, "%s: the answer to %s" % (self.user, wanted))
        return found[0]

    def requests(self, method):
        with self.lock:
            return [m for m in self.messages if m.startswith(method + " ")]

    def close(self):
        if getattr(self, "running", False):
            self.running = False
            self.thread.join(timeout=2)
        Caller.close(self)


def forked_call(work, server, sip_port, a):
    """Two baresip phones of 704: one answers, the other is cancelled as
    completed elsewhere; the callee hangs up and the caller's call ends."""
    answering = Phone("704", "secret704", DOMAIN, sip_port)
    losing = None
    capture = None
    try:
        answering.wait_registered()
        losing = Phone("704", "secret704", DOMAIN, sip_port, auto_answer=False)
        losing.wait_registered()
        capture = Capture(work, losing.sip_port)
        a.dial("sip:704@%s" % DOMAIN)
        losing.wait_event("CALL_INCOMING")
        answering.wait_event("CALL_ESTABLISHED")
        a.wait_event("CALL_ESTABLISHED")
        losing.wait_event("CALL_CLOSED")
        answering.hangup()
        a.wait_event("CALL_CLOSED")
        answering.wait_event("CALL_CLOSED")
        capture.stop()
        cancels = [m for m in capture.messages() if m.startswith("CANCEL ")]
        check(cancels, "the losing phone got no CANCEL: %r" % [m.split("\r\n", 1)[0] for m in capture.messages()])
        reason = header(cancels[0], "Reason") or ""
        check(reason.replace(" ", "") == 'SIP;cause=200;text="Callcompletedelsewhere"',
              "the losing phone's CANCEL Reason: %r" % reason)
        invites = [m for m in capture.messages() if m.startswith("INVITE ")]
        check(invites, "the losing phone was not rung")
    finally:
        if capture:
            capture.stop()
        answering.stop()
        if losing:
            losing.stop()


def busy_callee(base, sip_port, carrier):
    """The 486 of the only called party: an extension's phone gives the
    attendant's busy outcome, 486 "Busy Here" (camp-on off, no mailbox); a
    carrier's 486 reaches the caller with the carrier's own phrase."""
    phone = SippPhone(base, sip_port, "705", "reg705")
    try:
        phone.start("device_busy", phrase="Gone Fishing")
        for target, wanted in (("705", "SIP/2.0 486 Busy Here"), ("91234", "SIP/2.0 486 Gone Fishing")):
            caller = Caller(sip_port, user="701", password="secret701", domain=DOMAIN)
            final = caller.call(target, seconds=15)
            caller.close()
            check(final is not None, "no final answer calling %s: %r" % (target, caller.codes()))
            check(final.split("\r\n", 1)[0] == wanted, "calling %s: %r" % (target, final.split("\r\n")[0]))
        phone.finish("busy callee")
        check(len(carrier.calls()) == 1, "the carrier got %d calls" % len(carrier.calls()))
    finally:
        phone.stop()


def blind_transfer(a, b, c, domain):
    """a calls b, b transfers a to c by REFER."""
    rounds = (a.event_types().count("CALL_ESTABLISHED"), b.event_types().count("CALL_ESTABLISHED"),
              c.event_types().count("CALL_ESTABLISHED"))
    a_closed, b_closed = a.event_types().count("CALL_CLOSED"), b.event_types().count("CALL_CLOSED")
    a.dial("sip:%s@%s" % (b.user, domain))
    b.wait_event("CALL_ESTABLISHED", rounds[1] + 1)
    a.wait_event("CALL_ESTABLISHED", rounds[0] + 1)
    b.command("transfer", "sip:%s@%s" % (c.user, domain))
    c.wait_event("CALL_ESTABLISHED", rounds[2] + 1)
    b.wait_event("CALL_CLOSED", b_closed + 1, seconds=20)
    check(a.event_types().count("CALL_CLOSED") == a_closed, "the transferee's call ended: %r" % a.event_types())
    c_closed = c.event_types().count("CALL_CLOSED")
    a.hangup()
    a.wait_event("CALL_CLOSED", a_closed + 1)
    c.wait_event("CALL_CLOSED", c_closed + 1)


def attended_transfer(sip_port, a, c):
    """A python phone of 702 calls a and c, then sends a REFER in its call
    with a naming its call with c in Replaces: a and c are joined and hear
    each other; both of the transferor's calls end."""
    a_dumps, c_dumps = set(dumps(a)), set(dumps(c))
    rounds = (a.event_types().count("CALL_ESTABLISHED"), c.event_types().count("CALL_ESTABLISHED"))
    closed = (a.event_types().count("CALL_CLOSED"), c.event_types().count("CALL_CLOSED"))
    first = DialogPhone(sip_port, user="702", password="secret702", domain=DOMAIN)
    second = DialogPhone(sip_port, user="702", password="secret702", domain=DOMAIN)
    try:
        first.connect(a.user)
        a.wait_event("CALL_ESTABLISHED", rounds[0] + 1)
        second.connect(c.user)
        c.wait_event("CALL_ESTABLISHED", rounds[1] + 1)
        replaces = "%s;to-tag=%s;from-tag=%s" % (second.call_id, second.remote_tag, second.tag)
        escaped = replaces.replace("%", "%25").replace("@", "%40").replace(";", "%3B").replace("=", "%3D")
        cseq = first.request("REFER", "Refer-To: <sip:%s@%s?Replaces=%s>\r\nReferred-By: <sip:702@%s>\r\n" %
                             (c.user, DOMAIN, escaped, DOMAIN))
        check(status(first.response(cseq, "REFER")) == 202, "the REFER was not accepted")
        wait_until(lambda: first.requests("BYE") and second.requests("BYE"), 10,
                   "both of the transferor's calls ending (BYEs: %d, %d)" % (len(first.requests("BYE")),
                                                                           len(second.requests("BYE"))))
        time.sleep(3 * TIME_SCALE)
        check((a.event_types().count("CALL_CLOSED"), c.event_types().count("CALL_CLOSED")) == closed,
              "a transferred party's call ended: %r, %r" % (a.event_types(), c.event_types()))
        a_closed, c_closed = closed
        a.hangup()
        a.wait_event("CALL_CLOSED", a_closed + 1)
        c.wait_event("CALL_CLOSED", c_closed + 1)
    finally:
        first.close()
        second.close()
    for phone, before, tone, other in ((a, a_dumps, TONE_C, "c"), (c, c_dumps, TONE_A, "a")):
        new = sorted(set(dumps(phone)) - before, key=os.path.getmtime)
        check(new, "%s: no recording of the transferred call" % phone.user)
        # What the phone heard last: the other transferred party's tone.
        rough = rough_frequency(new[-1], ["-2.3", "-0.3"])
        expected = rough_frequency(tone_file(phone.folder, tone))
        check(abs(rough - expected) <= expected * 0.03,
              "%s hears %s Hz at the end, %s's tone is %s" % (phone.user, rough, other, expected))


def dumps(phone):
    return glob.glob(os.path.join(phone.folder, "dump-*-dec.wav"))


def tone_file(folder, frequency):
    return os.path.join(os.path.dirname(folder), "tone%d.wav" % frequency)


def recorded_call(root, sip_port, callee):
    """701 calls 706 (its called calls are recorded) and asks for a
    recording of its own leg by INFO; both files appear and pass sox --i."""
    caller = DialogPhone(sip_port, user="701", password="secret701", domain=DOMAIN)
    try:
        caller.connect(callee.user)
        callee.wait_event("CALL_ESTABLISHED")
        cseq = caller.request("INFO", "Record: on\r\n")
        answer = caller.response(cseq, "INFO")
        check(status(answer) == 200 and header(answer, "Record") == "on", "INFO Record on: %r" % answer)
        time.sleep(2 * TIME_SCALE)
        cseq = caller.request("INFO", "Record: off\r\n")
        check(status(caller.response(cseq, "INFO")) == 200, "INFO Record off")
        time.sleep(0.5)
        cseq = caller.request("BYE")
        check(status(caller.response(cseq, "BYE")) == 200, "BYE")
        callee.wait_event("CALL_CLOSED")
    finally:
        caller.close()
    policy = os.path.join(root, "recordings", DOMAIN, callee.user)
    adhoc = os.path.join(root, "recordings")
    files = {}

    def written():
        files["policy"] = glob.glob(os.path.join(policy, "*.wav"))
        files["adhoc"] = glob.glob(os.path.join(adhoc, "msg*.wav"))
        return len(files["policy"]) == 1 and len(files["adhoc"]) == 1 and all(
            sox_info(f[0]).returncode == 0 for f in files.values())
    wait_until(written, 10, "the recordings (%r)" % files)
    name = os.path.basename(files["policy"][0])
    # The template "$r/$o/$a/$d-$t-$i-$n.wav": date, time, the direction
    # and the caller's number.
    parts = name[:-4].split("-")
    check(len(parts) == 4 and len(parts[0]) == 8 and parts[0].isdigit() and len(parts[1]) == 6
          and parts[1].isdigit() and parts[2:] == ["i", "701"], "the recording's name %r" % name)
    for f in files.values():
        info = sox_info(f[0]).stdout
        check("Sample Rate" in info and "Duration" in info, "sox --i %s: %s" % (f[0], info))
    # The recording asked for ran from "on" to "off" and is a message of
    # the caller's extension.
    seconds = float(subprocess.run(["soxi", "-D", files["adhoc"][0]], capture_output=True, text=True,
                                   timeout=20).stdout or "0")
    check(seconds >= 1, "the recording asked for lasts %.2f s" % seconds)
    message = "recordings/" + os.path.basename(files["adhoc"][0])
    rows = [open(p, errors="replace").read() for p in glob.glob(os.path.join(root, "messages", "*.xml"))]
    check(any(message in text and "<user>%d</user>" % row("701") in text and "<type>rec</type>" in text
              for text in rows), "no message row of 701 for %s: %r" % (message, rows))


def sox_info(path):
    return subprocess.run(["sox", "--i", path], capture_output=True, text=True, timeout=20)


def main(binary):
    if not available():
        fail("baresip with its ctrl_tcp module is not installed (Debian package baresip-core)")
    for tool in ("sox", "tshark", "sipp"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    base = tempfile.mkdtemp(prefix="tarvelo_call_control_")
    phones = []
    # 9... leaves through the carrier's trunk.
    carrier = Carrier("127.0.0.7", 0, final=486, reason="Gone Fishing")

    def prepare(root):
        write_demo_accounts(root, domains={1: DOMAIN, 2: SMART}, accounts=ACCOUNTS)
        # The python callers' Request-URIs name the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 2, "name": SMART},
                                           3: {"domain": 1, "name": "localhost"}})
        set_columns(root, "domains", 2, smart_blind="true")
        for _, name in NAMES:
            set_columns(root, "extensions", row(name), mb_enable="false")
        set_columns(root, "extensions", row("706"), rec_extension="true")
        set_columns(root, "domains", 1, camp_enabled="false")
        write_table(root, "trunks", {1: {"name": "carrier", "domain": "1",
                                         "reg_registrar": "127.0.0.7:%d" % carrier.port}})
        write_table(root, "dial_plan", {1: {"name": "office"}})
        write_table(root, "dial_plan_entry", {1: {"id": "1", "preference": "1", "trunk": "1", "pattern": "9*",
                                                  "replacement": "0*"}})
        set_columns(root, "users", row("701"), dial_plan="1")
        for frequency in (TONE_A, TONE_C):
            make_tone(os.path.join(base, "tone%d.wav" % frequency), frequency)

    with running_server(binary, environment=WITHOUT_CALL_DRIVER, allowed=ALLOWED, prepare=prepare) as server:
        sip_port = server.ports["sip"]
        root = server.root
        try:
            wait_for_sip(server)
            check("Test call driver active" not in "\n".join(server.log()), "the test call driver is on")

            def phone(domain, name, tone=None):
                p = Phone(name, "secret" + name, domain, sip_port, tone=tone and tone_file(
                    os.path.join(base, name), tone), folder=os.path.join(base, name) if tone else None)
                phones.append(p)
                p.wait_registered()
                return p

            a = phone(DOMAIN, "701", TONE_A)
            b = phone(DOMAIN, "702")
            c = phone(DOMAIN, "703", TONE_C)
            forked_call(base, server, sip_port, a)
            busy_callee(base, sip_port, carrier)
            blind_transfer(a, b, c, DOMAIN)

            smart = [phone(SMART, name) for name in ("711", "712", "713")]
            capture = Capture(base, smart[1].sip_port)
            try:
                blind_transfer(smart[0], smart[1], smart[2], SMART)
            finally:
                capture.stop()
            notifies = [m for m in capture.messages() if m.startswith("NOTIFY ")]
            fragments = [m.split("\r\n\r\n", 1)[1] for m in notifies
                         if (header(m, "Content-Type") or "").startswith("message/sipfrag")]
            check(fragments and all(f.startswith("SIP/2.0 ") for f in fragments),
                  "the smart blind transferor's NOTIFYs: %r" % notifies)
            check(any(f.startswith("SIP/2.0 200") for f in fragments), "no NOTIFY of the answer: %r" % fragments)

            attended_transfer(sip_port, a, c)
            recorded_call(root, sip_port, phone(DOMAIN, "706", TONE_A))
        finally:
            for p in phones:
                p.stop()
            carrier.stop()
            shutil.rmtree(base, ignore_errors=True)
    print("call_control: ok")


if __name__ == "__main__":
    main(sys.argv[1])
