"""scripts/run with chosen ports on a fresh temporary root: given the
server binary (--binary, so nothing is installed or built) and free ports
for SIP, SIP over TLS, HTTP, HTTPS, LDAP, SNMP and TFTP, it makes the demo
accounts, writes the SIP, SNMP and TFTP ports into the root's pbx.xml,
prints the ports it chose and starts the server, which listens on exactly
those ports (and on none of the defaults) and serves its login page.
--help names every option and ends with status 0; a port that is not a
number is refused before anything starts. The prompts are made beforehand
as the tests' tone set, which the script leaves as it finds it. With the
web and LDAP ports held by another program the script prints no banner and
the server ends its start with status 3 and one line naming each held
port, its setting and the option that chooses it. Every wait is bounded."""

import http.client
import os
import socket
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import Server, _servers, check, check_log, fail, free_ports, listening_ports, \
    progress_scale, seed_tls, temporary_root

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(TOP, "scripts", "run")
OPTIONS = ("--root", "--sip-port", "--sips-port", "--http-port", "--https-port", "--ldap-port", "--snmp-port",
           "--tftp-port", "--binary", "--help")


class ScriptServer(Server):
    """The server as scripts/run starts it (the script ends in an exec of
    the binary, so the process is the server's); the script's standard
    output goes to a file."""

    def __init__(self, binary, root, args, output):
        import threading
        self.binary = binary
        self.root = root
        self.standard_ports = set()
        self.unchosen_ports = set()
        self.lines = []
        self.lock = threading.Lock()
        self.ended_by_itself = None
        self.stopped = False
        seed_tls(root)
        self.started = time.time()
        self.output = output
        with open(output, "wb") as out:
            self.process = subprocess.Popen([SCRIPT, "--root", root, "--binary", binary] + args,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                            cwd=TOP)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        _servers.append(self)


def help_and_refusal():
    shown = subprocess.run([SCRIPT, "--help"], capture_output=True, text=True, timeout=30)
    check(shown.returncode == 0, "--help ends with status %d: %r" % (shown.returncode, shown.stderr))
    for option in OPTIONS:
        check(option in shown.stdout, "--help names %s:\n%s" % (option, shown.stdout))
    check("5060" in shown.stdout and "8080" in shown.stdout, "--help gives the defaults:\n" + shown.stdout)
    with temporary_root() as root:
        refused = subprocess.run([SCRIPT, "--root", root, "--binary", "/bin/false", "--sip-port", "50x"],
                                 capture_output=True, text=True, timeout=30)
        check(refused.returncode == 2 and "--sip-port" in refused.stderr,
              "a port that is not a number: status %d, %r" % (refused.returncode, refused.stderr))
        check(not os.path.exists(os.path.join(root, "pbx.xml")), "nothing was written for a refused port")


def wait_for_ports(server, wanted):
    deadline = time.time() + 30 * progress_scale()
    while True:
        have = listening_ports(server.process.pid)
        if wanted <= have:
            return have
        if server.process.poll() is not None:
            server.reader.join(timeout=5)
            fail("the server ended: %s" % server.ending())
        if time.time() >= deadline:
            fail("the server listens on %s, not on %s" % (sorted(have), sorted(wanted - have)))
        time.sleep(0.1)


PORT_OPTIONS = ("--sip-port", "--sips-port", "--http-port", "--https-port", "--ldap-port", "--snmp-port",
                "--tftp-port")


def start_script(binary, root, output, ports):
    """scripts/run on the root with the tests' prompts and the ports, in the
    order of PORT_OPTIONS."""
    made = subprocess.run([sys.executable, os.path.join(TOP, "tools", "make-prompts"), "--root", root,
                           "--fixture"], capture_output=True, timeout=120)
    check(made.returncode == 0, "make-prompts --fixture: %r" % made.stderr)
    args = [word for option, port in zip(PORT_OPTIONS, ports) for word in (option, str(port))]
    return ScriptServer(binary, root, args, output)


def chosen_ports(binary):
    sip, sips, http_port, https, ldap, snmp, tftp = free_ports(7)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_run_") as work:
        output = os.path.join(work, "stdout.txt")
        server = start_script(binary, root, output, (sip, sips, http_port, https, ldap, snmp, tftp))
        try:
            server.wait_for(r"^Starting threads$", timeout=60)
            wanted = {("udp", sip), ("tcp", sip), ("tcp", sips), ("tcp", http_port), ("tcp", https), ("tcp", ldap),
                      ("udp", snmp), ("udp", tftp)}
            have = wait_for_ports(server, wanted)
            defaults = {5060, 5061, 8080, 8443, 8389, 8161, 8069}
            check(not {p for _, p in have} & defaults, "the server listens on a default port: %s" % sorted(have))
            connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10 * progress_scale())
            connection.request("GET", "/")
            answer = connection.getresponse()
            check(answer.status in (200, 302), "the web interface on the chosen HTTP port: %d" % answer.status)
            connection.close()
            with open(os.path.join(root, "pbx.xml"), encoding="utf-8") as f:
                settings = f.read()
            for name, port in (("ip_sip_udp_port", sip), ("ip_sip_tcp_port", sip), ("ip_sip_tls_port", sips),
                               ("ip_snmp_port", snmp), ("ip_tftp_port", tftp)):
                check("<%s>%d</%s>" % (name, port, name) in settings, "pbx.xml holds %s %d:\n%s"
                      % (name, port, settings))
            check(os.path.exists(os.path.join(root, "demo-extensions.txt")), "the demo accounts were made")
            with open(output, encoding="utf-8") as f:
                printed = f.read()
            for line in ("http://localhost:%d/" % http_port, "port %d" % https, "port %d" % ldap,
                         "UDP and TCP port %d, TLS port %d" % (sip, sips), "UDP port %d" % snmp,
                         "UDP port %d" % tftp, root):
                check(line in printed, "the script prints %r:\n%s" % (line, printed))
        finally:
            server.stop()
        check_log(server)


def held_ports(binary):
    """Another program holds the web and LDAP ports (as another copy of the
    server would): scripts/run prints no banner, and the server ends its
    start with status 3 and one line naming each held port, its setting and
    the option of scripts/run that chooses it."""
    sip, sips, http_port, https, ldap, snmp, tftp = free_ports(7)
    holders = []
    try:
        for port in (http_port, https, ldap):
            for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
                s = socket.socket(family, socket.SOCK_STREAM)
                holders.append(s)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((address, port))
                s.listen(1)
        with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_run_") as work:
            output = os.path.join(work, "stdout.txt")
            server = start_script(binary, root, output, (sip, sips, http_port, https, ldap, snmp, tftp))
            try:
                status = server.process.wait(timeout=60 * progress_scale())
            except subprocess.TimeoutExpired:
                server.stop()
                fail("the server with its web ports held did not end")
            server.reader.join(timeout=5)
            check(status == 3, "the server with its web ports held ends with status 3, not %s:\n%s"
                  % (status, server.ending()))
            fatal = [m for _, m in server.messages() if m.startswith("FATAL")]
            check(len(fatal) == 1, "one line names the ports: %r" % fatal)
            for port, service, name, option in ((http_port, "HTTP", "ip_http_port", "--http-port"),
                                                (https, "HTTPS", "ip_https_port", "--https-port"),
                                                (ldap, "LDAP", "ip_ldap_port", "--ldap-port")):
                named = "TCP port %d for %s (setting %s, scripts/run %s)" % (port, service, name, option)
                check(named in fatal[0], "the line names %r: %s" % (named, fatal[0]))
            check(str(sip) not in fatal[0], "the free SIP port is not named: %s" % fatal[0])
            with open(output, encoding="utf-8") as f:
                printed = f.read()
            check("listens on" not in printed and "http://localhost:%d/" % http_port not in printed,
                  "the banner names ports the server does not hold:\n%s" % printed)
            server.stopped = True
    finally:
        for s in holders:
            s.close()


def main(binary):
    help_and_refusal()
    chosen_ports(binary)
    held_ports(binary)
    print("run_script: ok")


if __name__ == "__main__":
    main(sys.argv[1])
