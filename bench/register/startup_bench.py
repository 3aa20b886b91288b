#!/usr/bin/env python3
"""Start-up benchmark: the time from exec until the SIP port answers an
OPTIONS, for our server and for Kamailio (kamailio.cfg), with the accounts
of the REGISTER benchmark, at a few account counts. Run by hand (see
README.md), never by CTest; it leaves no process or directory behind."""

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

from register_bench import (DOMAIN, REPO, accounts, cpu_seconds, group_cpu, start_kamailio,  # noqa: E402
                            stop_group, tarvelo_settings, write_accounts, write_kamailio_passwords)
from tarvelo_harness import free_port, start_root, write_settings  # noqa: E402

# How often the port is asked while the registrar starts.
POLL = 0.02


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
    processor seconds by then), or (None, reason). The first start writes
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
        return (seconds, cpu_seconds(server.process.pid)), None
    finally:
        server.stop()


def time_kamailio_start(binary, directory, args, first):
    port = free_port()
    log_path = os.path.join(directory, "kamailio.log")
    started = time.time()
    with open(log_path, "w") as log:
        process = start_kamailio(binary, directory, port, log)
    try:
        seconds = wait_answer(port, started, args.start_limit, lambda: process.poll() is None)
        if seconds is None:
            with open(log_path, errors="replace") as f:
                return None, "no answer; its log's end:\n" + "".join(f.readlines()[-20:])
        return (seconds, group_cpu(process.pid)), None
    finally:
        stop_group(process, process.pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--kamailio", default=shutil.which("kamailio") or "/usr/sbin/kamailio")
    parser.add_argument("--targets", default="kamailio,tarvelo", help="registrars to start, comma-separated")
    parser.add_argument("--accounts", default="2000,20000", help="account counts, comma-separated")
    parser.add_argument("--starts", type=int, default=3, help="restarts of each registrar at each count")
    parser.add_argument("--start-limit", type=int, default=900, help="seconds a start may take")
    parser.add_argument("--log", type=int, default=5, help="our server's log level")
    args = parser.parse_args()
    counts = [int(c) for c in args.accounts.split(",") if c.strip()]
    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    runners = {"tarvelo": (time_tarvelo_start, args.binary), "kamailio": (time_kamailio_start, args.kamailio)}
    if not counts or not targets or any(t not in runners for t in targets):
        parser.error("--targets takes tarvelo and kamailio, --accounts at least one count")
    for target in targets:
        if not os.access(runners[target][1], os.X_OK):
            print("no %s binary at %s" % (target, runners[target][1]))
            return 1

    print("start-up: exec until the SIP port answers an OPTIONS over UDP on loopback; a first start on a new"
          " directory, then %d restarts on it" % args.starts, flush=True)
    best, first = {}, {}
    for count in counts:
        pairs = accounts(count)
        for target in targets:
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
                        print("%s with %d accounts: %s" % (target, count, error))
                        return 1
                    seconds, cpu = result
                    print("%-8s %6d accounts, %s: answered after %.3f s, %.3f s of processor time"
                          % (target, count, "first start" if start == 0 else "restart %d" % start, seconds,
                             cpu or 0), flush=True)
                    if start == 0:
                        first[target, count] = result
                    else:
                        times.append(result)
            finally:
                shutil.rmtree(directory, ignore_errors=True)
            best[target, count] = min(times) if times else first[target, count]
    print("\nsummary (seconds to the first answer and processor seconds by then):")
    for title, table in (("first start", first), ("best restart", best)):
        print(title)
        print("%9s" % "accounts" + "".join("%22s" % t for t in targets)
              + ("   tarvelo/kamailio" if len(targets) == 2 else ""))
        for count in counts:
            line = "%9d" % count
            for target in targets:
                seconds, cpu = table[target, count]
                line += "%11.3f s %7.3f s" % (seconds, cpu or 0)
            if len(targets) == 2:
                line += "   %.2f" % (table["tarvelo", count][0] / table["kamailio", count][0])
            print(line)
    if "tarvelo" in targets:
        print("target: a tarvelo restart at most 2 s with 20000 accounts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
