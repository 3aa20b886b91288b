#!/usr/bin/env python3
"""Start-up benchmark: the time from exec until the SIP port answers an
OPTIONS, for our server and for Kamailio (kamailio.cfg, tuned as for the
REGISTER benchmark), with the accounts of the REGISTER benchmark, at a few
account counts, in alternating pairs of runs; for our server's first start
also the time until its background write-back of the upgraded rows is done.
Run by hand (see README.md), never by CTest; it leaves no process or
directory behind."""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from register_bench import (DOMAIN, accounts, common_arguments, cpu_time, group_cpu, median_range,  # noqa: E402
                            pair_order, start_kamailio, stop_group, tarvelo_settings, write_accounts,
                            write_kamailio_passwords)
from tarvelo_harness import free_port, start_root, write_settings  # noqa: E402

# How often the port is asked while the registrar starts.
POLL = 0.02
# The thread of our server's first start that writes the upgraded rows back
# while it serves; it ends once they are flushed.
WRITER = "upgrade-writer"
# How long the writer may take to show after the first answer: the threads
# that answer start just before it.
WRITER_SHOWS = 2.0


def thread_names(pid):
    names = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return names
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def wait_write_back(pid, started, limit):
    """Seconds from started until our server's write-back thread has ended,
    with the processor seconds by then; (None, None) when it never showed
    (nothing to write back) or did not end within limit seconds."""
    shown = False
    first_look = time.time()
    while time.time() - started < limit:
        running = WRITER in thread_names(pid)
        if running:
            shown = True
        elif shown:
            return time.time() - started, cpu_time(pid)
        elif time.time() - first_look > WRITER_SHOWS:
            return None, None
        time.sleep(POLL)
    return None, None


def options_request(local, call_id):
    return ("OPTIONS sip:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s;rport\r\n"
            "From: <sip:probe@%s>;tag=probe\r\nTo: <sip:%s>\r\nCall-ID: %s\r\nCSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n") % (
                DOMAIN, local, uuid.uuid4().hex[:12], DOMAIN, DOMAIN, call_id)


def wait_answer(port, started, limit, alive):
    """Seconds from started until the SIP port of 127.0.0.1 answers an
    OPTIONS (any status), or None when alive() turned false or limit seconds
    passed. One socket sends a new OPTIONS every POLL seconds, so that an
    answer that comes late to an early probe still counts when it comes."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("127.0.0.1", 0))
        local = sock.getsockname()[1]
        call_id = "start-" + uuid.uuid4().hex
        while time.time() - started < limit:
            if not alive():
                return None
            try:
                sock.sendto(options_request(local, call_id).encode(), ("127.0.0.1", port))
            except OSError:
                pass
            sock.settimeout(POLL)
            try:
                data = sock.recv(65535)
            except (socket.timeout, ConnectionRefusedError):
                continue
            if data.startswith(b"SIP/2.0 ") and call_id.encode() in data:
                return time.time() - started
        return None
    finally:
        sock.close()


def time_tarvelo_start(binary, root, args, first):
    """One start of our server on the root: (seconds to the answer,
    processor seconds by then, seconds to the end of the write-back and
    processor seconds by then, or None), or (None, reason). The first start writes
    the settings; the later ones find the root as the server left it (its
    settings file with the administrator's hashed password, the rows
    upgraded), as a restart of a running system does."""
    if first:
        settings, ports = tarvelo_settings(out_of_dialog_options="true")
        write_settings(root, settings)
        with open(os.path.join(root, "bench_port.txt"), "w") as f:
            f.write(str(ports["sip"]))
    with open(os.path.join(root, "bench_port.txt")) as f:
        port = int(f.read())
    server = start_root(binary, root, log=args.log)
    try:
        seconds = wait_answer(port, server.started, args.start_limit, lambda: server.process.poll() is None)
        if seconds is None:
            return None, "no answer; the log's end:\n" + "\n".join(server.log()[-20:])
        cpu = cpu_time(server.process.pid)
        written = wait_write_back(server.process.pid, server.started, args.start_limit) if first else (None, None)
        return (seconds, cpu) + written, None
    finally:
        server.stop()


def time_kamailio_start(binary, directory, args, first):
    port = free_port()
    log_path = os.path.join(directory, "kamailio.log")
    started = time.time()
    with open(log_path, "w") as log:
        process = start_kamailio(binary, directory, port, log, args.kamailio_children)
    try:
        seconds = wait_answer(port, started, args.start_limit, lambda: process.poll() is None)
        if seconds is None:
            with open(log_path, errors="replace") as f:
                return None, "no answer; its log's end:\n" + "".join(f.readlines()[-20:])
        return (seconds, group_cpu(process.pid), None, None), None
    finally:
        stop_group(process, process.pid)


def one_pair(order, counts, args):
    """The first start and the restarts of each registrar in the order
    given, at each count: ((first, best restart), None) by (target, count),
    or (None, error)."""
    runners = {"tarvelo": (time_tarvelo_start, args.binary), "kamailio": (time_kamailio_start, args.kamailio)}
    best, first = {}, {}
    for count in counts:
        pairs = accounts(count)
        for target in order:
            runner, binary = runners[target]
            directory = tempfile.mkdtemp(prefix="tarvelo_bench_start_")
            try:
                if target == "tarvelo":
                    write_accounts(directory, pairs)
                else:
                    write_kamailio_passwords(os.path.join(directory, "db"), pairs)
                times = []
                for start in range(args.starts + 1):
                    # The accounts' files are in the page cache for every start.
                    result, error = runner(binary, directory, args, start == 0)
                    if result is None:
                        return None, "%s with %d accounts: %s" % (target, count, error)
                    seconds, cpu, written, written_cpu = result
                    line = "%-8s %6d accounts, %s: answered after %.3f s, %.3f s of processor time" % (
                        target, count, "first start" if start == 0 else "restart %d" % start, seconds, cpu or 0)
                    if written is not None:
                        line += "; rows written back after %.3f s, %.3f s of processor time" % (
                            written, written_cpu or 0)
                    print(line, flush=True)
                    if start == 0:
                        first[target, count] = result
                    else:
                        times.append(result)
            finally:
                shutil.rmtree(directory, ignore_errors=True)
            best[target, count] = min(times, key=lambda t: t[0]) if times else first[target, count]
    return (first, best), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_arguments(parser)
    parser.add_argument("--targets", default="kamailio,tarvelo", help="registrars to start, comma-separated")
    parser.add_argument("--accounts", default="2000,20000", help="account counts, comma-separated")
    parser.add_argument("--starts", type=int, default=3, help="restarts of each registrar at each count")
    parser.add_argument("--start-limit", type=int, default=900, help="seconds a start may take")
    args = parser.parse_args()
    counts = [int(c) for c in args.accounts.split(",") if c.strip()]
    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    binaries = {"tarvelo": args.binary, "kamailio": args.kamailio}
    if not counts or not targets or any(t not in binaries for t in targets) or args.pairs < 1:
        parser.error("--targets takes tarvelo and kamailio, --accounts at least one count, --pairs at least 1")
    for target in targets:
        if not os.access(binaries[target], os.X_OK):
            print("no %s binary at %s" % (target, binaries[target]))
            return 1

    print("start-up: exec until the SIP port answers an OPTIONS over UDP on loopback; a first start on a new"
          " directory, then %d restarts on it; %d pairs" % (args.starts, args.pairs), flush=True)
    every, loads = [], []
    for index in range(args.pairs):
        order = pair_order(targets, index)
        load_start = os.getloadavg()[0]
        print("\npair %d of %d: %s" % (index + 1, args.pairs, ", then ".join(order)), flush=True)
        tables, error = one_pair(order, counts, args)
        if tables is None:
            print(error)
            return 1
        loads.append((load_start, os.getloadavg()[0]))
        every.append(tables)
        print("pair %d (load average %.1f at its start, %.1f at its end), seconds to the first answer and "
              "processor seconds by then:" % ((index + 1,) + loads[-1]))
        for title, table in zip(("first start", "best restart"), tables):
            print(title)
            print("%9s" % "accounts" + "".join("%22s" % t for t in targets)
                  + ("   tarvelo/kamailio" if len(targets) == 2 else ""))
            for count in counts:
                line = "%9d" % count
                for target in targets:
                    seconds, cpu = table[target, count][:2]
                    line += "%11.3f s %7.3f s" % (seconds, cpu or 0)
                if len(targets) == 2:
                    line += "   %.2f" % (table["tarvelo", count][0] / table["kamailio", count][0])
                print(line)

    print("\nsummary, median (range) of the pairs (load average %s over the pairs' starts and ends):"
          % median_range([x for pair in loads for x in pair], 1))
    for count in counts:
        for position, title in ((0, "first start"), (1, "best restart")):
            for target in targets:
                print("%9d accounts, %-12s %-8s answer %s s, processor %s s" % (
                    count, title, target, median_range([t[position][target, count][0] for t in every], 3),
                    median_range([t[position][target, count][1] for t in every], 3)))
            if len(targets) == 2:
                print("%9d accounts, %-12s tarvelo/kamailio %s" % (count, title, median_range(
                    [t[position]["tarvelo", count][0] / t[position]["kamailio", count][0] for t in every])))
        if "tarvelo" in targets:
            print("%9d accounts, first start's rows written back after %s s (processor %s s)" % (
                count, median_range([t[0]["tarvelo", count][2] for t in every], 3),
                median_range([t[0]["tarvelo", count][3] for t in every], 3)))
    if "tarvelo" in targets:
        print("target: a tarvelo first start and restart at most 2 s with 20000 accounts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
