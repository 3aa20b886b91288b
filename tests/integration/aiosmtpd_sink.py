"""An SMTP sink on loopback made of Debian's aiosmtpd, a real SMTP server
that speaks the protocol as mail servers do. It offers what the mails of
the server's templates need (no AUTH), in plain SMTP or, given an ssl
context, in TLS from the first byte (as on port 465); the fault cases
(refusals, bare reply codes, credentials) stay with smtp_sink.py, which can
be told to misbehave. Every mail is kept as smtp_sink.py keeps it: the
envelope with addresses in angle brackets, the data as text and whether
TLS carried it. Recipients named in
`refuse` are refused for good (550), as a server refuses an unknown
mailbox."""

import threading

from aiosmtpd.controller import Controller


class _Handler:
    def __init__(self, sink):
        self.sink = sink

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.sink.refuse:
            return "550 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        text = data.decode("utf-8", errors="replace") if isinstance(data, bytes) else data
        tls = server.transport.get_extra_info("ssl_object") is not None
        with self.sink.lock:
            self.sink.mails.append({"from": "<%s>" % envelope.mail_from,
                                    "to": ["<%s>" % r for r in envelope.rcpt_tos], "data": text, "tls": tls})
        return "250 Message accepted for delivery"


class AiosmtpdSink:
    def __init__(self, port, refuse=(), ssl_context=None):
        self.refuse = set(refuse)
        self.lock = threading.Lock()
        self.mails = []
        self.controller = Controller(_Handler(self), hostname="127.0.0.1", port=port, ssl_context=ssl_context)
        self.controller.start()

    def received(self):
        with self.lock:
            return list(self.mails)

    def close(self):
        self.controller.stop()
