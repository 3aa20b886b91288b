"""The template mails of the real server at an SMTP sink on loopback, each
parsed by python's email package and its HTML part by html.parser:

- the start mail ("PBX Start") and, from mail_probe (the server that queues
  them two seconds after its start), the test mail ("Test"), the
  performance report (multipart/related with the page and the four
  image/bmp graphs under their Content-Ids) and the trunk call-record
  report in each delivery mode of cdr_as_att (inline, "html", "txt");
- the status mail of an extension (email_extstatus.htm), here after a
  registration of an extension whose log_register is "email_user" (the
  forwarding changes that send it too, the star codes and the web forms,
  are not built yet): base64 text/html, the subject from the template's
  title and every variable filled, its forwarding target among them;
- a domain's own copy of that template (a webpages row) used for that
  domain's extension and not for the other domain's;
- SMTP credentials never sent before TLS unless smtp_plain_auth allows it,
  and a bare "250" taken as a final reply line."""

import email
import email.policy
import os
import sys
import tempfile
import time
from html.parser import HTMLParser

from register_test import Sipp
from aiosmtpd_sink import AiosmtpdSink
from smtp_sink import SmtpSink
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    temporary_root, write_binary_table, write_table

DOMAINS = {1: "office.test", 2: "branch.test"}
# (domain, name, password, mail address)
ACCOUNTS = [(1, "41", "secret41", "Ann Admin <ann@example.com>"), (2, "41", "secret241", "bob@example.com")]
BRANCH_TEMPLATE = ("<html><head><title>Branch status {ssi htmvar name}</title></head>"
                   "<body><p>Forwarding: {ssi htmvar cfr}</p></body></html>")


def write_accounts(root):
    write_table(root, "domains", {d: {"name": name, "email_from": "pbx@" + name} for d, name in DOMAINS.items()})
    write_table(root, "domain_alias", {d: {"domain": d, "name": name} for d, name in DOMAINS.items()})
    users, aliases, extensions = {}, {}, {}
    for number, (domain, name, password, address) in enumerate(ACCOUNTS, start=1):
        users[number] = {"alias": number, "domain": domain, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": domain, "name": name}
        extensions[number] = {"password": password, "first_name": "Ext", "display_name": name,
                              "email_address": address.replace("<", "&lt;").replace(">", "&gt;"),
                              "log_register": "email_user", "cfr": "4%d" % (number + 1)}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_binary_table(root, "webpages", {1: {"name": "email_extstatus.htm", "domain": "2", "content": BRANCH_TEMPLATE}})
    now = time.time()
    ms = lambda t: "%d.%03d" % (int(t), int(t * 1000) % 1000)
    write_binary_table(root, "cdrt", {1: {"s": ms(now - 600), "c": ms(now - 590), "e": ms(now - 500), "o": "O", "d": "1",
                                  "f": '"Ann & Co" <sip:41@office.test>', "t": "<sip:+4930123@office.test>",
                                  "r": "+4930123", "l": "41", "u": "0.12"}})


def settings_for(smtp_port, **extra):
    settings, ports = loopback_ports_settings()
    settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "Office PBX &lt;pbx@example.com&gt;",
                     "email_list_performance": "ops@example.com", "smtp_starttls": "false"})
    settings.update(extra)
    return settings, ports


def wait_until(condition, seconds, what, server=None, sink=None):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    subjects = [subject(m) for m in sink.received()] if sink else []
    fail("%s within %ds; mails %r\n%s" % (what, seconds, subjects, "\n".join(server.log()[-60:]) if server else ""))


def parse(mail):
    return email.message_from_string(mail["data"], policy=email.policy.default)


def subject(mail):
    return str(parse(mail)["Subject"])


def mails_with(sink, title):
    return [m for m in sink.received() if subject(m) == title]


class Html(HTMLParser):
    """Collects the text and the start tags; fails on what a mail page must
    not carry."""

    def __init__(self):
        super().__init__()
        self.text = []
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        check(tag not in ("script", "link", "iframe"), "a %s element" % tag)
        for name, value in attrs:
            check(not name.startswith("on"), "an event handler %s" % name)
            if tag == "img" and name == "src":
                check(value.startswith("cid:"), "a remote image %r" % value)

    def handle_data(self, data):
        self.text.append(data)


def html_part(part, what):
    check(part.get_content_type() == "text/html", "%s: type %r" % (what, part.get_content_type()))
    check(part["Content-Transfer-Encoding"] == "base64", "%s: encoding %r" % (what, part["Content-Transfer-Encoding"]))
    html = part.get_content()
    parser = Html()
    parser.feed(html)
    parser.close()
    check("{ssi" not in html and "{lng" not in html, "%s: an unexpanded token\n%s" % (what, html))
    return html, " ".join(" ".join(parser.text).split())


def status_mail_case(sink, server, ports, work):
    sipp = Sipp(ports["sip"], work)
    for domain, name, password, _ in ACCOUNTS:
        sipp.run("register_ok", free_port(), user=name, domain=DOMAINS[domain], from_domain=DOMAINS[domain],
                 expires=60, cid="mail-reg-%s" % DOMAINS[domain], **{"pass": password})
    wait_until(lambda: mails_with(sink, "Status of extension 41") and mails_with(sink, "Branch status 41"), 30,
               "the two status mails", server, sink)
    office = mails_with(sink, "Status of extension 41")
    check(len(office) == 1 and office[0]["to"] == ["<ann@example.com>"], "office status mail %r" %
          [m["to"] for m in office])
    message = parse(office[0])
    check(str(message["To"]) == "Ann Admin <ann@example.com>", "To %r" % message["To"])
    check(str(message["From"]) == "pbx@office.test", "the domain's sender: %r" % message["From"])
    html, text = html_part(message, "status mail")
    for shown in ["Status of your extension 41", "Hot desking / redirection 42", "Registered devices 1",
                  "Voice messages (new/saved) 0/0", "Seconds before forward on no answer 20", "Do not disturb Off"]:
        check(shown in text, "status mail: %r not in %r" % (shown, text))
    check("127.0.0.1" in html, "the registration's row: %s" % html)
    branch = mails_with(sink, "Branch status 41")
    check(len(branch) == 1 and branch[0]["to"] == ["<bob@example.com>"], "branch mail %r" % [m["to"] for m in branch])
    _, text = html_part(parse(branch[0]), "branch status mail")
    check(text == "Branch status 41 Forwarding: 43", "the domain's own template: %r" % text)


def probe_mails_case(sink, server):
    for title in ["PBX Start", "Test"]:
        wait_until(lambda: mails_with(sink, title), 30, "the mail %r" % title, server, sink)
        message = parse(mails_with(sink, title)[0])
        check(message.get_content_type() == "text/plain", "%s: %r" % (title, message.get_content_type()))
    check(parse(mails_with(sink, "Test")[0]).get_content().strip() == "This is a test email.", "the test mail's text")
    wait_until(lambda: [m for m in sink.received() if subject(m).startswith("Performance report of ")], 30,
               "the performance report", server, sink)
    report = [m for m in sink.received() if subject(m).startswith("Performance report of ")][0]
    message = parse(report)
    check(message.get_content_type() == "multipart/related", "report type %r" % message.get_content_type())
    parts = list(message.iter_parts())
    check(len(parts) == 5, "five parts: %r" % [p.get_content_type() for p in parts])
    html, text = html_part(parts[0], "performance report")
    for shown in ["Uptime", "WAV cache: ", "Sessions: PAC=0", "Tx: ", "E-mails sent / failed"]:
        check(shown in text, "report: %r not in %r" % (shown, text))
    for part, cid in zip(parts[1:], ["performance.bmp", "calls.bmp", "registrations.bmp", "mos.bmp"]):
        check(part.get_content_type() == "image/bmp", "%s: %r" % (cid, part.get_content_type()))
        check(part["Content-ID"] == "<%s>" % cid, "Content-Id %r" % part["Content-ID"])
        check(part.get_content()[:2] == b"BM", "%s is a BMP file" % cid)
        check('src="cid:%s"' % cid in html, "the page shows %s" % cid)


def cdr_report_case(sink, server):
    """One report per delivery mode: inline the page as base64 HTML, else the
    notice with the page attached as HTML or declared as text."""
    wanted = ["<cdr-inline@example.com>", "<cdr-html@example.com>", "<cdr-txt@example.com>"]
    wait_until(lambda: all(any(m["to"] == [w] for m in sink.received()) for w in wanted), 30,
               "the three call-record reports", server, sink)
    mails = {w: parse([m for m in sink.received() if m["to"] == [w]][0]) for w in wanted}
    inline = mails[wanted[0]]
    check(str(inline["Subject"]).startswith("Trunk call records of "), "subject %r" % inline["Subject"])
    check(str(inline["From"]) == "pbx@office.test", "inline: the domain's sender %r" % inline["From"])
    html, text = html_part(inline, "inline report")
    check("Ann &#38; Co" in html and "01:30" in text and "+4930123" in text and "0.12" in text,
          "the record's row: %r" % text)
    for address, second in [(wanted[1], "text/html"), (wanted[2], "text/plain")]:
        message = mails[address]
        check(message.get_content_type() == "multipart/mixed", "%s: %r" % (address, message.get_content_type()))
        check(str(message["From"]) == "Office PBX <pbx@example.com>", "attached: the system's sender")
        parts = list(message.iter_parts())
        check([p.get_content_type() for p in parts] == ["text/html", second], "%s parts %r" %
              (address, [p.get_content_type() for p in parts]))
        check(parts[0].get_content().strip() == "Please find the attachment for the trunk call records",
              "the notice %r" % parts[0].get_content())
        check(parts[1].get_content().replace("\r\n", "\n").strip() == html.replace("\r\n", "\n").strip(),
              "%s: the page attached unchanged" % address)


def credentials_case(binary):
    """A server that offers AUTH without TLS gets no credentials unless
    smtp_plain_auth is "true"; a bare "250" ends a reply."""
    for allowed in ["false", "true"]:
        port = free_port()
        sink = SmtpSink(port, auth=["PLAIN", "LOGIN"], users={"pbxuser": "pw-Secret9"})
        sink.bare_final = True
        with temporary_root() as root:
            settings, ports = settings_for(port, email_user="pbxuser", email_pass="pw-Secret9", smtp_plain_auth=allowed)
            try:
                with running_server(binary, root=root, ports=(settings, ports),
                                    allowed=[r"SMTP: No AUTH without TLS"]) as server:
                    wait_until(lambda: mails_with(sink, "PBX Start") and mails_with(sink, "Test"), 30,
                               "the start and test mails", server, sink)
                    if allowed == "true":
                        check(sink.logins and sink.logins[0][1] == "pbxuser", "AUTH when allowed: %r" % sink.logins)
                    else:
                        check(sink.logins == [], "no AUTH without TLS: %r" % sink.logins)
                        server.wait_for(r"SMTP: No AUTH without TLS")
            finally:
                sink.close()


def main(binary):
    port = free_port()
    sink = AiosmtpdSink(port)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        write_accounts(root)
        settings, ports = settings_for(port)
        try:
            with running_server(binary, root=root, ports=(settings, ports)) as server:
                probe_mails_case(sink, server)
                cdr_report_case(sink, server)
                status_mail_case(sink, server, ports, work)
                for m in sink.received():
                    parse(m)  # every mail the sink took is a message python reads
        finally:
            sink.close()
    credentials_case(binary)
    print("mail_templates: ok")


if __name__ == "__main__":
    main(sys.argv[1])
