"""The SNTP server and the SNMP agent of the real binary, read by the
Debian clients: ntpdig (package sntp) takes a usable time from port 123 of
127.0.0.1, and snmpget reads every object that needs no trunk with the
right community, while a wrong community, an untrusted source and an
unknown object identifier get what the protocol says."""

import shutil
import subprocess
import sys
import time

from tarvelo_harness import Server, check, check_log, free_ports, hold_standard_ports, loopback_ports_settings, \
    standard_port_taken, temporary_root, write_settings

ENTERPRISE = 47711
COMMUNITY = "it-community"


def oid(*arcs):
    return "1.3.6.1.4.1.%d.1.%s" % (ENTERPRISE, ".".join(str(a) for a in arcs))


def snmpget(port, community, oids):
    return subprocess.run(["snmpget", "-v1", "-c", community, "-t", "1", "-r", "1", "-On", "127.0.0.1:%d" % port] + oids,
                          capture_output=True, text=True, timeout=30)


def check_sntp():
    if not shutil.which("sntp"):
        print("SKIP: sntp is not installed")
        return
    for _ in range(20):
        p = subprocess.run(["sntp", "-t", "2", "127.0.0.1"], capture_output=True, text=True, timeout=30)
        if p.returncode == 0:
            break
        time.sleep(0.25)
    check(p.returncode == 0, "sntp accepts the answer: %s %s" % (p.stdout, p.stderr))
    # The offset the client computed from our four time stamps is tiny.
    fields = p.stdout.split()
    offset = [f for f in fields if f.startswith("+") or (f.startswith("-") and f[1:2].isdigit())]
    check(offset and abs(float(offset[0])) < 1.0, "sntp offset: %r" % p.stdout)


def check_snmp(port):
    if not shutil.which("snmpget"):
        print("SKIP: snmpget is not installed")
        return
    objects = [oid(n) for n in list(range(1, 14)) + list(range(16, 20))]
    p = None
    for _ in range(20):
        p = snmpget(port, COMMUNITY, objects)
        if p.returncode == 0:
            break
        time.sleep(0.25)
    check(p.returncode == 0, "snmpget reads the table: %s %s" % (p.stdout, p.stderr))
    lines = [l for l in p.stdout.splitlines() if l.strip()]
    check(len(lines) == len(objects), "one value per object: %r" % p.stdout)
    for line, o in zip(lines, objects):
        check(line.startswith("." + o + " = ") and ("INTEGER: " in line or "Counter32: " in line), "value line %r" % line)
        check("INTEGER: -" not in line, "no negative value: %r" % line)

    wrong = snmpget(port, "public", [oid(1)])
    check(wrong.returncode != 0 and "Timeout" in wrong.stdout + wrong.stderr, "a wrong community gets no answer")

    unknown = snmpget(port, COMMUNITY, [oid(1), oid(99)])
    text = unknown.stdout + unknown.stderr
    check("noSuchName" in text or "no such variable" in text.lower(), "unknown object: %r" % text)
    check(oid(99) in text.replace("iso.", "1."), "the failed object is named: %r" % text)

    # The same request from 127.0.0.2, not on the trusted list, is dropped.
    request = subprocess.run(["snmpget", "-v1", "-c", COMMUNITY, "-t", "1", "-r", "0", "-On",
                              "--clientaddr=127.0.0.2", "127.0.0.1:%d" % port, oid(1)],
                             capture_output=True, text=True, timeout=30)
    check(request.returncode != 0 and "Timeout" in request.stdout + request.stderr,
          "an untrusted source gets no answer: %r" % (request.stdout + request.stderr))


def main(binary):
    # Port 123 is the standard one, which a time daemon may hold.
    hold_standard_ports([123])
    ntp = not standard_port_taken(123)
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        settings["snmp_trusted_ip"] = "127.0.0.1"
        settings["ip_snmp_community"] = COMMUNITY
        if ntp:
            settings["ip_ntp_port"] = "123"
        write_settings(root, settings)
        http, https, ldap = free_ports(3)
        server = Server(binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap), "--default", ""],
                        standard_ports=(123,) if ntp else ())
        try:
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$")
            if ntp:
                check_sntp()
            else:
                print("SKIP: SNTP on port 123: the port is in use on this machine")
            check_snmp(ports["snmp"])
        finally:
            server.stop()
        check_log(server)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
