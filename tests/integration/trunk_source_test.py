"""A new call counts as a trunk's only when it comes from an address the
trunk is known by: an INVITE that carries the trunk's line value in its
Request-URI from a stranger's address is identified by the line but not
taken as the trunk's; the same INVITE from the trunk's configured address
is. The server runs on loopback; the INVITEs come from two loopback
addresses of their own.

A carrier may also send its calls from another proxy than the one the
trunk registered with: a trunk known by its registrar alone takes calls
from every address its registrar's domain names (SRV and A records, served
by a DNS server of the test), and a trunk with an associated address takes
them from that address and from its registrar's records as well; each such
call reaches the trunk's extension, a stranger's still does not."""

import os
import re
import socket
import sys
import time

from dns_server import A, DnsServer, SRV, a_record, srv_record
from register_test import write_demo_accounts
from sip_ua import Carrier
from tarvelo_harness import (check, check_log, loopback_ports_settings, progress_scale, running_server, start_server,
                             temporary_root, write_table)

LINE = "k3v9q2m7x1w8z4t6"
TRUNK_ADDRESS = "127.0.0.5"
STRANGER = "127.0.0.6"
# The carrier's INVITE names a number nothing maps: call control refuses it
# and says so.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Domain trunk carrier@ could not identify user for 4711$"]


def send_invite(source, sip_port, tag, line=LINE):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    try:
        port = sock.getsockname()[1]
        text = ("INVITE sip:4711@127.0.0.1:%d;line=%s SIP/2.0\r\n"
                "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s\r\n"
                "From: <sip:+4930555@carrier.test>;tag=%s\r\nTo: <sip:4711@carrier.test>\r\n"
                "Call-ID: %s@carrier.test\r\nCSeq: 1 INVITE\r\nContact: <sip:+4930555@%s:%d>\r\n"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                % (sip_port, line, source, port, tag, tag, tag, source, port))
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


# The trunk known by its registrar alone registers with the first proxy the
# SRV records name; the second proxy and the registrar's own A record send
# calls too. The second trunk has an associated address and a registrar of
# two proxies.
LINE_REGISTRAR = "r7m2k9x4q1w8z3t5"
LINE_ASSOCIATED = "a4n8p2c6v1b9m3x7"
FIRST_PROXY, SECOND_PROXY, DOMAIN_ADDRESS = "127.0.0.8", "127.0.0.9", "127.0.0.13"
ASSOCIATED, ASSOCIATED_PROXY, ASSOCIATED_SECOND = "127.0.0.10", "127.0.0.11", "127.0.0.12"
OTHER_PROXIES_ALLOWED = ALLOWED + [r"^Domain trunk (registrar|associated)@demo\.test could not identify user for 4711$",
                                   r"^Registration on trunk 1 \(registrar\) failed with code \d+\. Retry in 60 seconds$"]


def other_proxies(binary):
    proxy = Carrier(FIRST_PROXY, 0)
    records = {
        ("_sip._udp.carrier.test", SRV): [srv_record(0, 0, proxy.port, "first.carrier.test"),
                                          srv_record(10, 0, 5060, "second.carrier.test")],
        ("first.carrier.test", A): [a_record(FIRST_PROXY)],
        ("second.carrier.test", A): [a_record(SECOND_PROXY)],
        ("carrier.test", A): [a_record(DOMAIN_ADDRESS)],
        ("_sip._udp.associated.test", SRV): [srv_record(0, 0, 5060, "one.associated.test"),
                                             srv_record(10, 0, 5060, "two.associated.test")],
        ("one.associated.test", A): [a_record(ASSOCIATED_PROXY)],
        ("two.associated.test", A): [a_record(ASSOCIATED_SECOND)],
    }
    dns = DnsServer(None, records)
    with temporary_root() as root:
        resolv = os.path.join(root, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver %s\n" % dns.address)
        # The server reads the host's resolver file; in a mount namespace of
        # its own a bind mount shows it ours instead, and nothing else changes.
        wrapper = os.path.join(root, "with_test_dns.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec unshare -m sh -c \'mount --bind "$0" /etc/resolv.conf && exec "$@"\' '
                    '"%s" "%s" "$@"\n' % (resolv, binary))
        os.chmod(wrapper, 0o755)
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        write_table(root, "trunks", {
            1: {"name": "registrar", "domain": "1", "type": "register", "reg_account": "4711", "reg_pass": "s3cret",
                "reg_registrar": "carrier.test", "expires": "60", "line": LINE_REGISTRAR, "dial_extension": "701"},
            2: {"name": "associated", "domain": "1", "aadr": ASSOCIATED, "reg_registrar": "associated.test",
                "line": LINE_ASSOCIATED, "dial_extension": "701"}})
        server = start_server(wrapper, root, settings)
        try:
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
            server.wait_for(r"^Trunk 2 \(associated\) is associated with the following addresses: 127\.0\.0\.10$", 20)
            deadline = time.time() + 15 * progress_scale()
            while time.time() < deadline and not [r for r in proxy.requests if r.startswith("REGISTER ")]:
                time.sleep(0.05)
            check([r for r in proxy.requests if r.startswith("REGISTER ")], "no REGISTER at the first proxy")
            # The registrar's domain is looked up beside the registration.
            server.logged(r"^Trunk 1 \(registrar\) takes calls from the registrar's addresses:", 10)
            cases = [
                ("the proxy the trunk registered with", FIRST_PROXY, LINE_REGISTRAR, "registrar", True),
                ("the second proxy of the registrar's domain", SECOND_PROXY, LINE_REGISTRAR, "registrar", True),
                ("the registrar domain's own address", DOMAIN_ADDRESS, LINE_REGISTRAR, "registrar", True),
                ("a stranger with the registrar trunk's line", STRANGER, LINE_REGISTRAR, "registrar", False),
                ("the associated address", ASSOCIATED, LINE_ASSOCIATED, "associated", True),
                ("a proxy of the associated trunk's registrar", ASSOCIATED_SECOND, LINE_ASSOCIATED, "associated", True),
                ("a stranger with the associated trunk's line", STRANGER, LINE_ASSOCIATED, "associated", False),
            ]
            for n, (what, source, line, trunk, taken) in enumerate(cases):
                before = len(server.messages())
                send_invite(source, ports["sip"], "other%d" % n, line)
                number = "1" if trunk == "registrar" else "2"
                reached = r"^Domain trunk %s@demo\.test sends call to 701 in domain demo\.test$" % trunk
                refused = r"^Trunk %s: INVITE from an address the trunk is not known by$" % number
                deadline = time.time() + 10 * progress_scale()
                outcome = None
                while time.time() < deadline and outcome is None:
                    for _, m in server.messages()[before:]:
                        if re.search(reached, m):
                            outcome = True
                        elif re.search(refused, m):
                            outcome = False
                    time.sleep(0.05)
                check(outcome is taken, "INVITE from %s (%s): %s" % (what, source, {True: "reached the trunk's extension",
                      False: "refused as the trunk's", None: "nothing logged"}[outcome]))
            check_log(server, OTHER_PROXIES_ALLOWED)
        finally:
            server.stop()
            proxy.stop()
            dns.stop()


def main(binary):
    other_proxies(binary)
    with temporary_root() as root:
        # The registrar names where the discover step starts; the trunk does
        # not register.
        write_table(root, "trunks", {1: {"name": "carrier", "aadr": TRUNK_ADDRESS, "line": LINE,
                                         "reg_registrar": TRUNK_ADDRESS}})
        with running_server(binary, root=root, allowed=ALLOWED) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
            server.wait_for(r"^Trunk 1 \(carrier\) is associated with the following addresses: 127\.0\.0\.5$", 20)
            send_invite(STRANGER, ports["sip"], "stranger1")
            lines = wait_lines(server, 2)
            check(lines[:2] == ["Identify trunk (line match) 1",
                                "Trunk 1: INVITE from an address the trunk is not known by"],
                  "INVITE with the line value from a stranger: %r" % lines)
            send_invite(TRUNK_ADDRESS, ports["sip"], "carrier1")
            wait_lines(server, 3)
            # A refusal would follow its identification line at once.
            check(server.caught_up(), "the log did not catch up with the second INVITE")
            lines = identification_lines(server)
            check(lines[2:] == ["Identify trunk (line match) 1"],
                  "INVITE with the line value from the trunk's address: %r" % lines)
    print("trunk_source: ok")


if __name__ == "__main__":
    main(sys.argv[1])
