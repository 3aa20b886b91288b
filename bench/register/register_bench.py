#!/usr/bin/env python3
"""REGISTER benchmark: digest registrations per second that our server and
Kamailio (kamailio.cfg, tuned as its documentation tunes it for throughput)
grant to sipp on loopback, with the same accounts, at a few account counts,
in alternating pairs of runs. Run by hand (see README.md), never by CTest;
it must not leave a process or a directory behind."""

import argparse
import csv
import hashlib
import math
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from tarvelo_harness import free_port, loopback_ports_settings, start_server, unexpected_errors  # noqa: E402
from register_test import write_demo_accounts  # noqa: E402

SCENARIO = os.path.join(HERE, "register_digest.xml")
KAMAILIO_CFG = os.path.join(HERE, "kamailio.cfg")
DOMAIN = "bench.test"
FIRST_USER = 1000
# The automatic rate ladder: doubling from START_RATE (four times while the
# registrar uses less than IDLE of a processor) while the runs lose no calls
# and grant at least IMPROVES times the best before; when even the first run
# loses calls, down towards what it granted (not below MIN_RATE), then up.
START_RATE, MIN_RATE, MAX_RATE = 200, 5, 51200
IMPROVES, IDLE = 1.1, 0.25
# Bytes of each of sipp's socket buffers.
SIPP_BUFFER = 4 << 20
# sipp busier than this share of one processor may itself be the limit.
SIPP_BUSY = 0.85
PAUSE = 1
# Kamailio at its best: the TLSF memory manager for the shared and the
# private memory (-x, -X; Debian's build defaults to qm, which keeps
# debugging data with every block), and one UDP worker (children, -n): its
# default of 8 cost it about twice the processor time a registration at
# 200/s and a third more at 800 to 12,800/s here, each REGISTER waking
# another worker. Its log stays at debug=1 (NOTICE and above), the level
# our server has with --log 3 (notice and above): neither logs the
# ordinary events of a registration or a call.
KAMAILIO_MEMORY = ("-x", "tlsf", "-X", "tlsf")
KAMAILIO_CHILDREN = 1
LOG_LEVEL = 3
# Alternating pairs of runs, the peer first in the odd ones.
PAIRS = 3


def accounts(count):
    """(user, password) of every benchmark account; every registrar under
    test knows the same ones."""
    return [(str(FIRST_USER + i), "pw%d" % (FIRST_USER + i)) for i in range(count)]


def write_accounts(root, pairs):
    write_demo_accounts(root, {1: DOMAIN}, [(1, user, password) for user, password in pairs], first_name="Bench")


def tarvelo_settings(**extra):
    """(settings, ports) of our server on free loopback ports. Each sipp call
    is a new registration: no per-account limit, and the one loopback source
    must never count as guessing passwords."""
    settings, ports = loopback_ports_settings()
    settings.update(max_regs="100000", blacklist_attempts="100000000", save_registration="false", **extra)
    return settings, ports


def kamailio_tuning(children):
    """Kamailio's options for its memory managers and its number of UDP
    workers (the configurations read CHILDREN)."""
    return list(KAMAILIO_MEMORY) + ["-A", "CHILDREN=%d" % children]


def start_kamailio(binary, directory, port, log, children=KAMAILIO_CHILDREN):
    """Kamailio with kamailio.cfg and the passwords of directory/db, on the
    UDP port of 127.0.0.1, writing to the open file log. -DD: in the
    foreground; -E: log to standard error; the runtime dir, the pid file and
    the working dir in the directory. It runs in a session of its own, for
    stop_group."""
    return subprocess.Popen(
        [binary, "-DD", "-E", "-f", KAMAILIO_CFG, "-A", 'DBURL="text://%s/db"' % directory,
         "-l", "udp:127.0.0.1:%d" % port, "-Y", directory,
         "-P", os.path.join(directory, "kamailio.pid"), "-w", directory, "-m", "256", "-M", "32"]
        + kamailio_tuning(children),
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def median_range(values, digits=2):
    """The median of the numbers and their range as a text: "m (lo to hi)"."""
    v = sorted(x for x in values if x is not None and not math.isnan(x))
    if not v:
        return "-"
    middle = v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2
    if len(v) == 1:
        return "%.*f" % (digits, middle)
    return "%.*f (%.*f to %.*f)" % (digits, middle, digits, v[0], digits, v[-1])


def pair_order(targets, index):
    """The order of the targets in the index-th pair: as given in the even
    ones (the peer first by default), turned round in the odd ones, so that
    neither side always runs on the machine as the other left it."""
    return list(targets) if index % 2 == 0 else list(reversed(targets))


def wait_registrar(port, user, password, limit, alive):
    """Seconds until the registrar on the UDP port of 127.0.0.1 answers a
    REGISTER (any answer), or None when alive() turned false or limit
    seconds passed."""
    started = time.time()
    while time.time() - started < limit:
        if not alive():
            return None
        if register(port, user, password, timeout=0.5)[0] is not None:
            return time.time() - started
        time.sleep(0.05)
    return None


def write_injection(path, pairs, start):
    """sipp's -inf file: the accounts in turn from the start-th on, one call
    each. Each run of a target starts where the previous one stopped, so
    that all accounts get registrations, not only the first few thousand."""
    start %= len(pairs)
    with open(path, "w") as f:
        f.write("SEQUENTIAL\n")
        for user, password in pairs[start:] + pairs[:start]:
            # sipp does not expand a field inside the authentication keyword:
            # the whole keyword is the third field.
            f.write("%s;%s;[authentication username=%s password=%s]\n" % (user, password, user, password))


def epoch_seconds(text):
    """The epoch part of a sipp time column: "date<TAB>clock<TAB>epoch"."""
    try:
        return float(text.split("\t")[-1])
    except ValueError:
        return None


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def sipp_last_values(stat):
    """sipp's last statistics line by column name, or None before the first."""
    try:
        with open(stat, newline="") as f:
            rows = [r for r in csv.reader(f, delimiter=";") if r]
    except OSError:
        return None
    return dict(zip(rows[0], rows[-1])) if len(rows) >= 2 else None


def run_sipp(target, injection, work, rate, seconds, limit, tag, calls=None):
    """One sipp run against host:port; its final statistics as a dict, or
    None with the reason when sipp gave none."""
    total = calls if calls is not None else rate * seconds
    stat = os.path.join(work, "stat_%s.csv" % tag)
    if os.path.exists(stat):
        os.remove(stat)
    command = ["sipp", target, "-sf", SCENARIO, "-inf", injection, "-key", "domain", DOMAIN,
               "-t", "u1", "-i", "127.0.0.1", "-p", str(free_port()),
               "-r", str(rate), "-m", str(total), "-l", str(limit),
               # Room for a burst of answers: a datagram sipp's socket drops
               # costs a 500 ms retransmission, whoever sent it.
               "-buff_size", str(SIPP_BUFFER),
               "-timeout", "%ds" % (seconds * 3 + 30), "-nostdin", "-trace_stat", "-stf", stat, "-fd", "1"]
    bound = seconds * 3 + 60
    # The servers under test are not waited for during the run: the
    # children's processor time that grows is sipp's.
    before = children_cpu()
    try:
        p = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=bound)
    except subprocess.TimeoutExpired:
        return None, "sipp did not end within %d s" % bound
    sipp_cpu = children_cpu() - before
    if not os.path.exists(stat):
        return None, "sipp wrote no statistics (exit %d): %s" % (p.returncode, p.stderr.decode(errors="replace")[-800:])
    values = sipp_last_values(stat)
    if values is None:
        return None, "sipp's statistics are empty"
    # ElapsedTime has whole seconds only: the start and the last dump give more.
    start, now = epoch_seconds(values.get("StartTime", "")), epoch_seconds(values.get("CurrentTime", ""))
    elapsed = now - start if start is not None and now is not None else None
    ok = int(values.get("SuccessfulCall(C)", "0"))
    failed = int(values.get("FailedCall(C)", "0"))
    if not elapsed:
        return None, "no elapsed time in sipp's statistics"
    return {"ok": ok, "failed": failed, "elapsed": elapsed, "rate": ok / elapsed, "exit": p.returncode,
            "sipp_busy": sipp_cpu / elapsed}, None


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def cpu_seconds(pid):
    """User plus system processor time of a process (all its threads) so far."""
    fields = stat_fields(pid)
    try:
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (TypeError, IndexError, ValueError):
        return None


def thread_times(pid):
    """{thread name: on-processor seconds} of a process's live threads (those
    of one name together), to the nanosecond (the first field of each
    thread's schedstat), or None when the process cannot be read."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    times = {}
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                seconds = int(f.read().split()[0]) / 1e9
        except (OSError, IndexError, ValueError):
            continue
        times[name] = times.get(name, 0.0) + seconds
    return times or None


def cpu_time(pid):
    """Processor time of a process so far (all its threads, ended ones
    included), to the nanosecond: its processor-time clock, which Linux
    lets any process read (the clock id is the process id inverted and
    shifted left by three, with 2 for the scheduler's count of the whole
    process). The clock ticks of cpu_seconds are 10 ms, about 6 % of the
    0.18 s a run of 1,000 registrations or of 300 calls takes, at each end
    of a difference and for each of a peer's processes. The ticks when the
    clock cannot be read; None when the process is gone."""
    try:
        return time.clock_gettime(((~pid) << 3) | 2)
    except OSError:
        return cpu_seconds(pid)


def group_members(pgid):
    """The processes of a process group."""
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(int(name))
            if fields and fields[2] == str(pgid):
                out.append(int(name))
    return out


def group_cpu(pgid):
    """cpu_time of a process group's members together."""
    times = [cpu_time(pid) for pid in group_members(pgid)]
    return sum(t for t in times if t is not None) if times else None


# ---------------------------------------------------------------- digest probe

def digest_authorization(challenge, user, password, uri):
    """The Authorization header value answering a WWW-Authenticate value."""
    params = {k.lower(): (q if q else v) for k, q, v in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', challenge)}
    md5 = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
    ha1 = md5("%s:%s:%s" % (user, params.get("realm", ""), password))
    ha2 = md5("REGISTER:" + uri)
    nonce = params.get("nonce", "")
    value = 'Digest username="%s", realm="%s", nonce="%s", uri="%s"' % (user, params.get("realm", ""), nonce, uri)
    if "auth" in [q.strip() for q in params.get("qop", "").split(",")]:
        cnonce = uuid.uuid4().hex[:16]
        value += ', response="%s", qop=auth, nc=00000001, cnonce="%s"' % (
            md5("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2)), cnonce)
    else:
        value += ', response="%s"' % md5("%s:%s:%s" % (ha1, nonce, ha2))
    value += ", algorithm=MD5"
    if "opaque" in params:
        value += ', opaque="%s"' % params["opaque"]
    return value, params.get("realm")


def sip_request(sock, port, request, call_id, timeout):
    """Sends a request and returns (status, headers) of its final answer, or
    (None, None) when none came in time."""
    sock.sendto(request.encode(), ("127.0.0.1", port))
    deadline = time.time() + timeout
    while time.time() < deadline:
        sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data = sock.recv(65535).decode(errors="replace")
        except socket.timeout:
            break
        except ConnectionRefusedError:
            # Nothing listens on the port (yet).
            return None, None
        head = data.split("\r\n\r\n", 1)[0].split("\r\n")
        m = re.match(r"SIP/2\.0 (\d{3})", head[0])
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        if not m or headers.get("call-id", headers.get("i")) != call_id or m.group(1).startswith("1"):
            continue
        return int(m.group(1)), headers
    return None, None


def register(port, user, password, timeout=5, local_port=0, expires=60):
    """One REGISTER, answered with the given password if challenged: the
    status of the first answer, of the final answer and the challenge's realm.
    The contact is the sending socket's port (local_port, or any free one)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("127.0.0.1", local_port))
        local = sock.getsockname()[1]
        call_id = "probe-" + uuid.uuid4().hex
        uri = "sip:127.0.0.1:%d" % port

        def request(cseq, extra):
            return ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s;rport\r\n"
                    "From: <sip:%s@%s>;tag=probe\r\nTo: <sip:%s@%s>\r\nCall-ID: %s\r\nCSeq: %d REGISTER\r\n"
                    "Contact: <sip:%s@127.0.0.1:%d>\r\nExpires: %d\r\nMax-Forwards: 70\r\n%s"
                    "Content-Length: 0\r\n\r\n") % (uri, local, uuid.uuid4().hex[:12], user, DOMAIN, user, DOMAIN,
                                                   call_id, cseq, user, local, expires, extra)

        first, headers = sip_request(sock, port, request(1, ""), call_id, timeout)
        if first != 401 or "www-authenticate" not in headers:
            return first, None, None
        authorization, realm = digest_authorization(headers["www-authenticate"], user, password, uri)
        final, _ = sip_request(sock, port, request(2, "Authorization: %s\r\n" % authorization), call_id, timeout)
        return first, final, realm
    finally:
        sock.close()


def check_digest(port, pairs):
    """None when the registrar challenges in realm bench.test, grants the
    first and the last account with their passwords and refuses a wrong
    password; else what went wrong. A registrar that granted any answer to
    its challenge would pass the sipp scenario: this tells them apart."""
    cases = [(pairs[0], "", 200), (pairs[-1], "", 200), (pairs[len(pairs) // 2], "-wrong", None)]
    for (user, password), suffix, expected in cases:
        first, final, realm = register(port, user, password + suffix)
        what = "%s with %s password" % (user, "a wrong" if suffix else "its")
        if first != 401:
            return "%s: first answer %s, expected a 401 challenge" % (what, first)
        if realm != DOMAIN:
            return "%s: challenge in realm %r, expected %r" % (what, realm, DOMAIN)
        if expected is not None and final != expected:
            return "%s: answer %s to the credentials, expected %d" % (what, final, expected)
        if expected is None and final not in (401, 403):
            return "%s: answer %s to the credentials, expected a refusal (401 or 403)" % (what, final)
    return None


# ------------------------------------------------------------ measured runs

def describe(name, result):
    line = "%-8s offered %5d/s: %6.0f registrations/s  (%d granted, %d failed in %.2f s" % (
        name, result["offered"], result["rate"], result["ok"], result["failed"], result["elapsed"])
    if result.get("cpu") is not None:
        line += ", server cpu %.2f s" % result["cpu"]
        if result["ok"]:
            line += ", %.3f ms a registration" % (1000 * result["cpu"] / result["ok"])
    line += ", sipp %.0f %% busy" % (100 * result["sipp_busy"])
    return line + ")"


def clean(result):
    return result["failed"] <= 0.01 * (result["ok"] + result["failed"])


def best_run(results):
    """The run with the most registrations granted per second among those
    that lost at most 1 % of their calls; else the best of all."""
    return max([r for r in results if clean(r)] or results, key=lambda r: r["rate"])


def per_registration(result):
    return result["cpu"] / result["ok"] if result.get("cpu") is not None and result["ok"] else None


def equal_rate_ratios(ours, theirs, our_best, their_best):
    """The ratios of processor time a registration, run by run at each
    offered rate that both registrars kept up with, without loss (the last
    run of a rate when it ran more than once), then at the best runs."""
    def full(results):
        return {r["offered"]: r for r in results
                if r["failed"] == 0 and r["rate"] >= 0.95 * r["offered"] and per_registration(r)}
    a, b = full(ours), full(theirs)
    parts = ["%d/s %.2f" % (rate, per_registration(a[rate]) / per_registration(b[rate]))
             for rate in sorted(set(a) & set(b))]
    if per_registration(our_best) and per_registration(their_best):
        parts.append("best %.2f" % (per_registration(our_best) / per_registration(their_best)))
    return ", ".join(parts) or "-"


def measure(name, target, cpu, pairs, args, work):
    """The runs against one registrar: the given rates, or the ladder. cpu()
    gives the registrar's processor time so far. Returns (runs, error)."""
    results = []
    sent = [0]
    # Idle before the first run, like before each later one: our server's
    # first start on a new root writes the hand-written rows back in the
    # background for several seconds (with 20,000 accounts), a one-time cost
    # of the root that startup_bench.py measures, no registration's.
    settle(cpu, limit=args.start_limit)

    def run(rate):
        injection = os.path.join(work, "accounts_%s.csv" % name)
        write_injection(injection, pairs, sent[0])
        before = cpu()
        result, error = run_sipp(target, injection, work, rate, args.seconds, args.limit, "%s_%d" % (name, rate))
        if result is None:
            return None, error
        sent[0] += result["ok"] + result["failed"]
        after = cpu()
        if before is not None and after is not None:
            result["cpu"] = after - before
        result["offered"] = rate
        print(describe(name, result), flush=True)
        results.append(result)
        settle(cpu)
        return result, None

    if args.rates:
        for rate in args.rates:
            _, error = run(rate)
            if error:
                return None, error
        return results, None
    lost = None  # the lowest offered rate whose run lost calls
    rate = START_RATE
    result, error = run(rate)
    if error:
        return None, error
    if not clean(result):
        # Down to about what the overloaded run still granted, then up again.
        lost = rate
        while not clean(result) and rate > MIN_RATE:
            rate = max(MIN_RATE, min(rate // 2, int(result["rate"] * 1.25)))
            result, error = run(rate)
            if error:
                return None, error
            if not clean(result):
                lost = rate
    # Up while the runs lose no calls and grant clearly more than the best
    # before: a registrar that falls behind grants about the same. One run
    # that does not may be a hiccup of a busy machine: two in a row stop.
    top, flat = result, 0
    while clean(result) and flat < 2:
        # Four times the rate while the registrar keeps up with a quarter of
        # a processor or less: far from its limit.
        idle = result.get("cpu") is not None and result["cpu"] < IDLE * result["elapsed"]
        following = rate * (4 if idle and result["rate"] >= 0.95 * rate else 2)
        if following > MAX_RATE or (lost is not None and following >= lost):
            break
        rate = following
        result, error = run(rate)
        if error:
            return None, error
        if not clean(result):
            lost = rate
        elif result["rate"] < IMPROVES * top["rate"]:
            flat += 1
        else:
            flat = 0
        if result["rate"] > top["rate"]:
            top = result
    # Once between the best clean run and the lowest rate that lost calls.
    good = [r for r in results if clean(r)]
    if lost is not None and good:
        low = max(good, key=lambda r: r["rate"])["offered"]
        middle = int(math.sqrt(low * lost))
        if middle > 1.15 * low and all(r["offered"] != middle for r in results):
            _, error = run(middle)
            if error:
                return None, error
    return results, None


def settle(cpu, limit=30):
    """Before the first run and after each, waits until the registrar is
    idle (below 10 % of a processor over half a second), so that work left
    from its start or the backlog of an overload does not count against the
    next run; at most limit seconds."""
    time.sleep(PAUSE)
    deadline = time.time() + limit
    last = cpu()
    while last is not None and time.time() < deadline:
        time.sleep(0.5)
        now = cpu()
        if now is None or now - last < 0.05:
            return
        last = now
    if last is not None:
        print("note: the registrar was still busy after %d s" % (limit + PAUSE))


def bench_tarvelo(binary, pairs, args, work):
    root = tempfile.mkdtemp(prefix="tarvelo_bench_")
    server = None
    try:
        write_accounts(root, pairs)
        settings, ports = tarvelo_settings()
        started = time.time()
        server = start_server(binary, root, settings, log=args.log)
        # The start reads every account's rows first, which takes a while
        # with thousands of them.
        if wait_registrar(ports["sip"], pairs[0][0], pairs[0][1], args.start_limit,
                          lambda: server.process.poll() is None) is None:
            return None, "no answer to a REGISTER within %d s; server log:\n%s" % (
                args.start_limit, "\n".join(server.log()[-30:]))
        print("tarvelo up after %.1f s with %d accounts" % (time.time() - started, len(pairs)), flush=True)
        target = "127.0.0.1:%d" % ports["sip"]
        if not warm_up(target, pairs, work):
            return None, "no registration went through within 20 s; server log:\n" + "\n".join(server.log()[-30:])
        error = check_digest(ports["sip"], pairs)
        if error:
            return None, "digest check: " + error
        return measure("tarvelo", target, lambda: cpu_time(server.process.pid), pairs, args, work)
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(root, ignore_errors=True)


def stop_server(server):
    """Stops our server, noting an unusual end and error lines in its log."""
    status = server.stop()
    bad = unexpected_errors(server.messages())
    # A Ctrl-C ends the server by the signal.
    if status not in (0, None, -2):
        print("note: the server ended with status %s" % status)
    if bad:
        print("note: %d error lines in the server log, the first: %s" % (len(bad), bad[0]))


def warm_up(target, pairs, work):
    """Waits, at most 20 s, until one registration goes through."""
    injection = os.path.join(work, "warm.csv")
    write_injection(injection, pairs[:1], 0)
    deadline = time.time() + 20
    while time.time() < deadline:
        result, _ = run_sipp(target, injection, work, 1, 2, 1, "warm", calls=1)
        if result and result["ok"] == 1:
            return True
        time.sleep(0.5)
    return False


def write_kamailio_passwords(directory, pairs):
    """The db_text directory from which kamailio.cfg fills its password
    table: the htable table with one row per account, and its version."""
    os.makedirs(directory)
    with open(os.path.join(directory, "version"), "w") as f:
        f.write("table_name(string) table_version(int)\nhtable:2\n")
    with open(os.path.join(directory, "htable"), "w") as f:
        f.write("id(int,auto) key_name(string) key_type(int) value_type(int) key_value(string) expires(int)\n")
        for number, (user, password) in enumerate(pairs, start=1):
            f.write("%d:%s:0:0:%s:0\n" % (number, user, password))


def stop_group(process, pgid):
    """Ends a registrar started in a session of its own: SIGTERM to its main
    process, a kill if it does not end, then a kill for each process of its
    group still there. Returns the main process's exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
    deadline = time.time() + 5
    left = group_members(pgid)
    while left and time.time() < deadline:
        time.sleep(0.1)
        left = group_members(pgid)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if left:
        print("note: killed %d kamailio processes left after the stop" % len(left))
    return process.returncode


def bench_kamailio(binary, pairs, args, work):
    directory = tempfile.mkdtemp(prefix="tarvelo_bench_kamailio_")
    process = None
    log_path = os.path.join(directory, "kamailio.log")

    def log_tail():
        with open(log_path, errors="replace") as f:
            return "".join(f.readlines()[-30:])

    try:
        write_kamailio_passwords(os.path.join(directory, "db"), pairs)
        port = free_port()
        started = time.time()
        with open(log_path, "w") as log:
            process = start_kamailio(binary, directory, port, log, args.kamailio_children)
        if wait_registrar(port, pairs[0][0], pairs[0][1], args.start_limit, lambda: process.poll() is None) is None:
            if process.poll() is not None:
                return None, "kamailio ended with status %s; its log:\n%s" % (process.returncode, log_tail())
            return None, "kamailio did not answer within %d s; its log:\n%s" % (args.start_limit, log_tail())
        print("kamailio up after %.1f s with %d accounts (%d processes, %d SIP workers)"
              % (time.time() - started, len(pairs), len(group_members(process.pid)), args.kamailio_children),
              flush=True)
        error = check_digest(port, pairs)
        if error:
            return None, "digest check: %s; its log:\n%s" % (error, log_tail())
        return measure("kamailio", "127.0.0.1:%d" % port, lambda: group_cpu(process.pid), pairs, args, work)
    finally:
        if process is not None:
            status = stop_group(process, process.pid)
            if status not in (0, -signal.SIGTERM):
                print("note: kamailio ended with status %s" % status)
            with open(log_path, errors="replace") as f:
                bad = [line.strip() for line in f if re.search(r"\b(ERROR|CRITICAL|ALERT|BUG)\b", line)]
            if bad:
                print("note: %d error lines in kamailio's log, the first: %s" % (len(bad), bad[0]))
        shutil.rmtree(directory, ignore_errors=True)


def ratios_of_pair(counts, runs, best):
    """{(count, offered rate or "best"): tarvelo/kamailio processor time a
    registration} of one pair: at each offered rate both kept up with
    without loss (the last run of a rate), and at the best runs."""
    out = {}

    def full(results):
        return {r["offered"]: r for r in results
                if r["failed"] == 0 and r["rate"] >= 0.95 * r["offered"] and per_registration(r)}
    for count in counts:
        a, b = full(runs["tarvelo", count]), full(runs["kamailio", count])
        for rate in sorted(set(a) & set(b)):
            out[count, rate] = per_registration(a[rate]) / per_registration(b[rate])
        ours, theirs = per_registration(best["tarvelo", count]), per_registration(best["kamailio", count])
        if ours and theirs:
            out[count, "best"] = ours / theirs
    return out


def one_pair(order, counts, args, work):
    """One run of each registrar in the order given, at each account count:
    (best, runs, None), or (None, None, error)."""
    best, runs = {}, {}
    for count in counts:
        pairs = accounts(count)
        for target in order:
            runner, binary = {"tarvelo": (bench_tarvelo, args.binary),
                              "kamailio": (bench_kamailio, args.kamailio)}[target]
            results, error = runner(binary, pairs, args, work)
            if results is None:
                return None, None, "%s with %d accounts: %s" % (target, count, error)
            top = best_run(results)
            best[target, count] = top
            runs[target, count] = results
            note = ""
            if top["sipp_busy"] >= SIPP_BUSY:
                note = " (sipp was %.0f %% busy: may be sipp's limit)" % (100 * top["sipp_busy"])
            print("%s best with %d accounts: %.0f registrations/s (offered %d/s)%s"
                  % (target, count, top["rate"], top["offered"], note), flush=True)
    return best, runs, None


def print_pair_summary(targets, counts, best, runs):
    print("best registrations/s, and the registrar's processor time a registration in that run")
    print("%9s" % "accounts" + "".join("%22s" % t for t in targets)
          + ("   tarvelo/kamailio (target >= 1.0)" if len(targets) == 2 else ""))
    for count in counts:
        line = "%9d" % count
        for target in targets:
            top = best[target, count]
            per = "%.3f ms" % (1000 * top["cpu"] / top["ok"]) if top.get("cpu") is not None and top["ok"] else "-"
            line += "%10.0f/s %9s" % (top["rate"], per)
        if len(targets) == 2 and best["kamailio", count]["rate"] > 0:
            line += "   %.3f" % (best["tarvelo", count]["rate"] / best["kamailio", count]["rate"])
        print(line)
    if len(targets) == 2:
        print("the registrar's processor time a registration at each offered rate both kept up with (no call lost), "
              "tarvelo/kamailio (target <= 1.5), and at the best runs above:")
        for count in counts:
            print("%9d  %s" % (count, equal_rate_ratios(runs["tarvelo", count], runs["kamailio", count],
                                                         best["tarvelo", count], best["kamailio", count])))
    if len(counts) > 1:
        low, high = counts[0], counts[-1]
        for target in targets:
            if best[target, low]["rate"] > 0:
                print("%s at %d / at %d accounts: %.3f%s" % (
                    target, high, low, best[target, high]["rate"] / best[target, low]["rate"],
                    " (target >= 0.8)" if target == "tarvelo" else ""))


def common_arguments(parser, children=KAMAILIO_CHILDREN):
    """The options every benchmark against Kamailio takes: the binaries,
    Kamailio's workers, our server's log level and the pairs of runs."""
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--kamailio", default=shutil.which("kamailio") or "/usr/sbin/kamailio")
    parser.add_argument("--kamailio-children", type=int, default=children,
                        help="Kamailio's UDP workers (%d; its own default is 8)" % children)
    parser.add_argument("--log", type=int, default=LOG_LEVEL,
                        help="our server's log level (%d: notice and above, as Kamailio's debug=1)" % LOG_LEVEL)
    parser.add_argument("--pairs", type=int, default=PAIRS, help="pairs of runs, the order of the two sides alternating")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_arguments(parser)
    parser.add_argument("--targets", default="kamailio,tarvelo", help="registrars to measure, comma-separated")
    parser.add_argument("--accounts", default="2000,20000", help="account counts, comma-separated")
    parser.add_argument("--rate", default="200,800,3200,12800",
                        help="new registrations per second sipp offers, one run per comma-separated rate; "
                             "auto: a ladder from %d/s up to where the registrar loses calls or grants no more" % START_RATE)
    parser.add_argument("--seconds", type=int, default=5, help="length of each run at the offered rate")
    parser.add_argument("--limit", type=int, default=1000, help="most registrations in progress at once")
    parser.add_argument("--start-limit", type=int, default=600, help="seconds a registrar may take to start")
    args = parser.parse_args()

    args.rates = [] if args.rate == "auto" else [int(r) for r in args.rate.split(",") if r.strip()]
    counts = [int(c) for c in args.accounts.split(",") if c.strip()]
    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    runners = {"tarvelo": args.binary, "kamailio": args.kamailio}
    if not counts or not targets or any(t not in runners for t in targets) or args.pairs < 1:
        parser.error("--targets takes tarvelo and kamailio, --accounts at least one count, --pairs at least 1")
    if shutil.which("sipp") is None:
        print("sipp is not installed (Debian package sip-tester)")
        return 1
    for target in targets:
        if not os.access(runners[target], os.X_OK):
            print("no %s binary at %s (build or install it, or give --%s)"
                  % (target, runners[target], "binary" if target == "tarvelo" else "kamailio"))
            return 1
    # A plain kill of the script still stops the registrars and removes the
    # temporary directories.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    print("REGISTER with digest over UDP on loopback: %s accounts, %s/s offered for %d s a run, at most %d at once; "
          "%d pairs; kamailio %s with %d workers, tarvelo --log %d"
          % (args.accounts, args.rate, args.seconds, args.limit, args.pairs, " ".join(KAMAILIO_MEMORY),
             args.kamailio_children, args.log), flush=True)
    began = time.time()
    pair_ratios, loads = [], []
    with tempfile.TemporaryDirectory(prefix="tarvelo_bench_sipp_") as work:
        for index in range(args.pairs):
            order = pair_order(targets, index)
            load_start = os.getloadavg()[0]
            print("\npair %d of %d: %s" % (index + 1, args.pairs, ", then ".join(order)), flush=True)
            best, runs, error = one_pair(order, counts, args, work)
            if error:
                print(error)
                return 1
            loads.append((load_start, os.getloadavg()[0]))
            print("\npair %d (load average %.1f at its start, %.1f at its end):" % ((index + 1,) + loads[-1]))
            print_pair_summary(targets, counts, best, runs)
            if len(targets) == 2:
                pair_ratios.append(ratios_of_pair(counts, runs, best))

    print("\nsummary (%.0f s in all, %d processors; load average %s over the pairs' starts and ends):"
          % (time.time() - began, os.cpu_count(), median_range([x for pair in loads for x in pair], 1)))
    if len(targets) == 2:
        print("tarvelo/kamailio processor time a registration (target <= 1.5), each pair, then the median (range):")
        keys = sorted({k for r in pair_ratios for k in r}, key=lambda k: (k[0], k[1] == "best", k[1]
                                                                         if k[1] != "best" else 0))
        for count, rate in keys:
            values = [r.get((count, rate)) for r in pair_ratios]
            print("%9d accounts %9s: %s   median %s" % (
                count, "best runs" if rate == "best" else "%d/s" % rate,
                ", ".join("-" if v is None else "%.2f" % v for v in values), median_range(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
