"""The failed-login guard on the real server with its default settings
(10 failures within 1 s block a source). An office of 60 phones behind one
address registers at once, as after a power cut: every phone is granted,
and a keep-alive from that address is still answered. Ten wrong passwords
from another address within the period block that address, and only it.
The phones' digests are made over the address sipp sends to, not over the
Request-URI, as behind a proxy that rewrites it."""

import os
import shutil
import subprocess
import sys
import tempfile

from tarvelo_harness import check, check_log, fail, free_port, loopback_ports_settings, start_server, temporary_root
from register_test import HERE, Sipp, wait_for_sip, write_demo_accounts

DOMAIN = "office.test"
PHONES = 60
ATTACKER = "127.0.0.2"


def run(command, work, limit):
    try:
        return subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=limit)
    except subprocess.TimeoutExpired:
        fail("%s did not end within %d s" % (command[0], limit))


def office_registers(sip_port, work, local_port):
    """All phones at once from one sipp, one address and one port."""
    injection = os.path.join(work, "office.csv")
    with open(injection, "w") as f:
        f.write("SEQUENTIAL\n")
        for n in range(PHONES):
            user = str(100 + n)
            f.write("%s;[authentication username=%s password=pw%s]\n" % (user, user, user))
    command = ["sipp", "127.0.0.1:%d" % sip_port, "-sf", os.path.join(HERE, "sipp", "register_office.xml"),
               "-inf", injection, "-key", "domain", DOMAIN, "-t", "u1", "-i", "127.0.0.1", "-p", str(local_port),
               "-r", str(PHONES), "-rp", "200", "-l", str(PHONES), "-m", str(PHONES),
               "-timeout", "40s", "-timeout_error", "-nostdin", "-trace_err", "-trace_stat", "-fd", "1"]
    p = run(command, work, 60)
    if p.returncode != 0:
        logs = ""
        for name in os.listdir(work):
            if name.endswith("_errors.log"):
                logs += open(os.path.join(work, name), errors="replace").read()[-3000:]
        fail("the office's registrations: sipp exit %d\n%s\n%s" %
             (p.returncode, p.stdout.decode(errors="replace")[-2000:], logs))


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        accounts = [(1, str(100 + n), "pw%d" % (100 + n)) for n in range(PHONES)]
        write_demo_accounts(root, {1: DOMAIN}, accounts)
        settings, ports = loopback_ports_settings()
        server = start_server(binary, root, settings)
        try:
            wait_for_sip(server)
            office = free_port()
            office_registers(ports["sip"], work, office)

            sipp = Sipp(ports["sip"], work, timeout="5s", limit=30)
            # A phone's keep-alive from the office's address is answered.
            sipp.run("options", office)

            # Ten wrong passwords from another address, well within 1 s.
            attacker = Sipp(ports["sip"], work, extra=["-i", ATTACKER, "-m", "10", "-r", "100", "-l", "10"],
                            timeout="5s", limit=30)
            keys = dict(user="100", domain=DOMAIN, from_domain=DOMAIN, expires=60)
            p = attacker.complete("register_wrong_password", free_port(), **keys, **{"pass": "guess"})
            check(p.returncode == 0, "the wrong passwords were answered: exit %d\n%s" %
                  (p.returncode, p.stdout.decode(errors="replace")[-1500:]))
            # Now the attacker's address is not served, even with the password.
            blocked = Sipp(ports["sip"], work, extra=["-i", ATTACKER], timeout="3s", limit=30)
            p = blocked.complete("register_ok", free_port(), cid="after", **keys, **{"pass": "pw100"})
            check(p.returncode != 0, "a blocked address registered")
            # The office is not blocked with it.
            sipp.run("options", office)
        finally:
            server.stop()
        check_log(server)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
