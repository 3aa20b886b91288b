"""Media the server does not terminate, passed between the two phones of a
bridged call, on the real server over loopback UDP. The test build's call
set-up stand-in (TARVELO_TEST_CALLS=1) bridges a sipp caller to a sipp far
end ("call-<port>") and joins the two ports once both are answered.

Shown here: the caller switches the joined call to fax by a re-INVITE with
only a T.38 line; the far end gets a re-INVITE of its own dialog with the
caller's T.38 line (its attributes as the caller wrote them) on a relay
port of the server's address, answers it with its T.38 line, and the
caller's re-INVITE gets its final 200 with the far end's T.38 line on
another relay port; UDPTL datagrams sent to the two relay ports reach the
other phone's fax port unchanged, both ways, and a stranger's datagrams
sent to them reach neither phone. The caller then switches back
to audio by another re-INVITE: the server answers it with audio, and the far
end gets a re-INVITE with audio of its own dialog, which it answers, so that
both legs leave T.38. Both calls end with the caller's BYE.

The same switch made by UPDATE: the far end gets the caller's T.38 line in
a re-INVITE of its own dialog, and the caller's UPDATE is answered with the
far end's T.38 line (not by the server's own audio); the UPDATE back to
audio is answered with audio and the far end is offered audio again. The
caller gets no request of the server in between. Every wait is bounded."""

import os
import re
import shutil
import socket
import sys
import tempfile
import time

from call_dialog_test import PASSWORD, USER, Run, body, finish, first_line, header, received
from register_test import stop_sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import check, fail, free_port, running_server, wait_until_bound

T38_ATTRIBUTES = ["a=T38FaxVersion:0", "a=T38FaxRateManagement:transferredTCF", "a=T38FaxUdpEC:t38UDPRedundancy"]


def fax_socket():
    """A UDP socket of 127.0.0.1 standing for a phone's fax port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", free_port()))
    s.settimeout(0.1)
    return s


def image_line(sdp):
    """(port, the attribute lines after it) of the SDP's m=image line; fails without one."""
    lines = sdp.split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"m=image (\d+) udptl t38$", line.strip())
        if m:
            rest = []
            for attribute in lines[i + 1:]:
                if attribute.startswith("m="):
                    break
                rest.append(attribute.strip())
            return int(m.group(1)), rest
    fail("no T.38 line in:\n" + sdp)


def connection_address(sdp):
    found = re.findall(r"^c=IN IP4 (\S+)", sdp, re.M)
    check(found, "no connection address in:\n" + sdp)
    return found[-1]


def wait_for_message(run, scenario, start, seconds, cseq=None, nth=1):
    """The nth message received in the run's trace that begins with start
    (and carries that CSeq), once it is there: sipp writes its trace as the
    call goes."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = [m for m in received(run, scenario, start) if cseq is None or header(m, "CSeq") == cseq]
        if len(found) >= nth:
            return found[nth - 1]
        time.sleep(0.05)
    fail("%s: no %r (CSeq %s, number %d) within %d s" % (scenario, start, cseq, nth, seconds))


def datagrams(sock, seconds):
    out = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            data, source = sock.recvfrom(2048)
            out.append((data, source))
        except socket.timeout:
            continue
    return out


def t38_switch(base, sip_port):
    caller_fax, callee_fax = fax_socket(), fax_socket()
    far = Run(base, sip_port, "relay_callee_t38")
    far_port = free_port()
    far_process = far.sipp.start("relay_callee_t38", far_port, fax_port=callee_fax.getsockname()[1])
    near = Run(base, sip_port, "relay_caller_t38")
    try:
        wait_until_bound(far_port)
        near_process = near.sipp.start("relay_caller_t38", free_port(), service="call-%d" % far_port, user=USER,
                                       fax_port=caller_fax.getsockname()[1], **{"pass": PASSWORD})
        try:
            # The far end's re-INVITE: the caller's T.38 offer on a relay port.
            offer = wait_for_message(far, "relay_callee_t38", "INVITE ", 15, nth=2)
            offered = body(offer)
            port_b, attributes = image_line(offered)
            check(connection_address(offered) == "127.0.0.1", "the offer names the server:\n" + offered)
            check(port_b != caller_fax.getsockname()[1], "the far end is offered the caller's own port")
            check(all(a in attributes for a in T38_ATTRIBUTES + ["a=T38MaxBitRate:14400"]),
                  "the caller's T.38 attributes: %r" % attributes)
            check(not re.search(r"^m=audio", offered, re.M), "an audio line in the passed-on offer:\n" + offered)
            # The caller's final answer: the far end's T.38 line on another relay port.
            answer = wait_for_message(near, "relay_caller_t38", "SIP/2.0 200", 15, cseq="3 INVITE")
            answered = body(answer)
            port_a, attributes = image_line(answered)
            check(connection_address(answered) == "127.0.0.1", "the answer names the server:\n" + answered)
            check(port_a not in (port_b, callee_fax.getsockname()[1]), "the caller's relay port %d" % port_a)
            check(all(a in attributes for a in T38_ATTRIBUTES + ["a=T38MaxBitRate:9600"]),
                  "the far end's T.38 attributes: %r" % attributes)

            # UDPTL both ways through the relay sockets.
            for i in range(3):
                caller_fax.sendto(b"udptl-from-caller-%d" % i, ("127.0.0.1", port_a))
                callee_fax.sendto(b"udptl-from-callee-%d" % i, ("127.0.0.1", port_b))
                time.sleep(0.02)
            at_callee = [d for d, _ in datagrams(callee_fax, 1.0)]
            at_caller = [d for d, _ in datagrams(caller_fax, 0.5)]
            check(b"udptl-from-caller-0" in at_callee and b"udptl-from-caller-2" in at_callee,
                  "the far end's fax port got %r" % at_callee)
            check(b"udptl-from-callee-0" in at_caller and b"udptl-from-callee-2" in at_caller,
                  "the caller's fax port got %r" % at_caller)
            # A stranger, on another host or on another port of the phones'
            # host, reaches neither fax port; the phones still reach each
            # other afterwards.
            for source in ("127.0.0.9", "127.0.0.1"):
                stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                stranger.bind((source, free_port()))
                for i in range(3):
                    for port in (port_a, port_b):
                        stranger.sendto(b"udptl-from-stranger", ("127.0.0.1", port))
                    time.sleep(0.02)
                stranger.close()
            caller_fax.sendto(b"udptl-again-from-caller", ("127.0.0.1", port_a))
            callee_fax.sendto(b"udptl-again-from-callee", ("127.0.0.1", port_b))
            at_callee = [d for d, _ in datagrams(callee_fax, 1.0)]
            at_caller = [d for d, _ in datagrams(caller_fax, 0.5)]
            check(b"udptl-from-stranger" not in at_callee + at_caller,
                  "a stranger's datagrams were passed on: %r, %r" % (at_callee, at_caller))
            check(b"udptl-again-from-caller" in at_callee and b"udptl-again-from-callee" in at_caller,
                  "after the stranger, the fax ports got %r and %r" % (at_callee, at_caller))

            # Back to audio: the caller's audio re-INVITE is answered by the
            # server, and the far end is offered audio again in a re-INVITE
            # of its own dialog, so both legs leave T.38.
            back = wait_for_message(far, "relay_callee_t38", "INVITE ", 15, nth=3)
            offered = body(back)
            check(re.search(r"^m=audio \d+ RTP/AVP", offered, re.M), "no audio line in the far end's offer:\n" + offered)
            check(not re.search(r"^m=image", offered, re.M), "a T.38 line in the far end's audio offer:\n" + offered)
            answer = wait_for_message(near, "relay_caller_t38", "SIP/2.0 200", 15, cseq="4 INVITE")
            answered = body(answer)
            check(re.search(r"^m=audio \d+ RTP/AVP", answered, re.M), "no audio line in the caller's answer:\n" + answered)
            check(not re.search(r"^m=image", answered, re.M), "a T.38 line in the caller's audio answer:\n" + answered)

            finish(near_process, "relay_caller_t38", near, "T.38 switch, caller")
            finish(far_process, "relay_callee_t38", far, "T.38 switch, far end")
        finally:
            stop_sipp(near_process)
    finally:
        stop_sipp(far_process)
        caller_fax.close()
        callee_fax.close()
    finals = [first_line(m) for m in received(near, "relay_caller_t38", "SIP/2.0 ")
              if header(m, "CSeq") == "3 INVITE" and int(first_line(m).split()[1]) >= 200]
    check(finals and all(f.startswith("SIP/2.0 200") for f in finals), "the caller's re-INVITE ended with %r" % finals)
    number = header(offer, "CSeq").split()[0]
    acks = [m for m in received(far, "relay_callee_t38", "ACK ") if header(m, "CSeq") == number + " ACK"]
    check(acks, "the far end's 200 for the re-INVITE was not acknowledged")
    finals = [first_line(m) for m in received(near, "relay_caller_t38", "SIP/2.0 ")
              if header(m, "CSeq") == "4 INVITE" and int(first_line(m).split()[1]) >= 200]
    check(finals and all(f.startswith("SIP/2.0 200") for f in finals),
          "the caller's audio re-INVITE ended with %r" % finals)
    number = header(back, "CSeq").split()[0]
    acks = [m for m in received(far, "relay_callee_t38", "ACK ") if header(m, "CSeq") == number + " ACK"]
    check(acks, "the far end's 200 for the audio re-INVITE was not acknowledged")
    offers = {header(m, "CSeq") for m in received(far, "relay_callee_t38", "INVITE ")}
    check(len(offers) == 3, "the far end got the INVITEs %r" % sorted(offers))


def t38_switch_by_update(base, sip_port):
    caller_fax, callee_fax = fax_socket(), fax_socket()
    far = Run(base, sip_port, "relay_callee_t38")
    far_port = free_port()
    far_process = far.sipp.start("relay_callee_t38", far_port, fax_port=callee_fax.getsockname()[1])
    near = Run(base, sip_port, "relay_caller_t38_update")
    try:
        wait_until_bound(far_port)
        near_process = near.sipp.start("relay_caller_t38_update", free_port(), service="call-%d" % far_port,
                                       user=USER, fax_port=caller_fax.getsockname()[1], **{"pass": PASSWORD})
        try:
            offer = wait_for_message(far, "relay_callee_t38", "INVITE ", 15, nth=2)
            offered = body(offer)
            _, attributes = image_line(offered)
            check(all(a in attributes for a in T38_ATTRIBUTES + ["a=T38MaxBitRate:14400"]),
                  "the caller's T.38 attributes: %r" % attributes)
            check(not re.search(r"^m=audio", offered, re.M), "an audio line in the passed-on offer:\n" + offered)
            answer = wait_for_message(near, "relay_caller_t38_update", "SIP/2.0 200", 15, cseq="3 UPDATE")
            answered = body(answer)
            check(re.search(r"^m=image", answered, re.M) and not re.search(r"^m=audio", answered, re.M),
                  "the caller's UPDATE was not answered with the far end's T.38 line:\n" + answered)
            port_a, attributes = image_line(answered)
            check(connection_address(answered) == "127.0.0.1", "the answer names the server:\n" + answered)
            check(port_a != callee_fax.getsockname()[1], "the caller is given the far end's own port")
            check(all(a in attributes for a in T38_ATTRIBUTES + ["a=T38MaxBitRate:9600"]),
                  "the far end's T.38 attributes: %r" % attributes)

            back = wait_for_message(far, "relay_callee_t38", "INVITE ", 15, nth=3)
            check(re.search(r"^m=audio \d+ RTP/AVP", body(back), re.M),
                  "no audio line in the far end's offer:\n" + body(back))
            answer = wait_for_message(near, "relay_caller_t38_update", "SIP/2.0 200", 15, cseq="4 UPDATE")
            check(re.search(r"^m=audio \d+ RTP/AVP", body(answer), re.M) and not re.search(r"^m=image", body(answer), re.M),
                  "the caller's audio UPDATE was answered with:\n" + body(answer))

            finish(near_process, "relay_caller_t38_update", near, "T.38 switch by UPDATE, caller")
            finish(far_process, "relay_callee_t38", far, "T.38 switch by UPDATE, far end")
        finally:
            stop_sipp(near_process)
    finally:
        stop_sipp(far_process)
        caller_fax.close()
        callee_fax.close()
    for cseq in ("3 UPDATE", "4 UPDATE"):
        finals = [first_line(m) for m in received(near, "relay_caller_t38_update", "SIP/2.0 ")
                  if header(m, "CSeq") == cseq and int(first_line(m).split()[1]) >= 200]
        check(finals and all(f.startswith("SIP/2.0 200") for f in finals), "the caller's %s ended with %r" % (cseq, finals))
    requests = [first_line(m) for d, m in near.messages("relay_caller_t38_update")
                if d == "received" and not first_line(m).startswith("SIP/2.0")]
    check(requests == [], "the caller got requests of the server: %r" % requests)


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    os.environ["TARVELO_TEST_CALLS"] = "1"
    with tempfile.TemporaryDirectory(prefix="tarvelo_relay_") as base, \
            running_server(binary, allowed=[r"^Could not find a trunk"], prepare=write_demo_accounts) as server:
        wait_for_sip(server)
        t38_switch(base, server.ports["sip"])
        t38_switch_by_update(base, server.ports["sip"])
        server.wait_for(r"Passthrough: Setting destination to 127\.0\.0\.1:\d+", 5)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
