"""How calls to an extension end, through the real attendant on loopback:
sipp phones register as the called extensions (digest authentication) and
answer, ring, refuse or redirect; a python caller as extension 40 sees the
exact answers. A black-listed caller gets 486 "Black listed Number"; a
pcall list that refuses the caller 403; an extension without registration
and without cfd 480; forwarding on busy, no answer and unavailable reaches
the forward target with the diversion reason; forwards in a circle end
with 482 "Loop Detected"; with the domain's urc "486 603" one phone's 603
cancels the other forks; a 302 to the extension itself goes to its
mailbox; no answer gives 408; the forks that lose to an answer get CANCEL
with the "Call completed elsewhere" Reason; the black-list and missed-call
mails reach an SMTP sink. Timers are short through the extensions'
settings. Every wait is bounded."""

import email
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile
import time

from call_dialog_test import sipp_messages
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts
from sip_ua import Caller, header, status
from smtp_sink import SmtpSink
from tarvelo_harness import progress_scale, sipp_media_port
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, running_server, temporary_root, \
    wait_until_bound, write_table
from trunk_calls_test import set_columns

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50", "51", "52", "53"]
ACCOUNTS = [(1, name, "secret" + name) for name in NAMES]
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Cannot redirect to myself$",
    r"^Too many redirection loops",
    r"^Busy: Not accepting this call$",
    r"^Attendant: Timeout \((extension|noanswer|mailbox)\)$",
]


def row(name):
    return NAMES.index(name) + 1


class Phone:
    """A sipp phone on its own port, registered as the extension, then
    running one scenario in the background."""

    def __init__(self, base, sip_port, name, cid, agent=None):
        self.work = tempfile.mkdtemp(prefix="phone%s_" % name, dir=base)
        self.port = free_port()
        self.sipp = Sipp(sip_port, self.work, extra=["-trace_msg", "-mp", str(sipp_media_port())], timeout="40s", limit=60)
        # agent: the User-Agent the phone registers with.
        keys = {"agent": agent} if agent else {}
        self.sipp.run("register_agent" if agent else "register_ok", self.port, user=name, domain=DOMAIN,
                      from_domain=DOMAIN, expires="300", cid=cid, **keys, **{"pass": "secret" + name})
        self.process = None
        self.scenario = None

    def start(self, scenario, **keys):
        # Each run reads only its own trace.
        for name in os.listdir(self.work):
            if name.startswith(scenario + "_") and name.endswith("_messages.log"):
                os.unlink(os.path.join(self.work, name))
        self.scenario = scenario
        self.process = self.sipp.start(scenario, self.port, **keys)
        # The server's forwarded INVITE may come at once: a port not yet
        # bound would refuse it.
        wait_until_bound(self.port, process=self.process)

    def finish(self, what):
        try:
            out, _ = self.process.communicate(timeout=40)
        except subprocess.TimeoutExpired:
            stop_sipp(self.process)
            fail("%s: sipp %s did not end" % (what, self.scenario))
        if self.process.returncode != 0:
            fail("%s: sipp %s exit status %d\n%s%s" % (what, self.scenario, self.process.returncode,
                                                       out.decode(errors="replace")[-2000:],
                                                       self.sipp.error_logs(self.scenario)))

    def stop(self):
        if self.process:
            stop_sipp(self.process)

    def received(self, method):
        return [m for d, m in sipp_messages(self.work, self.scenario) if d == "received" and m.startswith(method)]


def place(sip_port, target, seconds=15):
    """A call from extension 40: (final code, reason, caller, final text)."""
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    final = caller.call(target, seconds=seconds)
    if final is None:
        caller.close()
        fail("call to %s: no final answer within %d s: %r" % (target, seconds, caller.codes()))
    reason = final.split("\r\n", 1)[0].split(" ", 2)[2]
    return status(final), reason, caller, final


def refused(sip_port, target, code, reason, what):
    got, got_reason, caller, _ = place(sip_port, target)
    caller.close()
    check((got, got_reason) == (code, reason), "%s: %d %s, expected %d %s" % (what, got, got_reason, code, reason))


def bye(caller, answer):
    """Acknowledges the 2xx and ends the call from the caller's side."""
    caller._ack(answer)
    caller.cseq += 1
    text = ("BYE %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-bye%d;rport\r\nFrom: %s\r\nTo: %s\r\n"
            "Call-ID: %s\r\nCSeq: %d BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (caller.request_uri, caller.source, caller.port, caller.cseq, caller._from(), header(answer, "To"),
               caller.call_id, caller.cseq))
    caller.sock.sendto(text.encode(), ("127.0.0.1", caller.sip_port))


def call_to_mailbox(sip_port, phone, server, owner_role):
    """40 calls 41, whose phone rings without answering until 41's mailbox
    takes the call; the caller then hangs up."""
    phone.start("dialog_callee_no_answer")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    try:
        answer = caller.call("41", seconds=20)
        check(answer is not None and status(answer) == 200, "the mailbox answers: %r" % caller.codes())
        server.wait_for(r"^Mailbox: call \d+ for the mailbox of 41@demo\.test", 10)
        time.sleep(0.5)
        bye(caller, answer)
    finally:
        caller.close()
    phone.finish(owner_role)


def diversion_of(phone):
    invites = phone.received("INVITE")
    check(invites, "the forward target got no INVITE")
    return header(invites[0].replace("\n", "\r\n"), "Diversion") or ""


def forwarded(base, sip_port, target, phone, scenario, keys, reason, what, forward_target):
    """The call to target ends at the forward target (which refuses it
    with 488), carrying the diversion reason."""
    if phone:
        phone.start(scenario, **keys)
    forward_target.start("device_forward_target")
    code, _, caller, _ = place(sip_port, target, seconds=20)
    caller.close()
    forward_target.finish(what)
    if phone:
        phone.finish(what)
    diversion = diversion_of(forward_target)
    check("reason=%s" % reason in diversion, "%s: Diversion %r" % (what, diversion))
    check(code == 480, "%s: the caller's final answer %d" % (what, code))


def subject(mail):
    return str(email.message_from_string(mail["data"], policy=email.policy.default)["Subject"])


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    base = tempfile.mkdtemp(prefix="tarvelo_outcomes_")
    phones = []
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=ACCOUNTS)
        # The caller's Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                         "smtp_starttls": "false", "max_loop": "3"})
        sip_port = ports["sip"]
        set_columns(root, "domains", 1, urc="486 603", camp_enabled="false", email_from="pbx@demo.test")
        for name in NAMES:
            # Short timers and no mailbox unless a case asks for one.
            set_columns(root, "extensions", row(name), cfn_timeout="2", mb_timeout="2",
                        mb_enable="" if name == "51" else "false")
        # 53's phone answers after 300 ms: its no-answer timer must not
        # race that answer under load, and stays below the losing phone's
        # wait for its CANCEL (20 s).
        set_columns(root, "extensions", row("53"), cfn_timeout="8")
        set_columns(root, "extensions", row("41"), email_address="ext41@example.com")
        write_table(root, "adrbook", {1: {"number": "40", "user": str(row("41")), "type": "black"}})
        set_columns(root, "extensions", row("42"), pcall="99")
        set_columns(root, "extensions", row("43"), email_address="ext43@example.com")
        set_columns(root, "extensions", row("44"), cfb="49")
        set_columns(root, "extensions", row("45"), cfn="49")
        set_columns(root, "extensions", row("46"), cfd="49")
        set_columns(root, "extensions", row("47"), cfa="48")
        set_columns(root, "extensions", row("48"), cfa="47")
        try:
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    server.wait_for(r"^Table adrbook: Finished reading 1 rows$", 30)

                    refused(sip_port, "41", 486, "Black listed Number", "black-listed caller")
                    refused(sip_port, "42", 403, "Forbidden", "pcall refuses")
                    refused(sip_port, "43", 480, "Temporarily Unavailable", "no registration, no cfd")

                    target49 = Phone(base, sip_port, "49", "reg49")
                    phones.append(target49)
                    busy44 = Phone(base, sip_port, "44", "reg44")
                    phones.append(busy44)
                    forwarded(base, sip_port, "44", busy44, "dialog_callee_busy", {},
                              "user-busy", "forward on busy", target49)
                    ringing45 = Phone(base, sip_port, "45", "reg45")
                    phones.append(ringing45)
                    forwarded(base, sip_port, "45", ringing45, "dialog_callee_no_answer", {}, "no-answer",
                              "forward on no answer", target49)
                    forwarded(base, sip_port, "46", None, None, {}, "out-of-service", "forward when not registered",
                              target49)

                    refused(sip_port, "47", 482, "Loop Detected", "forwards in a circle")

                    # urc "486 603": one phone's 603 ends the two others' ringing.
                    forks = [Phone(base, sip_port, "50", "reg50-%d" % i) for i in range(3)]
                    phones.extend(forks)
                    forks[0].start("device_declines")
                    forks[1].start("dialog_callee_no_answer")
                    forks[2].start("dialog_callee_no_answer")
                    code, reason, caller, _ = place(sip_port, "50")
                    caller.close()
                    for fork in forks:
                        fork.finish("urc fork")
                    check(code == 480, "urc 603: %d %s" % (code, reason))
                    for fork in forks[1:]:
                        cancels = fork.received("CANCEL")
                        check(cancels and 'text="Call completed elsewhere"' in cancels[0], "urc fork's CANCEL: %r" % cancels)

                    # A 302 to the extension itself: its mailbox.
                    redirecting = Phone(base, sip_port, "51", "reg51")
                    phones.append(redirecting)
                    redirecting.start("device_redirects", target="51", domain=DOMAIN)
                    code, reason, caller, answer = place(sip_port, "51")
                    redirecting.finish("302 to self")
                    server.wait_for(r"^Mailbox: call \d+ for the mailbox of 51@demo\.test \(caller\)", 10)
                    check(code == 200, "the mailbox answers the redirected call: %d %s" % (code, reason))
                    bye(caller, answer)
                    caller.close()

                    # Nobody answers: 408 after cfn_timeout.
                    silent = Phone(base, sip_port, "52", "reg52")
                    phones.append(silent)
                    silent.start("dialog_callee_no_answer")
                    refused(sip_port, "52", 408, "Request Timeout", "no answer")
                    silent.finish("no answer")

                    # One phone answers, the other is cancelled as completed elsewhere.
                    answering = Phone(base, sip_port, "53", "reg53-a")
                    losing = Phone(base, sip_port, "53", "reg53-b")
                    phones.extend([answering, losing])
                    answering.start("device_answers")
                    losing.start("dialog_callee_no_answer")
                    code, reason, caller, answer = place(sip_port, "53")
                    check(code == 200, "answered call: %d %s" % (code, reason))
                    losing.finish("losing fork")
                    bye(caller, answer)
                    answering.finish("answering fork")
                    caller.close()
                    cancels = losing.received("CANCEL")
                    check(cancels and 'text="Call completed elsewhere"' in cancels[0],
                          "the losing fork's CANCEL: %r" % cancels)

                    # The mails: 41's black-list mail, 43's missed call.
                    wanted = {"Call from a blocked number dropped: 40": "ext41@example.com",
                              "Missed call from 40": "ext43@example.com"}
                    deadline = time.time() + 20 * progress_scale()
                    got = {}
                    while time.time() < deadline and len(got) < len(wanted):
                        got = {subject(m): m for m in sink.received() if subject(m) in wanted}
                        time.sleep(0.1)
                    check(set(got) == set(wanted), "mails: %r" % [subject(m) for m in sink.received()])
                    for title, address in wanted.items():
                        check(address in " ".join(got[title]["to"]), "%s went to %r" % (title, got[title]["to"]))
                finally:
                    for phone in phones:
                        phone.stop()
        finally:
            shutil.rmtree(base, ignore_errors=True)
    sink.close()
    print("extension_outcomes: ok")


if __name__ == "__main__":
    main(sys.argv[1])
