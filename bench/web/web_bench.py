#!/usr/bin/env python3
"""Web benchmark: requests per second that nginx and our server answer to
wrk for the same two static files over keep-alive connections on loopback,
and ours for a template page with a session. Run by hand (see README.md),
never by CTest; it must not leave a process or a directory behind."""

import argparse
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "register"))
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from register_bench import cpu_time, group_cpu, group_members  # noqa: E402
from tarvelo_harness import Server, free_port, loopback_ports_settings, unexpected_errors, write_settings  # noqa: E402

# The static files, by web path and size; both servers serve the same bytes.
FILES = [("css/bench20k.css", 20 * 1024), ("css/bench1k.css", 1024)]
PAGE = "bench.htm"
# The key and certificate both servers offer with --https, in the work folder.
TLS_KEY, TLS_CERTIFICATE = "key.pem", "cert.pem"
# ours / nginx for each static file: requests a second at least, processor
# time a request at most.
TARGET_RATIO = 0.8
TARGET_CPU_RATIO = 1.5


def css_text(size):
    """A style sheet of exactly size bytes: rules of the kind a page uses,
    cut at a rule's end and padded with a comment."""
    rules = []
    n = 0
    while sum(len(r) for r in rules) < size - 64:
        rules.append(".c%d { color: #%06x; margin: %dpx %dpx; font-weight: %s; }\n"
                     % (n, (n * 7919) & 0xFFFFFF, n % 13, n % 7, "bold" if n % 2 else "normal"))
        n += 1
    text = "".join(rules)
    pad = size - len(text) - len("/*  */\n")
    return (text + "/* " + "x" * pad + " */\n").encode()


def page_text():
    """A page template of a few KiB: a table of translated labels, the way
    the administration pages are written."""
    rows = "".join("<tr><td>{lng Account}</td><td>%d</td><td>{lng Domain}</td><td>bench.test</td></tr>\n" % i
                   for i in range(40))
    return ("<!DOCTYPE html>\n<html><head><title>{lng Accounts}</title>"
            '<link rel="stylesheet" href="css/bench1k.css"></head>\n'
            "<body><h1>{lng Accounts}</h1>\n<table>\n%s</table></body></html>\n" % rows).encode()


def write_web_dir(directory):
    for name, size in FILES:
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(css_text(size))
    with open(os.path.join(directory, PAGE), "wb") as f:
        f.write(page_text())


def fetch(url, headers=None):
    """(status, headers, body) of a GET that follows no redirect; status
    None with the reason as body when the request failed."""

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    # Both servers offer the same self-signed certificate over HTTPS.
    unverified = ssl.create_default_context()
    unverified.check_hostname = False
    unverified.verify_mode = ssl.CERT_NONE
    opener = urllib.request.build_opener(NoRedirect, urllib.request.HTTPSHandler(context=unverified))
    try:
        with opener.open(urllib.request.Request(url, headers=headers or {}), timeout=10) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()
    except (urllib.error.URLError, OSError) as e:
        return None, None, str(e)


def check_file(base, name, expected, headers=None):
    """None when the server answers the file with 200, its exact bytes and
    a public Cache-Control; else what is wrong."""
    status, answer_headers, body = fetch(base + "/" + name, headers)
    if status != 200:
        return "GET /%s: status %s (%s)" % (name, status, body[:200] if isinstance(body, (bytes, str)) else "")
    if body != expected:
        return "GET /%s: %d bytes that are not the file (%d bytes); they begin %r" % (
            name, len(body), len(expected), body[:120])
    cache = answer_headers.get("Cache-Control", "")
    if "public" not in cache.lower():
        return "GET /%s: Cache-Control %r, expected public" % (name, cache)
    return None


def wait_for_http(base, limit, process):
    """True once the server answers GET / with any status, at most limit
    seconds; False at once when the server has ended."""
    deadline = time.time() + limit
    while time.time() < deadline and process.poll() is None:
        status, _, _ = fetch(base + "/")
        if status is not None:
            return True
        time.sleep(0.1)
    return False


def process_cpu(pid):
    """User plus system processor time of a process, all its threads."""
    return cpu_time(pid) or 0.0


def run_queue_seconds(pids):
    """How long the threads of the processes have waited, runnable, for a
    processor so far (the scheduler's own count; threads that ended are
    not in it)."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    total += int(f.read().split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return total / 1e9


def run_wrk(args, url, headers=()):
    """One wrk run; a dict of requests/s, requests, errors and seconds, or
    None with the reason."""
    command = ["taskset", "-c", args.wrk_cpus] if args.wrk_cpus else []
    command += [args.wrk, "-t", str(args.threads), "-c", str(args.connections), "-d", "%ds" % args.seconds]
    for header in headers:
        command += ["-H", header]
    command.append(url)
    try:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=args.seconds + 30)
    except subprocess.TimeoutExpired:
        return None, "wrk did not end within %d s" % (args.seconds + 30)
    out = p.stdout.decode(errors="replace")
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    total = re.search(r"(\d+) requests in ([\d.]+)(\w+)", out)
    if p.returncode != 0 or not rate or not total:
        return None, "wrk failed (exit %d): %s%s" % (p.returncode, out[-600:], p.stderr.decode(errors="replace")[-300:])
    errors = 0
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if bad:
        errors += int(bad.group(1))
    sockets = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if sockets:
        errors += sum(int(g) for g in sockets.groups())
    return {"rate": float(rate.group(1)), "requests": int(total.group(1)), "errors": errors}, None


def measure(name, args, base, paths, cpu, waited, headers=()):
    """wrk on each path after a short warm-up; the results by path. cpu
    and waited give the server's processor time and its wait for a
    processor so far: a run with little of either was a server that
    slept, one with a long wait a processor that other work held."""
    results = {}
    for path in paths:
        warm = argparse.Namespace(**vars(args))
        warm.seconds = 1
        run_wrk(warm, base + "/" + path, headers)
        before, waited_before = cpu(), waited()
        result, error = run_wrk(args, base + "/" + path, headers)
        if result is None:
            return None, "%s /%s: %s" % (name, path, error)
        result["cpu"] = cpu() - before
        result["waited"] = max(0.0, waited() - waited_before)
        line = ("%-8s /%-18s %9.0f requests/s  (%d in %d s, %d errors, server cpu %.1f s, %.1f us a request, "
                "%.1f s waiting for a processor)") % (
            name, path, result["rate"], result["requests"], args.seconds, result["errors"], result["cpu"],
            1e6 * result["cpu"] / max(1, result["requests"]), result["waited"])
        print(line, flush=True)
        results[path] = result
    return results, None


# ------------------------------------------------------------------- nginx

# Debian's shipped nginx.conf (sendfile, tcp_nopush, its MIME types, TLS
# protocols and gzip), with what nginx's documentation gives for serving
# static files at their best: the open file cache, and keep-alive without a
# request limit. Both servers log errors only (nginx at its shipped level
# "error", ours at level 1) and neither keeps an access log.
NGINX_CONF = """\
daemon off;
master_process on;
worker_processes %(workers)d;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log error;
events { worker_connections 768; }
http {
    sendfile on;
    tcp_nopush on;
    types_hash_max_size 2048;
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    ssl_protocols TLSv1 TLSv1.1 TLSv1.2 TLSv1.3;
    ssl_prefer_server_ciphers on;
    access_log off;
    gzip on;
    open_file_cache max=1000 inactive=20s;
    open_file_cache_valid 30s;
    keepalive_requests 100000000;
    keepalive_timeout 60s;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    server {
        listen 127.0.0.1:%(port)d%(ssl)s;
        root %(web)s;%(certificate)s
        location /css/ { add_header Cache-Control public; }
    }
}
"""


def bench_nginx(args, web, work, expected):
    directory = tempfile.mkdtemp(prefix="nginx_", dir=work)
    os.chmod(directory, 0o755)
    port = free_port()
    conf = os.path.join(directory, "nginx.conf")
    certificate = ""
    if args.https:
        certificate = "\n        ssl_certificate %s;\n        ssl_certificate_key %s;" % (
            os.path.join(work, TLS_CERTIFICATE), os.path.join(work, TLS_KEY))
    with open(conf, "w") as f:
        f.write(NGINX_CONF % {"workers": args.nginx_workers, "dir": directory, "port": port, "web": web,
                              "ssl": " ssl" if args.https else "", "certificate": certificate})
    log = os.path.join(directory, "error.log")
    process = subprocess.Popen([args.nginx, "-p", directory, "-e", log, "-c", conf], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        base = "%s://127.0.0.1:%d" % ("https" if args.https else "http", port)
        if not wait_for_http(base, 10, process):
            tail = open(log, errors="replace").read()[-800:] if os.path.exists(log) else ""
            return None, "nginx did not answer within 10 s (status %s): %s" % (process.poll(), tail)
        for name, _ in FILES:
            error = check_file(base, name, expected[name])
            if error:
                return None, "nginx: " + error
        return measure("nginx", args, base, [name for name, _ in FILES], lambda: group_cpu(process.pid) or 0.0,
                       lambda: run_queue_seconds(group_members(process.pid)))
    finally:
        stop_group(process)


def stop_group(process):
    """SIGQUIT (nginx's graceful stop) to the master, a kill of the group if
    it does not end."""
    if process.poll() is None:
        process.send_signal(signal.SIGQUIT)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=10)


# ------------------------------------------------------------- our server

def session_cookie(base):
    """The "session" cookie that GET / sets for a trusted address, or None
    with what came instead."""
    p = subprocess.run(["curl", "-k", "-s", "-o", "/dev/null", "-D", "-", "--max-time", "10", base + "/"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    head = p.stdout.decode(errors="replace")
    m = re.search(r"^Set-Cookie:\s*session=([^;\r\n]+)", head, re.I | re.M)
    if not m:
        return None, "GET / set no session cookie; its answer:\n" + head[:600]
    return m.group(1), None


def bench_tarvelo(args, web, work, expected, page=True):
    root = tempfile.mkdtemp(prefix="tarvelo_bench_web_")
    server = None
    try:
        settings, _ = loopback_ports_settings()
        # The page needs a logged-in session: GET / from this address gives
        # an administrator session without a password.
        settings.update(pw_trusted="127.0.0.1")
        write_settings(root, settings)
        if args.https:
            # The pair nginx is given, as this root's default TLS key and certificate.
            os.makedirs(os.path.join(root, "tls"))
            for source, target in ((TLS_KEY, "default-key.pem"), (TLS_CERTIFICATE, "default-cert.pem")):
                shutil.copyfile(os.path.join(work, source), os.path.join(root, "tls", target))
                os.chmod(os.path.join(root, "tls", target), 0o600)
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(args.binary, root,
                        ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                         "--ipv6", "false", "--default", "", "--log", str(args.log), "--http-dir", web])
        base = "https://127.0.0.1:%d" % https if args.https else "http://127.0.0.1:%d" % http
        if not wait_for_http(base, 60, server.process):
            return None, "no answer within 60 s; server log:\n" + "\n".join(server.log()[-30:])
        for name, _ in FILES:
            error = check_file(base, name, expected[name])
            if error:
                return None, "tarvelo: " + error
        cpu = lambda: process_cpu(server.process.pid)  # noqa: E731
        waited = lambda: run_queue_seconds([server.process.pid])  # noqa: E731
        results, error = measure("tarvelo", args, base, [name for name, _ in FILES], cpu, waited)
        if results is None:
            return None, error
        if not page:
            return results, None
        cookie, error = session_cookie(base)
        if cookie is None:
            return results, "tarvelo: " + error
        header = "Cookie: session=" + cookie
        status, _, body = fetch(base + "/" + PAGE, {"Cookie": "session=" + cookie})
        if status != 200 or b"<table>" not in body:
            return results, "tarvelo: GET /%s with the session: status %s, %r" % (PAGE, status, body[:200])
        if b"{lng" in body:
            # The rate is then that of the dispatch, the session and the
            # file store without the filling.
            print("note: /%s comes back unfilled (no template scanner in this build)" % PAGE)
        page, error = measure("tarvelo", args, base, [PAGE], cpu, waited, [header])
        if page is None:
            return results, error
        results.update(page)
        return results, None
    finally:
        if server is not None:
            status = server.stop()
            if status not in (0, None, -2):
                print("note: the server ended with status %s" % status)
            bad = unexpected_errors(server.messages())
            if bad:
                print("note: %d error lines in the server log, the first: %s" % (len(bad), bad[0]))
        shutil.rmtree(root, ignore_errors=True)


def pair_ratio(pair, name):
    """ours / nginx for one file in one pair: the requests a second and the
    processor time a request; None without both."""
    if name not in pair.get("nginx", {}) or name not in pair.get("tarvelo", {}):
        return None
    ours, theirs = pair["tarvelo"][name], pair["nginx"][name]
    cpu = (ours["cpu"] / max(1, ours["requests"])) / max(1e-12, theirs["cpu"] / max(1, theirs["requests"]))
    return ours["rate"] / theirs["rate"], cpu


def median_range(values, form="%.2f"):
    ordered = sorted(values)
    middle = ordered[len(ordered) // 2] if len(ordered) % 2 else (ordered[len(ordered) // 2 - 1] +
                                                                   ordered[len(ordered) // 2]) / 2
    return (form + " (" + form + " to " + form + ")") % (middle, ordered[0], ordered[-1])


def print_pair(pair, targets):
    for name, _ in FILES:
        ratio = pair_ratio(pair, name)
        line = "  /%-18s" % name
        for target in targets:
            result = pair.get(target, {}).get(name)
            line += "  %s %s" % (target, "%.0f/s %.1f us" % (result["rate"], 1e6 * result["cpu"] / max(
                1, result["requests"])) if result else "-")
        if ratio:
            line += "  ratio %.2f, cpu a request %.2f" % ratio
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "server", "tarvelo"))
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    parser.add_argument("--wrk", default=shutil.which("wrk") or "/usr/bin/wrk")
    parser.add_argument("--targets", default="nginx,tarvelo", help="servers to measure, comma-separated")
    parser.add_argument("--seconds", type=int, default=10, help="length of each wrk run")
    parser.add_argument("--connections", type=int, default=4, help="wrk's keep-alive connections")
    parser.add_argument("--threads", type=int, default=2, help="wrk's threads")
    parser.add_argument("--nginx-workers", type=int, default=1, help="nginx worker processes")
    parser.add_argument("--log", type=int, default=1, help="our server's log level")
    parser.add_argument("--https", action="store_true",
                        help="over HTTPS, both servers with the same self-signed RSA 2048 certificate")
    parser.add_argument("--pairs", type=int, default=3, help="runs of both servers, the order alternating")
    parser.add_argument("--wrk-cpus", default="",
                        help="processors for wrk (taskset -c list); the servers keep the script's own")
    args = parser.parse_args()

    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    if not targets or any(t not in ("nginx", "tarvelo") for t in targets):
        parser.error("--targets takes nginx and tarvelo")
    programs = {"wrk": args.wrk, "curl": shutil.which("curl") or "/usr/bin/curl"}
    if "nginx" in targets:
        programs["nginx"] = args.nginx
    if "tarvelo" in targets:
        programs["tarvelo"] = args.binary
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            print("no %s at %s (tools/ensure-packages nginx wrk curl; build tarvelo)" % (name, path))
            return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    print("GET over %d keep-alive %s connections on loopback (wrk, %d threads), %d s a run; nginx with %d worker%s"
          % (args.connections, "HTTPS" if args.https else "HTTP", args.threads, args.seconds, args.nginx_workers,
             "" if args.nginx_workers == 1 else "s"), flush=True)
    pairs = []
    failed = False
    with tempfile.TemporaryDirectory(prefix="tarvelo_bench_web_files_") as work:
        # nginx's workers run as another user when started as root: they
        # must be able to read the files.
        os.chmod(work, 0o755)
        web = os.path.join(work, "html")
        write_web_dir(web)
        for directory, _, names in os.walk(web):
            os.chmod(directory, 0o755)
            for name in names:
                os.chmod(os.path.join(directory, name), 0o644)
        expected = {name: open(os.path.join(web, name), "rb").read() for name, _ in FILES}
        if args.https:
            made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                   "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(work, TLS_KEY),
                                   "-out", os.path.join(work, TLS_CERTIFICATE)], capture_output=True)
            if made.returncode != 0:
                print("openssl could not make the certificate: %s" % made.stderr.decode(errors="replace"))
                return 1
            for name in (TLS_KEY, TLS_CERTIFICATE):
                os.chmod(os.path.join(work, name), 0o644)
        # Three pairs (--pairs), the order alternating, so that a change of
        # the machine's other load falls on both servers alike.
        for number in range(args.pairs):
            order = targets if number % 2 == 0 else list(reversed(targets))
            print("\npair %d of %d (load average %.1f)" % (number + 1, args.pairs, os.getloadavg()[0]), flush=True)
            pair = {"load": [os.getloadavg()[0]]}
            for target in order:
                if target == "nginx":
                    results, error = bench_nginx(args, web, work, expected)
                else:
                    results, error = bench_tarvelo(args, web, work, expected, page=number == 0)
                if error:
                    print(error)
                    failed = True
                if results:
                    pair[target] = results
            pair["load"].append(os.getloadavg()[0])
            pairs.append(pair)
            print_pair(pair, targets)

    print("\nsummary over %d pairs (load average %s, %d processors):" % (
        len(pairs), "; ".join("%.1f to %.1f" % tuple(p["load"]) for p in pairs), os.cpu_count()))
    for name, size in FILES:
        ratios = [r for r in (pair_ratio(p, name) for p in pairs) if r]
        line = "/%-18s %6d bytes" % (name, size)
        if ratios:
            line += "   tarvelo/nginx %s (target >= %.1f), cpu a request %s (target <= %.1f)" % (
                median_range([r[0] for r in ratios]), TARGET_RATIO, median_range([r[1] for r in ratios]),
                TARGET_CPU_RATIO)
        else:
            for target in targets:
                rates = [p[target][name]["rate"] for p in pairs if name in p.get(target, {})]
                line += "   %s %s" % (target, median_range(rates, "%.0f/s") if rates else "-")
        print(line)
    page = pairs[0].get("tarvelo", {}).get(PAGE) if pairs else None
    if "tarvelo" in targets:
        print("/%-18s %6s         tarvelo %s (with a session cookie)" % (
            PAGE, len(page_text()), "%.0f/s" % page["rate"] if page else "-"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
