"""Records of real calls through the real binary: two baresip phones of
the demo root (extensions 40 and 41) call each other through the
attendant's call logic; 40 hangs up. Each side's extension record (a cdre
row) is in the root's table files with its columns filled in; the record
mail of extension 41 (email_all) reaches an SMTP sink as a base64
multipart mail naming the call; and with soap_cdr_adr set, the server posts
the record with "SOAPAction: Trunk-CDR" to a python http.server, a body
xmllint accepts. Every wait is bounded; everything started is stopped."""

import base64
import email
import email.policy
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from baresip_phone import Phone, available
from extension_calls_test import ALLOWED, demo_passwords
from register_test import wait_for_sip
from smtp_sink import SmtpSink
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    temporary_root
from tarvelo_harness import record_time_ms
from trunk_calls_test import set_columns


class Receiver(http.server.BaseHTTPRequestHandler):
    posts = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Receiver.posts.append((self.path, dict(self.headers), body))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def binary_row(data):
    """The cells of a binary row file: after "TLVB", each cell is a 2-byte
    name length, the name, a 4-byte value length and the value (big-endian)."""
    cells, at = {}, 4
    while at + 2 <= len(data):
        size = int.from_bytes(data[at:at + 2], "big")
        name = data[at + 2:at + 2 + size].decode(errors="replace")
        at += 2 + size
        length = int.from_bytes(data[at:at + 4], "big")
        cells[name] = data[at + 4:at + 4 + length].decode(errors="replace")
        at += 4 + length
    return cells


def table_rows(root, table):
    """{row file: {column: value}} of the table's row files (XML or binary)."""
    directory = os.path.join(root, table)
    rows = {}
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            if name.endswith(".xml"):
                with open(os.path.join(directory, name), "rb") as f:
                    data = f.read()
                if data.startswith(b"TLVB"):
                    rows[name] = binary_row(data)
                else:
                    rows[name] = dict(re.findall(r"<([a-z_]+)>([^<]*)</\1>", data.decode(errors="replace")))
    return rows


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail(what)


def main(binary):
    if not available():
        fail("baresip with its ctrl_tcp module is not installed (Debian package baresip-core)")
    if shutil.which("xmllint") is None:
        fail("xmllint is not installed (Debian package libxml2-utils)")
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    try:
        with temporary_root() as root:
            passwords = demo_passwords(root)
            set_columns(root, "extensions", 2, email_address="ext41@example.com", email_all="true")
            set_columns(root, "domains", 1, email_from="pbx@demo.local")
            settings, ports = loopback_ports_settings()
            settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                             "smtp_starttls": "false",
                             "soap_cdr_adr": "http://127.0.0.1:%d/records" % web.server_address[1]})
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                phones = []
                try:
                    wait_for_sip(server)
                    phone40 = Phone("40", passwords["40"], "demo.local", ports["sip"])
                    phones.append(phone40)
                    phone41 = Phone("41", passwords["41"], "demo.local", ports["sip"])
                    phones.append(phone41)
                    phone40.wait_registered()
                    phone41.wait_registered()
                    phone40.dial("sip:41@demo.local")
                    phone40.wait_event("CALL_ESTABLISHED")
                    phone41.wait_event("CALL_ESTABLISHED")
                    time.sleep(1.2)
                    phone40.hangup()
                    phone40.wait_event("CALL_CLOSED")
                    phone41.wait_event("CALL_CLOSED")

                    rows = wait_for(lambda: len(table_rows(root, "cdre")) >= 2 and table_rows(root, "cdre"), 10,
                                    "no extension records after the call: %r" % table_rows(root, "cdre"))
                    check(len(rows) == 2, "one record per extension expected: %r" % rows)
                    by_extension = {r.get("u"): r for r in rows.values()}
                    check(set(by_extension) == {"1", "2"}, "records of accounts %r" % sorted(by_extension))
                    placed, taken = by_extension.get("1", {}), by_extension.get("2", {})
                    for name, record in (("40's", placed), ("41's", taken)):
                        for column in ("cid", "i", "f", "t", "o", "d", "s", "c", "e", "ct", "xc"):
                            check(record.get(column), "%s record without %s: %r" % (name, column, record))
                        check(record.get("d") == "1", "%s record's domain: %r" % (name, record))
                        times = [record_time_ms(record.get(column)) for column in ("s", "c", "e")]
                        check(times == sorted(times),
                              "%s record's start, connect and end out of order: %r" % (name, record))
                        check("40" in record.get("f", "") and "41" in record.get("t", ""),
                              "%s record's from and to: %r" % (name, record))
                        check("PCMU" in record.get("xc", "").upper() or "G711" in record.get("xc", "").upper(),
                              "%s record's codec: %r" % (name, record))
                    check(placed.get("cid") == taken.get("cid"), "the two records name one call: %r" % rows)
                    check(placed.get("o") != taken.get("o"), "both records have one direction: %r" % rows)

                    mails = wait_for(lambda: sink.received(), 15, "no record mail at the SMTP sink")
                    mail = email.message_from_string(mails[0]["data"], policy=email.policy.default)
                    check(mails[0]["to"] == ["ext41@example.com"] or "ext41@example.com" in str(mails[0]["to"]),
                          "record mail sent to %r" % mails[0]["to"])
                    check("40" in str(mail["Subject"]), "record mail subject %r" % mail["Subject"])
                    check(mail.is_multipart(), "record mail is not multipart")
                    parts = [p for p in mail.walk() if not p.is_multipart()]
                    check(parts and parts[0]["Content-Transfer-Encoding"] == "base64",
                          "record mail part not base64: %r" % [dict(p.items()) for p in parts])
                    text = base64.b64decode(parts[0].get_payload()).decode(errors="replace") if parts else ""
                    for field in ("From:", "To:", "Direction: I", "Connect:", "DurationSec:", "End:"):
                        check(field in text, "record mail lacks %r:\n%s" % (field, text))

                    posts = wait_for(lambda: list(Receiver.posts), 15, "no SOAP post of the record")
                    path, headers, body = posts[0]
                    check(path == "/records", "SOAP post to %r" % path)
                    action = {k.lower(): v for k, v in headers.items()}.get("soapaction", "")
                    check(action.strip('"') == "Trunk-CDR", "SOAPAction %r" % action)
                    lint = subprocess.run(["xmllint", "--noout", "-"], input=body, capture_output=True, timeout=20)
                    check(lint.returncode == 0, "SOAP body is not XML: %s\n%r" % (lint.stderr.decode(), body))
                finally:
                    for phone in phones:
                        phone.stop()
    finally:
        web.shutdown()
        web.server_close()
        sink.close()
    print("cdr_calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
