"""RTP that reaches the server's SIP port (a phone of another call still
sending to a port number this host used before) is logged as a stray
datagram of its sender, and the log check does not count it as the
server's fault; text that is no SIP message stays an illegal pdu, which it
does count."""

import re
import socket
import sys

from tarvelo_harness import check, running_server, unexpected_errors, wait_until_bound

# RTP version 2, payload type 0, sequence 0x65, 160 bytes of audio; and an
# RTCP sender report.
RTP = bytes.fromhex("800000650000" "00a012345678") + b"\xff" * 160
RTCP = bytes.fromhex("80c8000612345678" "0000000000000000")


def main(binary):
    with running_server(binary) as server:
        ports = server.ports
        wait_until_bound(ports["sip"], 40)
        phone = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            phone.bind(("127.0.0.1", 0))
            source = "127.0.0.1:%d" % phone.getsockname()[1]
            for datagram in (RTP, RTCP):
                phone.sendto(datagram, ("127.0.0.1", ports["sip"]))
                server.wait_for(r"^Dropped a stray RTP datagram from %s \(%d bytes\): the sender sends media to "
                                r"this SIP port$" % (re.escape(source), len(datagram)))
            phone.sendto(b"x" * 50, ("127.0.0.1", ports["sip"]))
            server.wait_for(r"^Illegal pdu\(%s=50\): " % re.escape(source))
        finally:
            phone.close()
        # The text datagram is the only error line, and the only one allowed.
        bad = unexpected_errors(server.messages(), (), server.root)
        check(len(bad) == 1 and bad[0].startswith("Illegal pdu("),
              "only the text datagram counts as an error line: %r" % bad)
        server.allowed.append(r"^Illegal pdu\(%s=50\): (78)+$" % re.escape(source))
    print("stray_datagrams: ok")


if __name__ == "__main__":
    main(sys.argv[1])
