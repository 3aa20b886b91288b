"""The first start on a root of hand-written rows (1,500 extensions, more
than a start lists file by file) fills in each extension's web password and
each alias's display number, starts serving and writes every such row back
while it serves. Killed by SIGKILL while it writes them, the server leaves
every row file whole and stores the upgrade's version only once all rows
are written; the next start on the same root finishes the rows, leaves no
temporary of the killed writes and keeps every account. A start left alone
writes all rows and then says so; one stopped by Ctrl-C as soon as it
serves writes them all before it ends. Every wait is bounded."""

import os
import re
import signal
import sys
import time
import xml.etree.ElementTree as ElementTree

from register_test import write_demo_accounts
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, progress_scale, running_server, \
    start_server, temporary_root

DOMAIN = "rows.test"
COUNT = 1500
TEMPORARY = re.compile(r"^\..+\.tmp\d+_\d+$")


def write_root(root):
    write_demo_accounts(root, {1: DOMAIN}, [(1, str(2000 + n), "pw%d" % n) for n in range(COUNT)])


def rows(root, table):
    """{row number: {column: value}} of the table's row files; a file that
    does not parse fails the test."""
    out = {}
    directory = os.path.join(root, table)
    for name in os.listdir(directory):
        if TEMPORARY.match(name) or not name.endswith(".xml"):
            continue
        path = os.path.join(directory, name)
        try:
            element = ElementTree.fromstring(open(path, "rb").read())
        except ElementTree.ParseError as e:
            fail("row file %s does not parse (%s)" % (path, e))
        out[int(name[:-4])] = {child.tag: child.text or "" for child in element}
    return out


def temporaries(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names if TEMPORARY.match(n)]


def upgraded(root):
    """The alias rows already written back (a temporary renamed into place
    while the folder is read is left for the next look)."""
    directory = os.path.join(root, "user_alias")
    count = 0
    for name in os.listdir(directory):
        if TEMPORARY.match(name):
            continue
        try:
            with open(os.path.join(directory, name), "rb") as f:
                count += b"<display>" in f.read()
        except FileNotFoundError:
            pass
    return count


def check_rows(root, label):
    extensions, aliases = rows(root, "extensions"), rows(root, "user_alias")
    check(sorted(extensions) == list(range(1, COUNT + 1)), "%s: extension rows %d" % (label, len(extensions)))
    check(sorted(aliases) == list(range(1, COUNT + 1)), "%s: alias rows %d" % (label, len(aliases)))
    for number in range(1, COUNT + 1):
        n = number - 1
        check(extensions[number].get("password") == "pw%d" % n and extensions[number].get("web_pass") == "pw%d" % n,
              "%s: extension %d is %r" % (label, number, extensions[number]))
        check(aliases[number].get("name") == str(2000 + n) and aliases[number].get("display") == str(2000 + n),
              "%s: alias %d is %r" % (label, number, aliases[number]))


def stored_version(root):
    path = os.path.join(root, "pbx.xml")
    element = ElementTree.fromstring(open(path, "rb").read())
    found = element.find("version")
    return found.text if found is not None else None


def killed_while_writing(binary):
    with temporary_root() as root:
        write_root(root)
        settings, ports = loopback_ports_settings()
        server = start_server(binary, root, settings, log="5")
        killed_at = None
        try:
            deadline = time.time() + 60 * progress_scale()
            while time.time() < deadline and server.process.poll() is None:
                written = upgraded(root)
                if written > 0:
                    killed_at = written
                    break
                time.sleep(0.005)
            check(killed_at is not None, "no row written back: %s" % "\n".join(server.log()[-20:]))
        finally:
            server.process.kill()
            server.process.wait(timeout=10)
            server.stop()
        sys.stderr.write("killed with %d of %d alias rows written back\n" % (killed_at, COUNT))
        rows(root, "extensions")
        rows(root, "user_alias")
        if stored_version(root) == "2.0.4":
            check_rows(root, "killed after storing the upgrade's version")
        with running_server(binary, root=root, ports=(settings, ports), log="5") as server:
            server.wait_for(r"^Upgraded rows written: ", 60)
            check_rows(root, "after the kill and a restart")
            check(stored_version(root) == "2.0.4", "version after the restart: %r" % stored_version(root))
            left = temporaries(root)
            check(not left, "temporaries left after the restart: %r" % left)


def left_alone(binary):
    with temporary_root() as root:
        write_root(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports), log="5") as server:
            server.wait_for(r"^Upgraded rows written: %d$" % (2 * COUNT), 60)
            check_rows(root, "after a first start")
            check(not temporaries(root), "temporaries left: %r" % temporaries(root))
            check(stored_version(root) == "2.0.4", "version after a first start: %r" % stored_version(root))


def stopped_at_once(binary):
    with temporary_root() as root:
        write_root(root)
        settings, _ = loopback_ports_settings()
        server = start_server(binary, root, settings, log="5")
        try:
            server.wait_for(r"^Starting threads$", 60)
        finally:
            status = server.stop()
        check(status == -signal.SIGINT, "Ctrl-C ends the server, got status %s" % status)
        check_rows(root, "after a stop as soon as it served")
        check(stored_version(root) == "2.0.4", "version after the stop: %r" % stored_version(root))
        check(not temporaries(root), "temporaries left: %r" % temporaries(root))
        check_log(server)


def main(binary):
    killed_while_writing(binary)
    left_alone(binary)
    stopped_at_once(binary)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
