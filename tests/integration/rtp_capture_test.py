"""The capture helpers the voice tests read their calls with, on their
own (the server binary, given as for every integration test, is not
started):

- a capture whose start has returned holds a datagram sent at once, each
  of a few times;
- a PCMU stream between any even port the tests hand out (each phone's RTP
  port, 20000 up to the kernel's ephemeral range) and a port of the
  servers' media ranges is read as RTP, both ways, packet for packet: the
  UDP port table of tshark names a dozen of those ports for other
  protocols.

Every wait is bounded and every process started here is stopped."""

import os
import shutil
import socket
import struct
import sys
import tempfile

from baresip_phone import rtp_packets, start_capture, stop_capture, write_rtp_pcap
from tarvelo_harness import PORT_HIGH, PORT_LOW, check, fail, free_port

SERVER_PORT = 46010
PACKETS = 3


def first_datagram_case(work):
    for attempt in range(3):
        port = free_port()
        pcap = os.path.join(work, "first-%d.pcap" % attempt)
        capture = start_capture(pcap, "udp dst port %d" % port)
        datagram = ("sent-as-the-capture-started-%d" % attempt).encode()
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sender.sendto(datagram, ("127.0.0.1", port))
        finally:
            sender.close()
        stop_capture(capture)
        with open(pcap, "rb") as f:
            check(datagram in f.read(), "a datagram sent as the capture's start returned is not in it (attempt %d)"
                  % (attempt + 1))


def every_phone_port_case(work):
    ports = range(PORT_LOW + PORT_LOW % 2, PORT_HIGH, 2)
    packets = []
    for port in ports:
        for k in range(PACKETS):
            rtp = struct.pack("!BBHII", 0x80, 0x80 if k == 0 else 0, 1000 + k, 160 * k, port) + b"\xd5" * 160
            packets += [(len(packets) * 20, rtp, port, SERVER_PORT), (len(packets) * 20 + 10, rtp, SERVER_PORT, port)]
    pcap = os.path.join(work, "ports.pcap")
    write_rtp_pcap(pcap, packets)
    read = {}
    for p in rtp_packets(pcap):
        check(p["pt"] == 0, "payload type %d between %d and %d" % (p["pt"], p["src"], p["dst"]))
        phone = p["dst"] if p["src"] == SERVER_PORT else p["src"]
        read[phone] = read.get(phone, 0) + 1
    unread = [port for port in ports if read.get(port, 0) != 2 * PACKETS]
    check(not unread, "streams of %d phone ports not read as RTP (%d ports): %s" %
          (len(unread), len(ports), unread[:40]))


def main(binary):
    if shutil.which("tshark") is None:
        fail("tshark is not installed")
    with tempfile.TemporaryDirectory(prefix="tarvelo_rtp_capture_") as work:
        first_datagram_case(work)
        every_phone_port_case(work)
    print("rtp capture: ok")


if __name__ == "__main__":
    main(sys.argv[1])
