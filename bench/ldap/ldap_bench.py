#!/usr/bin/env python3
"""Directory benchmark: searches per second that Debian's slapd and our
server answer for the same (cn=Jo*) search over the same 1000 entries, each
over 4 connections on loopback, in one run, with the ratio. Run by hand
(see README.md), never by CTest; it must not leave a process or a
directory behind."""

import argparse
import multiprocessing
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "register"))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from register_bench import cpu_time, group_cpu  # noqa: E402
from tarvelo_harness import Server, free_port, loopback_ports_settings, unexpected_errors, write_binary_table, \
    write_settings, write_table  # noqa: E402

TARGET_RATIO = 0.5
FILTER_PREFIX = "Jo"
# 20 first names times 50 last names: 1000 people, 50 of them named John.
FIRST = ["John", "Anna", "Peter", "Maria", "Thomas", "Laura", "Michael", "Sarah", "David", "Julia", "Daniel", "Emma",
         "Martin", "Clara", "Stefan", "Lena", "Andreas", "Sophie", "Markus", "Nina"]
LAST = ["Smith", "Miller", "Meyer", "Schmidt", "Fischer", "Weber", "Wagner", "Becker", "Schulz", "Hoffmann",
        "Koch", "Richter", "Klein", "Wolf", "Neumann", "Schwarz", "Zimmermann", "Braun", "Hartmann", "Krueger",
        "Lange", "Werner", "Lehmann", "Schmitt", "Krause", "Maier", "Keller", "Huber", "Kaiser", "Fuchs",
        "Peters", "Lang", "Scholz", "Moeller", "Weiss", "Berger", "Frank", "Graf", "Roth", "Beck",
        "Lorenz", "Baumann", "Franke", "Albrecht", "Simon", "Ludwig", "Boehm", "Winter", "Kraus", "Vogel"]
BIND = "bench.test\\40"
PASSWORD = "bench-Pass-40"
SUFFIX = "dc=bench,dc=test"


def people():
    out = []
    for i, (first, last) in enumerate((f, l) for f in FIRST for l in LAST):
        out.append((first, last, "+4930%07d" % (1000000 + i), "030 %07d" % (1000000 + i)))
    return out


# ------------------------------------------------------------ the wire

def ber(tag, content):
    n = len(content)
    if n < 128:
        return bytes([tag, n]) + content
    if n < 256:
        return bytes([tag, 0x81, n]) + content
    return bytes([tag, 0x82]) + struct.pack(">H", n) + content


def message(message_id, tag, content):
    return ber(0x30, ber(2, bytes([message_id])) + ber(tag, content))


def bind_request(name, password):
    return message(1, 0x60, ber(2, b"\x03") + ber(4, name.encode()) + ber(0x80, password.encode()))


def search_request(base):
    filter_ = ber(0xA4, ber(4, b"cn") + ber(0x30, ber(0x80, FILTER_PREFIX.encode())))
    attributes = ber(0x30, ber(4, b"cn") + ber(4, b"telephoneNumber"))
    content = (ber(4, base.encode()) + ber(0x0A, b"\x02") + ber(0x0A, b"\x00") + ber(2, b"\x00") + ber(2, b"\x00") +
               ber(1, b"\x00") + filter_ + attributes)
    return message(2, 0x63, content)


def element_end(data, at):
    """The end offset of the element at at, or None when incomplete."""
    if len(data) < at + 2:
        return None
    first = data[at + 1]
    if first < 0x80:
        start, length = at + 2, first
    else:
        n = first & 0x7F
        if len(data) < at + 2 + n:
            return None
        start, length = at + 2 + n, int.from_bytes(data[at + 2:at + 2 + n], "big")
    end = start + length
    return end if end <= len(data) else None


def operation_tag(data, at):
    """The protocol operation's tag of the LDAPMessage at at."""
    first = data[at + 1]
    start = at + 2 + (first & 0x7F if first >= 0x80 else 0)
    id_length = data[start + 1]
    return data[start + 2 + id_length]


def exchange(connection, request, buffer):
    """Sends the request and reads its answers up to the final one (bind
    response or searchResultDone): the count of entries, the bytes after
    the final answer and the final answer itself."""
    connection.sendall(request)
    entries = 0
    at = 0
    while True:
        end = element_end(buffer, at)
        if end is None:
            chunk = connection.recv(262144)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            buffer = buffer[at:] + chunk
            at = 0
            continue
        tag = operation_tag(buffer, at)
        final = buffer[at:end]
        at = end
        if tag == 0x64:
            entries += 1
        elif tag in (0x61, 0x65):
            return entries, buffer[at:], final


def search_once(port, bind, base):
    """(entries, done answer bytes) of one bound search."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        _, rest, answer = exchange(c, bind_request(*bind), b"")
        check_code(answer, 0x61, "bind")
        entries, _, answer = exchange(c, search_request(base), rest)
        return entries, answer


def check_code(answer, tag, what):
    if operation_tag(answer, 0) != tag or b"\x0a\x01\x00" not in answer:
        raise RuntimeError("%s not successful: %r" % (what, answer[-40:]))


def client(port, bind, base, seconds, counter, errors, start, cpus):
    try:
        if cpus:
            os.sched_setaffinity(0, cpus)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            _, rest, _ = exchange(c, bind_request(*bind), b"")
            request = search_request(base)
            start.wait()
            deadline = time.time() + seconds
            n = 0
            while time.time() < deadline:
                _, rest, _ = exchange(c, request, rest)
                n += 1
            with counter.get_lock():
                counter.value += n
    except Exception as e:  # noqa: BLE001
        with errors.get_lock():
            errors.value += 1
        print("client: %s" % e, flush=True)


def measure(name, args, port, bind, base, cpu):
    entries, answer = search_once(port, bind, base)
    check_code(answer, 0x65, "%s search" % name)
    context = multiprocessing.get_context("fork")
    counter = context.Value("l", 0)
    errors = context.Value("l", 0)
    start = context.Event()
    # Warm-up, then the run.
    for seconds, counted in ((1, False), (args.seconds, True)):
        counter.value = 0
        start.clear()
        client_args = (port, bind, base, seconds, counter, errors, start, args.client_cpus)
        workers = [context.Process(target=client, args=client_args) for _ in range(args.connections)]
        for w in workers:
            w.start()
        time.sleep(0.3)
        before = cpu()
        begun = time.time()
        start.set()
        for w in workers:
            w.join(seconds + 30)
        elapsed = time.time() - begun
        used = cpu() - before
    rate = counter.value / max(elapsed, 1e-9)
    print("%-8s %8.0f searches/s  (%d entries each, %d in %.1f s, %d errors, server cpu %.1f s, %.1f us a search)"
          % (name, rate, entries, counter.value, elapsed, errors.value, used, 1e6 * used / max(1, counter.value)),
          flush=True)
    return rate, entries


# ------------------------------------------------------------------- slapd

CONFIG_LDIF = """\
dn: cn=config
objectClass: olcGlobal
cn: config
olcPidFile: %(dir)s/slapd.pid

dn: cn=schema,cn=config
objectClass: olcSchemaConfig
cn: schema

include: file:///etc/ldap/schema/core.ldif

include: file:///etc/ldap/schema/cosine.ldif

include: file:///etc/ldap/schema/inetorgperson.ldif

dn: cn=module{0},cn=config
objectClass: olcModuleList
cn: module{0}
olcModulePath: /usr/lib/ldap
olcModuleLoad: back_mdb

dn: olcDatabase={-1}frontend,cn=config
objectClass: olcDatabaseConfig
objectClass: olcFrontendConfig
olcDatabase: {-1}frontend
olcSizeLimit: unlimited

dn: olcDatabase={0}config,cn=config
objectClass: olcDatabaseConfig
olcDatabase: {0}config
olcAccess: {0}to * by * none

dn: olcDatabase={1}mdb,cn=config
objectClass: olcDatabaseConfig
objectClass: olcMdbConfig
olcDatabase: {1}mdb
olcSuffix: %(suffix)s
olcRootDN: cn=admin,%(suffix)s
olcRootPW: %(password)s
olcDbDirectory: %(dir)s/db
olcDbIndex: objectClass eq
olcDbIndex: cn eq,sub
olcDbMaxSize: 104857600
olcAccess: {0}to * by * read
"""


def data_ldif():
    out = ["dn: %s\nobjectClass: dcObject\nobjectClass: organization\no: bench\ndc: bench\n" % SUFFIX]
    for i, (first, last, _, shown) in enumerate(people()):
        out.append("dn: uid=p%d,%s\nobjectClass: inetOrgPerson\nuid: p%d\ncn: %s %s\nsn: %s\ngivenName: %s\n"
                   "telephoneNumber: %s\n" % (i, SUFFIX, i, first, last, last, first, shown))
    return "\n".join(out)


def run(command, what):
    p = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if p.returncode != 0:
        raise RuntimeError("%s failed (exit %d): %s" % (what, p.returncode, p.stderr.decode(errors="replace")[-800:]))


def wait_port(port, process, limit):
    deadline = time.time() + limit
    while time.time() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def bench_slapd(args, work):
    directory = os.path.join(work, "slapd")
    config = os.path.join(directory, "slapd.d")
    os.makedirs(config)
    os.makedirs(os.path.join(directory, "db"))
    with open(os.path.join(directory, "config.ldif"), "w") as f:
        f.write(CONFIG_LDIF % {"dir": directory, "suffix": SUFFIX, "password": PASSWORD})
    with open(os.path.join(directory, "data.ldif"), "w") as f:
        f.write(data_ldif())
    run([args.slapadd, "-n", "0", "-F", config, "-l", os.path.join(directory, "config.ldif")], "slapadd of the config")
    run([args.slapadd, "-n", "1", "-F", config, "-l", os.path.join(directory, "data.ldif")], "slapadd of the data")
    port = free_port()
    process = subprocess.Popen([args.slapd, "-d", "0", "-F", config, "-h", "ldap://127.0.0.1:%d/" % port],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        if not wait_port(port, process, 20):
            raise RuntimeError("slapd did not listen within 20 s (status %s)" % process.poll())
        return measure("slapd", args, port, ("cn=admin," + SUFFIX, PASSWORD), SUFFIX,
                       lambda: group_cpu(process.pid) or 0.0)
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)


# ------------------------------------------------------------- our server

def bench_tarvelo(args):
    root = tempfile.mkdtemp(prefix="tarvelo_bench_ldap_")
    server = None
    try:
        settings, _ = loopback_ports_settings()
        write_settings(root, settings)
        write_table(root, "domains", {1: {"name": "bench.test", "country_code": "49", "area_code": "030"}})
        write_table(root, "domain_alias", {1: {"domain": "1", "name": "bench.test"}})
        write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
        write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"}})
        # The extension sees the address book only, as slapd holds it.
        write_table(root, "extensions", {1: {"web_pass": PASSWORD, "first_name": "Bench", "display_name": "Phone",
                                             "include_local": "false", "adrbook_pref": "domain"}})
        write_binary_table(root, "adrbook", {i + 1: {"domain": "1", "first": f, "name": l, "number": n,
                                                     "display_number": d}
                                             for i, (f, l, n, d) in enumerate(people())})
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(args.binary, root,
                        ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                         "--ipv6", "false", "--default", "", "--log", str(max(args.log, 5))])
        if not wait_port(ldap, server.process, 60):
            raise RuntimeError("no LDAP port within 60 s; log:\n" + "\n".join(server.log()[-30:]))
        # The address book loads in the background, 10 s after the start.
        deadline = time.time() + 60
        while not any("Table adrbook: Finished reading" in m for _, m in server.messages()):
            if time.time() > deadline or server.process.poll() is not None:
                raise RuntimeError("the address book did not load; log:\n" + "\n".join(server.log()[-30:]))
            time.sleep(0.2)
        return measure("tarvelo", args, ldap, (BIND, PASSWORD), "", lambda: cpu_time(server.process.pid) or 0.0)
    finally:
        if server is not None:
            server.stop()
            bad = unexpected_errors(server.messages())
            if bad:
                print("note: %d error lines in the server log, the first: %s" % (len(bad), bad[0]))
        shutil.rmtree(root, ignore_errors=True)


def cpu_list(text):
    """The processors of a list such as 6-7 or 6,8."""
    out = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--slapd", default=shutil.which("slapd") or "/usr/sbin/slapd")
    parser.add_argument("--slapadd", default=shutil.which("slapadd") or "/usr/sbin/slapadd")
    parser.add_argument("--seconds", type=int, default=10, help="length of each run")
    parser.add_argument("--connections", type=int, default=4, help="client connections, one process each")
    parser.add_argument("--log", type=int, default=1, help="our server's log level (at least 5: the load is seen)")
    parser.add_argument("--server-cpus", type=cpu_list, default=None,
                        help="processors the servers run on, as 6-7 or 6,7 (default: all this script may use)")
    parser.add_argument("--client-cpus", type=cpu_list, default=None,
                        help="processors the client processes run on (default: the servers' ones)")
    args = parser.parse_args()
    for name, path in (("slapd", args.slapd), ("slapadd", args.slapadd), ("tarvelo", args.binary)):
        if not os.access(path, os.X_OK):
            print("no %s at %s (tools/ensure-packages slapd; build tarvelo)" % (name, path))
            return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    # The servers are started by this process and keep its processors; the
    # clients move to theirs when they start.
    if args.server_cpus:
        os.sched_setaffinity(0, args.server_cpus)
    print("(cn=%s*) over 1000 entries, %d connections on loopback, %d s a run" %
          (FILTER_PREFIX, args.connections, args.seconds), flush=True)
    with tempfile.TemporaryDirectory(prefix="tarvelo_bench_ldap_slapd_") as work:
        try:
            theirs, their_entries = bench_slapd(args, work)
            ours, our_entries = bench_tarvelo(args)
        except (RuntimeError, OSError) as e:
            print("failed: %s" % e)
            return 1
    if their_entries != our_entries:
        print("note: slapd answered %d entries, ours %d" % (their_entries, our_entries))
    ratio = ours / theirs if theirs else 0.0
    print("ratio tarvelo/slapd %.2f (target at least %.1f): %s" %
          (ratio, TARGET_RATIO, "met" if ratio >= TARGET_RATIO else "NOT met"))
    return 0 if ratio >= TARGET_RATIO else 2


if __name__ == "__main__":
    sys.exit(main())
