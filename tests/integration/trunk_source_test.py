"""A new call counts as a trunk's only when it comes from an address the
trunk is known by: an INVITE that carries the trunk's line value in its
Request-URI from a stranger's address is identified by the line but not
taken as the trunk's; the same INVITE from the trunk's configured address
is. The server runs on loopback; the INVITEs come from two loopback
addresses of their own."""

import socket
import sys
import time

from tarvelo_harness import check, check_log, loopback_ports_settings, start_server, temporary_root, write_table

LINE = "k3v9q2m7x1w8z4t6"
TRUNK_ADDRESS = "127.0.0.5"
STRANGER = "127.0.0.6"
# The carrier's INVITE names a number nothing maps: call control refuses it
# and says so.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Domain trunk carrier@ could not identify user for 4711$"]


def send_invite(source, sip_port, tag):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    try:
        port = sock.getsockname()[1]
        text = ("INVITE sip:4711@127.0.0.1:%d;line=%s SIP/2.0\r\n"
                "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s\r\n"
                "From: <sip:+4930555@carrier.test>;tag=%s\r\nTo: <sip:4711@carrier.test>\r\n"
                "Call-ID: %s@carrier.test\r\nCSeq: 1 INVITE\r\nContact: <sip:+4930555@%s:%d>\r\n"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (sip_port, LINE, source, port, tag, tag, tag, source, port))
        sock.sendto(text.encode(), ("127.0.0.1", sip_port))
    finally:
        sock.close()


def identification_lines(server):
    return [m for _, m in server.messages()
            if m.startswith("Identify trunk") or m.startswith("Trunk 1: INVITE from an address")]


def wait_lines(server, count, timeout=10):
    deadline = time.time() + timeout
    lines = identification_lines(server)
    while time.time() < deadline and len(lines) < count:
        time.sleep(0.05)
        lines = identification_lines(server)
    return lines


def main(binary):
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        # The registrar names where the discover step starts; the trunk does
        # not register.
        write_table(root, "trunks", {1: {"name": "carrier", "aadr": TRUNK_ADDRESS, "line": LINE,
                                         "reg_registrar": TRUNK_ADDRESS}})
        server = start_server(binary, root, settings)
        try:
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
            server.wait_for(r"^Trunk 1 \(carrier\) is associated with the following addresses: 127\.0\.0\.5$", 20)
            send_invite(STRANGER, ports["sip"], "stranger1")
            lines = wait_lines(server, 2)
            check(lines[:2] == ["Identify trunk (line match) 1",
                                "Trunk 1: INVITE from an address the trunk is not known by"],
                  "INVITE with the line value from a stranger: %r" % lines)
            send_invite(TRUNK_ADDRESS, ports["sip"], "carrier1")
            wait_lines(server, 3)
            time.sleep(0.5)
            lines = identification_lines(server)
            check(lines[2:] == ["Identify trunk (line match) 1"],
                  "INVITE with the line value from the trunk's address: %r" % lines)
            check_log(server, ALLOWED)
        finally:
            server.stop()
    print("trunk_source: ok")


if __name__ == "__main__":
    main(sys.argv[1])
