#!/usr/bin/env python3
"""Memory soak: steady digest REGISTER load on our server for a long run,
with calls at a steady rate beside it (each challenged, authorised and
answered 404: call control takes it, hands it on and forgets it) and web
sessions (a page view and an AJAX poll a second each), its resident
memory printed every minute. With a short expiry the live
registrations level off after the first expiry cycle, and so must the
memory: the summary gives the growth after that point and the memory per
live registration. With --mode calls there is no registration load:
answered calls between two extensions, with audio both ways, at a steady
rate, and the memory printed every minute shows whether the server levels
off under calls alone. Run by hand (see README.md), never by CTest; it
leaves no process and no directory behind."""

import argparse
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "register"))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from register_bench import (SCENARIO, DOMAIN, accounts, check_digest, sipp_last_values, stop_server,  # noqa: E402
                            warm_up, write_accounts, write_injection)
from tarvelo_harness import free_port, loopback_ports_settings, sipp_media_port, start_server, write_table  # noqa: E402
from web_ajax_upload_test import log_in, wait_until_served  # noqa: E402
from web_login_test import admin_password  # noqa: E402

# The call: challenged, authorised, answered 404 and acknowledged.
CALL_SCENARIO = os.path.join(REPO, "tests", "integration", "sipp", "invite_proven.xml")
# The transactions of an answered call are kept this long after they were
# sent (max_ring_duration and 32 s) for their retransmissions.
ANSWER_KEPT = 92
# The call of the call mode: challenged, answered by a registered phone,
# audio both ways while it lasts, hung up by the caller.
ANSWERED_CALLER = os.path.join(HERE, "soak_caller.xml")
ANSWERED_CALLEE = os.path.join(HERE, "soak_callee.xml")
REGISTER_SCENARIO = os.path.join(REPO, "tests", "integration", "sipp", "register_ok.xml")
# The scenario's Expires.
EXPIRY = 60
# Answers are kept this long for retransmissions (64 T1).
KEPT = 32
# A record outlives the time it granted by this much, so a late refresh
# still finds it.
LINGER = 15


def rss_kib(pid):
    """The resident set of a process in KiB, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def distinct_contacts_scenario(work):
    """The REGISTER benchmark's scenario with a Contact of its own for each
    sipp call (a line parameter of the call's number), written into work:
    each call is then a registration of its own that lives until it
    expires. With the one Contact of each account, a new Call-ID replaces
    the account's registration at once, and what lives would be the
    accounts, not the calls."""
    with open(SCENARIO) as f:
        text = f.read()
    bound = "Contact: <sip:[field0]@[local_ip]:[local_port]>"
    if text.count(bound) != 2:
        raise SystemExit("%s: expected its two Contact lines as %s" % (SCENARIO, bound))
    path = os.path.join(work, "register_distinct.xml")
    with open(path, "w") as f:
        f.write(text.replace(bound, "Contact: <sip:[field0]@[local_ip]:[local_port];line=[call_number]>"))
    return path


def sipp_stats(path):
    """Successful and failed calls of sipp's last statistics line."""
    values = sipp_last_values(path) or {}
    return int(values.get("SuccessfulCall(C)", "0")), int(values.get("FailedCall(C)", "0"))


def register_phone(target, user, password, port, work):
    """Registers the sipp phone's port as the extension for the whole run;
    true when the REGISTER was granted."""
    p = subprocess.run(["sipp", target, "-sf", REGISTER_SCENARIO, "-m", "1", "-t", "u1", "-i", "127.0.0.1",
                        "-p", str(port), "-key", "user", user, "-key", "domain", DOMAIN, "-key", "from_domain",
                        DOMAIN, "-key", "expires", "7200", "-au", user, "-ap", password, "-timeout", "20s",
                        "-timeout_error", "-nostdin"],
                       cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=40)
    return p.returncode == 0


def call_rounds(args, target, phone_port, caller_user, caller_password, callee_user, work, pid, idle):
    """Rounds of --rounds-calls answered calls with --pause seconds after
    each, longer than a call's transactions are kept: the RSS after each
    pause shows what the calls left behind for good."""
    rate = max(1, args.calls)
    concurrent = rate * (args.hold + 1000) // 1000 + 1
    callee_stat = os.path.join(work, "soak_callee.csv")
    phone = subprocess.Popen(
        ["sipp", "-sf", ANSWERED_CALLEE, "-t", "u1", "-i", "127.0.0.1", "-p", str(phone_port), "-mp",
         str(sipp_media_port()), "-rtp_echo", "-nostdin", "-trace_stat", "-stf", callee_stat, "-fd", "5"],
        cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("tarvelo idle: %.1f MiB; %d rounds of %d answered calls (%d/s, %d ms each), %d s after each"
          % (idle / 1024, args.rounds, args.round_calls, rate, args.hold, args.pause), flush=True)
    samples = []
    try:
        for number in range(1, args.rounds + 1):
            call_stat = os.path.join(work, "soak_round%d.csv" % number)
            calls = subprocess.Popen(
                ["sipp", target, "-sf", ANSWERED_CALLER, "-s", callee_user, "-auth_uri", "%s@%s" % (callee_user, target),
             "-key", "user", caller_user,
                 "-key", "domain", DOMAIN, "-au", caller_user, "-ap", caller_password, "-d", str(args.hold),
                 "-t", "u1", "-i", "127.0.0.1", "-p", str(free_port()), "-mp", str(sipp_media_port()),
                 "-r", str(rate), "-m", str(args.round_calls), "-l", str(concurrent * 2), "-nostdin",
                 "-trace_stat", "-stf", call_stat, "-fd", "1"],
                cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                calls.wait(timeout=args.round_calls // rate + args.hold // 1000 + 120)
            except subprocess.TimeoutExpired:
                calls.kill()
                calls.wait(timeout=10)
                print("round %d: sipp did not finish" % number)
                return 1
            loaded = rss_kib(pid)
            time.sleep(args.pause)
            rss = rss_kib(pid)
            if rss is None or loaded is None:
                print("the server ended during the run")
                return 1
            ok, failed = sipp_stats(call_stat)
            samples.append(rss)
            print("round %d: RSS %7.1f MiB after the calls, %7.1f MiB after the pause  (%d answered, %d failed)"
                  % (number, loaded / 1024, rss / 1024, ok, failed), flush=True)
        if len(samples) > 1:
            per_round = (samples[-1] - samples[0]) / (len(samples) - 1)
            print("after round 1: %+.0f KiB a round, %.2f KiB a call; idle %.1f MiB"
                  % (per_round, per_round / args.round_calls, idle / 1024))
        return 0
    finally:
        if phone.poll() is None:
            phone.kill()
            phone.wait(timeout=10)


def wait_for_calls(stat, count, process, limit):
    """Waits until sipp's statistics show count calls in progress; true when
    they did within limit seconds."""
    deadline = time.time() + limit
    while time.time() < deadline and process.poll() is None:
        values = sipp_last_values(stat) or {}
        try:
            if int(values.get("CurrentCall", "0")) >= count:
                return True
        except ValueError:
            pass
        time.sleep(0.25)
    return False


def active_calls(args, target, phone_port, caller_user, caller_password, callee_user, work, pid):
    """The memory an answered call takes while it lasts: after a few calls
    that warm the server up and have ended, --active-calls calls are set up
    and held together; the RSS with them all up minus the RSS before, over
    their number, is the memory per active call (with the transactions of
    its set-up, kept for retransmissions while it lasts)."""
    rate = max(1, args.calls)
    count = max(1, args.active_calls)
    phone = subprocess.Popen(
        ["sipp", "-sf", ANSWERED_CALLEE, "-t", "u1", "-i", "127.0.0.1", "-p", str(phone_port), "-mp",
         str(sipp_media_port()), "-rtp_echo", "-nostdin"],
        cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def calls(number, hold, stat):
        return subprocess.Popen(
            ["sipp", target, "-sf", ANSWERED_CALLER, "-s", callee_user, "-auth_uri", "%s@%s" % (callee_user, target),
             "-key", "user", caller_user,
             "-key", "domain", DOMAIN, "-au", caller_user, "-ap", caller_password, "-d", str(hold),
             "-t", "u1", "-i", "127.0.0.1", "-p", str(free_port()), "-mp", str(sipp_media_port()),
             "-r", str(rate), "-m", str(number), "-l", str(number), "-nostdin",
             "-trace_stat", "-stf", os.path.join(work, stat), "-fd", "1"],
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    held = None
    try:
        # The first calls allocate what every later call reuses (pools,
        # tables, the media engine's buffers): not the calls' own memory.
        warm = calls(args.warm_calls, 500, "soak_warm.csv")
        try:
            warm.wait(timeout=args.warm_calls // rate + 60)
        except subprocess.TimeoutExpired:
            warm.kill()
            warm.wait(timeout=10)
            print("the warm-up calls did not end")
            return 1
        time.sleep(2)
        before = rss_kib(pid)
        # Held long enough that the last one is answered while the first
        # still lasts.
        hold = 1000 * (count // rate) + 15000
        held = calls(count, hold, "soak_active.csv")
        if not wait_for_calls(os.path.join(work, "soak_active.csv"), count, held, count // rate + 30):
            print("the %d calls were not all up at once" % count)
            return 1
        time.sleep(2)
        up = rss_kib(pid)
        try:
            held.wait(timeout=hold // 1000 + 60)
        except subprocess.TimeoutExpired:
            print("the held calls did not end")
            return 1
        time.sleep(2)
        after = rss_kib(pid)
        if None in (before, up, after):
            print("the server ended during the run")
            return 1
        ok, failed = sipp_stats(os.path.join(work, "soak_active.csv"))
        print("RSS %.1f MiB after %d warm-up calls, %.1f MiB with %d calls up, %.1f MiB after they ended "
              "(%d answered, %d failed)" % (before / 1024, args.warm_calls, up / 1024, count, after / 1024, ok, failed))
        print("%.1f KiB per active call (goal: at most 64 KiB)" % ((up - before) / count))
        return 0
    finally:
        for process in (held, phone):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=10)


def call_load(args, server, ports, pairs, work, pid):
    """Answered calls only: the first account calls the second, whose sipp
    phone answers; prints the RSS every minute and how it moved after the
    first minutes."""
    target = "127.0.0.1:%d" % ports["sip"]
    (caller_user, caller_password), (callee_user, callee_password) = pairs[0], pairs[1]
    # One second of a tone, A-law, which the caller streams in a loop.
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", os.path.join(work, "soak_tone.wav"),
                    "synth", "1", "sine", "440"], check=True)
    phone_port = free_port()
    if not register_phone(target, callee_user, callee_password, phone_port, work):
        print("the phone's registration failed")
        return 1
    rate = max(1, args.calls)
    seconds = args.minutes * 60
    concurrent = rate * (args.hold + 1000) // 1000 + 1
    if args.mode == "active":
        return active_calls(args, target, phone_port, caller_user, caller_password, callee_user, work, pid)
    idle = rss_kib(pid)
    if args.rounds > 0:
        return call_rounds(args, target, phone_port, caller_user, caller_password, callee_user, work, pid, idle)
    print("tarvelo idle: %.1f MiB; %d answered calls/s for %d minutes, %d ms each (about %d at once)"
          % (idle / 1024, rate, args.minutes, args.hold, concurrent), flush=True)
    callee_stat = os.path.join(work, "soak_callee.csv")
    call_stat = os.path.join(work, "soak_calls.csv")
    phone = subprocess.Popen(
        ["sipp", "-sf", ANSWERED_CALLEE, "-t", "u1", "-i", "127.0.0.1", "-p", str(phone_port), "-mp",
         str(sipp_media_port()), "-rtp_echo", "-nostdin", "-trace_stat", "-stf", callee_stat, "-fd", "5"],
        cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = subprocess.Popen(
        ["sipp", target, "-sf", ANSWERED_CALLER, "-s", callee_user, "-auth_uri", "%s@%s" % (callee_user, target),
             "-key", "user", caller_user,
         "-key", "domain", DOMAIN, "-au", caller_user, "-ap", caller_password, "-d", str(args.hold), "-t", "u1",
         "-i", "127.0.0.1", "-p", str(free_port()), "-mp", str(sipp_media_port()), "-r", str(rate),
         "-m", str(rate * seconds), "-l", str(concurrent * 2), "-nostdin", "-trace_stat", "-stf", call_stat,
         "-fd", "5"],
        cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        started = time.time()
        samples = []
        for minute in range(1, args.minutes + 1):
            while time.time() < started + 60 * minute and calls.poll() is None:
                time.sleep(1)
            rss = rss_kib(pid)
            if rss is None:
                print("the server ended during the run")
                return 1
            ok, failed = sipp_stats(call_stat)
            samples.append(rss)
            print("minute %2d: RSS %7.1f MiB  (%d calls answered and ended, %d failed)"
                  % (minute, rss / 1024, ok, failed), flush=True)
            if calls.poll() is not None and minute < args.minutes:
                print("sipp ended early with status %s" % calls.returncode)
                break
        # A call's transactions are kept for the ring time and 32 s (92 s
        # by default) after it: once the first calls' have gone, the memory
        # must stay where it is.
        steady_minute = (ANSWER_KEPT + args.hold // 1000) // 60 + 2
        if len(samples) > steady_minute:
            base, last = samples[steady_minute - 1], samples[-1]
            minutes = len(samples) - steady_minute
            ok, _ = sipp_stats(call_stat)
            print("after minute %d: %+.1f MiB in %d minutes (%+.2f MiB a minute), last/minute-%d %.3f; "
                  "%.0f KiB above the idle server for about %d calls at once, after %d calls"
                  % (steady_minute, (last - base) / 1024, minutes, (last - base) / 1024 / max(1, minutes),
                     steady_minute, last / base, base - idle, concurrent, ok))
        return 0
    finally:
        for process in (calls, phone):
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)


class WebLoad:
    """Web sessions beside the SIP load, each as a browser with a console
    open: a page view every second on one connection, and on another the
    console's AJAX poll of the call list, asked again with the token of the
    last answer as soon as it came and at most once a second. With the
    calls of the run the call list changes often, so each poll comes back
    within its delay of 1 to 1.5 s; without calls it waits for a change."""

    def __init__(self, port, password, sessions):
        self.port = port
        self.lock = threading.Lock()
        self.counts = {"pages": 0, "polls": 0, "failed": 0}
        self.stopping = threading.Event()
        self.cookies = [log_in(port, "admin", password) for _ in range(sessions)]
        self.threads = [threading.Thread(target=work, args=(cookie,), daemon=True)
                        for cookie in self.cookies for work in (self.view_pages, self.poll_calls)]
        for thread in self.threads:
            thread.start()

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def totals(self):
        with self.lock:
            return dict(self.counts)

    def ask(self, holder, path, cookie):
        """One GET on the kept connection (a new one after a failure); the
        answer's body, or None."""
        try:
            if holder[0] is None:
                holder[0] = http.client.HTTPConnection("127.0.0.1", self.port, timeout=150)
            holder[0].request("GET", path, headers={"Cookie": "session=" + cookie})
            answer = holder[0].getresponse()
            body = answer.read()
            if answer.status == 200:
                return body
        except (OSError, http.client.HTTPException):
            pass
        if holder[0] is not None:
            holder[0].close()
            holder[0] = None
        self.count("failed")
        return None

    def paced(self, cookie, step):
        holder = [None]
        next_start = time.monotonic()
        while not self.stopping.is_set():
            step(holder, cookie)
            next_start += 1
            self.stopping.wait(max(0, next_start - time.monotonic()))
            next_start = max(next_start, time.monotonic() - 1)
        if holder[0] is not None:
            holder[0].close()

    def view_pages(self, cookie):
        def view(holder, cookie):
            if self.ask(holder, "/", cookie) is not None:
                self.count("pages")
        self.paced(cookie, view)

    def poll_calls(self, cookie):
        token = ["start"]

        def poll(holder, cookie):
            body = self.ask(holder, "/ajax.htm?action=call_list&token=" + token[0], cookie)
            if body is None:
                return
            self.count("polls")
            match = re.search(rb"<Token>([^<]*)</Token>", body)
            if match:
                token[0] = match.group(1).decode()
        self.paced(cookie, poll)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=160)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--accounts", type=int, default=None, help="2,000 (registrations) or 2 (calls)")
    parser.add_argument("--rate", type=int, default=200, help="new registrations per second")
    parser.add_argument("--calls", type=int, default=10, help="calls per second beside the registrations")
    parser.add_argument("--minutes", type=int, default=10)
    parser.add_argument("--log", type=int, default=5, help="the server's log level")
    parser.add_argument("--mode", choices=("registrations", "calls", "active"), default="registrations",
                        help="registrations (with --calls calls beside them), answered calls only, or the memory "
                             "of --active-calls calls held at once")
    parser.add_argument("--active-calls", type=int, default=100, help="--mode active: calls up at once")
    parser.add_argument("--warm-calls", type=int, default=20, help="--mode active: calls before the measurement")
    parser.add_argument("--hold", type=int, default=2000, help="ms an answered call lasts (--mode calls)")
    parser.add_argument("--rounds", type=int, default=0,
                        help="--mode calls: rounds of --round-calls calls with --pause s after each, not minutes")
    parser.add_argument("--round-calls", type=int, default=1500)
    parser.add_argument("--max-records", type=int, default=0,
                        help="--mode calls: the call records kept of each kind (max_cdr_num, 25,000 by default)")
    parser.add_argument("--pause", type=int, default=120,
                        help="s after each round; above the 92 s a call's transactions are kept")
    parser.add_argument("--web-sessions", type=int, default=20,
                        help="registrations mode: web sessions beside the load, each with a page view and an "
                             "AJAX poll a second (0: none)")
    args = parser.parse_args()
    if args.accounts is None:
        args.accounts = 2 if args.mode in ("calls", "active") else 2000
    args.accounts = max(args.accounts, 2)

    pairs = accounts(args.accounts)
    root = tempfile.mkdtemp(prefix="tarvelo_soak_")
    work = tempfile.mkdtemp(prefix="tarvelo_soak_work_")
    server = sipp = calls = web = None
    try:
        write_accounts(root, pairs)
        # The callers' Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        # Every sipp call is a new registration from the one loopback
        # source: no per-account limit, no blocking of that source.
        settings.update(max_regs="100000", blacklist_attempts="100000000", save_registration="false")
        # The web sessions' two connections each come from the one
        # loopback source too.
        if args.mode == "registrations" and args.web_sessions > 0:
            settings.update(web_connections_per_address="0", http_threads=str(max(50, 3 * args.web_sessions)))
        # The call mode's phone registers once for the whole run, and its
        # calls come faster than the default new-call rate limit and are
        # not refused for the processor load of a debug build.
        if args.mode in ("calls", "active"):
            settings.update(max_expires="7200", max_udp_invite="0", performance_limit="0")
            if args.max_records > 0:
                settings.update(max_cdr_num=str(args.max_records))
        server = start_server(args.binary, root, settings, log=args.log)
        server.wait_for(r"^Set process affinity to", timeout=600)
        pid = server.process.pid
        if args.mode in ("calls", "active"):
            # The phone's registration lasts the run.
            return call_load(args, server, ports, pairs, work, pid)
        target = "127.0.0.1:%d" % ports["sip"]
        if not warm_up(target, pairs, work):
            print("no registration went through within 20 s")
            return 1
        error = check_digest(ports["sip"], pairs)
        if error:
            print("digest check: " + error)
            return 1
        if args.web_sessions > 0:
            # The first login pages in the crypto library's code and loads
            # its configuration (some 2 MiB, read from its file) once for
            # the life of the process: the idle server has served one, so
            # that what is measured above it is what the load holds.
            wait_until_served(server.http_port)
            log_in(server.http_port, "admin", admin_password(root))
            time.sleep(1)
        idle = rss_kib(pid)
        print("tarvelo with %d accounts, idle%s: %.1f MiB; %d registrations/s for %d minutes, expiry %d s; "
              "%d web sessions" % (args.accounts, " after one web login" if args.web_sessions > 0 else "",
                                   idle / 1024, args.rate, args.minutes, EXPIRY, args.web_sessions),
              flush=True)
        if args.web_sessions > 0:
            web = WebLoad(server.http_port, admin_password(root), args.web_sessions)

        injection = os.path.join(work, "accounts.csv")
        write_injection(injection, pairs, 0)
        scenario = distinct_contacts_scenario(work)
        stat = os.path.join(work, "soak_stat.csv")
        call_stat = os.path.join(work, "soak_calls.csv")
        seconds = args.minutes * 60
        sipp = subprocess.Popen(
            ["sipp", target, "-sf", scenario, "-inf", injection, "-key", "domain", DOMAIN,
             "-t", "u1", "-i", "127.0.0.1", "-p", str(free_port()), "-r", str(args.rate),
             "-m", str(args.rate * seconds), "-l", "1000", "-nostdin",
             "-trace_stat", "-stf", stat, "-fd", "5"],
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # One extension calls a number nobody has, over and over.
        caller_user, caller_password = pairs[0]
        calls = None
        if args.calls > 0:
            calls = subprocess.Popen(
                ["sipp", target, "-sf", CALL_SCENARIO, "-s", "999", "-auth_uri", "999@%s" % DOMAIN,
                 "-key", "user", caller_user,
                 "-key", "domain", DOMAIN, "-au", caller_user, "-ap", caller_password, "-t", "u1",
                 "-i", "127.0.0.1", "-p", str(free_port()), "-mp", str(sipp_media_port()), "-r", str(args.calls),
                 "-m", str(args.calls * seconds), "-l", "100", "-nostdin", "-trace_stat", "-stf", call_stat,
                 "-fd", "5"],
                cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.time()
        samples = []
        failed = calls_failed = 0
        for minute in range(1, args.minutes + 1):
            while time.time() < started + 60 * minute:
                if sipp.poll() is not None:
                    break
                time.sleep(1)
            rss = rss_kib(pid)
            if rss is None:
                print("the server ended during the run")
                return 1
            ok, failed = sipp_stats(stat)
            calls_ok, calls_failed = sipp_stats(call_stat) if calls is not None else (0, 0)
            samples.append(rss)
            web_text = ""
            if web is not None:
                done = web.totals()
                web_text = "; %d pages, %d polls, %d web failures" % (done["pages"], done["polls"], done["failed"])
            print("minute %2d: RSS %7.1f MiB  (%d registrations granted, %d failed; %d calls, %d failed%s)"
                  % (minute, rss / 1024, ok, failed, calls_ok, calls_failed, web_text), flush=True)
            if sipp.poll() is not None and minute < args.minutes:
                print("sipp ended early with status %s" % sipp.returncode)
                break

        # Live state is at its level once the first registrations have
        # expired and their answers are no longer kept.
        steady_minute = (EXPIRY + LINGER + KEPT) // 60 + 2
        if len(samples) > steady_minute:
            base, last = samples[steady_minute - 1], samples[-1]
            minutes = len(samples) - steady_minute
            live = args.rate * (EXPIRY + LINGER)
            print("after minute %d: %+.1f MiB in %d minutes (%+.2f MiB a minute), last/minute-%d %.3f"
                  % (steady_minute, (last - base) / 1024, minutes, (last - base) / 1024 / max(1, minutes),
                     steady_minute, last / base))
            print("about %d live registrations: %.2f KiB each above the idle server (goal: at most 2 KiB)"
                  % (live, (base - idle) / live))
        # A refused call or registration is load the figures above lack.
        if failed or calls_failed:
            print("%d registrations and %d calls failed: the figures are not those of the load asked for"
                  % (failed, calls_failed))
            return 1
        return 0
    finally:
        if web is not None:
            web.stopping.set()
        for process in (sipp, calls):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=10)
        if server is not None:
            stop_server(server)
        # The polls still waiting end with the server.
        if web is not None:
            web.stop()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
