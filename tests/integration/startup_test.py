"""A first start in the foreground: the start-up lines come in their order,
the settings file and the administrator password are created, and Ctrl-C
ends the process. A second root with an empty default file name gets the
domain "localhost". A first start on a settings file of the user's own
keeps every setting of it through the restore of the default
configuration, and a root prepared without a settings file is not taken
for a 1.x configuration. A server that can open none of its SIP ports ends with a
line that says which and how to change them; a web, HTTPS or LDAP port
that is taken is named by its own protocol."""

import os
import re
import signal
import socket
import stat
import subprocess
import sys
import time

from tarvelo_harness import Server, check, check_log, fail, free_port, hold_standard_ports, listening_ports, \
    loopback_ports_settings, progress_scale, standard_port_taken, start_server, temporary_root, unexpected_errors, \
    write_settings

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
    hold_standard_ports(port for _, port, _, _ in STANDARD_PORTS)
    allowed = []
    taken = []
    for name, port, kind, lines in STANDARD_PORTS:
        if standard_port_taken(port, kind):
            print("SKIP: %s on port %d: the port is in use on this machine" % (name, port))
            allowed += lines
            taken.append(name)
    if taken:
        # A server that cannot have one of its ports ends at once (no_sip_port shows it).
        print("SKIP: the first start on an empty root: a standard port is in use on this machine")
        return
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


def own_settings_kept(binary):
    """The user's pbx.xml in an empty root, with ports of his own: the first
    start restores the built-in default configuration (no --default) and
    still listens where the file says, and the file keeps what he wrote."""
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        settings["log_keep"] = "7"
        write_settings(root, settings)
        written = open(os.path.join(root, "pbx.xml"), encoding="utf-8", newline="").read()
        server = Server(binary, root, web_args() + ["--ipv6", "false"])
        try:
            server.wait_for(r"^Starting threads$", timeout=30)
            messages = [m for _, m in server.messages()]
            check("Restoring default configuration" in messages, "the default configuration is restored")
            check(not any("Upgrading from 1.x" in m for m in messages),
                  "a fresh root has nothing to upgrade:\n" + "\n".join(messages))
            wanted = {("udp", ports["sip"]), ("tcp", ports["sip"]), ("tcp", ports["tls"]), ("udp", ports["snmp"]),
                      ("udp", ports["tftp"])}
            check(wait_until(lambda: wanted <= listening_ports(server.process.pid), 15 * progress_scale()),
                  "the server listens on the ports of the user's file %s, got %s" %
                  (sorted(wanted), sorted(listening_ports(server.process.pid))))
            check(wait_until(lambda: "<name>localhost</name>" in read_text(os.path.join(root, "domains", "1.xml")),
                             15), "the default domain is there")
            kept = open(os.path.join(root, "pbx.xml"), encoding="utf-8", newline="").read()
            for name, value in settings.items():
                check("<%s>%s</%s>" % (name, value, name) in kept,
                      "the settings file keeps %s = %s:\nwritten %s\nnow %s" % (name, value, written, kept))
        finally:
            server.stop()
        check_log(server)


def prepared_root_not_upgraded(binary):
    """A root given its domain and extensions by tools/make-demo-accounts,
    with a settings file of ports only (as scripts/run does): it has no
    version, and nothing of 1.x to upgrade either; its rows are in the
    current form, so the first start writes none of them again (and says
    nothing of upgraded rows)."""
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "make-demo-accounts")
    with temporary_root() as root:
        made = subprocess.run([sys.executable, tool, "--root", root], capture_output=True, timeout=30)
        check(made.returncode == 0, "make-demo-accounts: %r" % made.stderr)
        settings, _ = loopback_ports_settings()
        write_settings(root, settings)
        server = Server(binary, root, web_args() + ["--ipv6", "false", "--default", ""])
        try:
            server.wait_for(r"^Starting threads$", timeout=30)
            messages = [m for _, m in server.messages()]
            check(not any("Upgrading from 1.x" in m for m in messages),
                  "a new root has nothing to upgrade:\n" + "\n".join(messages))
            # The extensions' filled-in values are written back after the
            # server starts serving, and the version only after them.
            deadline = time.time() + 10 * progress_scale()
            while "<version>2.0.4</version>" not in read_text(os.path.join(root, "pbx.xml")):
                check(time.time() < deadline, "the version is stored")
                time.sleep(0.05)
            written = [m for _, m in server.messages() if m.startswith("Upgraded rows written")]
            check(not written, "the first start wrote rows again: %r" % written)
        finally:
            server.stop()
        check_log(server)


def fatal_lines(server):
    return [m for _, m in server.messages() if m.startswith("FATAL")]


def no_sip_port(binary):
    """A second copy on the SIP ports of a running one ends at once with
    status 3 and one line naming the ports, their settings and the
    scripts/run options; so does a copy whose web, HTTPS and LDAP ports are
    taken, naming each by its protocol."""
    with temporary_root() as first_root, temporary_root() as second_root, temporary_root() as third_root:
        settings, ports = loopback_ports_settings()
        first = start_server(binary, first_root, settings)
        second = None
        third = None
        try:
            first.wait_for(r"^Starting threads$", timeout=30)
            # The same SIP ports, services of its own.
            other, _ = loopback_ports_settings()
            for name in ("ip_sip_udp_port", "ip_sip_tcp_port", "ip_sip_tls_port"):
                other[name] = settings[name]
            second = start_server(binary, second_root, other)
            try:
                status = second.process.wait(timeout=30 * progress_scale())
            except subprocess.TimeoutExpired:
                status = None
            second.reader.join(timeout=5)
            log = "\n".join(second.log())
            check(status is not None, "a server without any SIP port ends by itself:\n" + log)
            check(status == 3, "it ends with exit status 3, got %s:\n%s" % (status, log))
            messages = [m for _, m in second.messages()]
            last = fatal_lines(second)
            check(len(last) == 1, "one line says which ports could not be opened:\n" + log)
            for port, name, option in (("UDP port %d" % ports["sip"], "ip_sip_udp_port", "--sip-port"),
                                       ("TCP port %d" % ports["sip"], "ip_sip_tcp_port", "--sip-port"),
                                       ("TLS port %d" % ports["tls"], "ip_sip_tls_port", "--sips-port")):
                named = re.escape(port) + r"( on \S+)? for SIP " + re.escape("(setting %s, scripts/run %s)" % (name, option))
                check(re.search(named, last[0]),
                      "the line names the %s, %s and %s: %s" % (port, name, option, last[0]))
            check(messages[-1] == last[0], "it is the last line:\n" + log)
            check(not any("Starting threads" in m for m in messages), "nothing else was started:\n" + log)
            sanitizer = [line for line in second.log() if "ERROR: AddressSanitizer" in line or "runtime error:" in line]
            check(not sanitizer, "sanitizer reports:\n" + log)
            allowed = [r"^UDP\(IPv4\): bind\(\) to port", r"^TCP\(IPv4\):Could not bind socket to port",
                       r"^FATAL: Could not open UDP port \d+ (on \S+ )?for SIP"]
            bad = unexpected_errors(second.messages(), allowed, second_root)
            check(not bad, "unexpected error lines:\n" + "\n".join(bad))

            # Its own SIP ports, the web ports of the first.
            write_settings(third_root, loopback_ports_settings()[0])
            third = Server(binary, third_root, ["--http-port", str(first.http_port), "--https-port",
                                                str(first.https_port), "--ldap-port", str(first.ldap_port), "--ipv6",
                                                "false", "--default", ""])
            try:
                status = third.process.wait(timeout=30 * progress_scale())
            except subprocess.TimeoutExpired:
                status = None
            third.reader.join(timeout=5)
            check(status == 3, "a server without its web ports ends with status 3, got %s:\n%s" %
                  (status, "\n".join(third.log())))
            last = fatal_lines(third)
            check(len(last) == 1, "one line for the web ports: %s" % last)
            for port, protocol, name, option in (
                    (first.http_port, "HTTP", "ip_http_port", "--http-port"),
                    (first.https_port, "HTTPS", "ip_https_port", "--https-port"),
                    (first.ldap_port, "LDAP", "ip_ldap_port", "--ldap-port")):
                check("TCP port %d for %s (setting %s, scripts/run %s)" % (port, protocol, name, option) in last[0],
                      "the line names port %d by %s with %s and %s: %s" % (port, protocol, name, option, last[0]))
        finally:
            if third:
                third.stop()
            first.stop()
        check_log(first)
        bad = unexpected_errors(third.messages(), [r"^TCP\(IPv4\):Could not bind socket to port",
                                                   r"^FATAL: Could not open TCP port \d+ for HTTP"], third_root)
        check(not bad, "unexpected error lines:\n" + "\n".join(bad))


def interrupted_in_the_background(binary):
    """Started in the background of a script (which leaves SIGINT ignored),
    the server ends on SIGINT as on SIGTERM."""
    with temporary_root() as root:
        write_settings(root, loopback_ports_settings()[0])
        args = ["--no-daemon", "--dir", root, "--http-port", str(free_port()), "--https-port", str(free_port()),
                "--ldap-port", str(free_port()), "--ipv6", "false", "--default", ""]
        script = subprocess.Popen(["bash", "-c", '"$@" 2>/dev/null >/dev/null & echo $!; wait $!', "run", binary] + args,
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            pid = int(script.stdout.readline())
            check(wait_until(lambda: listening_ports(pid), 30 * progress_scale()), "the server did not start")
            os.kill(pid, signal.SIGINT)
            try:
                status = script.wait(timeout=30 * progress_scale())
            except subprocess.TimeoutExpired:
                fail("the server in the background of a script ignored SIGINT")
            check(status == 128 + signal.SIGINT, "the server ended with %d, not by SIGINT" % status)
        finally:
            if script.poll() is None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except (OSError, NameError):
                    pass
                script.kill()
                script.wait(timeout=10)


def main(binary):
    interrupted_in_the_background(binary)
    first_start(binary)
    default_domain(binary)
    own_settings_kept(binary)
    prepared_root_not_upgraded(binary)
    no_sip_port(binary)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
