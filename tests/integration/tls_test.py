"""TLS on the real server, with real peers on loopback: openssl s_client on
the SIP TLS port gets the certificate of the domain it names from the
certificates table (the default one without a name), a client offering
only TLS 1.0 or older gets protocol_version, and a forged record ends the
connection. On the HTTPS port curl and s_client see the same choice, a
resumed session, and a client certificate whose name the server reports."""

import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import check, running_server, temporary_root, write_table

# The web connection hands its bytes to the TLS engine and its answers back
# through it; until it does, the HTTPS half cannot run.
HTTPS_CHECKS = True

CERTIFICATES = [
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Integration CA'",
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout clientca.key -out clientca.pem -days 30 "
    "-subj '/CN=Integration Client CA'",
    "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:sip.example\\n' > sip.ext",
    "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > client.ext",
    "openssl req -newkey rsa:2048 -nodes -keyout sip.key -out sip.csr -subj '/CN=sip.example'",
    "openssl x509 -req -in sip.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile sip.ext -out sip.pem",
    "openssl req -newkey rsa:2048 -nodes -keyout alice.key -out alice.csr -subj '/CN=alice@example.com'",
    "openssl x509 -req -in alice.csr -CA clientca.pem -CAkey clientca.key -CAcreateserial -days 10 "
    "-extfile client.ext -out alice.pem",
]


def make_certificates(folder):
    for step in CERTIFICATES:
        p = subprocess.run(step, shell=True, cwd=folder, capture_output=True, timeout=60)
        check(p.returncode == 0, "%s: %s" % (step, p.stderr.decode(errors="replace")))


def read(folder, name):
    with open(os.path.join(folder, name)) as f:
        return f.read()


def write_certificate_rows(root, rows):
    """The certificates table on disk: one row file per (type, subject, public, private),
    its columns by name and the empty ones left out."""
    table = {}
    for number, (kind, subject, public, private) in enumerate(rows, start=1):
        columns = {"type": kind, "subject": subject, "public": public, "private": private}
        table[number] = {k: v for k, v in sorted(columns.items()) if v}
    write_table(root, "certificates", table)


def s_client(folder, port, args, stdin=b""):
    command = "openssl s_client -connect 127.0.0.1:%d %s" % (port, args)
    p = subprocess.run(command, shell=True, cwd=folder, input=stdin, capture_output=True, timeout=30)
    return p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def client_hello(minor):
    """A ClientHello of SSL 3.0 / TLS 1.0 offering only RC4-SHA and RC4-MD5."""
    body = bytes([3, minor]) + os.urandom(32) + b"\x00" + b"\x00\x04\x00\x05\x00\x04" + b"\x01\x00"
    message = b"\x01" + len(body).to_bytes(3, "big") + body
    return b"\x16\x03" + bytes([minor]) + len(message).to_bytes(2, "big") + message


def read_until_closed(connection, limit):
    """Everything the peer sends until it closes, and the seconds that took."""
    connection.settimeout(limit)
    data = b""
    start = time.time()
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data, time.time() - start


def check_sip_tls(server, folder, port):
    # The name sent picks the domain's certificate from the table, which
    # verifies against its authority.
    out = s_client(folder, port, "-servername sip.example -CAfile ca.pem -verify_return_error")
    check("subject=CN = sip.example" in out, "the certificate of sip.example:\n" + out)
    check("Verification: OK" in out and "TLSv1.3" in out, "a verified TLS 1.3 session:\n" + out)
    server.wait_for(r"^SIP 127\.0\.0\.1:\d+: Received client hello for domain sip\.example$", timeout=5)
    server.wait_for(r"^SIP 127\.0\.0\.1:\d+: TLS handshake finished: TLSv1\.3 ", timeout=5)
    # An unknown name, and no name, get the installation's default certificate.
    for args in ("-servername unknown.example", ""):
        out = s_client(folder, port, args)
        check("subject=CN = " in out and "subject=CN = sip.example" not in out, "the default certificate:\n" + out)
    # TLS 1.2 is spoken too.
    out = s_client(folder, port, "-tls1_2 -servername sip.example -CAfile ca.pem -verify_return_error")
    check("Protocol  : TLSv1.2" in out and "Verification: OK" in out, "a TLS 1.2 session:\n" + out)


def check_old_protocols(server, port):
    for minor in (0, 1):
        c = socket.create_connection(("127.0.0.1", port), timeout=5)
        try:
            c.sendall(client_hello(minor))
            data, waited = read_until_closed(c, 5)
        finally:
            c.close()
        # One alert record and the end of the connection: no ServerHello.
        check(len(data) == 7 and data[0] == 21 and data[5:] == b"\x02" + bytes([40 if minor == 0 else 70]),
              "alert for a 3.%d ClientHello: %r" % (minor, data))
        check(waited < 4, "the connection ends after the alert (%.1f s)" % waited)
    server.wait_for(r"^SIP 127\.0\.0\.1:\d+: SSL version 3\.1 is not supported$", timeout=5)


def check_forged_record(server, port):
    """A record that fails its check gets bad_record_mac, and the server closes."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = context.wrap_bio(incoming, outgoing, server_hostname="sip.example")
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        deadline = time.time() + 10
        while True:
            try:
                session.do_handshake()
                break
            except ssl.SSLWantReadError:
                c.sendall(outgoing.read())
                incoming.write(c.recv(65536))
            check(time.time() < deadline, "handshake within 10 s")
        c.sendall(outgoing.read())
        c.sendall(b"\x17\x03\x03\x00\x28" + os.urandom(40))
        data, waited = read_until_closed(c, 5)
    finally:
        c.close()
    check(waited < 4, "the server closes after the fatal alert (%.1f s)" % waited)
    incoming.write(data)
    try:
        session.read(1024)
        fail_text = "no alert"
    except ssl.SSLError as e:
        fail_text = str(e)
    check("BAD_RECORD_MAC" in fail_text.upper(), "the alert the server sent: %s" % fail_text)
    server.wait_for(r"^SIP 127\.0\.0\.1:\d+: Bad Record Mac$", timeout=5)


def check_https(server, folder, port):
    request = b"GET / HTTP/1.0\r\n\r\n"
    resolve = "--resolve sip.example:%d:127.0.0.1" % port
    p = subprocess.run("curl -sS -m 10 --cacert ca.pem %s https://sip.example:%d/" % (resolve, port), shell=True,
                       cwd=folder, capture_output=True, timeout=30)
    answer = p.stdout.decode(errors="replace")
    check(p.returncode == 0 and "login.htm" in answer, "curl over HTTPS: %r %r" % (answer[:200], p.stderr))
    # A session the client keeps is resumed.
    for version in ("-tls1_3", "-tls1_2"):
        out = s_client(folder, port, "-ign_eof -servername sip.example %s -sess_out session.pem" % version, request)
        check("New, TLSv1." in out and "302 Moved" in out, "a new session:\n" + out)
        out = s_client(folder, port, "-ign_eof -servername sip.example %s -sess_in session.pem" % version, request)
        check("Reused, TLSv1." in out and "302 Moved" in out, "the session resumed:\n" + out)
    server.wait_for(r"^HTTP 127\.0\.0\.1:\d+: Resuming session [0-9a-f]{64}$", timeout=5)
    # A client certificate from an authority of the table is reported by name.
    out = s_client(folder, port, "-ign_eof -cert alice.pem -key alice.key", request)
    check("Acceptable client certificate CA names" in out and "CN = Integration Client CA" in out,
          "the server names its client authority:\n" + out)
    server.wait_for(r"^Client cert domain alice@example\.com$", timeout=5)


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_tls_") as folder:
        make_certificates(folder)
        write_certificate_rows(root, [
            ("domain", "sip.example", read(folder, "sip.pem") + read(folder, "ca.pem"), read(folder, "sip.key")),
            ("client", "Integration Client CA", read(folder, "clientca.pem"), ""),
        ])
        # What the refused peers and the SIP stream layer leave in the log.
        allowed = [r"TLS stopped: ", r"^TLS not available, message dropped$"]
        with running_server(binary, root=root, log="9" if HTTPS_CHECKS else "7", allowed=allowed) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_sip_tls(server, folder, ports["tls"])
            check_old_protocols(server, ports["tls"])
            check_forged_record(server, ports["tls"])
            if HTTPS_CHECKS:
                check_https(server, folder, server.https_port)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
