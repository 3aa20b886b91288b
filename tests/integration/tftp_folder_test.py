"""Who gets the files of the TFTP folder, through the real server on
loopback, with Debian's tftp-hpa client, http.client and raw TFTP packets
from python. Phone 41 stores its settings by HTTP PUT with its
credentials: the file is its owner's alone on disk, and TFTP hands it to
no stranger (tftp-hpa from 127.0.0.1 gets "File Not Found"), while HTTP
still gives it to the phone with its credentials and asks anybody else for
them. The firmware an administrator put in the folder still goes to
anybody by TFTP. A phone of the write subnet (127.0.0.9) stores a file by
TFTP and reads it back, and a stranger does not get it. A file stored
under a name an anonymous template covers goes to anybody by HTTP and by
TFTP alike. Every wait is bounded."""

import base64
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile

from tarvelo_harness import check, fail, running_server, temporary_root, write_table
from web_ajax_upload_test import request, wait_until_served

DOMAIN = "demo.test"
PASSWORD = "phone-Pass-41"
DEVICE = {"Authorization": "Basic " + base64.b64encode(("41@%s:%s" % (DOMAIN, PASSWORD)).encode()).decode()}
WAIT = 20
# The phone of the subnet that may store files by TFTP.
WRITER = "127.0.0.9"
FIRMWARE = bytes((i * 7 + i // 251) & 255 for i in range(3000))
# The built-in definitions let anybody fetch the common file of Yealink phones.
ANONYMOUS = "y000000000028.cfg"


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "1", "name": "localhost"}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"web_pass": PASSWORD, "password": "sip-Secret-41"}})
    os.makedirs(os.path.join(root, "tftp"))
    firmware = os.path.join(root, "tftp", "firmware.bin")
    with open(firmware, "wb") as f:
        f.write(FIRMWARE)
    # As a copy by the administrator leaves it under the usual umask.
    os.chmod(firmware, 0o644)


def tftp_get(port, name, scratch):
    """tftp-hpa's get from 127.0.0.1: (content or None, its output)."""
    target = os.path.join(scratch, "got-" + name)
    if os.path.exists(target):
        os.unlink(target)
    done = subprocess.run(["tftp", "127.0.0.1", str(port), "-m", "binary", "-c", "get", name, target],
                          capture_output=True, text=True, timeout=WAIT, cwd=scratch)
    content = open(target, "rb").read() if os.path.exists(target) and os.path.getsize(target) else None
    return content, done.stdout + done.stderr


def raw_socket(source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    sock.settimeout(5)
    return sock


def raw_put(source, port, name, data):
    """A write by TFTP from the source address, block by block."""
    sock = raw_socket(source)
    try:
        sock.sendto(struct.pack("!H", 2) + name.encode() + b"\0octet\0", ("127.0.0.1", port))
        reply, peer = sock.recvfrom(2048)
        check(struct.unpack("!HH", reply[:4]) == (4, 0), "the write request of %s: %r" % (name, reply[:40]))
        blocks = [data[k:k + 512] for k in range(0, len(data) + 1, 512)]
        for number, block in enumerate(blocks, 1):
            sock.sendto(struct.pack("!HH", 3, number) + block, peer)
            reply, _ = sock.recvfrom(2048)
            check(struct.unpack("!HH", reply[:4]) == (4, number), "block %d of %s: %r" % (number, name, reply[:40]))
    except socket.timeout:
        fail("the write of %s from %s got no answer" % (name, source))
    finally:
        sock.close()


def raw_get(source, port, name):
    """A read by TFTP from the source address: the content, or the error code."""
    sock = raw_socket(source)
    content = b""
    try:
        sock.sendto(struct.pack("!H", 1) + name.encode() + b"\0octet\0", ("127.0.0.1", port))
        while True:
            data, peer = sock.recvfrom(2048)
            opcode, number = struct.unpack("!HH", data[:4])
            if opcode == 5:
                return number
            check(opcode == 3, "DATA expected for %s, got opcode %d" % (name, opcode))
            content += data[4:]
            sock.sendto(struct.pack("!HH", 4, number), peer)
            if len(data) - 4 < 512:
                return content
    except socket.timeout:
        fail("the read of %s from %s got no answer" % (name, source))
    finally:
        sock.close()


def owner_only(path):
    return stat.S_IMODE(os.stat(path).st_mode) & 0o077 == 0


def main(binary):
    if shutil.which("tftp") is None:
        fail("tftp is not installed (Debian package tftp-hpa)")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_tftp_") as scratch:
        write_root(root)
        settings = {"tftp_write": "true", "tftp_write_subnets": WRITER}
        # A name the folder does not serve is looked for among the templates.
        allowed = [r"^TFTP: File (41-local\.cfg|phone9\.log), could not identify phone vendor, no MAC$"]
        with running_server(binary, settings, root=root, allowed=allowed) as server:
            ports = server.ports
            http, tftp = server.http_port, ports["tftp"]
            wait_until_served(http)

            # The phone's own settings, stored with its credentials.
            settings_file = b"sip.password=sip-Secret-41\n" * 40
            status, _, _, _ = request(http, "PUT", "/tftp/41-local.cfg", settings_file, headers=DEVICE)
            stored = os.path.join(root, "tftp", "41-local.cfg")
            check(status == 200 and open(stored, "rb").read() == settings_file, "the phone's PUT: %s" % status)
            content, output = tftp_get(tftp, "41-local.cfg", scratch)
            check(content is None and "Error code 1: File Not Found" in output,
                  "a stranger got the phone's stored settings by TFTP: %r %r" % (output, (content or b"")[:60]))
            check(owner_only(stored), "the stored file may be read by others: %o" % os.stat(stored).st_mode)
            status, _, _, body = request(http, "GET", "/tftp/41-local.cfg")
            check(status == 401 and b"sip-Secret" not in body, "HTTP without credentials: %s" % status)
            status, _, _, body = request(http, "GET", "/tftp/41-local.cfg", headers=DEVICE)
            check(status == 200 and body == settings_file, "HTTP with the phone's credentials: %s" % status)

            # What the administrator put there still goes to the phones.
            content, output = tftp_get(tftp, "firmware.bin", scratch)
            check(content == FIRMWARE, "the firmware by TFTP: %r" % output)

            # A phone that may store by TFTP reads its file back; nobody else does.
            mine = b"log line\n" * 100
            raw_put(WRITER, tftp, "phone9.log", mine)
            stored = os.path.join(root, "tftp", "phone9.log")
            check(os.path.exists(stored) and open(stored, "rb").read() == mine and owner_only(stored),
                  "the file stored by TFTP")
            check(raw_get(WRITER, tftp, "phone9.log") == mine, "the writing phone reads its file back")
            content, output = tftp_get(tftp, "phone9.log", scratch)
            check(content is None and "Error code 1: File Not Found" in output,
                  "a stranger got a file stored by TFTP: %r" % output)

            # A name meant for anybody is anybody's over both.
            common = b"#!version:1.0.0.1\n"
            status, _, _, _ = request(http, "PUT", "/tftp/" + ANONYMOUS, common, headers=DEVICE)
            check(status == 200, "the PUT of %s: %s" % (ANONYMOUS, status))
            status, _, _, body = request(http, "GET", "/tftp/" + ANONYMOUS)
            check(status == 200 and body == common, "%s by HTTP without credentials: %s" % (ANONYMOUS, status))
            content, output = tftp_get(tftp, ANONYMOUS, scratch)
            check(content == common, "%s by TFTP: %r" % (ANONYMOUS, output))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
