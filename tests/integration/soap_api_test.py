"""The SOAP API of the real binary, posted to by a python urllib client
(answers read with ElementTree) and by curl: envelopes of every spelling
answer "200 Ok" as application/xml; a root Request gives 500 "Not
Implemented" and an unknown element an empty 200; a sender outside
soap_trusted_ip (127.0.0.2), or one a proxy passed on, is handled as an
ordinary web request. An
extension created by SOAP takes a parameter that DBGet reads back, DBSet
without Index writes a new row file, DBSearch walks back, GetRegistrations
lists a baresip phone's REGISTER and add-credit adds money exactly. A
ScheduleConference of that extension books room 750 and mails its
calendar invitation to each invited address (an aiosmtpd sink), as
python3-icalendar reads it. Every wait is bounded."""

import http.client
import os
import subprocess
import sys
import time
import urllib.request
import xml.etree.ElementTree as ElementTree

from aiosmtpd_sink import AiosmtpdSink
from baresip_phone import Phone, available
from cdr_calls_test import table_rows
from conference_schedule_test import check_invitation
from mail_templates_test import settings_for
from register_test import wait_for_sip
from tarvelo_harness import check, fail, free_port, running_server, temporary_root, write_table
from voicemail_test import wait_until

DOMAIN = "soap.test"
WAIT = 40
SNS = "{urn:tarvelo:bus}"


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "email_from": "pbx@example.com"}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "dial_plan", {1: {"name": "a"}, 2: {"name": "b"}, 3: {"name": "c"}})
    # The room a booking names: account 1, before the extensions SOAP makes.
    write_table(root, "users", {1: {"alias": 1, "domain": 1, "type": "conferences", "id": 1}})
    write_table(root, "user_alias", {1: {"user": 1, "domain": 1, "name": "750"}})
    write_table(root, "conferences", {1: {"name": "Board room", "type": "scheduled", "length": "4"}})


def envelope(request, root="Envelope", body="Body", declaration=""):
    return "%s<%s><%s>%s</%s></%s>" % (declaration, root, body, request, body, root)


def post(port, document, source="127.0.0.1", headers=None):
    """(status, reason, content type, body) of a SOAP POST from the source."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT, source_address=(source, 0))
    try:
        connection.request("POST", "/soap", document.encode(),
                           dict({"Content-Type": "text/xml; charset=utf-8"}, **(headers or {})))
        answer = connection.getresponse()
        return answer.status, answer.reason, answer.getheader("Content-Type"), answer.read().decode()
    finally:
        connection.close()


def urllib_post(port, request):
    """The answer element of a request element, through urllib."""
    data = envelope(request).encode()
    req = urllib.request.Request("http://127.0.0.1:%d/soap" % port, data, {"Content-Type": "text/xml"})
    with urllib.request.urlopen(req, timeout=WAIT) as answer:
        check(answer.status == 200 and answer.reason == "Ok", "status %s %s" % (answer.status, answer.reason))
        check(answer.headers.get("Content-Type") == "application/xml", "type %s" % answer.headers)
        root = ElementTree.fromstring(answer.read())
    body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
    check(body is not None and len(body) == 1, "an envelope with one answer: %s" % ElementTree.tostring(root))
    return body[0]


def curl_post(port, request):
    result = subprocess.run(["curl", "-sS", "--max-time", str(WAIT), "-H", "Content-Type: application/xml",
                             "--data-binary", envelope(request), "http://127.0.0.1:%d/soap" % port],
                            capture_output=True, text=True, timeout=WAIT + 5)
    check(result.returncode == 0, "curl: %s" % result.stderr)
    return ElementTree.fromstring(result.stdout)


def text_of(element, name):
    found = element.find(name)
    return None if found is None else (found.text or "")


def wait_until_served(port):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        try:
            post(port, envelope("<Nothing/>"))
            return
        except OSError:
            time.sleep(0.1)
    fail("the web port %d never answered" % port)


def envelope_checks(port):
    request = "<DBIndex><Table>dial_plan</Table></DBIndex>"
    for document in (envelope(request),
                     envelope(request, "soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"",
                              "soapenv:Body").replace("</soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org"
                                                      "/soap/envelope/\">", "</soapenv:Envelope>"),
                     envelope(request, "ENVELOPE", "body"),
                     envelope(request, declaration="<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n")):
        status, reason, kind, body = post(port, document)
        check((status, reason, kind) == (200, "Ok", "application/xml"), "%r: %s %s %s" % (document, status, reason,
                                                                                             kind))
        answer = ElementTree.fromstring(body).find(".//" + SNS + "DBIndexResponse")
        check(answer is not None and text_of(answer, "Index") == "4", "DBIndex answer %r" % body)
    status, reason, _, body = post(port, envelope("<sns:dbget><Table>dial_plan</Table><Index>2</Index><Column><Name>"
                                                  "name</Name></Column></sns:dbget>"))
    check(status == 200 and "<Value>b</Value>" in body, "sns:dbget: %s %r" % (status, body))
    status, reason, _, body = post(port, "<Request/>")
    check((status, reason, body) == (500, "Not Implemented", ""), "root Request: %s %s %r" % (status, reason, body))
    status, reason, _, body = post(port, envelope("<Foo/>"))
    check((status, body) == (200, ""), "an unknown element: %s %r" % (status, body))
    status, _, kind, body = post(port, envelope(request), source="127.0.0.2")
    check(kind != "application/xml" and "DBIndexResponse" not in body,
          "127.0.0.2 is not trusted: %s %s %r" % (status, kind, body[:200]))
    # What a reverse proxy on this host passes on comes from a trusted
    # address, but from a client anywhere: it is not trusted.
    for name in ("X-Forwarded-For", "X-Real-IP", "Forwarded"):
        value = "for=203.0.113.9" if name == "Forwarded" else "203.0.113.9"
        status, _, kind, body = post(port, envelope(request), headers={name: value})
        check(kind != "application/xml" and "DBIndexResponse" not in body,
              "a request with %s is trusted: %s %s %r" % (name, status, kind, body[:200]))


def secrets_checks(server):
    """No password a request carries reaches the log, whether the request
    parses or not."""
    secret = "Never-Logged-7"
    for document in ("<Envelope><Body><AddExtension pass='%s'>" % secret,
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Name>password</Name><Value>%s</Value>"
                     "</Column></DBSet></Body></Envelope>" % secret,
                     # Malformed DBSets naming the password in a Column: the
                     # value first, beside the elements, in CDATA, twice.
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Value>%s</Value><Name>password</Name>"
                     "</Column></DBSet></Body></Envelope>" % secret,
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Name>password</Name>%s</Column>"
                     "</DBSet></Body></Envelope>" % secret,
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Name>password</Name><Value><![CDATA[%s]]>"
                     "</Value></Column></DBSet></Body></Envelope>" % secret,
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Name>password</Name><Value>x</Value>"
                     "<Value>%s</Value></Column></DBSet></Body></Envelope>" % secret,
                     "<Envelope><Body><DBSet><Table>extensions</Table><Column><Name>password</Name><Value>%s"
                     % secret,
                     "not xml %s <password>x" % secret):
        post(server.http_port, document)
    check(server.caught_up(), "the log did not catch up with the requests")
    logged = [line for line in server.log() if secret in line]
    check(not logged, "a password in the log: %r" % logged[:3])


def extension_checks(root, port):
    created = curl_post(port, "<CreateExtension><Extension>47</Extension><Domain>%s</Domain><password>pw-47-secret"
                              "</password><first_name>Ann</first_name></CreateExtension>" % DOMAIN)
    account = created.find(".//" + SNS + "CreateExtensionResponse/Index")
    check(account is not None and int(account.text) > 0, "CreateExtension: %s" % ElementTree.tostring(created))
    answer = urllib_post(port, "<SetExtensionParameterRequest><Extension>47@%s</Extension><Parameter>display_name"
                               "</Parameter><Value>O&apos;Neil &amp; Co</Value></SetExtensionParameterRequest>"
                         % DOMAIN)
    check(text_of(answer, "Ok") == "true", "SetExtensionParameterRequest: %s" % ElementTree.tostring(answer))
    found = urllib_post(port, "<DBGet><Table>users</Table><Index>%s</Index><Column><Name>id</Name></Column></DBGet>"
                        % account.text)
    extension_row = text_of(found.find("Column"), "Value")
    read = urllib_post(port, "<DBGet><Table>extensions</Table><Index>%s</Index><Column><Name>display_name</Name>"
                             "<Name>password</Name></Column></DBGet>" % extension_row)
    values = {text_of(c, "Name"): text_of(c, "Value") for c in read.findall("Column")}
    check(values == {"display_name": "O'Neil & Co"}, "read back, without the password: %r" % values)

    made = urllib_post(port, "<DBSet><Table>extensions</Table><Column><Name>first_name</Name><Value>Raw</Value>"
                             "</Column></DBSet>")
    number = text_of(made, "Index")
    check(number and int(number) > 0 and os.path.exists(os.path.join(root, "extensions", number + ".xml")),
          "DBSet without Index writes extensions/%s.xml" % number)
    back = urllib_post(port, "<DBSearch><Table>dial_plan</Table><Back>true</Back><Max>2</Max></DBSearch>")
    check([i.text for i in back.findall("Index")] == ["2", "3"], "DBSearch back: %s" % ElementTree.tostring(back))

    urllib_post(port, "<DBSet><Table>users</Table><Index>%s</Index><Column><Name>credit</Name><Value>10.25</Value>"
                      "</Column></DBSet>" % account.text)
    for amount, balance in (("2.5", "12.75"),):
        answer = urllib_post(port, "<SetExtensionParameterRequest><Extension>47@%s</Extension><Parameter>add-credit"
                                   "</Parameter><Value>%s</Value></SetExtensionParameterRequest>" % (DOMAIN, amount))
        check(text_of(answer, "Ok") == "true", "add-credit %s" % amount)
        got = urllib_post(port, "<DBGet><Table>users</Table><Index>%s</Index><Column><Name>credit</Name></Column>"
                                "</DBGet>" % account.text)
        check(text_of(got.find("Column"), "Value") == balance, "credit %s" % ElementTree.tostring(got))
    urllib_post(port, "<AddCredit><Domain>%s</Domain><Amount>0.05</Amount></AddCredit>" % DOMAIN)
    total = urllib_post(port, "<AddCredit><Domain>%s</Domain><Amount>0.05</Amount></AddCredit>" % DOMAIN)
    check(text_of(total, "CreditBalance") == "0.10", "0.05 + 0.05: %s" % ElementTree.tostring(total))
    refused = urllib_post(port, "<AddCredit><Domain>%s</Domain><Amount>1e9</Amount></AddCredit>" % DOMAIN)
    check(text_of(refused, "Ok") == "false", "an amount that is no number is refused")


def registration_checks(server, port):
    if not available():
        print("baresip not available: GetRegistrations after a REGISTER not checked")
        return
    phone = Phone("47", "pw-47-secret", DOMAIN, server.ports["sip"])
    try:
        phone.wait_registered(20)
        deadline = time.time() + WAIT
        while True:
            answer = urllib_post(port, "<GetRegistrations><Extension>47</Extension><Domain>%s</Domain>"
                                       "</GetRegistrations>" % DOMAIN)
            kinds = [text_of(r, "Type") for r in answer.findall("Registration")]
            if "REGISTER" in kinds:
                device = [text_of(r, "Device") for r in answer.findall("Registration")]
                check(any("baresip" in (d or "").lower() for d in device), "the device: %r" % device)
                break
            if time.time() > deadline:
                fail("GetRegistrations never showed the phone: %s" % ElementTree.tostring(answer))
            time.sleep(0.2)
    finally:
        phone.stop()


def schedule_checks(root, port, sink):
    """Extension 47 books room 750, inviting itself (by its name) and an
    outside address: each gets the invitation, 47 as its chairing
    organiser."""
    answer = urllib_post(port, "<SetExtensionParameterRequest><Extension>47@%s</Extension><Parameter>email_address"
                               "</Parameter><Value>ann@example.com</Value></SetExtensionParameterRequest>" % DOMAIN)
    check(text_of(answer, "Ok") == "true", "47's address: %s" % ElementTree.tostring(answer))
    booked = urllib_post(port, "<ScheduleConference><Extension>47</Extension><Domain>%s</Domain><Room>750</Room>"
                               "<Date>12/30/2030</Date><StartTime>10:00</StartTime><EndTime>11:30 AM</EndTime>"
                               "<Participants>47;guest@example.com</Participants><Name>Budget, 2027</Name>"
                               "</ScheduleConference>" % DOMAIN)
    index = text_of(booked, "Index")
    check(booked.tag == SNS + "ScheduleConferenceResponse" and index and int(index) > 0,
          "ScheduleConference: %s" % ElementTree.tostring(booked))
    row = table_rows(root, "schedules").get(index + ".xml")
    check(row is not None and row.get("status") == "pending" and row.get("mpin"), "the booking: %r" % row)

    def invitations():
        found = [m for m in sink.received() if "text/calendar" in m["data"]]
        return len(found) >= 2 and found

    mails = wait_until("two invitations", invitations, 15)
    check(sorted(m["to"][0] for m in mails) == ["<ann@example.com>", "<guest@example.com>"],
          "invited: %r" % [m["to"] for m in mails])
    for mail in mails:
        check_invitation(mail, row, organizer="ann@example.com")


def main(binary):
    smtp_port = free_port()
    sink = AiosmtpdSink(smtp_port)
    try:
        with temporary_root() as root:
            write_accounts(root)
            with running_server(binary, root=root, ports=settings_for(smtp_port)) as server:
                wait_for_sip(server)
                wait_until_served(server.http_port)
                envelope_checks(server.http_port)
                secrets_checks(server)
                extension_checks(root, server.http_port)
                schedule_checks(root, server.http_port, sink)
                registration_checks(server, server.http_port)
    finally:
        sink.close()
    print("soap api: ok")


if __name__ == "__main__":
    main(sys.argv[1])
