"""The SIP dialog engine of the call ports, on the real server over
loopback UDP. The test build's call set-up stand-in (TARVELO_TEST_CALLS=1)
answers, rings or refuses a new call by the user part of its Request-URI,
or bridges it to a second, outgoing dialog ("call-<port>") towards a sipp
far end. Callers are sipp runs of an extension that answers the digest
challenge, or python sockets where the exact sequence of answers counts.

Shown here: one 100 per port with a retransmitted INVITE; P-Called-Party-ID
replacing the target; Answer-Mode: Auto answered at once (intercom); one
180 then the 200 with SDP, a repeated 200 not sent again; CANCEL with 200
and 487; in-dialog OPTIONS and NOTIFY 200, MESSAGE 501, re-INVITE sendonly
answered recvonly, INFO dtmf-relay 200, REFER 202, UPDATE with SDP answered
with SDP; after a transfer the other phone's new offer by UPDATE (it allows
it) or re-INVITE (it does not) with a new o= version, and the caller-id
INFO to a phone with Supported: callerid; PCMA+101 answered "8 101", no
common codec 415; the outgoing INVITE's headers and SDP offer (even RTP port
in the range, RTCP on the next, seen with ss; lower-case rtpmap names; fmtp
101 0-16; no ptime unless given or always_send_ptime is set; no crypto over
UDP); ACK and BYE along the Record-Route set
with the Contact as Request-URI; the far end's BYE reaching the caller;
PRACK with the right RAck; 486 acknowledged; a 302 followed; CANCEL after
max_ring_duration; a 200 after the hang-up began getting ACK then BYE; the
system's own INVITE coming back refused with 482. Every wait is bounded."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import progress_scale, rtp_port_pair, sipp_media_port, wait_until_bound
from tarvelo_harness import check, fail, free_port, running_server, wait_condition, write_web_file
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts

RANGE_BEGIN, RANGE_END = 61001, 65001
USER, PASSWORD = "701", "secret701"


def sipp_messages(work, scenario):
    """The messages of sipp's -trace_msg logs of the scenario in work:
    a list of (direction, text), direction "sent" or "received"."""
    out = []
    for name in sorted(os.listdir(work)):
        if not (name.startswith(scenario + "_") and name.endswith("_messages.log")):
            continue
        with open(os.path.join(work, name), errors="replace") as f:
            text = f.read()
        for block in text.split("----------------------------------------------- ")[1:]:
            lines = block.split("\n")
            if len(lines) < 3:
                continue
            direction = "sent" if " sent" in lines[1] else "received"
            message = "\n".join(lines[2:]).strip("\n")
            out.append((direction, message.replace("\r\n", "\n")))
    return out


def first_line(message):
    return message.split("\n", 1)[0]


def header(message, name):
    for line in message.split("\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return None


def body(message):
    parts = message.split("\n\n", 1)
    return parts[1] if len(parts) > 1 else ""


def media_ports(pid):
    out = subprocess.run(["ss", "-uanp"], capture_output=True, timeout=10).stdout.decode(errors="replace")
    ports = set()
    for line in out.splitlines():
        if "pid=%d," % pid not in line:
            continue
        fields = line.split()
        if len(fields) >= 5:
            m = re.search(r":(\d+)$", fields[3])
            if m and RANGE_BEGIN <= int(m.group(1)) <= RANGE_END:
                ports.add(int(m.group(1)))
    return ports


class DialogSipp(Sipp):
    """sipp's [service] is set by its -s option, not by a key."""

    def command(self, scenario, local_port, **keys):
        service = keys.pop("service", None)
        command = Sipp.command(self, scenario, local_port, **keys)
        return command + ["-s", service] if service else command


class Run:
    """One sipp run in its own directory."""

    def __init__(self, base, sip_port, name):
        self.work = tempfile.mkdtemp(prefix=name + "_", dir=base)
        self.sipp = DialogSipp(sip_port, self.work, extra=["-trace_msg", "-mp", str(sipp_media_port())], timeout="30s",
                         limit=60)

    def messages(self, scenario):
        return sipp_messages(self.work, scenario)


def finish(process, scenario, run, what):
    try:
        out, _ = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        stop_sipp(process)
        fail("%s: sipp %s did not end" % (what, scenario))
    if process.returncode != 0:
        fail("%s: sipp %s exit status %d\n%s%s" % (what, scenario, process.returncode,
                                                   out.decode(errors="replace")[-2000:],
                                                   run.sipp.error_logs(scenario)))


def call(base, sip_port, caller, callee=None, what="", caller_keys=None, during=None, callee_keys=None):
    """Runs a caller scenario (and, when given, a far-end scenario on a port
    of its own, named in the caller's service as call-<port>). during(server
    side) is run while the caller holds the call. Returns (caller run, callee run)."""
    keys = dict(caller_keys or {})
    keys.setdefault("user", USER)
    keys.setdefault("pass", PASSWORD)
    far = None
    far_process = None
    if callee:
        far = Run(base, sip_port, callee)
        far_port = free_port()
        far_process = far.sipp.start(callee, far_port, **(callee_keys or {}))
        wait_until_bound(far_port)
        keys["service"] = keys.get("service", "call-%d") % far_port
    near = Run(base, sip_port, caller)
    process = near.sipp.start(caller, free_port(), **keys)
    try:
        if during:
            during()
        finish(process, caller, near, what)
        if far_process:
            finish(far_process, callee, far, what)
    finally:
        stop_sipp(process)
        if far_process:
            stop_sipp(far_process)
    return near, far


def refused(base, sip_port, callee, what, keys, code):
    """A caller refused with code; keys as for call."""
    keys = dict(keys)
    near, far = call(base, sip_port, "dialog_caller_refused", callee, what=what, caller_keys=keys)
    finals = [first_line(m) for m in received(near, "dialog_caller_refused", "SIP/2.0 ")
              if int(first_line(m).split()[1]) >= 300 and header(m, "CSeq") == "2 INVITE"]
    check(finals and finals[0].split()[1] == str(code), "%s: refused with %r, expected %d" % (what, finals, code))
    return near, far


def received(run, scenario, start):
    return [m for d, m in run.messages(scenario) if d == "received" and first_line(m).startswith(start)]


def sent(run, scenario, start):
    return [m for d, m in run.messages(scenario) if d == "sent" and first_line(m).startswith(start)]


# ---- python caller: the exact answers to a retransmitted INVITE ----------------------

def raw_invite(call_id, local, sip_port, user, media_port, extra=""):
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio %d RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=ptime:30\r\n" % media_port)
    return ("INVITE sip:%s@127.0.0.1:%d SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s\r\n"
            "From: <sip:caller@127.0.0.1>;tag=f-%s\r\nTo: <sip:%s@127.0.0.1>\r\n"
            "Call-ID: %s\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n%s"
            "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
            % (user, sip_port, local, call_id, call_id, user, call_id, local, extra, len(sdp), sdp)).encode()


def collect(u, seconds):
    out = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        u.settimeout(max(0.05, deadline - time.time()))
        try:
            out.append(u.recv(65536).decode(errors="replace"))
        except socket.timeout:
            break
    return out


def retransmitted_invite_and_cancel(sip_port):
    """A stranger's INVITE sent twice before anything is decided: one 100,
    one 180 (the target comes from P-Called-Party-ID); the answer repeats
    the offered ptime; CANCEL gives 200 and 487."""
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    local = u.getsockname()[1]
    try:
        invite = raw_invite("retrans@it", local, sip_port, "nobody", rtp_port_pair(),
                            "P-Called-Party-ID: <sip:early@127.0.0.1>\r\n")
        # Copies before and after the answer: a retransmission is answered
        # with the last answer again, never with a second 100.
        u.sendto(invite, ("127.0.0.1", sip_port))
        u.sendto(invite, ("127.0.0.1", sip_port))
        # The third copy only once the answer is out, however long a busy
        # host takes to decide it.
        answers = []
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline and not any(a.startswith("SIP/2.0 183 ") for a in answers):
            answers += collect(u, 0.2)
        u.sendto(invite, ("127.0.0.1", sip_port))
        answers += collect(u, 2.0)
        statuses = [a.split("\r\n")[0] for a in answers]
        tryings = [a for a in answers if a.startswith("SIP/2.0 100 ")]
        # The SIP stack repeats the kept 100 for a copy that came before
        # the answer; the port itself makes one.
        check(1 <= len(tryings) <= 2 and all(t == tryings[0] for t in tryings),
              "answers to a retransmitted INVITE: %r" % statuses)
        check(statuses[-1].startswith("SIP/2.0 183 "), "the copy after the answer got %r" % statuses)
        early = [a for a in answers if a.startswith("SIP/2.0 183 ")]
        check(early and all(e == early[0] for e in early), "183 with early media, got %r" % statuses)
        check("\r\na=ptime:30\r\n" in early[0], "the answer repeats the caller's ptime 30:\n" + early[0])
        check("m=audio " in early[0] and " RTP/AVP 0 101\r\n" in early[0], "answer formats:\n" + early[0])
        to = re.search(r"\r\nTo: ([^\r]*)", early[0]).group(1)
        cancel = ("CANCEL sip:nobody@127.0.0.1:%d SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-retrans@it\r\n"
                  "From: <sip:caller@127.0.0.1>;tag=f-retrans@it\r\nTo: <sip:nobody@127.0.0.1>\r\n"
                  "Call-ID: retrans@it\r\nCSeq: 1 CANCEL\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                  % (sip_port, local))
        u.sendto(cancel.encode(), ("127.0.0.1", sip_port))
        statuses = [a.split("\r\n")[0] for a in collect(u, 2.0)]
        check("SIP/2.0 200 Ok" in statuses and "SIP/2.0 487 Request Terminated" in statuses,
              "CANCEL answered %r" % statuses)
        ack = ("ACK sip:nobody@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-retrans@it\r\n"
               "From: <sip:caller@127.0.0.1>;tag=f-retrans@it\r\nTo: %s\r\nCall-ID: retrans@it\r\nCSeq: 1 ACK\r\n"
               "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n" % (sip_port, local, to))
        u.sendto(ack.encode(), ("127.0.0.1", sip_port))
    finally:
        u.close()


# ---- checks on sipp's messages -----------------------------------------------------------

def check_offer(invite, open_ports):
    """The SDP offer of the system's INVITE."""
    sdp = body(invite)
    m = re.search(r"^m=audio (\d+) RTP/AVP ([0-9 ]+)$", sdp, re.M)
    check(m, "no audio line in the offer:\n" + sdp)
    port = int(m.group(1))
    check(port % 2 == 0 and RANGE_BEGIN <= port and port + 1 <= RANGE_END, "RTP port %d" % port)
    check(port in open_ports and port + 1 in open_ports,
          "RTP %d and RTCP %d are not both open: %r" % (port, port + 1, sorted(open_ports)))
    check(m.group(2).split()[0] == "8" and m.group(2).split()[-1] == "101",
          "the connected caller's PCMA first, telephone-event last: %r" % m.group(2))
    for line in re.findall(r"^a=rtpmap:\d+ (\S+)$", sdp, re.M):
        check(line == line.lower(), "rtpmap name not in lower case: %s" % line)
    check("a=fmtp:101 0-16" in sdp, "no a=fmtp:101 0-16:\n" + sdp)
    check("a=ptime" not in sdp, "ptime offered though nobody gave one:\n" + sdp)
    check("a=crypto" not in sdp, "a key offered over UDP:\n" + sdp)


# The ring tones of the test's root: "internal" for every phone.
RINGTONES = ('<ringtones><tone name="internal" type="internal">'
             '<vendor>&lt;http://127.0.0.1&gt;;info=alert-internal</vendor></tone></ringtones>')


def check_invite_headers(invite):
    check(header(invite, "Supported") == "100rel, replaces, norefersub", "Supported: %r" % header(invite, "Supported"))
    check(header(invite, "Allow-Events") == "refer", "Allow-Events: %r" % header(invite, "Allow-Events"))
    check(header(invite, "Allow") == "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE",
          "Allow: %r" % header(invite, "Allow"))
    agent = header(invite, "User-Agent") or ""
    check(agent.endswith("/4.5.1.1107 Amber Quillon"), "User-Agent: %r" % agent)
    check(header(invite, "Call-Info") == "<http://127.0.0.1/me.png>;purpose=icon",
          "Call-Info: %r" % header(invite, "Call-Info"))
    # The ring tone "internal" of the root's ringtones.xml, whose rule
    # without a User-Agent pattern names every phone.
    check(header(invite, "Alert-Info") == "<http://127.0.0.1>;info=alert-internal",
          "Alert-Info: %r" % header(invite, "Alert-Info"))


def ptime_by_setting(binary, base):
    """With always_send_ptime the offer carries the configured packet time
    though nobody asked for one."""
    settings = {"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "always_send_ptime": "true",
                "packet_size": "30"}
    with running_server(binary, settings, log="6", allowed=[r"^Could not find a trunk"],
                        prepare=write_demo_accounts) as server:
        wait_for_sip(server)
        _, far = call(base, server.ports["sip"], "dialog_caller_hung_up", "dialog_callee_hangs_up",
                      what="ptime by setting", caller_keys={"service": "call-%d"})
        invite = received(far, "dialog_callee_hangs_up", "INVITE ")[0]
        check("\na=ptime:30\n" in body(invite), "no a=ptime:30 in the offer:\n" + body(invite))


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    os.environ["TARVELO_TEST_CALLS"] = "1"
    def prepare(root):
        write_demo_accounts(root)
        write_web_file(root, "ringtones.xml", RINGTONES)

    settings = {"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "max_ring_duration": "3",
                "support_update": "true"}
    allowed = [r"^Could not find a trunk", r"available codec list is empty", r"Available codec list is empty",
               r"^Could not find ringtone"]
    with tempfile.TemporaryDirectory(prefix="tarvelo_dialog_") as base:
        with running_server(binary, settings, log="6", allowed=allowed, prepare=prepare) as server:
            sip_port = server.ports["sip"]
            pid = server.process.pid
            wait_for_sip(server)

            retransmitted_invite_and_cancel(sip_port)

            # In-dialog requests. The REFER is taken as a transfer with the
            # caller alone in its call: it learns the new party by the
            # caller-id INFO only when it supports "callerid".
            near, _ = call(base, sip_port, "dialog_uac", what="in-dialog", caller_keys={
                "service": "answer", "allow": "INVITE, ACK, BYE, CANCEL, UPDATE, INFO", "supported": "replaces",
                "hdr": "X-Test: 1"})
            oks = received(near, "dialog_uac", "SIP/2.0 200")
            invite_ok = [m for m in oks if (header(m, "CSeq") or "").endswith("2 INVITE")]
            check(len(invite_ok) == 1, "one 200 for the INVITE (a repeated 200 is not sent): %d" % len(invite_ok))
            rings = [m for m in received(near, "dialog_uac", "SIP/2.0 180") if header(m, "CSeq") == "2 INVITE"]
            check(len(rings) == 1, "one 180 before the answer, got %d" % len(rings))
            answer = body(invite_ok[0])
            check("a=rtpmap:8 pcma/8000" in answer and "a=fmtp:101 0-16" in answer and "a=ptime" not in answer,
                  "answer to PCMA+101:\n" + answer)
            check(not received(near, "dialog_uac", "INFO "), "a caller-id INFO to a phone without callerid")
            near, _ = call(base, sip_port, "dialog_uac", what="caller-id INFO", caller_keys={
                "service": "answer", "allow": "INVITE, ACK, BYE, CANCEL, INFO, UPDATE", "supported": "callerid",
                "hdr": "X-Test: 1"})
            infos = received(near, "dialog_uac", "INFO ")
            check(len(infos) == 1 and "From: <sip:703@demo.test>" in body(infos[0]),
                  "caller-id INFO: %r" % [body(i) for i in infos])

            # A transfer in a joined call: the other phone gets the new
            # party and a new offer (UPDATE when it allows it, else
            # re-INVITE) with a new o= version.
            for allow, supported, method in (("INVITE, ACK, BYE, CANCEL, UPDATE", "callerid", "UPDATE"),
                                             ("INVITE, ACK, BYE, CANCEL", "replaces", "INVITE")):
                _, far = call(base, sip_port, "dialog_caller_refer", "dialog_callee_transfer",
                              what="transfer, " + method, caller_keys={"service": "call-%d", "hdr": "X-Test: 1"},
                              callee_keys={"allow": allow, "supported": supported})
                invites = received(far, "dialog_callee_transfer", "INVITE ")
                offers = received(far, "dialog_callee_transfer", method + " ")
                check(len(offers) == (2 if method == "INVITE" else 1), "%s: %d offers" % (method, len(offers)))
                version = lambda m: int(re.search(r"^o=\S+ \S+ (\d+)", body(m), re.M).group(1))
                check(version(offers[-1]) > version(invites[0]),
                      "%s: o= version %d after %d" % (method, version(offers[-1]), version(invites[0])))
                infos = received(far, "dialog_callee_transfer", "INFO ")
                if supported == "callerid":
                    check(len(infos) == 1 and "From: <sip:703@demo.test>" in body(infos[0]),
                          "caller-id INFO to the other side: %r" % [body(i) for i in infos])
                else:
                    check(not infos, "a caller-id INFO to a phone without callerid")

            # Answer-Mode: Auto: answered without ringing.
            near, _ = call(base, sip_port, "dialog_caller", what="intercom", caller_keys={
                "service": "ring", "hdr": "Answer-Mode: Auto"})
            check(not received(near, "dialog_caller", "SIP/2.0 180"), "an intercom call rings")

            # No codec in common: G.723 is not among the codecs the system codes.
            refused(base, sip_port, None, "no common codec", {"service": "answer", "formats": "4"}, 415)

            # Outgoing: the offer, the headers and the route set of ACK and BYE.
            seen = {}
            def during_call():
                deadline = time.time() + 10 * progress_scale()
                while time.time() < deadline:
                    found = media_ports(pid)
                    if len(found) >= 4:
                        seen["ports"] = found
                        return
                    time.sleep(0.05)
            _, far = call(base, sip_port, "dialog_caller", "dialog_callee", what="bridged call", caller_keys={
                "service": "call-%d-alert-picture", "hdr": "X-Test: 1"}, during=during_call)
            invites = received(far, "dialog_callee", "INVITE ")
            check(len(invites) == 1, "one INVITE reached the far end")
            check_invite_headers(invites[0])
            check_offer(invites[0], seen.get("ports", set()))

            call(base, sip_port, "dialog_caller_hung_up", "dialog_callee_hangs_up", what="far end hangs up",
                 caller_keys={"service": "call-%d"})
            _, far = call(base, sip_port, "dialog_caller", "dialog_callee_prack", what="reliable 183",
                          caller_keys={"service": "call-%d", "hdr": "X-Test: 1"})
            invite = received(far, "dialog_callee_prack", "INVITE ")[0]
            prack = received(far, "dialog_callee_prack", "PRACK ")
            check(len(prack) == 1, "one PRACK")
            number = header(invite, "CSeq").split()[0]
            check(header(prack[0], "RAck") == "1 %s INVITE" % number,
                  "RAck %r for the INVITE of CSeq %s" % (header(prack[0], "RAck"), number))

            refused(base, sip_port, "dialog_callee_busy", "busy far end", {"service": "call-%d", "formats": "8 101"},
                    486)
            call(base, sip_port, "dialog_caller", "dialog_callee_redirect", what="redirect",
                 caller_keys={"service": "call-%d-redirect", "hdr": "X-Test: 1"})
            start = time.time()
            refused(base, sip_port, "dialog_callee_no_answer", "ring timer", {"service": "call-%d", "formats": "8 101"},
                    487)
            check(time.time() - start >= 2.5, "the CANCEL came before max_ring_duration")
            _, far = call(base, sip_port, "dialog_caller_cancel", "dialog_callee_late_answer", what="late 200",
                          caller_keys={"service": "call-%d"})
            order = [first_line(m).split()[0] for d, m in far.messages("dialog_callee_late_answer")
                     if d == "received"]
            check(order[-2:] == ["ACK", "BYE"], "after the late 200: %r" % order)

            # The system's own INVITE sent back to itself.
            refused(base, sip_port, None, "loop", {"service": "call-%d" % sip_port, "formats": "8 101"}, 482)

            wait_condition("the media sockets closed after the calls", lambda: not media_ports(pid), 10, 0.1)
        ptime_by_setting(binary, base)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
