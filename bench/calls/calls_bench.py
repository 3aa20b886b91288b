#!/usr/bin/env python3
"""Call benchmark: answered calls at a steady rate (100 a second by default)
between two registered sipp phones on loopback, with audio both ways
relayed by the system under test: our server (a B2BUA with its own media
relay) and Kamailio with rtpengine in userspace relaying the same calls'
media, each at its best (Kamailio's memory managers and workers as its
documentation tunes it for throughput, rtpengine with the settings its
package ships, every side logging notices and above), in alternating pairs
of runs. Prints the processor time per call of each side, signalling and
media counted apart, each pair's ratios and their median and range. Run by hand (see README.md), never by
CTest; it asserts nothing timed and leaves no process and no directory
behind."""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "register"))
sys.path.insert(0, os.path.join(REPO, "bench", "soak"))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from register_bench import (DOMAIN, accounts, children_cpu, common_arguments,  # noqa: E402
                            cpu_time, group_cpu, group_members, kamailio_tuning, median_range, pair_order,
                            register, sipp_last_values, stop_group, stop_server, thread_times, wait_registrar,
                            write_accounts, write_kamailio_passwords)
from soak_bench import ANSWERED_CALLEE, sipp_stats  # noqa: E402
from tarvelo_harness import free_port, loopback_ports_settings, sipp_media_port, start_server, write_table  # noqa: E402

CALLER = os.path.join(HERE, "calls_caller.xml")
KAMAILIO_CFG = os.path.join(HERE, "kamailio.cfg")
TONE = "calls_tone.wav"
# Our server's media: the thread that relays, plays and records it, and the
# thread that reads and writes its audio files for it; all the other
# threads (and the threads that came and went) are signalling and control.
MEDIA_THREADS = ("rtp", "audio-file")
# rtpengine's RTP ports, apart from the range our server and sipp use.
RTPENGINE_PORTS = (40000, 44999)
# The processor time of the system under test over this long before the
# calls: its idle cost, printed beside the figures.
IDLE_SECONDS = 2
# RTP packets a second each way of a 20 ms stream.
PACKETS_PER_SECOND = 50
# Kamailio's UDP workers and rtpengine's: each at its cheapest a call here.
# Kamailio's default of 8 workers cost it about a third more signalling a
# call than 2 (1 the same as 2, within the runs' spread); rtpengine's default
# of a worker for each processor about a fifth more media a call than one.
KAMAILIO_CHILDREN = 2
RTPENGINE_THREADS = 1


def register_phone(port, user, password, phone_port):
    """Registers a phone's SIP port as the account for the run (an hour):
    true when granted."""
    return register(port, user, password, local_port=phone_port, expires=3600)[1] == 200


def thread_cpu(pid):
    """{thread name: processor seconds} of a process's live threads, and
    the whole process's (its ended threads included), or (None, None); to
    the nanosecond, as cpu_time and thread_times read them."""
    total = cpu_time(pid)
    threads = thread_times(pid)
    if threads is None or total is None:
        return None, None
    return threads, total


def tarvelo_split(pid):
    """(signalling, media) processor seconds of our server so far."""
    threads, total = thread_cpu(pid)
    if threads is None or total is None:
        return None
    media = sum(threads.get(name, 0.0) for name in MEDIA_THREADS)
    return total - media, media


def settle(split, limit=30):
    """Waits until the system under test is idle (below 5 % of a processor
    over half a second), so that calls still ending count in the run; at
    most limit seconds."""
    deadline = time.time() + limit
    last = split()
    while last is not None and time.time() < deadline:
        time.sleep(0.5)
        now = split()
        if now is None or sum(now) - sum(last) < 0.025:
            return
        last = now
    print("note: still busy %d s after the calls" % limit)


def sipp_phone(work, port, media_port, trace=False, calls=None):
    """The called phone: answers every call and echoes its audio."""
    command = ["sipp", "-sf", ANSWERED_CALLEE, "-t", "u1", "-i", "127.0.0.1", "-p", str(port), "-mp",
               str(media_port), "-rtp_echo", "-nostdin", "-buff_size", str(4 << 20)]
    if trace:
        command += ["-trace_msg", "-message_file", os.path.join(work, "callee_messages.log")]
    if calls is not None:
        command += ["-m", str(calls)]
    return subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


class RtcpPorts:
    """What a phone's RTCP ports do and sipp's do not: sipp binds its audio
    port and the video port two above, but not the RTCP ports between
    (each RTP port plus one), so every RTCP packet sent to them comes back
    as an ICMP port-unreachable, which costs the sender the error's
    round through the kernel and a wake-up. A real phone takes its RTCP:
    so does this, on each media port's RTP port plus one, reading and
    dropping it."""

    def __init__(self, *media_ports):
        self.sockets = []
        for port in media_ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", port + 1))
            s.settimeout(0.2)
            self.sockets.append(s)
        self.running = True
        self.threads = [threading.Thread(target=self._drain, args=(s,), daemon=True) for s in self.sockets]
        for t in self.threads:
            t.start()

    def _drain(self, s):
        while self.running:
            try:
                s.recv(2048)
            except (socket.timeout, OSError):
                pass

    def close(self):
        self.running = False
        for t in self.threads:
            t.join(timeout=2)
        for s in self.sockets:
            s.close()


def place_calls(target, work, caller_port, pairs, rate, count, hold, tag, media_port=None, trace=False):
    """One sipp run of count calls at rate a second, each held hold ms:
    (answered, failed, sipp's processor seconds, wall seconds), or None."""
    (caller, password), (callee, _) = pairs
    stat = os.path.join(work, "calls_%s.csv" % tag)
    concurrent = rate * (hold + 2000) // 1000 + 10
    # The digest is made over the Request-URI, as the server requires.
    command = ["sipp", target, "-sf", CALLER, "-s", callee, "-auth_uri", "%s@%s" % (callee, target),
               "-key", "user", caller, "-key", "domain", DOMAIN,
               "-au", caller, "-ap", password, "-d", str(hold), "-t", "u1", "-i", "127.0.0.1",
               "-p", str(caller_port), "-mp", str(media_port or sipp_media_port()), "-r", str(rate), "-m", str(count),
               "-l", str(concurrent), "-buff_size", str(4 << 20), "-nostdin", "-trace_stat", "-stf", stat,
               "-fd", "1", "-timeout", "%ds" % (count // rate + hold // 1000 + 60)]
    if trace:
        command += ["-trace_msg", "-message_file", os.path.join(work, "caller_messages.log")]
    before, started = children_cpu(), time.time()
    stopped = False
    try:
        subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=count // rate + hold // 1000 + 90)
    except subprocess.TimeoutExpired:
        # A system far behind: the calls sipp finished still count, and the
        # line says that sipp was stopped.
        stopped = True
    ok, failed = sipp_stats(stat)
    values = sipp_last_values(stat) or {}
    if not values:
        return None
    # What made the failed calls fail, as sipp counts it.
    kinds = {k[len("Failed"):-len("(C)")]: int(v) for k, v in values.items()
             if k.startswith("Failed") and k.endswith("(C)") and k != "FailedCall(C)" and v.isdigit() and int(v)}
    return (ok, failed, children_cpu() - before, time.time() - started,
            values.get("CallLength(C)", "?"), values.get("Retransmissions(C)", "?"), stopped, kinds)


def offered_ports(work, side):
    """The audio ports of the SDP bodies in a phone's message log of the
    probe calls (caller or callee)."""
    try:
        with open(os.path.join(work, "%s_messages.log" % side), errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    return [int(p) for p in re.findall(r"^\s*m=audio (\d+)", text, re.M)]


def check_relayed(work, caller_media, callee_media):
    """None when each phone was given a relay's audio port, never the other
    phone's own: the media went through the system under test."""
    for side, own, other in (("callee", callee_media, caller_media), ("caller", caller_media, callee_media)):
        ports = [p for p in offered_ports(work, side) if p not in (0, own)]
        if not ports:
            return "the %s saw no SDP with an audio port other than its own" % side
        if other in ports:
            return "the %s was given the other phone's own audio port: the media is not relayed" % side
    return None


def run_calls(name, port, split, pairs, args, work, phone_port, caller_port, detail=None):
    """Registers both phones, checks with a few probe calls that the media
    is relayed, then measures the calls. Returns the figures or an error."""
    target = "127.0.0.1:%d" % port
    if not register_phone(port, pairs[1][0], pairs[1][1], phone_port):
        return None, "the called phone's registration failed"
    if not register_phone(port, pairs[0][0], pairs[0][1], caller_port):
        return None, "the calling phone's registration failed"
    # Probe calls with both phones' messages traced: each must be given a
    # relay's audio port, not the other phone's.
    caller_media, callee_media = sipp_media_port(), sipp_media_port()
    for side in ("caller", "callee"):
        if os.path.exists(os.path.join(work, "%s_messages.log" % side)):
            os.remove(os.path.join(work, "%s_messages.log" % side))
    rtcp = RtcpPorts(caller_media, callee_media)
    probe = sipp_phone(work, phone_port, callee_media, trace=True, calls=3)
    try:
        done = place_calls(target, work, caller_port, pairs, 3, 3, 200, "%s_probe" % name, caller_media, True)
    finally:
        try:
            probe.wait(timeout=10)
        except subprocess.TimeoutExpired:
            probe.kill()
            probe.wait(timeout=10)
        rtcp.close()
    if done is None or done[0] != 3:
        return None, "the probe calls were not all answered (%s)" % (done,)
    error = check_relayed(work, caller_media, callee_media)
    if error:
        return None, error
    caller_media, callee_media = sipp_media_port(), sipp_media_port()
    rtcp = RtcpPorts(caller_media, callee_media)
    phone = sipp_phone(work, phone_port, callee_media)
    try:
        time.sleep(0.5)
        settle(split)
        idle_before = split()
        time.sleep(IDLE_SECONDS)
        idle_after = split()
        before, threads_before = split(), detail() if detail else None
        done = place_calls(target, work, caller_port, pairs, args.rate, args.rate * args.seconds, args.hold, name,
                           caller_media)
        if done is None:
            return None, "sipp did not finish the calls"
        settle(split)
        after, threads_after = split(), detail() if detail else None
    finally:
        if phone.poll() is None:
            phone.kill()
            phone.wait(timeout=10)
        rtcp.close()
    ok, failed, sipp_cpu, wall, length, retransmissions, stopped, kinds = done
    if None in (idle_before, idle_after, before, after):
        return None, "the system under test ended during the run"
    threads = None
    if threads_before is not None and threads_after is not None:
        threads = {t: threads_after[t] - threads_before.get(t, 0.0) for t in threads_after}
    return {"ok": ok, "failed": failed, "sipp": sipp_cpu / wall, "wall": wall, "threads": threads,
            "length": length, "retransmissions": retransmissions, "stopped": stopped, "kinds": kinds,
            "signalling": after[0] - before[0], "media": after[1] - before[1],
            "idle": (sum(idle_after) - sum(idle_before)) / IDLE_SECONDS}, None


def bench_tarvelo(args, pairs, work):
    root = tempfile.mkdtemp(prefix="tarvelo_calls_")
    server = None
    try:
        write_accounts(root, pairs)
        # The prompts a new system gets: the caller hears the ring-back tone
        # from the server while the called phone rings. The real ring-back
        # tone; every other prompt as the tests' short tone (the speech
        # prompts are not played in these calls).
        for extra in (["--only", "ringback"], ["--fixture"]):
            subprocess.run([os.path.join(REPO, "tools", "make-prompts"), "--root", root] + extra, check=True,
                           stdout=subprocess.DEVNULL, timeout=120)
        # The callers' Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        # The phones register once for the run; the calls come faster than
        # the default new-call rate limit from the one loopback source; the
        # media thread is bound to one processor, as a new system binds it
        # (processor 0 by default, here the run's first), and the SIP and
        # control threads then share another.
        mask = 1 << min([cpu for cpu in os.sched_getaffinity(0) if cpu < 32] or [0])
        settings.update(max_expires="7200", max_udp_invite="0", performance_limit="0",
                        blacklist_attempts="100000000", affinity_mask=str(mask))
        server = start_server(args.binary, root, settings, log=args.log)
        if wait_registrar(ports["sip"], pairs[0][0], pairs[0][1], 120, lambda: server.process.poll() is None) is None:
            return None, "no answer to a REGISTER within 120 s; server log:\n" + "\n".join(server.log()[-30:])
        pid = server.process.pid
        return run_calls("tarvelo", ports["sip"], lambda: tarvelo_split(pid), pairs, args, work, free_port(),
                         free_port(), detail=lambda: thread_cpu(pid)[0])
    finally:
        if server is not None:
            stop_server(server)
            if args.server_log:
                with open(args.server_log, "a") as f:
                    f.write("\n".join(server.log()) + "\n")
        shutil.rmtree(root, ignore_errors=True)


def start_rtpengine(args, directory):
    """rtpengine in userspace (no kernel forwarding: the module is not
    there, and our relay is in user space too) with the settings of the
    configuration its package ships (its timeouts and TOS) and
    --rtpengine-threads workers, logging NOTICE and above as the other sides do,
    its control socket on a free loopback port: (process, ng port). A
    deleted call goes at once (--delete-delay=0) instead of 30 s later, so
    that its removal falls inside the measured run."""
    port = free_port()
    log = open(os.path.join(directory, "rtpengine.log"), "w")
    process = subprocess.Popen(
        [args.rtpengine, "--foreground", "--log-stderr", "--table=-1", "--interface=127.0.0.1",
         "--listen-ng=127.0.0.1:%d" % port, "--listen-cli=127.0.0.1:%d" % free_port(),
         # The system's configuration gives it a fixed HTTP port, which a
         # second run at the same time would find taken.
         "--listen-http=127.0.0.1:%d" % free_port(),
         "--port-min=%d" % RTPENGINE_PORTS[0], "--port-max=%d" % RTPENGINE_PORTS[1],
         "--timeout=60", "--silent-timeout=3600", "--tos=184", "--log-level=5", "--no-fallback",
         "--delete-delay=0"] + (["--num-threads=%d" % args.rtpengine_threads] if args.rtpengine_threads else []),
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    log.close()
    # It answers a ping on its control socket once it runs.
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(0.2)
        deadline = time.time() + 20
        while time.time() < deadline and process.poll() is None:
            sock.sendto(b"ping1 d7:command4:pinge", ("127.0.0.1", port))
            try:
                if b"pong" in sock.recv(4096):
                    return process, port
            except OSError:
                time.sleep(0.1)
    finally:
        sock.close()
    return process, None


def bench_kamailio(args, pairs, work):
    directory = tempfile.mkdtemp(prefix="tarvelo_calls_kamailio_")
    kamailio = rtpengine = None
    log_path = os.path.join(directory, "kamailio.log")

    def log_tail(path=log_path):
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-30:])

    try:
        write_kamailio_passwords(os.path.join(directory, "db"), pairs)
        rtpengine, ng_port = start_rtpengine(args, directory)
        if ng_port is None:
            return None, "rtpengine did not answer its ping; its log:\n" + log_tail(
                os.path.join(directory, "rtpengine.log"))
        port = free_port()
        with open(log_path, "w") as log:
            kamailio = subprocess.Popen(
                [args.kamailio, "-DD", "-E", "-f", KAMAILIO_CFG, "-A", 'DBURL="text://%s/db"' % directory,
                 "-A", 'RTPENGINE="udp:127.0.0.1:%d"' % ng_port, "-l", "udp:127.0.0.1:%d" % port,
                 "-Y", directory, "-P", os.path.join(directory, "kamailio.pid"), "-w", directory,
                 "-m", "256", "-M", "32"] + kamailio_tuning(args.kamailio_children),
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + 30
        while register(port, pairs[0][0], pairs[0][1], timeout=0.5)[0] is None:
            if kamailio.poll() is not None or rtpengine.poll() is not None or time.time() > deadline:
                return None, "kamailio or rtpengine did not start; kamailio's log:\n%s\nrtpengine's log:\n%s" % (
                    log_tail(), log_tail(os.path.join(directory, "rtpengine.log")))
            time.sleep(0.1)

        def split():
            signalling, media = group_cpu(kamailio.pid), cpu_time(rtpengine.pid)
            return None if signalling is None or media is None else (signalling, media)

        def processes():
            pids = [p for p in group_members(kamailio.pid)]
            return {"kamailio-%d" % p: cpu_time(p) or 0.0 for p in pids} | {
                "rtpengine": cpu_time(rtpengine.pid) or 0.0}

        result, error = run_calls("kamailio", port, split, pairs, args, work, free_port(),
                                  free_port(), detail=processes)
        if error:
            error += "; kamailio's log:\n%s\nrtpengine's log:\n%s" % (
                log_tail(), log_tail(os.path.join(directory, "rtpengine.log")))
        return result, error
    finally:
        for process, what in ((kamailio, "kamailio"), (rtpengine, "rtpengine")):
            if process is not None:
                status = stop_group(process, process.pid)
                if status not in (0, -signal.SIGTERM):
                    print("note: %s ended with status %s" % (what, status))
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                bad = [line.strip() for line in f if re.search(r"\b(ERROR|CRITICAL|ALERT|BUG)\b", line)]
            if bad:
                print("note: %d error lines in kamailio's log, the first: %s" % (len(bad), bad[0]))
        shutil.rmtree(directory, ignore_errors=True)


def per_call_ms(seconds, calls):
    return 1000 * seconds / calls if calls else float("nan")


def one_pair(order, pairs, args, work):
    """One run of each system in the order given: ({target: figures}, None)
    or (None, error)."""
    runners = {"tarvelo": bench_tarvelo, "kamailio": bench_kamailio}
    results = {}
    for target in order:
        result, error = runners[target](args, pairs, work)
        if result is None:
            return None, "%s: %s" % (target, error)
        results[target] = result
        print("%-8s %d answered, %d failed in %.1f s; signalling %.2f s (%.3f ms a call), media %.2f s "
              "(%.3f ms a call); idle %.1f %% of a processor; sipp %.0f %% busy"
              % (target, result["ok"], result["failed"], result["wall"], result["signalling"],
                 per_call_ms(result["signalling"], result["ok"]), result["media"],
                 per_call_ms(result["media"], result["ok"]), 100 * result["idle"], 100 * result["sipp"]),
              flush=True)
        print("         mean call length %s, %s retransmissions%s%s" % (
            result["length"], result["retransmissions"],
            "; failed: " + ", ".join("%s %d" % item for item in sorted(result["kinds"].items()))
            if result["kinds"] else "", "; sipp stopped before all calls were placed" if result["stopped"] else ""))
        if result["threads"]:
            busy = sorted(result["threads"].items(), key=lambda item: -item[1])
            print("         by %s: " % ("thread" if target == "tarvelo" else "process")
                  + ", ".join("%s %.2f s" % item for item in busy if item[1] >= 0.01), flush=True)
    return results, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_arguments(parser, KAMAILIO_CHILDREN)
    parser.add_argument("--rtpengine", default=shutil.which("rtpengine") or "/usr/bin/rtpengine")
    parser.add_argument("--rtpengine-threads", type=int, default=RTPENGINE_THREADS,
                        help="rtpengine's workers (%d; 0: its own default, one a processor)" % RTPENGINE_THREADS)
    parser.add_argument("--targets", default="kamailio,tarvelo", help="systems to measure, comma-separated")
    parser.add_argument("--rate", type=int, default=100, help="new calls per second")
    parser.add_argument("--seconds", type=int, default=20, help="seconds of new calls")
    parser.add_argument("--hold", type=int, default=1000, help="ms each answered call lasts, with audio")
    parser.add_argument("--server-log", help="a file to which our server's log of each run is added")
    args = parser.parse_args()
    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    runners = {"tarvelo": [args.binary], "kamailio": [args.kamailio, args.rtpengine]}
    if not targets or any(t not in runners for t in targets) or args.rate < 1 or args.seconds < 1 or args.pairs < 1:
        parser.error("--targets takes tarvelo and kamailio; --rate, --seconds and --pairs at least 1")
    for tool, package in (("sipp", "sip-tester"), ("sox", "sox")):
        if shutil.which(tool) is None:
            print("%s is not installed (Debian package %s)" % (tool, package))
            return 1
    for target in targets:
        for binary in runners[target]:
            if not os.access(binary, os.X_OK):
                print("no %s at %s (build or install it, or give its option)" % (target, binary))
                return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    pairs = accounts(2)
    print("answered calls over UDP on loopback: %d/s for %d s, %d ms of PCMU audio each way per call, echoed by the "
          "called phone; %d pairs; kamailio %d workers, tlsf; rtpengine %s workers; tarvelo --log %d"
          % (args.rate, args.seconds, args.hold, args.pairs, args.kamailio_children,
             args.rtpengine_threads or "its default number of", args.log), flush=True)
    packets = 2 * 2 * PACKETS_PER_SECOND * args.hold / 1000
    names = {"tarvelo": ("tarvelo", "tarvelo"), "kamailio": ("kamailio", "rtpengine")}
    began = time.time()
    every, loads = [], []
    with tempfile.TemporaryDirectory(prefix="tarvelo_calls_work_") as work:
        # One second of a tone, which the caller streams in a loop.
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", os.path.join(work, TONE),
                        "synth", "1", "sine", "440"], check=True)
        for index in range(args.pairs):
            order = pair_order(targets, index)
            load_start = os.getloadavg()[0]
            print("\npair %d of %d: %s" % (index + 1, args.pairs, ", then ".join(order)), flush=True)
            results, error = one_pair(order, pairs, args, work)
            if results is None:
                print(error)
                return 1
            loads.append((load_start, os.getloadavg()[0]))
            print("pair %d (load average %.1f at its start, %.1f at its end), processor time per answered call:"
                  % ((index + 1,) + loads[-1]))
            for target in targets:
                r = results[target]
                print("  %-9s signalling %.3f ms   %-9s media %.3f ms (%.1f us a packet)"
                      % (names[target][0], per_call_ms(r["signalling"], r["ok"]), names[target][1],
                         per_call_ms(r["media"], r["ok"]), 1000 * per_call_ms(r["media"], r["ok"]) / packets))
            figures = {t: {k: per_call_ms(results[t][k], results[t]["ok"]) for k in ("signalling", "media")}
                       for t in targets}
            if len(targets) == 2:
                for kind in ("signalling", "media"):
                    peer = figures["kamailio"][kind]
                    figures[kind] = figures["tarvelo"][kind] / peer if peer > 0 else float("nan")
                print("  tarvelo/kamailio signalling %.2f, tarvelo/rtpengine media %.2f"
                      % (figures["signalling"], figures["media"]))
            every.append(figures)

    print("\nsummary (%.0f s in all, %d processors; load average %s over the pairs' starts and ends)"
          % (time.time() - began, os.cpu_count(), median_range([x for pair in loads for x in pair], 1)))
    print("processor time per answered call, median (range) of the pairs (media: about %.0f packets relayed a call, "
          "in and out counted once)" % packets)
    for target in targets:
        print("  %-9s signalling %s ms   %-9s media %s ms"
              % (names[target][0], median_range([f[target]["signalling"] for f in every], 3), names[target][1],
                 median_range([f[target]["media"] for f in every], 3)))
    if len(targets) == 2:
        print("tarvelo/kamailio signalling per call: %s, %s (target <= 1.5)"
              % (", ".join("%.2f" % f["signalling"] for f in every), median_range([f["signalling"] for f in every])))
        print("tarvelo/rtpengine media per call:     %s, %s (target <= 0.8)"
              % (", ".join("%.2f" % f["media"] for f in every), median_range([f["media"] for f in every])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
