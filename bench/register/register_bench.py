#!/usr/bin/env python3
"""REGISTER benchmark: digest registrations per second that the server
grants to sipp on loopback, for a few thousand accounts. Run by hand (see
README.md), never by CTest; it must not leave a process or a root behind."""

import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from tarvelo_harness import free_port, loopback_ports_settings, start_server, unexpected_errors  # noqa: E402
from register_test import write_demo_accounts  # noqa: E402

SCENARIO = os.path.join(HERE, "register_digest.xml")
DOMAIN = "bench.test"
FIRST_USER = 1000


def accounts(count):
    """(user, password) of every benchmark account; a peer registrar under
    test must know the same ones."""
    return [(str(FIRST_USER + i), "pw%d" % (FIRST_USER + i)) for i in range(count)]


def write_accounts(root, pairs):
    write_demo_accounts(root, {1: DOMAIN}, [(1, user, password) for user, password in pairs], first_name="Bench")


def write_injection(path, pairs):
    """sipp's -inf file: the accounts in turn, one call each."""
    with open(path, "w") as f:
        f.write("SEQUENTIAL\n")
        for user, password in pairs:
            # sipp does not expand a field inside the authentication keyword:
            # the whole keyword is the third field.
            f.write("%s;%s;[authentication username=%s password=%s]\n" % (user, password, user, password))


def epoch_seconds(text):
    """The epoch part of a sipp time column: "date<TAB>clock<TAB>epoch"."""
    try:
        return float(text.split("\t")[-1])
    except ValueError:
        return None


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
               "-timeout", "%ds" % (seconds * 3 + 30), "-nostdin", "-trace_stat", "-stf", stat, "-fd", "1"]
    bound = seconds * 3 + 60
    try:
        p = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=bound)
    except subprocess.TimeoutExpired:
        return None, "sipp did not end within %d s" % bound
    if not os.path.exists(stat):
        return None, "sipp wrote no statistics (exit %d): %s" % (p.returncode, p.stderr.decode(errors="replace")[-800:])
    with open(stat, newline="") as f:
        rows = [r for r in csv.reader(f, delimiter=";") if r]
    if len(rows) < 2:
        return None, "sipp's statistics are empty"
    head, last = rows[0], rows[-1]
    values = dict(zip(head, last))
    # ElapsedTime has whole seconds only: the start and the last dump give more.
    start, now = epoch_seconds(values.get("StartTime", "")), epoch_seconds(values.get("CurrentTime", ""))
    elapsed = now - start if start is not None and now is not None else None
    ok = int(values.get("SuccessfulCall(C)", "0"))
    failed = int(values.get("FailedCall(C)", "0"))
    if not elapsed:
        return None, "no elapsed time in sipp's statistics"
    return {"ok": ok, "failed": failed, "elapsed": elapsed, "rate": ok / elapsed, "exit": p.returncode}, None


def cpu_seconds(pid):
    """User plus system processor time of a process so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def warm_up(target, injection, work):
    """Waits, at most 20 s, until one registration goes through."""
    deadline = time.time() + 20
    while time.time() < deadline:
        result, _ = run_sipp(target, injection, work, 1, 2, 1, "warm", calls=1)
        if result and result["ok"] == 1:
            return True
        time.sleep(0.5)
    return False


def describe(name, result):
    line = "%-8s offered %5d/s: %6.0f registrations/s  (%d granted, %d failed in %.2f s" % (
        name, result["offered"], result["rate"], result["ok"], result["failed"], result["elapsed"])
    if result.get("cpu") is not None:
        line += ", server cpu %.2f s" % result["cpu"]
        if result["ok"]:
            line += ", %.2f ms a registration" % (1000 * result["cpu"] / result["ok"])
    return line + ")"


def best_run(results):
    """The run with the most registrations granted per second among those
    that lost at most 1 % of their calls; else the best of all."""
    clean = [r for r in results if r["failed"] <= 0.01 * (r["ok"] + r["failed"])]
    return max(clean or results, key=lambda r: r["rate"])


def bench_tarvelo(binary, pairs, args, work):
    root = tempfile.mkdtemp(prefix="tarvelo_bench_")
    server = None
    try:
        write_accounts(root, pairs)
        settings, ports = loopback_ports_settings()
        # Each sipp call is a new registration: no per-account limit, and the
        # one loopback source must never count as guessing passwords.
        settings.update(max_regs="100000", blacklist_attempts="100000000", save_registration="false")
        server = start_server(binary, root, settings, log=args.log)
        # The start reads every account's rows first, which takes a while
        # with thousands of them.
        started = time.time()
        server.wait_for(r"^Set process affinity to", timeout=args.start_limit)
        print("server up after %.1f s with %d accounts" % (time.time() - started, len(pairs)))
        target = "127.0.0.1:%d" % ports["sip"]
        injection = os.path.join(work, "accounts.csv")
        if not warm_up(target, injection, work):
            return None, "no registration went through within 20 s; server log:\n" + "\n".join(server.log()[-30:])
        results = []
        for rate in args.rates:
            before = cpu_seconds(server.process.pid)
            result, error = run_sipp(target, injection, work, rate, args.seconds, args.limit, "tarvelo_%d" % rate)
            after = cpu_seconds(server.process.pid)
            if result is None:
                return None, error
            if before is not None and after is not None:
                result["cpu"] = after - before
            result["offered"] = rate
            print(describe("tarvelo", result))
            results.append(result)
            # Let the retransmissions and the timers of an overload die out.
            time.sleep(3)
        return results, None
    finally:
        if server is not None:
            status = server.stop()
            bad = unexpected_errors(server.messages())
            # A Ctrl-C ends the server by the signal.
            if status not in (0, None, -2):
                print("note: the server ended with status %s" % status)
            if bad:
                print("note: %d error lines in the server log, the first: %s" % (len(bad), bad[0]))
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--accounts", type=int, default=2000)
    parser.add_argument("--rate", default="50,100,150,200,300",
                        help="new registrations per second sipp offers, one run per comma-separated rate")
    parser.add_argument("--seconds", type=int, default=10, help="length of the measured run")
    parser.add_argument("--limit", type=int, default=1000, help="most registrations in progress at once")
    parser.add_argument("--start-limit", type=int, default=180, help="seconds the server may take to start")
    parser.add_argument("--log", type=int, default=5, help="the server's log level")
    parser.add_argument("--peer", help="host:port of another registrar, already running and provisioned with the "
                                       "same accounts (--write-accounts), measured on the same scenario")
    parser.add_argument("--write-accounts", metavar="FILE", help="write the accounts as user;password lines and stop")
    args = parser.parse_args()

    args.rates = [int(r) for r in args.rate.split(",") if r.strip()]
    pairs = accounts(args.accounts)
    if args.write_accounts:
        with open(args.write_accounts, "w") as f:
            f.writelines("%s;%s\n" % pair for pair in pairs)
        print("%d accounts of %s written to %s" % (len(pairs), DOMAIN, args.write_accounts))
        return 0
    if shutil.which("sipp") is None:
        print("sipp is not installed (Debian package sip-tester)")
        return 1
    if not os.access(args.binary, os.X_OK):
        print("no server binary at %s (build it, or give --binary)" % args.binary)
        return 1

    print("REGISTER with digest over UDP on loopback: %d accounts, %s/s offered for %d s each, at most %d at once"
          % (args.accounts, args.rate, args.seconds, args.limit))
    with tempfile.TemporaryDirectory(prefix="tarvelo_bench_sipp_") as work:
        write_injection(os.path.join(work, "accounts.csv"), pairs)
        ours, error = bench_tarvelo(args.binary, pairs, args, work)
        if ours is None:
            print("tarvelo: " + error)
            return 1
        best = best_run(ours)
        print("tarvelo best: %.0f registrations/s (offered %d/s)" % (best["rate"], best["offered"]))
        if args.peer:
            theirs = []
            for rate in args.rates:
                result, error = run_sipp(args.peer, os.path.join(work, "accounts.csv"), work, rate, args.seconds,
                                         args.limit, "peer_%d" % rate)
                if result is None:
                    print("peer: " + error)
                    return 1
                result["offered"] = rate
                print(describe("peer", result))
                theirs.append(result)
                time.sleep(3)
            other = best_run(theirs)
            print("peer best: %.0f registrations/s (offered %d/s)" % (other["rate"], other["offered"]))
            if other["rate"] > 0:
                print("ratio tarvelo/peer: %.2f" % (best["rate"] / other["rate"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
