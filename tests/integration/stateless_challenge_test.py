"""The INVITE that opens a call is challenged without state, on the real
server: forty unauthenticated INVITEs from one stranger's address are all
challenged (none refused for the ports they would hold), a challenge that
is never acknowledged is not sent again by the server, a retransmitted
INVITE gets the very same challenge (its nonce and To tag), the ACK of a
401 gets no answer, and then the extension's own call, answering its
challenge, gets past the authentication at once. Every wait is bounded."""

import re
import socket
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, audio_sdp, header, status
from tarvelo_harness import check, fail, progress_scale, rtp_port_pair, running_server, temporary_root

ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^No dial plan for user 701 available$"]


def invite_text(sip_port, source, port, call_id, branch, cseq=1, body=""):
    return ("INVITE sip:702@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\n"
            "From: <sip:701@demo.test>;tag=s-%s\r\nTo: <sip:702@demo.test>\r\nCall-ID: %s\r\nCSeq: %d INVITE\r\n"
            "Contact: <sip:701@%s:%d>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
            "Content-Length: %d\r\n\r\n%s"
            % (sip_port, source, port, branch, call_id, call_id, cseq, source, port, len(body), body))


def answers(sock, seconds, finals_wanted=None):
    """Every datagram within seconds (scaled when finals are awaited), or
    until the final answers wanted have come."""
    out = []
    deadline = time.time() + seconds * (progress_scale() if finals_wanted else 1)
    while time.time() < deadline and (finals_wanted is None or len(finals(out)) < finals_wanted):
        sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        out.append(data.decode(errors="replace"))
    return out


def finals(texts):
    return [t for t in texts if t.startswith("SIP/2.0") and status(t) >= 200]


def main(binary):
    with temporary_root() as root:
        write_demo_accounts(root)
        # The stranger's INVITEs come faster than ten new calls a second.
        settings = {"max_udp_invite": "0"}
        with running_server(binary, settings, root=root, log="5", allowed=ALLOWED) as server:
            ports = server.ports
            sip = ports["sip"]
            wait_for_sip(server)
            source = "127.0.0.9"
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((source, 0))
            port = sock.getsockname()[1]
            body = audio_sdp(rtp_port_pair())
            for n in range(40):
                sock.sendto(invite_text(sip, source, port, "many-%d@%s" % (n, source), "z9hG4bK-many-%d" % n,
                                        body=body).encode(), ("127.0.0.1", sip))
            got = finals(answers(sock, 5, 40))
            got += finals(answers(sock, 1))
            codes = sorted(status(t) for t in got)
            check(len(got) == 40 and codes == [401] * 40,
                  "forty unanswered INVITEs from one address: %d answers %r" % (len(got), codes))
            print("40 INVITEs from %s, never acknowledged: %d answers, codes %r" % (source, len(got), set(codes)))

            # A challenge is sent once: no state is left to send it again.
            # Its retransmission gets the same challenge; the nonce names the
            # 32-second period it was made in, so where the period changed
            # in between, the INVITE is tried once more.
            for attempt in range(2):
                call_id = "once-%d@%s" % (attempt, source)
                branch = "z9hG4bK-once-%d" % attempt
                sock.sendto(invite_text(sip, source, port, call_id, branch, body=body).encode(), ("127.0.0.1", sip))
                first = finals(answers(sock, 5, 1))
                check(len(first) == 1 and status(first[0]) == 401, "the challenge: %r" % [status(t) for t in first])
                sock.sendto(invite_text(sip, source, port, call_id, branch, body=body).encode(), ("127.0.0.1", sip))
                again = finals(answers(sock, 5, 1))
                check(len(again) == 1, "the retransmission got %d answers" % len(again))
                nonces = [re.search(r'nonce="([0-9a-f]+)"', header(t, "WWW-Authenticate")).group(1)
                          for t in (first[0], again[0])]
                if nonces[0] == nonces[1] or nonces[0][:8] == nonces[1][:8]:
                    break
            for name in ("WWW-Authenticate", "To"):
                check(header(again[0], name) == header(first[0], name),
                      "the retransmission's %s: %r, first %r" % (name, header(again[0], name), header(first[0], name)))
            # The server would repeat its answer after 0.5, 1.5 and 3.5 s.
            more = finals(answers(sock, 2))
            check(not more, "an unacknowledged challenge came again %d times" % len(more))
            print("an INVITE and its retransmission, never acknowledged: the same 401 once each, none repeated "
                  "within 2 s")

            # The ACK of the 401 is absorbed.
            ack = ("ACK sip:702@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\n"
                   "From: <sip:701@demo.test>;tag=s-%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 ACK\r\n"
                   "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                   % (sip, source, port, branch, call_id, header(first[0], "To"), call_id))
            sock.sendto(ack.encode(), ("127.0.0.1", sip))
            check(answers(sock, 1) == [], "the ACK of the 401 was answered")
            sock.close()

            # The extension's call answers its challenge and goes on.
            caller = Caller(sip, source="127.0.0.1", user="701", password="secret701")
            try:
                final = caller.call("702", seconds=10)
                check(final is not None and status(final) not in (401, 403, 407, 503),
                      "the extension's call after the stranger's: %r" % caller.codes())
                print("then 701 calls 702 answering its challenge: %r" % caller.codes())
            finally:
                caller.close()
    print("stateless challenge: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: stateless_challenge_test.py BINARY")
    main(sys.argv[1])
