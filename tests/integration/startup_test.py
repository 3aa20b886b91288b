"""A first start in the foreground: the start-up lines come in their order,
the settings file and the administrator password are created, and Ctrl-C
ends the process. A second root with an empty default file name gets the
domain "localhost"."""

import os
import re
import signal
import socket
import stat
import sys
import time

from tarvelo_harness import Server, check, check_log, free_port, loopback_ports_settings, standard_port_taken, \
    temporary_root, write_settings

ORDER = [
    r"^Starting up version 4\.5\.1\.1107 Amber Quillon$",
    r"^Working Directory is ",
    r"^Starting threads$",
    r"^(Set scheduling priority to \d+|Could not set scheduling priority)$",
    r"^Set process affinity to \d+( failed)?$",
]


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def udp_lines(port, service):
    return [r"^UDP\(IPv[46]\): bind\(\) to port \S+:%d failed" % port,
            r"^(FATAL: )?Could not open UDP port (\S+:)?%d for %s$" % (port, service)]


def tcp_lines(port, service):
    return [r"^(TCP\(IPv4\):|\(IPv6\))Could not bind socket to port %d on IP " % port,
            r"^FATAL: Could not open TCP port %d for %s$" % (port, service)]


# The standard ports an empty root opens, with the log lines that say one
# could not be had.
STANDARD_PORTS = [
    ("SIP over UDP", 5060, socket.SOCK_DGRAM, udp_lines(5060, "SIP")),
    ("SIP over TCP", 5060, socket.SOCK_STREAM, tcp_lines(5060, "SIP")),
    ("SIP over TLS", 5061, socket.SOCK_STREAM, tcp_lines(5061, "SIP")),
    ("SNMP", 161, socket.SOCK_DGRAM, udp_lines(161, "SNMP")),
    ("TFTP", 69, socket.SOCK_DGRAM, udp_lines(69, "TFTP")),
]


def web_args():
    return ["--http-port", str(free_port()), "--https-port", str(free_port()), "--ldap-port", str(free_port())]


def first_start(binary):
    # An empty root opens SIP, SNMP and TFTP on their standard ports, which
    # something else on this host may hold: then the server's failure to
    # open that one is expected, and said here.
    allowed = []
    for name, port, kind, lines in STANDARD_PORTS:
        if standard_port_taken(port, kind):
            print("SKIP: %s on port %d: the port is in use on this machine" % (name, port))
            allowed += lines
    with temporary_root() as root:
        # The root is empty: every setting is its default but the web ports,
        # which the command line gives.
        args = web_args()
        server = Server(binary, root, args, standard_ports={port for _, port, _, _ in STANDARD_PORTS})
        try:
            server.wait_for(r"^Set process affinity to")
            log = server.log()
            check(log and log[0] == "Starting up", "standard error begins with Starting up: %r" % log[:1])
            messages = [m for _, m in server.messages()]
            position = -1
            for pattern in ORDER:
                found = [i for i, m in enumerate(messages) if re.search(pattern, m)]
                check(found, "start-up line /%s/ missing:\n%s" % (pattern, "\n".join(log)))
                check(found[0] > position, "start-up line /%s/ out of order:\n%s" % (pattern, "\n".join(log)))
                position = found[0]
            check(("Working Directory is " + os.path.realpath(root)) in messages, "works in the root directory")
            settings = open(os.path.join(root, "pbx.xml"), encoding="utf-8", errors="replace", newline="").read()
            check(settings.startswith('<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config>'), "settings file written")
            check("<ip_http_port>" in settings and "<log_event_general>5</log_event_general>" in settings,
                  "the settings file holds the defaults")
            password = os.path.join(root, "admin-password.txt")
            check(os.path.exists(password), "an administrator password was generated")
            check(stat.S_IMODE(os.stat(password).st_mode) == 0o600, "the password file is private")
            # Without a domain the built-in default configuration is restored:
            # the domain localhost, whose provisioning password is made anew.
            check("Restoring default configuration" in messages, "the default configuration is restored")
            row = os.path.join(root, "domains", "1.xml")
            check(wait_until(lambda: "<prov_pass>" in read_text(row), 15), "domains row 1 gets its own credentials")
            check("<name>localhost</name>" in read_text(row), "domains row 1 is localhost")
            # The restart on the restored files keeps the command line's web port.
            http_port = int(args[1])
            check(wait_until(lambda: port_answers(http_port), 15), "the web port %d answers" % http_port)
        finally:
            status = server.stop()
        check(status == -signal.SIGINT, "Ctrl-C ends the server, got status %s" % status)
        check_log(server, allowed=allowed)


def default_domain(binary):
    with temporary_root() as root:
        settings, _ = loopback_ports_settings()
        write_settings(root, settings)
        server = Server(binary, root, web_args() + ["--default", ""])
        try:
            server.wait_for(r"^Starting threads$")
            check("Creating default domain" in [m for _, m in server.messages()], "the domain localhost is created")
            row = open(os.path.join(root, "domains", "1.xml"), errors="replace").read()
            check("<name>localhost</name>" in row, "domains row 1 is localhost: %r" % row[:200])
        finally:
            server.stop()
        check_log(server)


def main(binary):
    first_start(binary)
    default_domain(binary)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
