"""Phone provisioning through the real server on loopback, with Debian's
tftp-hpa client, curl and python: a bound phone gets its generated file by
TFTP and it parses, and a file of its domain's star codes without the
domain's passwords; a 512-byte file of the TFTP folder takes two DATA
packets; a missing name is "File Not Found"; an unacknowledged block goes
out four times, a second apart; a phone of a listed subnet stores a file,
but not outside the folder nor above the size cap.
Over HTTP a name without a template is 404, a file that needs credentials
asks for them with a Basic challenge, gets the account's file with them and
a new challenge (401) at once with a wrong password, the next attempt
after the pause of a failed one; an http-only entry asked
for over HTTPS is 404. An internal call to a phone that registered with a
Yealink User-Agent carries the Alert-Info that the built-in ringtones.xml
gives Yealink phones for the internal ring tone. Every wait is bounded."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from tarvelo_harness import (check, fail, running_server, seed_tls, temporary_root, write_binary_table, write_table,
                             write_web_file)
from extension_outcomes_test import Phone, bye, place
from sip_ua import header
from web_ajax_upload_test import wait_until_served

DOMAIN = "demo.test"
WEB_PASSWORD = "phone-Pass-41"
SIP_PASSWORD = "sip-Secret-41"
POLYCOM = "0004F2ABCDEF"
CISCO = "000E08ABCDEF"
WAIT = 20
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webfiles", "files")
# An entry that allows plain HTTP only, added to the built-in definitions.
HTTP_ONLY = ('<file name="http_only.txt"><pattern>onlyhttp.cfg</pattern><protocol>http</protocol>'
             '<anonymous>true</anonymous></file>')
# A bound phone's anonymous file that asks for its domain's star codes, and
# for two of the domain's secrets by the same tag.
STAR_CODES = ('<file name="star_codes.txt"><pattern>codes-############.cfg</pattern><anonymous>true</anonymous>'
              '</file>')
PROV_SECRET, MAIL_SECRET = "prov-Secret-7", "mail-Secret-7"
# A phone's address book, fetched with credentials, whose loop also asks
# for an account and its password.
BOOK = '<file name="book.txt"><pattern>book-############.cfg</pattern></file>'


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "code_park": "*85", "prov_pass": PROV_SECRET,
                                      "email_pass": MAIL_SECRET}})
    # The callers' Request-URI names the server's address.
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "1", "name": "localhost"}})
    names = {1: "41", 2: "40", 3: "42"}
    write_table(root, "users", {i: {"alias": str(i), "type": "extensions", "domain": "1", "id": str(i)}
                                for i in names})
    write_table(root, "user_alias", {i: {"user": str(i), "domain": "1", "name": n} for i, n in names.items()})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASSWORD, "password": SIP_PASSWORD, "first": "Ada",
                                         "mac": "%s %s" % (POLYCOM, CISCO)},
                                     2: {"password": "secret40"}, 3: {"password": "secret42"}})
    definitions = open(os.path.join(SOURCE, "pnp.xml")).read().replace("</plug-and-play>",
                                                                      HTTP_ONLY + STAR_CODES + BOOK +
                                                                      "</plug-and-play>")
    write_web_file(root, "pnp.xml", definitions)
    write_web_file(root, "http_only.txt", "only=http\n")
    write_web_file(root, "book.txt", "{adrbook-start}[{adrbook-number} {account} {password}]{adrbook-end}\n")
    write_binary_table(root, "adrbook", {r: {"domain": "1", "user": "1", "number": "55501%d" % r, "name": "Shop %d" % r}
                                         for r in (1, 2, 3)})
    write_web_file(root, "star_codes.txt",
                   "park={starcode code_park}\nprov={starcode prov_pass}\nmail={starcode email_pass}\n")
    os.makedirs(os.path.join(root, "tftp"))
    with open(os.path.join(root, "tftp", "f512.bin"), "wb") as f:
        f.write(bytes(range(256)) * 2)


def tftp_get(port, name, scratch):
    target = os.path.join(scratch, name.replace("/", "_"))
    done = subprocess.run(["tftp", "127.0.0.1", str(port), "-m", "binary", "-c", "get", name, target],
                          capture_output=True, text=True, timeout=WAIT, cwd=scratch)
    text = open(target, "rb").read() if os.path.exists(target) and os.path.getsize(target) else None
    return text, done.stdout + done.stderr


def raw_request(port, opcode, name):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(3)
    sock.sendto(struct.pack("!H", opcode) + name.encode() + b"\0octet\0", ("127.0.0.1", port))
    return sock


def tftp_packets(port):
    """The 512-byte file: one full DATA packet and an empty one."""
    sock = raw_request(port, 1, "f512.bin")
    blocks = []
    try:
        while True:
            data, peer = sock.recvfrom(2048)
            opcode, block = struct.unpack("!HH", data[:4])
            check(opcode == 3, "DATA expected, got opcode %d" % opcode)
            blocks.append((block, len(data) - 4))
            sock.sendto(struct.pack("!HH", 4, block), peer)
            if len(data) - 4 < 512:
                break
    finally:
        sock.close()
    check(blocks == [(1, 512), (2, 0)], "the DATA packets of a 512-byte file: %r" % blocks)


def tftp_retransmission(port):
    """A block nobody acknowledges goes out four times, a second apart."""
    sock = raw_request(port, 1, "f512.bin")
    times = []
    try:
        deadline = time.time() + 6.5
        while time.time() < deadline:
            try:
                data, _ = sock.recvfrom(2048)
            except socket.timeout:
                break
            times.append(time.time())
    finally:
        sock.close()
    check(len(times) == 4, "sendings of an unacknowledged block: %d" % len(times))
    gaps = [b - a for a, b in zip(times, times[1:])]
    check(all(0.8 < g < 1.6 for g in gaps), "gaps between the sendings: %r" % gaps)


def tftp_writes(port, root, scratch):
    """A phone of a listed subnet stores a file; a name that climbs out of
    the folder is refused at once, and so is a file above the size cap."""
    sock = raw_request(port, 2, "../upload.cfg")
    try:
        data, _ = sock.recvfrom(2048)
    finally:
        sock.close()
    opcode, code = struct.unpack("!HH", data[:4])
    check((opcode, code) == (5, 2), "a write outside the folder: opcode %d code %d" % (opcode, code))
    for name, size in (("upload.cfg", 1300), ("huge.cfg", 600000)):
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(b"x" * size)
        done = subprocess.run(["tftp", "127.0.0.1", str(port), "-m", "binary", "-c", "put", name, name],
                              capture_output=True, text=True, timeout=WAIT, cwd=scratch)
        stored = os.path.join(root, "tftp", name)
        if size == 1300:
            check(os.path.exists(stored) and os.path.getsize(stored) == size,
                  "the phone's file was not stored: %s" % (done.stdout + done.stderr))
        else:
            check("Error code 3" in done.stdout + done.stderr and not os.path.exists(stored),
                  "a file above the cap: %r" % (done.stdout + done.stderr))


def key_values(text, separator):
    values = {}
    for line in text.splitlines():
        if line.startswith("#") or separator not in line:
            continue
        key, value = line.split(separator, 1)
        values[key.strip()] = value.strip()
    return values


def curl(url, *options):
    done = subprocess.run(["curl", "-sk", "-i", "--max-time", str(WAIT)] + list(options) + [url],
                          capture_output=True, timeout=WAIT + 5)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return status, lines[0] if lines else "", headers, body


def internal_ring_tone(sip_port, scratch):
    phone = Phone(scratch, sip_port, "42", "reg42", agent="Yealink SIP-T46G 66.84.0.10")
    try:
        phone.start("device_answers")
        code, _, caller, final = place(sip_port, "42")
        check(code == 200, "the call to the Yealink phone: %d" % code)
        bye(caller, final)
        caller.close()
        phone.finish("the Yealink phone")
        invite = phone.received("INVITE")[0].replace("\n", "\r\n")
        check(header(invite, "Alert-Info") == "<http://127.0.0.1>;info=Internal",
              "the internal ring tone of a Yealink phone: %r" % header(invite, "Alert-Info"))
    finally:
        phone.stop()


def main(binary):
    for tool in ("tftp", "curl", "sipp"):
        if shutil.which(tool) is None:
            fail("%s is not installed (Debian packages tftp-hpa, curl and sip-tester)" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_prov_") as scratch:
        write_root(root)
        seed_tls(root)
        settings = {"insecure_prov": "true", "tftp_write": "true", "tftp_write_subnets": "127.0.0.0/8"}
        with running_server(binary, settings, root=root, log="8", allowed=[r"^Could not find a trunk",
                            r"could not identify phone vendor, no MAC$", r"^TFTP: Retransmit timeout on 127\.0\.0\.1:\d+$", r"^TFTP: Write of \.\./upload\.cfg from 127\.0\.0\.1:\d+ refused$", r"^TFTP: huge\.cfg is larger than 524288 bytes, refused$", r"^HTTP: Error finding (x|onlyhttp)\.cfg, Send back 404 Not Found", r"^HTTP: Invalid Auth from user 41@demo\.test: Challenge \S+ again$"]) as server:
            ports = server.ports
            http, https = server.http_port, server.https_port
            wait_until_served(http)
            tftp = ports["tftp"]

            # A bound phone's file by TFTP: its account, the system's SIP address and port.
            text, output = tftp_get(tftp, "spa-%s.xml" % CISCO, scratch)
            check(text is not None, "no file for the bound Cisco phone: %s" % output)
            profile = ElementTree.fromstring(text)
            check(profile.findtext("User_ID_1_") == "41", "User_ID_1_: %r" % profile.findtext("User_ID_1_"))
            check(profile.findtext("Proxy_1_") == "127.0.0.1:%d" % ports["sip"],
                  "Proxy_1_: %r" % profile.findtext("Proxy_1_"))
            check(SIP_PASSWORD.encode() not in text, "a password went out by TFTP")
            text, output = tftp_get(tftp, "y000000000028.cfg", scratch)
            check(text is not None and text.startswith(b"#!version:"), "the Yealink common file: %s %r" % (output, text))
            common = key_values(text.decode(), "=")
            check(common.get("static.auto_provision.server.url") == "https://127.0.0.1:%d/prov" % https,
                  "the provisioning URL: %r" % common)
            # The star codes of the domain, never its secrets.
            text, output = tftp_get(tftp, "codes-%s.cfg" % CISCO, scratch)
            check(text is not None, "no star-code file: %s" % output)
            codes = key_values(text.decode(), "=")
            check(codes.get("park") == "*85", "the park code in a phone file: %r" % codes)
            check(PROV_SECRET.encode() not in text and MAIL_SECRET.encode() not in text,
                  "a domain's password in an anonymous phone file: %r" % text)
            _, output = tftp_get(tftp, "nothing.cfg", scratch)
            check("Error code 1: File Not Found" in output, "a missing name: %r" % output)
            tftp_packets(tftp)
            tftp_retransmission(tftp)
            tftp_writes(tftp, root, scratch)

            base = "http://127.0.0.1:%d/prov/" % http
            status, line, _, _ = curl(base + "x.cfg")
            check(status == 404, "a name without a template: %s" % line)
            name = "phone%s.cfg" % POLYCOM
            status, line, head, _ = curl(base + name)
            check(status == 401 and head.get("www-authenticate", "").lower() == 'basic realm="tarvelo"',
                  "no credentials: %s %r" % (line, head.get("www-authenticate")))
            good = "41@%s:%s" % (DOMAIN, WEB_PASSWORD)
            status, line, head, body = curl(base + name, "-u", good)
            check(status == 200, "the right credentials: %s" % line)
            check(head.get("content-type") == "text/xml" and head.get("connection") == "Keep-Alive",
                  "the answer's headers: %r" % head)
            reg = ElementTree.fromstring(body).find("reg")
            check(reg is not None and reg.get("reg.1.auth.userId") == "41" and
                  reg.get("reg.1.server.1.address") == "127.0.0.1" and
                  reg.get("reg.1.server.1.port") == str(ports["sip"]) and
                  reg.get("reg.1.auth.password") == SIP_PASSWORD, "the Polycom account: %r" % body[:400])
            # The address book's entries, and nobody's password: the loop's
            # rows are address-book entries, not accounts. The table is read
            # ten seconds after the start.
            server.wait_for(r"^Table adrbook: Finished reading 3 rows$", 30)
            status, line, _, body = curl(base + "book-%s.cfg" % POLYCOM, "-u", good)
            check(status == 200 and all(b"55501%d" % r in body for r in (1, 2, 3)), "the address book: %s %r"
                  % (line, body))
            check(not any(secret in body for secret in (b"secret40", b"secret42", SIP_PASSWORD.encode())),
                  "passwords in the address book's loop: %r" % body)
            # A wrong password is challenged again at once, so that the phone
            # asks for it again; the next attempt pays the pause of a guess.
            started = time.time()
            status, line, head, _ = curl(base + name, "-u", "41@%s:wrong" % DOMAIN)
            answered = time.time() - started
            check(status == 401 and head.get("www-authenticate", "").lower() == 'basic realm="tarvelo"' and
                  answered < 2, "a wrong password: %s after %.1f s" % (line, answered))
            status, line, _, _ = curl(base + name, "-u", good)
            check(status == 200 and time.time() - started >= 4,
                  "the right password at once after a wrong one: %s after %.1f s" % (line, time.time() - started))
            status, line, _, body = curl(base + "onlyhttp.cfg")
            check(status == 200 and body == b"only=http\n", "an http-only entry over HTTP: %s" % line)
            status, line, _, _ = curl("https://127.0.0.1:%d/prov/onlyhttp.cfg" % https)
            check(status == 404, "an http-only entry over HTTPS: %s" % line)

            internal_ring_tone(ports["sip"], scratch)


if __name__ == "__main__":
    main(sys.argv[1])
