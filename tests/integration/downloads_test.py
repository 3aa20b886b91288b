"""The downloads of the real binary, by http.client, curl, tar, openssl and
tshark, on one server: a file of the TFTP folder up to 239,999 bytes is
answered whole to the administrator, a larger one streams byte-identical to
a phone that proves who it is, and a browser without a login gets nothing;
a phone's PUT is stored only with its credentials. The session graphs are
BMPs whose header python reads, pbx.tar and domain.tar pass tar -t, a
stored certificate comes as DER that openssl reads, and trace.pcap is read
by tshark. A user plays the own call recording, voice message and greeting but
not another account's, and sees the pictures of the own domain only with a
login. Every wait is bounded."""

import base64
import os
import struct
import subprocess
import sys
import tempfile

from tarvelo_harness import check, loopback_ports_settings, running_server, temporary_root, write_table
from web_ajax_upload_test import DOMAIN, PASSWORD, WAIT, log_in, request, wait_until_served

SMALL = 239999
LARGE = 300000
DEVICE = {"Authorization": "Basic " + base64.b64encode(("41@%s:%s" % (DOMAIN, PASSWORD)).encode()).decode()}


def pattern(size, seed):
    return bytes((i * seed + i // 251) & 255 for i in range(size))


def stored_certificate(scratch):
    """A certificate as an administrator stores it: PEM text."""
    key, pem = os.path.join(scratch, "key.pem"), os.path.join(scratch, "certificate.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=phones." + DOMAIN,
                    "-days", "30", "-keyout", key, "-out", pem], check=True, capture_output=True, timeout=WAIT)
    return open(pem).read()


def write_root(root, scratch):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"},
                                     2: {"user": "2", "domain": "1", "name": "42"}})
    write_table(root, "extensions", {1: {"web_pass": PASSWORD}, 2: {}})
    write_table(root, "certificates", {1: {"subject": "phones." + DOMAIN, "type": "server",
                                           "public": stored_certificate(scratch)}})
    write_table(root, "messages", {1: {"user": "1", "type": "record", "filename": "recordings/msg1.wav"},
                                   2: {"user": "2", "type": "record", "filename": "recordings/msg2.wav"}})
    os.makedirs(os.path.join(root, "recordings"))
    for name in ("msg1.wav", "msg2.wav", "name1.wav", "personal1-3.wav", "personal2-3.wav"):
        with open(os.path.join(root, "recordings", name), "wb") as f:
            f.write(b"RIFF-" + name.encode())
    os.makedirs(os.path.join(root, "tftp"))
    for name, size, seed in (("small.bin", SMALL, 7), ("large.bin", LARGE, 13)):
        with open(os.path.join(root, "tftp", name), "wb") as f:
            f.write(pattern(size, seed))


def curl(args, output):
    p = subprocess.run(["curl", "-s", "-m", str(WAIT), "-o", output, "-w", "%{http_code}"] + args,
                       capture_output=True, timeout=WAIT + 10)
    return p.stdout.decode()


def trusted_admin(port):
    status, _, head, _ = request(port, "GET", "/")
    check(status == 302 and head.get("location") == "reg_index.htm", "the trusted address logs in: %s" % status)
    return head["set-cookie"].split(";")[0].split("=", 1)[1]


def tftp_checks(root, port, admin, scratch):
    url = "http://127.0.0.1:%d/tftp/" % port
    small = os.path.join(scratch, "small.bin")
    check(curl(["-D", small + ".head", "-b", "session=" + admin, url + "small.bin"], small) == "200",
          "the administrator gets the small file")
    head = open(small + ".head").read()
    check("Keep-Alive: timeout=15" in head and "Content-Length: %d" % SMALL in head, "answered whole: %r" % head)
    subprocess.run(["cmp", small, os.path.join(root, "tftp", "small.bin")], check=True, timeout=WAIT)

    large = os.path.join(scratch, "large.bin")
    auth = ["-H", "Authorization: " + DEVICE["Authorization"]]
    check(curl(["-D", large + ".head"] + auth + [url + "large.bin"], large) == "200", "a device streams the large file")
    head = open(large + ".head").read()
    check("Keep-Alive" not in head and "Content-Length: %d" % LARGE in head, "streamed: %r" % head)
    subprocess.run(["cmp", large, os.path.join(root, "tftp", "large.bin")], check=True, timeout=WAIT)

    status, _, _, body = request(port, "GET", "/tftp/small.bin")
    check(status == 401 and len(body) < 100, "a browser without a login gets nothing: %s" % status)

    status, _, _, _ = request(port, "PUT", "/tftp/phone/41.cfg", b"settings", headers=DEVICE)
    stored = os.path.join(root, "tftp", "phone", "41.cfg")
    check(status == 200 and open(stored, "rb").read() == b"settings", "a device puts its file: %s" % status)
    status, _, _, _ = request(port, "PUT", "/tftp/phone/42.cfg", b"settings")
    check(status == 401 and not os.path.exists(os.path.join(root, "tftp", "phone", "42.cfg")),
          "a PUT without credentials is refused and stores nothing: %s" % status)


def check_bmp(body, what):
    magic, size = struct.unpack_from("<2sI", body, 0)
    w, h, planes, bits = struct.unpack_from("<iiHH", body, 18)
    check(magic == b"BM" and size == len(body) and w > 0 and h > 0 and planes == 1 and bits in (1, 4, 8, 24),
          "%s is a BMP: %r" % (what, (magic, size, len(body), w, h, planes, bits)))


def admin_checks(port, admin, scratch):
    for page in ("performance.bmp", "calls.bmp", "registrations.bmp", "mos.bmp"):
        status, _, head, body = request(port, "GET", "/" + page, cookie=admin)
        check(status == 200 and head.get("content-type") == "image/bmp", "%s: %s" % (page, status))
        check_bmp(body, page)
    for page in ("pbx.tar", "domain.tar?domain=" + DOMAIN):
        status, _, head, body = request(port, "GET", "/" + page, cookie=admin)
        check(status == 200 and head.get("content-type") == "application/x-tar", "%s: %s" % (page, status))
        path = os.path.join(scratch, "archive.tar")
        with open(path, "wb") as f:
            f.write(body)
        p = subprocess.run(["tar", "-tf", path], capture_output=True, timeout=WAIT)
        check(p.returncode == 0 and p.stdout, "%s passes tar -t: %r" % (page, p.stderr))
    status, _, head, body = request(port, "GET", "/certificate.cert?id=1", cookie=admin)
    check(status == 200 and head.get("content-type") == "application/x-x509-ca-cert", "certificate: %s" % status)
    p = subprocess.run(["openssl", "x509", "-inform", "der", "-noout", "-subject"], input=body, capture_output=True,
                       timeout=WAIT)
    check(p.returncode == 0 and b"CN = phones." + DOMAIN.encode() in p.stdout, "the certificate is DER: %r" % p.stderr)
    status, _, head, body = request(port, "GET", "/trace.pcap", cookie=admin)
    check(status == 200 and body[:4] == b"\xd4\xc3\xb2\xa1", "trace.pcap: %s %r" % (status, body[:4]))
    path = os.path.join(scratch, "trace.pcap")
    with open(path, "wb") as f:
        f.write(body)
    p = subprocess.run(["tshark", "-r", path], capture_output=True, timeout=WAIT)
    check(p.returncode == 0, "tshark reads the trace: %r" % p.stderr)


def user_checks(port):
    user = log_in(port)
    status, _, _, body = request(port, "GET", "/playrec.wav?file=recordings/msg1.wav", cookie=user)
    check(status == 200 and body == b"RIFF-msg1.wav", "the own call recording: %s" % status)
    status, _, _, body = request(port, "GET", "/message.wav?msg=1", cookie=user)
    check(status == 200 and body == b"RIFF-msg1.wav", "the own message: %s" % status)
    for path in ("/playrec.wav?file=recordings/msg2.wav", "/message.wav?msg=2", "/playrec.wav?file=pbx.xml"):
        status, _, _, body = request(port, "GET", path, cookie=user)
        check(b"RIFF" not in body and b"pbx-config" not in body, "%s is not played: %s" % (path, status))
    status, _, _, body = request(port, "GET", "/playback.wav?file=personal3", cookie=user)
    check(status == 200 and body == b"RIFF-personal1-3.wav", "the own greeting 3: %s %r" % (status, body[:40]))
    status, _, _, body = request(port, "GET", "/images/name1.wav", cookie=user)
    check(status == 200 and body == b"RIFF-name1.wav", "a picture of the own domain: %s" % status)
    status, _, _, body = request(port, "GET", "/images/name1.wav")
    check(status == 302 and b"RIFF" not in body, "not without a login: %s" % status)


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_dl_") as scratch:
        write_root(root, scratch)
        settings, ports = loopback_ports_settings()
        settings.update({"pw_trusted": "127.0.0.1", "tftp_write": "true"})
        with running_server(binary, root=root, ports=(settings, ports)) as server:
            wait_until_served(server.http_port)
            admin = trusted_admin(server.http_port)
            tftp_checks(root, server.http_port, admin, scratch)
            admin_checks(server.http_port, admin, scratch)
            user_checks(server.http_port)
    print("downloads: ok")


if __name__ == "__main__":
    main(sys.argv[1])
