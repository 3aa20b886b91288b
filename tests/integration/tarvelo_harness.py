"""Shared helpers of the integration tests: free loopback ports, a settings
file for a temporary root, the server process with its log captured, and
the check that the log holds no unexpected error lines. Every wait is
bounded and every process a test starts is stopped by the test."""

import atexit
import contextlib
import errno
import fcntl
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LOG_LINE = re.compile(r"^\[(\d)\] (\d{14}): (.*)$")
# The server logs a datagram of another process that reached its SIP port
# as what it is (RTP of another test's phone is "Dropped a stray RTP
# datagram from ..."), in words that name the sender and none of these: a
# stranger's packet is no fault of the server under test.
ERROR_WORDS = re.compile(r"(?i)fail|error|could not|cannot|fatal|refused|invalid|illegal|too long|timeout")
# Lines that a start on a developer machine or in a container gives without
# anything being wrong: no right to real-time scheduling or to processor 0.
ALWAYS_ALLOWED = [
    re.compile(r"^Could not set scheduling priority$"),
    re.compile(r"^Set process affinity to \d+ failed$"),
    # The answer to the file Server.caught_up asks for.
    re.compile(r"^HTTP: Error finding log-mark-\d+-\d+\.cfg, Send back 404 Not Found to "),
]


# Waits for the server's own progress are multiplied by this factor: a
# sanitized build starts and answers several times slower.
TIME_SCALE = float(os.environ.get("TARVELO_TEST_TIME_SCALE", "1") or "1")


def load_factor():
    """How much a loaded machine slows the server down: the processes
    waiting to run per processor this test may use (the one-minute load
    average), from 1 up to 4."""
    try:
        return min(4.0, max(1.0, os.getloadavg()[0] / len(os.sched_getaffinity(0))))
    except OSError:
        return 1.0


def progress_scale():
    """The factor of a wait for the server's own progress: the build's and
    the machine's load. A check that a timer the server promises (a retry,
    a keep-alive) comes in time keeps its own bound instead, since a timer
    late under load is a fault to find."""
    return TIME_SCALE * load_factor()


# Every server this test started, so that a failure shows what they logged
# last and none outlives the test.
_servers = []


@atexit.register
def _kill_servers():
    for server in _servers:
        if server.process.poll() is None:
            server.process.kill()
            server.process.wait(timeout=10)


def _report_servers():
    """Each server's last log lines and, into the folder TARVELO_TEST_LOGS
    names, its whole log, for a failure whose cause lies further back than
    the lines shown."""
    keep = os.environ.get("TARVELO_TEST_LOGS")
    for n, server in enumerate(_servers):
        print("---- the last lines of the log of the server in %s (%s):" %
              (server.root, "running" if server.process.poll() is None else "ended"))
        print("\n".join(server.log()[-40:]))
        if keep:
            try:
                os.makedirs(keep, exist_ok=True)
                name = "%s-%d-%d.log" % (os.path.basename(sys.argv[0]).rsplit(".", 1)[0], os.getpid(), n)
                with open(os.path.join(keep, name), "w") as f:
                    f.write("\n".join(server.log()) + "\n")
                print("---- its whole log: %s" % os.path.join(keep, name))
            except OSError:
                pass


def fail(message):
    print("FAIL: " + message)
    _report_servers()
    sys.exit(1)


def _out_of_time(seconds):
    """The test's own end shortly before ctest would kill it without a word:
    where each thread stood and what the servers logged."""
    import faulthandler
    print("FAIL: the test did not end within %d s; its threads stood here:" % seconds, flush=True)
    faulthandler.dump_traceback(file=sys.stdout, all_threads=True)
    _report_servers()
    sys.stdout.flush()
    _kill_servers()
    os._exit(1)


def _arm_watchdog():
    try:
        seconds = int(os.environ.get("TARVELO_TEST_TIMEOUT", "0"))
    except ValueError:
        return
    if seconds > 20:
        timer = threading.Timer(seconds - 10, _out_of_time, args=(seconds - 10,))
        timer.daemon = True
        timer.start()


_arm_watchdog()


def check(condition, message):
    if not condition:
        fail(message)


def _ephemeral_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# Ports are taken below the kernel's ephemeral range, so that no client
# socket of another test (sipp, curl, the server's own outgoing
# connections) is handed a port a server is about to bind. Tests run in
# parallel, so each port is also reserved by a file that names the owning
# process; a reservation whose process has ended is taken over.
PORT_LOW = 20000
PORT_HIGH = max(PORT_LOW + 1000, min(_ephemeral_start(), 65536)) - 1
# One folder for the whole machine, whatever TMPDIR says: the benchmarks run
# with TMPDIR=/dev/shm beside the tests, and reservations kept in a folder of
# each TMPDIR would hand a benchmark's phones and a test's server one port,
# so that the one's packets reach the other.
RESERVATIONS = "/tmp/tarvelo-test-ports"


# A port is reserved while this process holds an exclusive lock on its
# file: the lock goes with the process, however it ends, and taking one is
# a single step, so two tests starting at once never both get a port. The
# files stay; removing one would let two processes lock two different
# files of one name.
_held = {}


def _reserve(port):
    os.makedirs(RESERVATIONS, exist_ok=True)
    path = os.path.join(RESERVATIONS, str(port))
    if path in _held:
        return False
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _held[path] = fd
    return True


def _bindable(port):
    # On the wildcard address: sipp binds its control socket there, and a
    # bind there fails when any loopback address of the machine holds the
    # port, where one on 127.0.0.1 would not see a socket on 127.0.0.7.
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            return False
        finally:
            s.close()
    return True


def free_port():
    """A port of 127.0.0.1, free for TCP and UDP, that no other test of this
    machine will be given while this process lives."""
    rng = random.SystemRandom()
    for _ in range(500):
        port = rng.randint(PORT_LOW, PORT_HIGH)
        if _reserve(port):
            if _bindable(port):
                return port
    fail("no free port")


def _free_run(count, even=False):
    """The first of count ports in a row, all free and kept from other
    tests; with even, the first is even."""
    rng = random.SystemRandom()
    for _ in range(500):
        port = rng.randint(PORT_LOW, PORT_HIGH - count)
        if even:
            port -= port % 2
        # Each port stays reserved whether or not the run is used: a later
        # caller might otherwise take a half of it.
        if all(_reserve(port + k) for k in range(count)) and all(_bindable(port + k) for k in range(count)):
            return port
    fail("no %d free ports in a row" % count)


def free_port_pair():
    """A port whose next port up is free as well: baresip listens for SIP
    over TLS on the port after its own."""
    return _free_run(2)


def sipp_media_port():
    """An even port for sipp's media: sipp binds it and the next three
    (audio and video, RTP and RTCP), so all four are free and kept."""
    return _free_run(4, even=True)


def rtp_port_range():
    """The first and last port of seven in a row, the first even, for a
    phone's RTP and RTCP (baresip's rtp_ports), all free and kept."""
    first = _free_run(8, even=True)
    return (first, first + 6)


def rtp_port_pair():
    """An even port and the one above it, free and kept, for the RTP and
    RTCP that an SDP body of a test names without anything listening
    there: what the server sends them reaches no other test's socket."""
    return _free_run(2, even=True)


def sipp_port_options(options=()):
    """sipp's control port and, unless options give one with -mp, its
    media port, both kept: left to itself, every sipp of the machine binds
    UDP 8888 (or one of the nine after it, and ends when all are taken)
    and 6000 and 6002."""
    out = ["-cp", str(free_port())]
    if "-mp" not in options:
        out += ["-mp", str(sipp_media_port())]
    return out


def hold_standard_ports(ports, seconds=300):
    """Waits until no other test of this machine holds the standard ports
    (5060, 161 ...), then holds them while this process lives. They are
    outside the reservation's range, but two runs of the tests on one
    machine would otherwise start their servers on them at once, and the
    one that lost would fail on the other's ports."""
    os.makedirs(RESERVATIONS, exist_ok=True)
    deadline = time.time() + seconds
    for port in sorted(set(ports)):
        path = os.path.join(RESERVATIONS, "standard-%d" % port)
        if path in _held:
            continue
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError:
                if time.time() > deadline:
                    os.close(fd)
                    fail("the standard port %d stayed held by another test for %d s" % (port, seconds))
                time.sleep(0.2)
        _held[path] = fd


def standard_port_taken(port, kind=socket.SOCK_DGRAM):
    """Whether the server could not have the port on all addresses, as it
    binds its standard ports (IPv4, and IPv6 on its own; TCP with
    SO_REUSEADDR): something of this machine holds it, a time daemon port
    123 say. The tests that show the server on its standard ports skip that
    part then; the ports are outside the reservation, so a test may only
    look, never count on one."""
    for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        try:
            s = socket.socket(family, kind)
        except OSError:
            continue  # no IPv6 on this machine
        try:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            if kind == socket.SOCK_STREAM:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((address, port))
        except OSError as e:
            if family == socket.AF_INET or e.errno in (errno.EADDRINUSE, errno.EACCES):
                return True
        finally:
            s.close()
    return False


def udp_port_bound(port):
    """Whether any socket of this machine is bound to the local UDP port."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except (OSError, ValueError, IndexError, StopIteration):
            pass
    return False


# The ports the server opens when nothing says otherwise, and those of the
# quick start: a test's server must listen on none of them unless the test
# asked for it (standard_ports), since a test on them passes only while
# nothing else of the machine holds them, and takes them from the others.
STANDARD_PORTS = (80, 443, 5060, 5061, 8080, 8443, 161, 69, 389, 123)


def listening_ports(pid):
    """The local ports of the process's listening TCP sockets and of its
    bound UDP sockets, as (protocol, port) pairs."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return set()
    ports = set()
    for table, listening in (("tcp", "0A"), ("tcp6", "0A"), ("udp", None), ("udp6", None)):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[9] not in inodes or (listening and fields[3] != listening):
                        continue
                    ports.add((table.rstrip("6"), int(fields[1].rsplit(":", 1)[1], 16)))
        except (OSError, ValueError, IndexError, StopIteration):
            pass
    return ports


def wait_until_bound(port, seconds=10, process=None):
    """Waits until a peer started in the background (a sipp, say) has bound
    its UDP port, so that the first datagram sent to it is not refused.
    Given the peer's process (its output in a pipe), the port must be its
    own, not one that another process holds (the peer would then fail to
    bind it and end), and a peer that ends before it binds fails the wait
    at once with its output. A peer that ended with status 0 had bound its
    port and run its whole scenario between two looks (on a loaded machine
    a call it refuses at once takes a few milliseconds): its caller checks
    what it did."""
    deadline = time.time() + seconds * progress_scale()

    def bound():
        return udp_port_bound(port) if process is None else ("udp", port) in listening_ports(process.pid)

    while not bound():
        # One look at the status: a peer that ends between two looks must
        # not be taken for one that failed.
        status = None if process is None else process.poll()
        if status == 0:
            return
        if status is not None:
            out = process.stdout.read() if process.stdout else b""
            fail("the peer for UDP port %d ended with status %d before it bound the port:\n%s" % (
                port, status, out.decode(errors="replace")[-2000:]))
        if time.time() >= deadline:
            fail("nothing bound UDP port %d within %.0f s" % (port, seconds * progress_scale()))
        time.sleep(0.02)


def wait_until_listening(server, wanted, seconds=10):
    """Waits until the server process listens on each of the wanted
    (protocol, port) pairs ("udp" for a bound UDP socket, "tcp" for a
    listening one), so that nothing sent to them is refused."""
    wanted = set(wanted)
    deadline = time.time() + seconds * progress_scale()
    while not wanted <= listening_ports(server.process.pid):
        if server.process.poll() is not None:
            server.reader.join(timeout=5)
            fail("the server ended before it listened on %s: %s" % (sorted(wanted), server.ending()))
        if time.time() >= deadline:
            fail("the server did not listen on %s within %.0f s" % (sorted(wanted - listening_ports(
                server.process.pid)), seconds * progress_scale()))
        time.sleep(0.02)


def free_ports(n):
    ports = set()
    while len(ports) < n:
        ports.add(free_port())
    return sorted(ports)


def media_processor_mask():
    """An affinity_mask of every processor this process may use (those below
    32, which the setting can name). The server binds its real-time media
    thread to processor 0 by default, so the many servers of a parallel test
    run would all take turns on that one processor, each for a whole
    round-robin slice, and a test whose media must keep pace (a flood, a
    mixer) would lose packets to the others' turns. One processor drawn at
    random for each server still puts two of them on one processor where
    there are only two (a busy real-time thread there held a call's packets
    for 150 ms at a time while the other processor had none); with all of
    them the kernel moves a waiting media thread to a processor no other
    one holds."""
    processors = [p for p in sorted(os.sched_getaffinity(0)) if p < 32] or [0]
    return str(sum(1 << p for p in processors))


def write_settings(root, settings):
    """The settings file pbx.xml of the root with the given settings. The
    loopback addresses, trusted administrators by default, are trusted
    only where a test names pw_trusted itself: the tests talk to the server
    from loopback and must meet it as a stranger does. The media thread
    may run on any processor of the test (media_processor_mask) unless the
    test names affinity_mask."""
    settings = dict(settings)
    settings.setdefault("pw_trusted", "")
    settings.setdefault("affinity_mask", media_processor_mask())
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in settings.items())
    with open(os.path.join(root, "pbx.xml"), "w", newline="") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config>' + body + "</pbx-config>")


def write_web_file(root, name, content):
    """A file of the web folder ("html/" under the root, where the server
    looks unless --http-dir names another), by its web name."""
    path = os.path.join(root, "html", *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


DECLARATION = '<?xml version="1.0" encoding="utf-8"?>\r\n'


def allow_open_files(wanted):
    """Raises this process's open file limit to `wanted` (the server started
    from it inherits the limit), or fails when the hard limit is lower."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        check(hard == resource.RLIM_INFINITY or hard >= wanted, "open file limit %d is below %d" % (hard, wanted))
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def row_file(root, table, row):
    return os.path.join(root, table, "%d.xml" % row)


def wait_stored(root, table, row, column, value):
    """Until the row file holds the column with the value."""
    wanted = "<%s>%s</%s>" % (column, value, column)
    deadline = time.time() + 10 * TIME_SCALE
    while time.time() < deadline:
        path = row_file(root, table, row)
        if os.path.exists(path) and wanted in open(path).read():
            return
        time.sleep(0.1)
    path = row_file(root, table, row)
    check(False, "%s row %d holds %s: %r" % (table, row, wanted, open(path).read() if os.path.exists(path) else None))


def write_table(root, table, rows):
    """The table's directory as the table store keeps it: one file per row
    and the next row number in index.txt."""
    directory = os.path.join(root, table)
    os.makedirs(directory, exist_ok=True)
    for number, columns in rows.items():
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in columns.items())
        with open(os.path.join(directory, "%d.xml" % number), "w", newline="") as f:
            f.write(DECLARATION + "<row>" + body + "</row>")
    with open(os.path.join(directory, "index.txt"), "w") as f:
        f.write(str(max(rows) + 1 if rows else 1))


def write_binary_table(root, table, rows):
    """A binary table's directory (adrbook, webpages): one "TLVB" file per
    row, each column a record of its name and value, and index.txt."""
    directory = os.path.join(root, table)
    os.makedirs(directory, exist_ok=True)
    for number, columns in rows.items():
        data = b"TLVB"
        for name, value in sorted(columns.items()):
            n, v = name.encode(), value.encode()
            data += struct.pack(">H", len(n)) + n + struct.pack(">I", len(v)) + v
        with open(os.path.join(directory, "%d.xml" % number), "wb") as f:
            f.write(data)
    with open(os.path.join(directory, "index.txt"), "w") as f:
        f.write(str(max(rows) + 1))


def wait_for_tcp_port(port, seconds=30):
    """Waits until the server accepts connections on the loopback TCP port."""
    deadline = time.time() + seconds * progress_scale()
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            return
        except OSError:
            if time.time() >= deadline:
                fail("nothing accepts on TCP port %d within %.0f s" % (port, seconds * progress_scale()))
            time.sleep(0.1)


def loopback_ports_settings():
    """Settings that put every UDP and TCP service on free loopback ports,
    with the port numbers by name."""
    sip, tls, snmp, tftp = free_ports(4)
    ports = {"sip": sip, "tls": tls, "snmp": snmp, "tftp": tftp}
    settings = {
        "ip_sip_udp_port": "127.0.0.1:%d" % sip,
        "ip_sip_tcp_port": "127.0.0.1:%d" % sip,
        "ip_sip_tls_port": "127.0.0.1:%d" % tls,
        "ip_snmp_port": "127.0.0.1:%d" % snmp,
        "ip_tftp_port": "127.0.0.1:%d" % tftp,
    }
    return settings, ports


def _cores_kept_in_root():
    """True when the kernel writes a crashed process's core file into its
    working directory (the server's root), not to a program of its own."""
    try:
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
    except OSError:
        return False
    return bool(pattern) and not pattern.startswith("|") and "/" not in pattern


def _allow_core_file():
    # In the child before the server starts: a crash leaves a core file in
    # the root where the machine keeps them there.
    if _cores_kept_in_root():
        try:
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        except (ValueError, OSError):
            pass


def _core_backtrace(binary, root):
    """The backtraces of every thread from a core file in the root, by gdb,
    within a minute; empty when there is no core file or no gdb."""
    try:
        cores = sorted(n for n in os.listdir(root) if n == "core" or n.startswith("core."))
    except OSError:
        return ""
    if not cores:
        return ""
    core = os.path.join(root, cores[-1])
    try:
        result = subprocess.run(["gdb", "-batch", "-nx", "-ex", "thread apply all bt", binary, core],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "\ncore file %s left; gdb could not read it: %s" % (core, e)
    return "\nthe threads in its core file %s:\n%s" % (core, result.stdout.decode("utf-8", "replace"))


# A new root makes its TLS key and certificate at its first start, which
# takes seconds in a sanitized build. The first pair a server of this
# machine made is kept here and given to every later root of the tests.
TLS_CACHE = os.path.join(tempfile.gettempdir(), "tarvelo-test-tls")
TLS_FILES = ("default-key.pem", "default-cert.pem")


def seed_tls(root):
    """Gives a root without a TLS pair the one kept from an earlier start,
    when there is one; a root that is not there is left alone."""
    target = os.path.join(root, "tls")
    if not os.path.isdir(root) or any(os.path.exists(os.path.join(target, name)) for name in TLS_FILES):
        return
    try:
        pair = [open(os.path.join(TLS_CACHE, name), "rb").read() for name in TLS_FILES]
        if not all(p.startswith(b"-----BEGIN ") for p in pair):
            return
        os.makedirs(target, exist_ok=True)
        for name, data in zip(TLS_FILES, pair):
            path = os.path.join(target, name)
            with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
                f.write(data)
    except OSError:
        return


def keep_tls(root):
    """Keeps the root's TLS pair for later roots, unless one is kept already."""
    if all(os.path.exists(os.path.join(TLS_CACHE, name)) for name in TLS_FILES):
        return
    try:
        pair = [open(os.path.join(root, "tls", name), "rb").read() for name in TLS_FILES]
    except OSError:
        return
    if not all(p.startswith(b"-----BEGIN ") for p in pair):
        return
    try:
        os.makedirs(TLS_CACHE, mode=0o700, exist_ok=True)
        for name, data in zip(TLS_FILES, pair):
            # Whole files only, whichever test writes at the same time.
            temporary = os.path.join(TLS_CACHE, "%s.%d" % (name, os.getpid()))
            with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
                f.write(data)
            os.replace(temporary, os.path.join(TLS_CACHE, name))
    except OSError:
        pass


def server_program(binary, environment=None):
    """The program to start for the server binary: the server with the call
    set-up stand-in, a test program of its own, when the environment asks
    for the stand-in (TARVELO_TEST_CALLS=1); a wrapper script of a test is
    started as it is (it names the program itself)."""
    if (environment or os.environ).get("TARVELO_TEST_CALLS") != "1" or os.path.basename(binary) != "tarvelo":
        return binary
    return os.environ.get("TARVELO_CALL_DRIVER_PROBE") or \
        os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "tests", "integration",
                     "call_driver_probe")


class Server:
    """The real binary in the foreground, its standard error read by a thread."""

    def __init__(self, binary, root, args, environment=None, standard_ports=()):
        self.binary = binary
        self.root = root
        # The standard ports this test means its server to open.
        self.standard_ports = set(standard_ports)
        self.unchosen_ports = set()
        self.lines = []
        self.lock = threading.Lock()
        self.ended_by_itself = None
        self.stopped = False
        self.log_marks = 0
        seed_tls(root)
        binary = server_program(binary, environment)
        self.started = time.time()  # the exec, for the benchmarks that time a start
        self.process = subprocess.Popen(
            [binary, "--no-daemon", "--dir", root] + args,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment,
            preexec_fn=_allow_core_file)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        _servers.append(self)

    def _read(self):
        for raw in self.process.stderr:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def log(self):
        with self.lock:
            return list(self.lines)

    def messages(self):
        out = []
        for line in self.log():
            m = LOG_LINE.match(line)
            if m:
                out.append((int(m.group(1)), m.group(3)))
        return out

    def logged(self, pattern, timeout=10, count=1, since=0):
        """Whether count log messages from the since'th on match the pattern
        within timeout s (times progress_scale()). The log writer passes a
        line on some milliseconds after the event that logged it, later on a
        loaded machine, so a check that an event was logged waits for it."""
        rx = re.compile(pattern)
        deadline = time.time() + timeout * progress_scale()
        while True:
            ended = self.process.poll() is not None
            if ended:
                # What the server wrote before it ended is all there is.
                self.reader.join(timeout=5)
            if sum(1 for _, m in self.messages()[since:] if rx.search(m)) >= count:
                return True
            if ended or time.time() >= deadline:
                return False
            time.sleep(0.02)

    def caught_up(self, timeout=10):
        """Whether the log holds every line the server wrote before now, for a
        check that a line is not logged: the server's answer to a request for
        a file it does not have is logged (at log level 7 and above) after
        them. Needs the web port of start_root."""
        self.log_marks += 1
        name = "log-mark-%d-%d.cfg" % (os.getpid(), self.log_marks)
        try:
            with socket.create_connection(("127.0.0.1", self.http_port), timeout=10 * progress_scale()) as s:
                s.sendall(b"GET /provisioning/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" %
                          name.encode())
                while s.recv(65536):
                    pass
        except OSError:
            return False
        return self.logged(r"^HTTP: Error finding %s, " % re.escape(name), timeout)

    def wait_for(self, pattern, timeout=15):
        """The first log message matching the pattern, waiting at most
        timeout s (times progress_scale())."""
        rx = re.compile(pattern)
        timeout *= progress_scale()
        deadline = time.time() + timeout
        while time.time() < deadline:
            for _, message in self.messages():
                if rx.search(message):
                    return message
            if self.process.poll() is not None:
                self.reader.join(timeout=5)
                fail("no log line /%s/: %s" % (pattern, self.ending()))
            time.sleep(0.05)
        fail("no log line /%s/ within %ds; log:\n%s" % (pattern, timeout, "\n".join(self.log())))

    def ending(self):
        """How a server that ended by itself ended, with the last lines of its
        log and, after a crash that left a core file, the backtraces of its
        threads."""
        status = self.process.returncode
        if status is not None and status < 0:
            try:
                how = "by signal %s" % signal.Signals(-status).name
            except ValueError:
                how = "by signal %d" % -status
        else:
            how = "with exit status %s" % status
        text = "the server ended by itself %s; the last lines of its log:\n%s" % (how, "\n".join(self.log()[-60:]))
        if status is not None and status < 0:
            text += _core_backtrace(self.binary, self.root)
        return text

    def note_standard_ports(self):
        """Remembers, for check_log, every standard port the running server
        listens on that the test did not ask for."""
        if self.process.poll() is None:
            self.unchosen_ports |= {(protocol, port) for protocol, port in listening_ports(self.process.pid)
                                    if port in STANDARD_PORTS and port not in self.standard_ports}

    def stop(self):
        """Ctrl-C, then a kill if it does not end; returns the exit status.
        A server that had already ended by itself is remembered, for
        check_log to report."""
        if self.process.poll() is not None and self.ended_by_itself is None:
            self.reader.join(timeout=5)
            self.ended_by_itself = self.ending()
        self.note_standard_ports()
        self.stopped = True
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            # The server's own progress: a first start stopped at once
            # writes back its upgraded rows before it ends, which took
            # more than 10 s on two processors with a busy loop and the
            # other tests beside.
            try:
                self.process.wait(timeout=10 * progress_scale())
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.reader.join(timeout=5)
        keep_tls(self.root)
        return self.process.returncode


def start_server(binary, root, settings, log="8", environment=None):
    """Writes the settings and starts the binary on the root (start_root)."""
    write_settings(root, settings)
    return start_root(binary, root, log, environment)


def start_root(binary, root, log="8", environment=None):
    """Starts the binary on a root whose settings are written, with its web
    and LDAP ports on free loopback ports, IPv6 off and no default
    configuration to fetch, logging at the given level. The HTTP, HTTPS and
    LDAP ports are kept as server.http_port, server.https_port and
    server.ldap_port for the tests that connect to them."""
    http, https, ldap = free_port(), free_port(), free_port()
    server = Server(binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                                   "--ipv6", "false", "--default", "", "--log", str(log)], environment)
    server.http_port = http
    server.https_port = https
    server.ldap_port = ldap
    return server


@contextlib.contextmanager
def running_server(binary, settings=None, root=None, log="8", environment=None, allowed=(), prepare=None,
                   ports=None):
    """The server started on a root and stopped again, with its log checked
    for unexpected errors when the body ends without a failure (a failure
    ends the test with its own message, the server stopped on the way).

    The root is a fresh temporary one unless given; prepare(root), when
    given, writes its files before the start. Every UDP and TCP service is
    on free loopback ports (loopback_ports_settings) unless ports, that
    function's pair, is given; settings add to those or replace them. The
    server is yielded with .root and .ports (the port numbers by name)
    besides the web and LDAP ports of start_root; allowed are the patterns
    of error lines the test expects, kept as server.allowed, to which the
    body may add the patterns of lines it learns of only while it runs."""
    with contextlib.ExitStack() as stack:
        if root is None:
            root = stack.enter_context(temporary_root())
        chosen, numbers = ports if ports is not None else loopback_ports_settings()
        chosen = dict(chosen)
        chosen.update(settings or {})
        if prepare is not None:
            prepare(root)
        server = start_server(binary, root, chosen, log, environment)
        server.ports = numbers
        server.allowed = list(allowed)
        try:
            yield server
        finally:
            server.stop()
        check_log(server, server.allowed)


def wait_condition(what, condition, seconds=10, step=0.05):
    """The first true value of condition(), asked every step s for at most
    seconds times progress_scale(); the test fails naming what it waited
    for when none comes. For the server's progress that shows in a file, a
    socket, a peer or a page rather than in the log."""
    bound = seconds * progress_scale()
    deadline = time.time() + bound
    while True:
        value = condition()
        if value:
            return value
        if time.time() >= deadline:
            fail("%s: not within %.0f s" % (what, bound))
        time.sleep(step)


def exact_line(message):
    """The pattern of a log message that is the text and nothing else."""
    return r"\A%s\Z" % re.escape(message)


def unexpected_errors(messages, allowed=(), root=None):
    """The messages with an error word that no pattern allows. The root's
    random name, which the log shows in paths, may spell an error word
    itself: it is left out of the search."""
    patterns = ALWAYS_ALLOWED + [re.compile(a) for a in allowed]
    bad = []
    for _, m in messages:
        searched = m.replace(root, "<root>") if root else m
        if ERROR_WORDS.search(searched) and not any(p.search(m) for p in patterns):
            bad.append(m)
    return bad


def check_log(server, allowed=()):
    if server.ended_by_itself is None and not server.stopped and server.process.poll() is not None:
        server.reader.join(timeout=5)
        server.ended_by_itself = server.ending()
    check(server.ended_by_itself is None, server.ended_by_itself or "")
    server.note_standard_ports()
    check(not server.unchosen_ports, "the server listened on standard ports the test did not choose: %s" %
          ", ".join("%s %d" % p for p in sorted(server.unchosen_ports)))
    sanitizer = [line for line in server.log() if "ERROR: AddressSanitizer" in line or "runtime error:" in line]
    check(not sanitizer, "sanitizer reports:\n" + "\n".join(server.log()))
    bad = unexpected_errors(server.messages(), allowed, server.root)
    check(not bad, "unexpected error lines in the log:\n" + "\n".join(bad))
    # Lock problems are reported to mutex.txt in the root, not to the log.
    mutex_report = os.path.join(server.root, "mutex.txt")
    if os.path.exists(mutex_report):
        fail("lock problems reported:\n" + open(mutex_report, errors="replace").read())


def temporary_root():
    return tempfile.TemporaryDirectory(prefix="tarvelo_it_")


def record_time_ms(text):
    """A record's time ("seconds.milliseconds", the milliseconds written
    without leading zeros: "1234.5" is 5 ms past) in milliseconds."""
    seconds, _, ms = (text or "0").partition(".")
    return int(seconds) * 1000 + int(ms or "0")
