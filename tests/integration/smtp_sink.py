"""A small SMTP server for the integration tests: one thread per
connection on loopback, optional STARTTLS (server certificate given) or
TLS from the first byte (implicit_tls), optional AUTH PLAIN and LOGIN, and a greeting code that a test may switch
to a refusal. Every mail it accepts is kept with the envelope, the
credentials it was sent with and whether TLS carried it."""

import base64
import socket
import ssl
import threading


class SmtpSink:
    def __init__(self, port, certificate=None, key=None, auth=(), users=None, implicit_tls=False):
        self.port = port
        self.implicit_tls = implicit_tls
        self.auth = list(auth)            # mechanisms offered, e.g. ["PLAIN", "LOGIN"]
        self.users = users or {}          # user name -> password
        self.greeting = "220 sink.example ESMTP"
        self.ehlo_refusals = 0            # EHLOs answered 550 before one is accepted, per connection
        self.rcpt_reply = "250 ok"
        self.bare_final = False           # answer MAIL FROM with a bare "250"
        self.context = None
        if certificate:
            self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.context.load_cert_chain(certificate, key)
        self.lock = threading.Lock()
        self.mails = []
        self.logins = []                  # (mechanism, user, password) of every AUTH
        self.connections = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        try:
            self.listener.close()
        except OSError:
            pass

    def received(self):
        with self.lock:
            return list(self.mails)

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(30)
        session = _Session(self, conn)
        try:
            if self.implicit_tls:
                session.conn = self.context.wrap_socket(conn, server_side=True)
                session.tls = True
            session.run()
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            # The session's socket: after STARTTLS or with TLS from the
            # first byte, the TLS socket that took the connection over.
            for s in (session.conn, conn):
                try:
                    s.close()
                except OSError:
                    pass


class _Session:
    def __init__(self, sink, conn):
        self.sink = sink
        self.conn = conn
        self.buffer = b""
        self.tls = False
        self.user = None
        self.password = None

    def send(self, line):
        self.conn.sendall(line.encode() + b"\r\n")

    def line(self):
        while b"\r\n" not in self.buffer:
            data = self.conn.recv(65536)
            if not data:
                raise ValueError("closed")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def run(self):
        sink = self.sink
        self.send(sink.greeting)
        if not sink.greeting.startswith("2"):
            return
        sender, recipients = None, []
        ehlo_refused = 0
        while True:
            command = self.line()
            verb = command.split(" ", 1)[0].upper()
            if verb == "EHLO" and ehlo_refused < sink.ehlo_refusals:
                ehlo_refused += 1
                self.send("550 no EHLO here")
            elif verb == "EHLO":
                lines = ["sink.example"]
                if sink.context and not self.tls:
                    lines.append("STARTTLS")
                if sink.auth:
                    lines.append("AUTH " + " ".join(sink.auth))
                lines.append("SIZE 1000000")
                for i, text in enumerate(lines):
                    self.send(("250 " if i == len(lines) - 1 else "250-") + text)
            elif verb == "STARTTLS" and sink.context and not self.tls:
                self.send("220 go ahead")
                self.conn = sink.context.wrap_socket(self.conn, server_side=True)
                self.tls = True
                self.buffer = b""
            elif verb == "AUTH":
                words = command.split(" ")
                mechanism = words[1].upper()
                if mechanism == "PLAIN" and len(words) > 2:
                    parts = base64.b64decode(words[2]).split(b"\0")
                    user, password = parts[1].decode(), parts[2].decode()
                elif mechanism == "LOGIN":
                    self.send("334 VXNlcm5hbWU6")
                    user = base64.b64decode(self.line()).decode()
                    self.send("334 UGFzc3dvcmQ6")
                    password = base64.b64decode(self.line()).decode()
                else:
                    self.send("504 unknown mechanism")
                    continue
                with sink.lock:
                    sink.logins.append((mechanism, user, password))
                if sink.users.get(user) == password:
                    self.user, self.password = user, password
                    self.send("235 authenticated")
                else:
                    self.send("535 bad credentials")
            elif verb == "MAIL":
                sender = command[len("MAIL FROM:"):]
                recipients = []
                self.send("250" if sink.bare_final else "250 ok")
            elif verb == "RCPT":
                recipients.append(command[len("RCPT TO:"):])
                self.send(sink.rcpt_reply)
            elif verb == "DATA":
                self.send("354 end with .")
                lines = []
                while True:
                    text = self.line()
                    if text == ".":
                        break
                    lines.append(text[1:] if text.startswith(".") else text)
                with sink.lock:
                    sink.mails.append({"from": sender, "to": recipients, "data": "\r\n".join(lines) + "\r\n",
                                       "tls": self.tls, "user": self.user, "password": self.password})
                self.send("250 queued")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("500 what")
