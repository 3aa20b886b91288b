#!/usr/bin/env python3
"""Call record delivery over the real network.

cdr_probe (built with the tests) writes the records of two ended calls in a
temporary root: a call between extensions 41 and 42, and a call in on a
trunk answered at 41. Its web client posts each record as SOAP to a python
http.server, sends the plain record line to TCP listeners on 127.0.0.1 and
[::1], and refuses an https receiver whose certificate it cannot check. The
test then reads the record file back with the csv module, checks each SOAP
body with xmllint, parses the record mails with the email package and asks
ImageMagick's identify about the MOS graph.
"""
import base64
import csv
import email
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

PROBE = sys.argv[1]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class Receiver(http.server.BaseHTTPRequestHandler):
    posts = []

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        Receiver.posts.append((self.path, dict(self.headers), body))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def tcp_listener(family, host):
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, 0))
    sock.listen(8)
    sock.settimeout(1.0)
    received = []
    stop = threading.Event()

    def run():
        while not stop.is_set():
            try:
                conn, _ = sock.accept()
            except (socket.timeout, OSError):
                continue
            conn.settimeout(5.0)
            data = b""
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                pass
            conn.close()
            received.append(data)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return sock, received, stop, thread


def tls_listener(workdir):
    """An https receiver with a self-signed certificate: nothing may reach it."""
    key, cert = os.path.join(workdir, "key.pem"), os.path.join(workdir, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True, timeout=60)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(4)
    sock.settimeout(1.0)
    requests = []
    stop = threading.Event()

    def run():
        while not stop.is_set():
            try:
                conn, _ = sock.accept()
            except (socket.timeout, OSError):
                continue
            conn.settimeout(5.0)
            try:
                secure = context.wrap_socket(conn, server_side=True)
                requests.append(secure.recv(4096))
                secure.close()
            except (ssl.SSLError, OSError):
                conn.close()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return sock, requests, stop, thread


def main():
    root = tempfile.mkdtemp(prefix="cdr_delivery_")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    v4 = tcp_listener(socket.AF_INET, "127.0.0.1")
    v6 = tcp_listener(socket.AF_INET6, "::1")
    tls = tls_listener(root)
    try:
        http_port = server.server_address[1]
        addresses = " ".join([
            "http://127.0.0.1:%d/cdr" % http_port,
            "https://127.0.0.1:%d/cdr" % tls[0].getsockname()[1],
            "mailto:billing@example.com",
            "file:cdr/$m/calls.csv",
            "file:/tmp/outside-%d.csv" % os.getpid(),
            "cdr:127.0.0.1:%d" % v4[0].getsockname()[1],
            "CDR:[::1]:%d" % v6[0].getsockname()[1],
        ])
        run = subprocess.run([PROBE, root, addresses], capture_output=True, timeout=60)
        check(run.returncode == 0, "probe exit %d: %s" % (run.returncode, run.stderr[-500:]))

        # Four removed legs, four records on every channel.
        check(len(Receiver.posts) == 4, "SOAP posts: %d" % len(Receiver.posts))
        for path, headers, body in Receiver.posts:
            check(path == "/cdr", "POST path " + path)
            check(headers.get("SOAPAction") == "Trunk-CDR", "SOAPAction " + str(headers.get("SOAPAction")))
            check(headers.get("Content-Type") == "text/xml", "Content-Type " + str(headers.get("Content-Type")))
            lint = subprocess.run(["xmllint", "--noout", "-"], input=body, capture_output=True, timeout=30)
            check(lint.returncode == 0, "xmllint: " + lint.stderr.decode(errors="replace"))
            check(b"<sns:CDR><PrimaryCallID>" in body, "sns:CDR body")
        trunk_posts = [b for _, _, b in Receiver.posts if b"<TrunkID>1</TrunkID>" in b]
        check(len(trunk_posts) == 1 and b"<TrunkName>Carrier, &quot;Main&quot;</TrunkName>" in trunk_posts[0],
              "the trunk record's escaped trunk name")
        check(len(tls[1]) == 0, "an https receiver with an unchecked certificate got a request")

        # The plain record lines, over IPv4 and IPv6.
        for name, (_, received, _, _) in (("IPv4", v4), ("IPv6", v6)):
            lines = [d for d in received if d]
            check(len(lines) == 4, "%s lines: %d" % (name, len(lines)))
            for line in lines:
                check(line.endswith(b"\r\n") and len(line) == 14 + 5 + 10 + 5 + 2, "%s line %r" % (name, line))
            check(any(line[14:19] == b"   41" and line[29:34] == b"   95" for line in lines),
                  "%s: extension 41 with 95 seconds" % name)

        # The record file, read back by the csv module.
        with open(os.path.join(root, "cdr", "office", "calls.csv"), newline="") as f:
            table = list(csv.reader(f))
        header = ["domain", "primary_cid", "call_id", "from", "to", "dir", "type", "start", "connect", "end",
                  "trunk", "local", "remote", "recloc", "cmc", "ipadr", "cqdr", "ivr_ext", "ivr_user"]
        check(table and table[0] == header, "CSV header %r" % (table[:1],))
        check(len(table) == 5, "CSV rows: %d" % (len(table) - 1))
        for row in table[1:]:
            check(len(row) == 19, "CSV row of %d fields" % len(row))
        trunk_rows = [dict(zip(header, r)) for r in table[1:] if len(r) == 19 and r[10]]
        check(len(trunk_rows) == 1, "one CSV row names the trunk")
        if trunk_rows:
            r = trunk_rows[0]
            check(r["trunk"] == 'Carrier, "Main"', "trunk cell %r" % r["trunk"])
            # The caller as the pages show him, with the comma and quotes the
            # table must quote.
            check(r["from"] == 'Smith, John "JJ" (+4930111@carrier)', "from cell %r" % r["from"])
            check(r["cmc"] == "'=1+2", "a formula cell is inert: %r" % r["cmc"])
            check(r["remote"] == "'+4930111", "remote cell %r" % r["remote"])
            check(r["recloc"] == "recordings/probe, 2.wav", "recloc cell %r" % r["recloc"])
            check("\r\nRemoteMetrics:\r\n" in r["cqdr"], "the report keeps its line breaks: %r" % r["cqdr"])
            check(r["primary_cid"] == "probe-primary-2" and r["dir"] == "I", "ids and direction")
            check(len(r["start"]) == 14 and len(r["connect"]) == 14, "times")
        check(not os.path.exists("/tmp/outside-%d.csv" % os.getpid()), "a file outside the cdr folder")

        # The record tables.
        rows = []
        with open(os.path.join(root, "rows.txt")) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                rows.append((fields[0], {k: bytes.fromhex(v).decode() for k, v in
                                         (x.split("=", 1) for x in fields[1:])}))
        cdrt = [r for t, r in rows if t == "cdrt"]
        cdre = [r for t, r in rows if t == "cdre"]
        check(len(cdrt) == 1 and len(cdre) == 3, "rows: %d cdrt, %d cdre" % (len(cdrt), len(cdre)))
        check(sorted(r["ct"] for r in cdre) == ["d", "r", "r"], "cdre call types")
        if cdrt:
            t = cdrt[0]
            check(sorted(t) == sorted(["cid", "f", "t", "o", "r", "l", "i", "u", "d", "s", "c", "e", "p", "vq", "cmc",
                                       "rec", "y", "x", "tc", "mos"]), "cdrt columns %r" % list(t))
            check(t["mos"] == "38" and t["i"] == "1" and t["l"] == "41" and t["u"] == "0.30",
                  "cdrt values %r" % t)

        # The record mails (the mail client queues them; no SMTP client runs yet).
        mails = []
        for name in sorted(os.listdir(root)):
            if name.startswith("mail-"):
                with open(os.path.join(root, name), "rb") as f:
                    mails.append(email.message_from_bytes(f.read()))
        trunk_mails = [m for m in mails if m["To"] == "billing@example.com"]
        user_mails = [m for m in mails if m["To"].startswith("user-")]
        check(len(trunk_mails) == 4, "record mails: %d" % len(trunk_mails))
        check(len(user_mails) == 3, "extension mails: %d" % len(user_mails))
        for m in trunk_mails + user_mails:
            check(m.is_multipart() and m.get_content_type() == "multipart/mixed", "multipart mail")
            parts = m.get_payload()
            check(parts and parts[0]["Content-Transfer-Encoding"] == "base64", "base64 part")
            text = parts[0].get_payload(decode=True).decode()
            check(text.startswith("From: ") or text.startswith("Alert: true"), "mail text %r" % text[:40])
            for line in parts[0].get_payload().splitlines():
                check(len(line) <= 72, "base64 line of %d" % len(line))
            base64.b64decode(parts[0].get_payload())

        # The MOS graph.
        for name in ("mos.bmp", "mos-trunk.bmp"):
            out = subprocess.run(["identify", "-format", "%m %w %h %z %k\n", os.path.join(root, name)],
                                 capture_output=True, timeout=30)
            text = out.stdout.decode().strip()
            print("identify", name, text)
            check(out.returncode == 0 and text.startswith("BMP") and " 241 101 4 " in text, "identify: " + text)
            with open(os.path.join(root, name), "rb") as f:
                bmp = f.read()
            check(bmp[28] == 4, "%s: bits per pixel %d" % (name, bmp[28]))
    finally:
        server.shutdown()
        for sock, _, stop, thread in (v4, v6, tls):
            stop.set()
            thread.join(5)
            sock.close()
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
