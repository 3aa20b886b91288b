"""The value types of the SNMP agent as Debian's snmpget (package snmp)
decodes them from the real binary: every status object is an INTEGER,
the two SIP packet counts are Counter32, and the per-trunk leg count is an
INTEGER for a trunk the table holds."""

import shutil
import sys
import time

from services_test import oid, snmpget
from tarvelo_harness import check, running_server, temporary_root, write_table

COMMUNITY = "types-community"
COUNTERS = (10, 11)


def main(binary):
    if not shutil.which("snmpget"):
        print("SKIP: snmpget is not installed")
        return
    with temporary_root() as root:
        write_table(root, "trunks", {1: {"name": "Gateway", "type": "gateway"}})
        with running_server(binary, {"snmp_trusted_ip": "127.0.0.1", "ip_snmp_community": COMMUNITY},
                            root=root) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
            objects = [(n,) for n in list(range(1, 14)) + list(range(16, 20))] + [(14, 1)]
            names = [oid(*o) for o in objects]
            p = None
            deadline = time.time() + 10
            while time.time() < deadline:
                p = snmpget(ports["snmp"], COMMUNITY, names)
                if p.returncode == 0:
                    break
                time.sleep(0.25)
            check(p.returncode == 0, "snmpget reads the objects: %s %s" % (p.stdout, p.stderr))
            lines = [l for l in p.stdout.splitlines() if l.strip()]
            check(len(lines) == len(objects), "one value per object: %r" % p.stdout)
            for line, o, name in zip(lines, objects, names):
                expected = "Counter32: " if o[0] in COUNTERS else "INTEGER: "
                check(line.startswith("." + name + " = " + expected), "object %s: %r" % (name, line))
                check(expected + "-" not in line, "no negative value: %r" % line)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
