"""The directory server of the real binary against Debian's ldapsearch: a
bind as domain\\extension with the web password and a name search get
"CN=First Last" entries with cn, telephoneNumber and
mobileTelephoneNumber; -z 2 gives two entries and the done message; a
present filter browses; telephoneNumber compares in global form; an
and/or filter is answered; StartTLS (-ZZ) with a test CA carries the
search over TLS. An unbound search gets its result code, a wrong password
49 after the pause, an unbind closes the connection without an answer,
and long-form BER lengths of up to 4 octets are read while longer ones end
the connection. Every ldapsearch runs with a network time-out."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import check, loopback_ports_settings, progress_scale, running_server, temporary_root, \
    wait_for_tcp_port, write_binary_table, write_table

DOMAIN = "example.test"
WEB_PASS = "dir-Pass-40"
WRONG_PASS = "Bad-Pass-77"
BIND = DOMAIN + "\\40"
# The wrong password is logged as not accepted; nothing else may fail.
ALLOWED = []

CERTIFICATES = [
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Directory Test CA'",
    "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > server.ext",
    "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'",
    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile server.ext "
    "-out server.pem",
]


def write_directory(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "country_code": "49", "area_code": "030"}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "extensions", "domain": "1", "id": "3"},
                                4: {"alias": "4", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "1", "name": "42"},
                                     4: {"user": "4", "domain": "1", "name": "50"}})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS, "first_name": "John", "display_name": "Smith",
                                         "cell_dis": "+4917012345"},
                                     2: {"first_name": "Joanna", "display_name": "Baker"},
                                     3: {"first_name": "Mary", "display_name": "Jones"}})
    write_table(root, "hunts", {1: {"display": "Sales"}})
    write_binary_table(root, "adrbook", {
        1: {"domain": "1", "first": "Jochen", "name": "Meyer", "number": "+49302222222",
            "display_number": "030 2222222"},
        2: {"domain": "1", "user": "1", "first": "Anna", "name": "Jordan", "number": "+49301111111",
            "display_number": "030 1111111"},
    })


def ldapsearch(port, args, environment=None, bind=True, password=WEB_PASS):
    command = ["ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:%d" % port, "-o", "nettimeout=5", "-b", ""]
    if bind:
        command += ["-D", BIND, "-w", password]
    env = dict(os.environ)
    env.update(environment or {})
    p = subprocess.run(command + args, capture_output=True, timeout=30 * progress_scale(), env=env)
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def names(output):
    return [line[4:] for line in output.splitlines() if line.startswith("dn: ")]


def ber(tag, content):
    if len(content) < 128:
        return bytes([tag, len(content)]) + content
    return bytes([tag, 0x82]) + struct.pack(">H", len(content)) + content


def bind_request(message_id, long_form=False):
    content = ber(2, b"\x03") + ber(4, BIND.encode()) + ber(0x80, WEB_PASS.encode())
    operation = ber(0x60, content)
    body = ber(2, bytes([message_id])) + operation
    if long_form:
        return bytes([0x30, 0x84]) + struct.pack(">I", len(body)) + body
    return ber(0x30, body)


def read_all(connection, seconds):
    """What the server sends until it closes, or until the time is up."""
    connection.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False


def check_raw_framing(port):
    # A bind in the long length form with four octets, then an unbind: the
    # bind is answered (bindResponse, result 0) and the connection ends
    # without an answer to the unbind.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        c.sendall(bind_request(1, long_form=True) + bytes([0x30, 0x05, 0x02, 0x01, 0x02, 0x42, 0x00]))
        data, closed = read_all(c, 5 * progress_scale())
        check(closed, "the unbind ends the connection")
        check(data == bytes([0x30, 0x0C, 0x02, 0x01, 0x01, 0x61, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00]),
              "one bindResponse with result 0 and nothing for the unbind: %r" % data)
    # A length of five octets cannot be framed: the notice of disconnection
    # (protocolError) and the end.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        c.sendall(bytes([0x30, 0x85, 0, 0, 0, 0, 3, 2, 1, 1]))
        data, closed = read_all(c, 5 * progress_scale())
        check(closed, "a five-octet length ends the connection")
        check(data[:1] == b"\x30" and b"\x78" in data and b"\x0a\x01\x02" in data and b"1.3.6.1.4.1.1466.20036" in data,
              "the notice of disconnection: %r" % data)


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory() as folder:
        for step in CERTIFICATES:
            p = subprocess.run(step, shell=True, cwd=folder, capture_output=True, timeout=60)
            check(p.returncode == 0, "%s: %s" % (step, p.stderr.decode(errors="replace")))
        os.makedirs(os.path.join(root, "tls"), exist_ok=True)
        for source, target in (("server.key", "default-key.pem"), ("server.pem", "default-cert.pem")):
            with open(os.path.join(folder, source), "rb") as f, open(os.path.join(root, "tls", target), "wb") as g:
                g.write(f.read())
        write_directory(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports), log="6", allowed=ALLOWED) as server:
            port = server.ldap_port
            wait_for_tcp_port(port)

            # The name search of a phone: extensions by first or last name.
            code, out = ldapsearch(port, ["(cn=Jo*)"])
            check(code == 0, "cn=Jo* answered: %s" % out)
            # (the address book may still be loading)
            check({"CN=John Smith", "CN=Joanna Baker", "CN=Mary Jones"} <= set(names(out)),
                  "the extensions whose first or last name begins with Jo: %s" % out)
            check("cn: John Smith" in out and "telephoneNumber: 40" in out and
                  "mobileTelephoneNumber: +4917012345" in out, "John Smith's attributes: %s" % out)

            # Not bound: a result code, not silence.
            code, out = ldapsearch(port, ["(cn=Jo*)"], bind=False)
            check(code == 50 and "Insufficient access" in out, "an unbound search gets 50: %d %s" % (code, out))

            # A wrong password: invalidCredentials after the pause.
            started = time.time()
            code, out = ldapsearch(port, ["(cn=Jo*)"], password=WRONG_PASS)
            check(code == 49 and "Invalid credentials" in out, "a wrong password gets 49: %d %s" % (code, out))
            check(time.time() - started >= 4, "a failed bind costs the pause")

            check_raw_framing(port)

            # The address book loads in the background after the start.
            server.wait_for(r"^Table adrbook: Finished reading 2 rows", timeout=40)

            code, out = ldapsearch(port, ["(objectClass=*)"])
            check(code == 0 and names(out) == ["CN=John Smith", "CN=Joanna Baker", "CN=Mary Jones", "CN=Anna Jordan",
                                               "CN=Jochen Meyer"], "the browse: %s" % out)
            code, out = ldapsearch(port, ["-z", "2", "(objectClass=*)"])
            check(code == 0 and len(names(out)) == 2, "-z 2: two entries and the done message: %d %s" % (code, out))

            code, out = ldapsearch(port, ["(telephoneNumber=0302222222)"])
            check(code == 0 and names(out) == ["CN=Jochen Meyer"] and "telephoneNumber: 030 2222222" in out,
                  "telephoneNumber in global form: %s" % out)

            code, out = ldapsearch(port, ["(&(objectClass=person)(|(cn=Mar*)(telephoneNumber=0301111111)))"])
            check(code == 0 and names(out) == ["CN=Anna Jordan", "CN=Mary Jones"], "an and/or filter: %s" % out)
            code, out = ldapsearch(port, ["(cn~=Jon)"])
            check(code == 53, "an approximate filter gets unwillingToPerform: %d %s" % (code, out))

            # StartTLS with the test CA, then the search over TLS.
            tls = {"LDAPTLS_CACERT": os.path.join(folder, "ca.pem"), "LDAPTLS_REQCERT": "demand"}
            code, out = ldapsearch(port, ["-ZZ", "(cn=Jo*)"], environment=tls)
            check(code == 0 and "CN=John Smith" in names(out), "the search after StartTLS: %d %s" % (code, out))
            server.wait_for(r"^LDAP: StartTLS from 127\.0\.0\.1")
        log = "\n".join(server.log())
        check(WEB_PASS not in log and WRONG_PASS not in log, "no password in the log")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
