"""CSTA and TAPI on the real binary, with python socket clients and phones.

Framing: a framed request gets its answer with the invoke id echoed, a
frame split over two writes and two frames in one write are both read,
curl on the same port still gets HTTP. Sessions: StartApplicationSession
with the web password gives a 20-character session id and the duration, a
wrong password serverResourcesBusy, a request before a session and after a
stop invalidSessionID. Monitors and events: MonitorStart on 701, then 701's
phone registering gives BackInServiceEvent, a call from 702 that 701's
phone rings and answers gives Delivered, Established and, after the BYE,
ConnectionCleared; 701 dialling *78 gives DoNotDisturbEvent; MonitorStop
twice answers invalidMonitorCrossRefID the second time. Call control:
MakeCall places an INVITE to 701's phone, AnswerCall sends it a NOTIFY with
Event: talk, HoldCall holds the call and RetrieveCall resumes it (each
re-INVITEs the phone), ClearConnection ends every leg; SetForwarding/GetForwarding and SetDoNotDisturb/
GetDoNotDisturb round-trip. TAPI: a driver subscribes to x-tapi for 701,
an in-dialog MakeCall with Address +1 (2) 3-4 places the call to +1234 and
the driver hears OFFERING, CONNECTED and, after its Drop, DISCONNECTED. Every wait is
bounded."""

import random
import re
import socket
import struct
import subprocess
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from rtp_peer import RtpPeer
from sip_ua import Caller, Carrier, auth_params, header, md5, status
from tarvelo_harness import check, free_port, loopback_ports_settings, progress_scale, running_server, \
    temporary_root, wait_for_tcp_port, write_table
from trunk_calls_test import set_columns
from voicemail_test import wait_until
from wakeup_test import Phone

DOMAIN = "demo.test"
WEB_PASS = "cti-Pass-701"
ALLOWED = [
    # The forwarding to a number the dial plan refuses.
    r"^CSTA: forwarding of 701 to 0900123 refused by the dial plan$",
    # The wrong password's line.
    r"^CSTA: StartApplicationSession Request failed for 701@demo\.test",
    # Call control's word on the answer to the re-INVITE that connects the
    # auto-answered phone of a click-to-dial call to its destination.
    r"Received response for primary call",
]


def frame(invoke, xml):
    x = xml.encode()
    return b"\0\0" + struct.pack(">H", 8 + len(x)) + invoke.encode() + x


def start_request(password, duration=""):
    extra = "<requestedSessionDuration>%s</requestedSessionDuration>" % duration if duration else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><StartApplicationSession '
            'xmlns="http://www.ecma-international.org/standards/ecma-354/appl_session"><applicationInfo>'
            "<applicationID>test</applicationID><applicationSpecificInfo><SessionLoginInfo><userName>701</userName>"
            "<password>%s</password><domain>%s</domain></SessionLoginInfo></applicationSpecificInfo>"
            "</applicationInfo>%s</StartApplicationSession>" % (password, DOMAIN, extra))


class CtiClient:
    """A CTI connection: frames out, answers and events in, each read
    within a bounded wait."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.data = b""
        self.frames = []  # (invoke id, XML) not taken yet
        self.invoke = 100

    def close(self):
        self.sock.close()

    def _pump(self, deadline):
        """Takes the whole frames received; reads more only when none was there."""
        taken = len(self.frames)
        while len(self.data) >= 4:
            length = struct.unpack(">H", self.data[2:4])[0]
            if len(self.data) < length:
                break
            self.frames.append((self.data[4:8].decode(), self.data[8:length].decode()))
            self.data = self.data[length:]
        left = deadline - time.time()
        if left <= 0 or len(self.frames) > taken:
            return
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        check(chunk, "the server closed the CTI connection")
        self.data += chunk

    def take(self, predicate, what, seconds=10):
        deadline = time.time() + seconds * progress_scale()
        while True:
            for f in self.frames:
                if predicate(f):
                    self.frames.remove(f)
                    return f
            check(time.time() < deadline, "no %s; frames: %r" % (what, self.frames))
            self._pump(deadline)

    def read(self, count):
        """The next count frames in order."""
        return [self.take(lambda f: True, "frame %d of %d" % (i + 1, count)) for i in range(count)]

    def request(self, xml):
        """Sends the request and returns its answer's XML."""
        self.invoke += 1
        invoke = "%04d" % self.invoke
        self.sock.sendall(frame(invoke, xml))
        return self.take(lambda f: f[0] == invoke, "answer to %s" % xml[:40])[1]

    def event(self, root, seconds=10):
        return self.take(lambda f: f[0] == "9999" and ("<%s " % root) in f[1], root, seconds)[1]


class RingingPhone(Phone):
    """701's phone: rings (180) and answers every new INVITE with its RTP
    peer's SDP; a re-INVITE gets 200 with the same SDP."""

    def __init__(self, address, user, password):
        Phone.__init__(self, address, user, password)
        self.rtp = RtpPeer(tone=0, address=address)
        # While set, the answer to a hold's re-INVITE waits for release().
        self.hold_answers_wait = False
        self.waiting = []

    def _request(self, method, text, peer):
        if method != "INVITE":
            return Phone._request(self, method, text, peer)
        if "tag=" not in header(text, "To"):
            self._answer(text, peer, 100, "Trying")
            self._answer(text, peer, 180, "Ringing")
            self.rtp.answered(text)
        with self.lock:
            if self.hold_answers_wait and "a=sendonly" in text:
                self.waiting.append((text, peer))
                return
        self._answer(text, peer, 200, "OK", self.rtp.sdp())

    def release(self):
        """Answers the hold's re-INVITE that waited."""
        with self.lock:
            self.hold_answers_wait = False
            waiting, self.waiting = self.waiting, []
        for text, peer in waiting:
            self._answer(text, peer, 200, "OK", self.rtp.sdp())

    def requests_of(self, method, predicate=lambda r: True):
        with self.lock:
            return [r for r in self.requests if r.startswith(method + " ") and predicate(r)]

    def stop(self):
        self.rtp.stop()
        Phone.stop(self)


class TapiDriver(Carrier):
    """A TAPI driver for 701: subscribes to x-tapi with the digest answer,
    sends its commands in that dialog and records the NOTIFYs."""

    def __init__(self, address):
        Carrier.__init__(self, address, free_port(), final=0)
        self.responses = []
        self.call_id = "tapi-%x@%s" % (random.getrandbits(32), address)
        self.to_tag = ""
        self.cseq = 0

    def _response(self, text, peer):
        with self.lock:
            self.responses.append(text)

    def _send(self, method, extra, body=""):
        self.cseq += 1
        to = "<sip:701@%s>" % DOMAIN + (";tag=" + self.to_tag if self.to_tag else "")
        text = ("%s sip:701@%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%x;rport\r\n"
                "From: <sip:701@%s>;tag=driver\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                "Contact: <sip:701@%s:%d>\r\nMax-Forwards: 70\r\n%sContent-Length: %d\r\n\r\n%s"
                % (method, DOMAIN, self.address, self.port, random.getrandbits(40), DOMAIN, to, self.call_id,
                   self.cseq, method, self.address, self.port, extra, len(body), body))
        self.sock.sendto(text.encode(), ("127.0.0.1", self.sip_port))
        return self.cseq

    def _final(self, cseq, method):
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline:
            with self.lock:
                for r in self.responses:
                    if header(r, "CSeq") == "%d %s" % (cseq, method) and status(r) >= 200:
                        return r
            time.sleep(0.05)
        return None

    def subscribe(self, sip_port):
        self.sip_port = sip_port
        base = "Event: x-tapi\r\nAccept: application/x-tapi\r\nExpires: 300\r\n"
        challenge = self._final(self._send("SUBSCRIBE", base), "SUBSCRIBE")
        check(challenge is not None and status(challenge) in (401, 407), "the SUBSCRIBE is challenged: %r" % challenge)
        name = "WWW-Authenticate" if status(challenge) == 401 else "Proxy-Authenticate"
        p = auth_params(header(challenge, name))
        uri = "sip:701@%s" % DOMAIN
        ha1 = md5("701:%s:secret701" % p["realm"])
        ha2 = md5("SUBSCRIBE:%s" % uri)
        value = 'Digest username="701", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (p["realm"], p["nonce"],
                                                                                            uri)
        if p.get("qop"):
            value += ', qop=auth, nc=00000001, cnonce="c0ffee", response="%s"' % md5(
                "%s:%s:00000001:c0ffee:auth:%s" % (ha1, p["nonce"], ha2))
        else:
            value += ', response="%s"' % md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
        header_name = "Authorization" if status(challenge) == 401 else "Proxy-Authorization"
        final = self._final(self._send("SUBSCRIBE", base + "%s: %s\r\n" % (header_name, value)), "SUBSCRIBE")
        check(final is not None and 200 <= status(final) < 300, "the x-tapi subscription: %r" % final)
        self.to_tag = header(final, "To").split("tag=")[1].split(";")[0]

    def command(self, body):
        final = self._final(self._send("INFO", "Content-Type: application/x-tapi\r\n", body), "INFO")
        check(final is not None and status(final) == 200, "the TAPI command is taken: %r" % final)

    def states(self):
        with self.lock:
            notifies = [r for r in self.requests if r.startswith("NOTIFY ") and "x-tapi" in r]
        return [m.group(1) for r in notifies for m in [re.search(r"Param1: (\S+)", r)] if m]


def framing_and_sessions(server):
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as c:
        client = CtiClient.__new__(CtiClient)
        client.sock, client.data, client.frames, client.invoke = c, b"", [], 0
        # Before a session: invalidSessionID, with the invoke id.
        c.sendall(frame("0001", "<MonitorStart><monitorObject/></MonitorStart>"))
        (invoke, xml), = client.read(1)
        check(invoke == "0001" and "<operation>invalidSessionID</operation>" in xml, "before a session: %s" % xml)
        # A wrong password, split over two writes.
        wrong = frame("0002", start_request("nope"))
        c.sendall(wrong[:5])
        time.sleep(0.2)
        c.sendall(wrong[5:])
        (invoke, xml), = client.read(1)
        check(invoke == "0002" and "serverResourcesBusy" in xml, "a wrong password: %s" % xml)
        # The web password, and a capability request in the same write.
        c.sendall(frame("0003", start_request(WEB_PASS, "600")) + frame("0004", "<GetCSTAFeatures/>"))
        (i1, x1), (i2, x2) = client.read(2)
        m = re.search(r"<sessionID>([0-9a-z]{20})</sessionID>", x1)
        check(i1 == "0003" and m and "<actualSessionDuration>180</actualSessionDuration>" in x1,
              "the session: %s" % x1)
        check(i2 == "0004" and "<GetCSTAFeaturesResponse" in x2, "the features: %s" % x2)
        c.sendall(frame("0006", "<StopApplicationSession><sessionID>%s</sessionID></StopApplicationSession>"
                        % m.group(1)) + frame("0007", "<GetCSTAFeatures/>"))
        (i1, x1), (i2, x2) = client.read(2)
        check("<StopApplicationSessionPosResponse" in x1 and i2 == "0007" and "invalidSessionID" in x2,
              "after the stop: %s %s" % (x1, x2))
    # The same port still speaks HTTP.
    p = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                        "http://127.0.0.1:%d/login.htm" % server.http_port], capture_output=True, timeout=30)
    check(re.fullmatch(r"[1-5]\d\d", p.stdout.decode()) is not None, "curl gets HTTP: %r" % p.stdout)


def monitors_and_events(client, phone, ports):
    answer = client.request("<MonitorStart><monitorObject><deviceObject>701@demo.test</deviceObject>"
                            "</monitorObject></MonitorStart>")
    m = re.search(r"<monitorCrossRefID>(\d+)</monitorCrossRefID>", answer)
    check(m, "MonitorStart: %s" % answer)
    monitor = m.group(1)
    phone.register(ports["sip"])
    client.event("BackInServiceEvent")
    # 702 calls 701: the phone rings, answers, and 702 hangs up.
    caller = Caller(ports["sip"], user="702", password="secret702")
    try:
        final = caller.call("701", seconds=10)
        check(final is not None and status(final) == 200, "702's call to 701: %r" % final)
        delivered = client.event("DeliveredEvent")
        check("<localConnectionInfo>alerting</localConnectionInfo>" in delivered and
              "<monitorCrossRefID>%s</monitorCrossRefID>" % monitor in delivered, "Delivered: %s" % delivered)
        client.event("EstablishedEvent")
        caller._ack(final)
        caller.bye(final)
        client.event("ConnectionClearedEvent")
    finally:
        caller.close()
    # 701 dials *78: do not disturb on.
    dialler = Caller(ports["sip"], source="127.0.0.11", user="701", password="secret701")
    try:
        dialler.call("*78", seconds=10)
        dnd = client.event("DoNotDisturbEvent")
        check("<doNotDisturbOn>true</doNotDisturbOn>" in dnd, "DoNotDisturbEvent: %s" % dnd)
    finally:
        dialler.close()
    return monitor


def call_control(client, phone):
    before = len(phone.requests_of("INVITE"))
    answer = client.request("<MakeCall><callingDevice>701@demo.test</callingDevice><calledDirectoryNumber>703"
                            "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>")
    m = re.search(r"<callID>([^<]+)</callID>", answer)
    check("<MakeCallResponse" in answer and m, "MakeCall: %s" % answer)
    call_id = m.group(1).replace("&amp;", "&")
    wait_until("MakeCall's INVITE to 701's phone", lambda: len(phone.requests_of("INVITE")) > before, 10)
    client.event("EstablishedEvent")
    leg = "<callID>%s</callID><deviceID>701@demo.test</deviceID>" % m.group(1)
    answer = client.request("<AnswerCall><callToBeAnswered>%s</callToBeAnswered></AnswerCall>" % leg)
    check("<AnswerCallResponse" in answer, "AnswerCall: %s" % answer)
    wait_until("the NOTIFY Event: talk", lambda: phone.requests_of(
        "NOTIFY", lambda r: header(r, "Event") == "talk" and header(r, "Call-ID") == call_id), 10)
    offers = lambda direction: phone.requests_of(
        "INVITE", lambda r: header(r, "Call-ID") == call_id and "tag=" in header(r, "To") and direction in r)
    answer = client.request("<HoldCall><callToBeHeld>%s</callToBeHeld></HoldCall>" % leg)
    check("<HoldCallResponse" in answer, "HoldCall: %s" % answer)
    client.event("HeldEvent")
    # The phone hears of the hold as if its own key had been pressed.
    wait_until("HoldCall's re-INVITE with a=sendonly", lambda: offers("a=sendonly"), 10)
    resumed = len(offers("a=sendrecv"))
    answer = client.request("<RetrieveCall><callToBeRetrieved>%s</callToBeRetrieved></RetrieveCall>" % leg)
    check("<RetrieveCallResponse" in answer, "RetrieveCall: %s" % answer)
    client.event("EstablishedEvent")
    wait_until("RetrieveCall's re-INVITE with a=sendrecv", lambda: len(offers("a=sendrecv")) > resumed, 10)
    # A phone slow to answer the hold: the RetrieveCall that comes before
    # its answer takes the call up once the answer came, instead of being
    # lost while the client heard it was done.
    with phone.lock:
        phone.hold_answers_wait = True
    held = len(offers("a=sendonly"))
    answer = client.request("<HoldCall><callToBeHeld>%s</callToBeHeld></HoldCall>" % leg)
    check("<HoldCallResponse" in answer, "the second HoldCall: %s" % answer)
    wait_until("the second HoldCall's re-INVITE", lambda: len(offers("a=sendonly")) > held, 10)
    resumed = len(offers("a=sendrecv"))
    answer = client.request("<RetrieveCall><callToBeRetrieved>%s</callToBeRetrieved></RetrieveCall>" % leg)
    check("<RetrieveCallResponse" in answer, "the RetrieveCall before the phone's answer: %s" % answer)
    check(len(offers("a=sendrecv")) == resumed, "a re-INVITE while the hold's was not answered yet")
    phone.release()
    client.event("HeldEvent")
    client.event("EstablishedEvent")
    wait_until("the re-INVITE with a=sendrecv after the phone answered the hold",
               lambda: len(offers("a=sendrecv")) > resumed, 10)
    answer = client.request("<ClearConnection><connectionToBeCleared>%s</connectionToBeCleared></ClearConnection>"
                            % leg)
    check("<ClearConnectionResponse" in answer, "ClearConnection: %s" % answer)
    wait_until("the BYE of the cleared call", lambda: phone.requests_of(
        "BYE", lambda r: header(r, "Call-ID") == call_id), 10)
    client.event("ConnectionClearedEvent")
    # Another account's call is out of reach.
    answer = client.request("<ClearConnection><connectionToBeCleared><callID>nothing</callID>"
                            "<deviceID>702@demo.test</deviceID></connectionToBeCleared></ClearConnection>")
    check("privilegeViolation" in answer, "another device: %s" % answer)


def features(client):
    device = "<device>701@demo.test</device>"
    # A device's information is for those who may monitor it: the own one,
    # not one whose owner lets only others watch it.
    answer = client.request("<GetLogicalDeviceInformation>%s</GetLogicalDeviceInformation>" % device)
    check("<GetLogicalDeviceInformationResponse" in answer, "GetLogicalDeviceInformation: %s" % answer)
    answer = client.request("<GetLogicalDeviceInformation><device>701@other.test</device>"
                            "</GetLogicalDeviceInformation>")
    check("privilegeViolation" in answer, "the information of a device 701 may not watch: %s" % answer)
    answer = client.request("<SetForwarding>%s<forwardingType>forwardNoAns</forwardingType><activateForward>true"
                            "</activateForward><forwardDN>703</forwardDN><ringCount>3</ringCount></SetForwarding>"
                            % device)
    check("<SetForwardingResponse" in answer, "SetForwarding: %s" % answer)
    client.event("ForwardingEvent")
    # A number the account's dial plan does not route is no target.
    answer = client.request("<SetForwarding>%s<forwardingType>forwardNoAns</forwardingType><activateForward>true"
                            "</activateForward><forwardDN>0900123</forwardDN></SetForwarding>" % device)
    check("invalidForwardingDestination" in answer, "SetForwarding to a number the dial plan refuses: %s" % answer)
    answer = client.request("<GetForwarding>%s</GetForwarding>" % device)
    check("<forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus><forwardDN>703"
          "</forwardDN><ringCount>4</ringCount>" in answer, "GetForwarding: %s" % answer)
    answer = client.request("<csta:SetDoNotDisturb xmlns:csta=\"urn:x\">%s<csta:doNotDisturbOn>false"
                            "</csta:doNotDisturbOn></csta:SetDoNotDisturb>" % device)
    check("<SetDoNotDisturbResponse" in answer, "SetDoNotDisturb: %s" % answer)
    check("<doNotDisturbOn>false</doNotDisturbOn>" in client.event("DoNotDisturbEvent"), "the DND event")
    answer = client.request("<GetDoNotDisturb>%s</GetDoNotDisturb>" % device)
    check("<doNotDisturbOn>false</doNotDisturbOn>" in answer, "GetDoNotDisturb: %s" % answer)


def tapi(driver, carrier, ports):
    driver.subscribe(ports["sip"])
    driver.command("Action: makecall\r\nLine: 2\r\nAddress: +1 (2) 3-4\r\n")
    wait_until("the TAPI call at the carrier", lambda: carrier.invites(), 15)
    uri = carrier.invites()[0].split(" ")[1]
    # The trunk writes the global number in its own dialling form.
    check(re.match(r"sip:(\+|00)1234@", uri), "the TAPI call's Request-URI: %r" % uri)
    wait_until("CONNECTED", lambda: "LINECALLSTATE_CONNECTED" in driver.states(), 15)
    driver.command("Action: Drop\r\nLine: 2\r\n")
    wait_until("DISCONNECTED", lambda: "LINECALLSTATE_DISCONNECTED" in driver.states(), 15)
    states = driver.states()
    for wanted in ("LINECALLSTATE_OFFERING", "LINECALLSTATE_CONNECTED", "LINECALLSTATE_DISCONNECTED"):
        check(wanted in states, "the driver heard %r" % states)


def main(binary):
    phone = RingingPhone("127.0.0.11", "701", "secret701")
    phone703 = RingingPhone("127.0.0.13", "703", "secret703")
    driver = TapiDriver("127.0.0.14")
    # The trunk's far end answers like a phone.
    carrier = RingingPhone("127.0.0.7", "carrier", "none")
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            # The python callers' Request-URIs name the server's address.
            write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 2, "name": "other.test"},
                                               3: {"domain": 1, "name": "localhost"}})
            set_columns(root, "extensions", 1, web_pass=WEB_PASS)
            set_columns(root, "domains", 1, code_dnde="*78")
            # other.test's 701 lets only 999 watch it.
            set_columns(root, "users", 4, dialog_subscribe="999")
            write_table(root, "trunks", {1: {"name": "carrier", "domain": "1",
                                             "reg_registrar": "127.0.0.7:%d" % carrier.port}})
            write_table(root, "dial_plan", {1: {"name": "office"}})
            write_table(root, "dial_plan_entry", {
                1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "+*", "replacement": "+*"}})
            for row in (1, 2):
                set_columns(root, "users", row, dial_plan="1")
            settings, ports = loopback_ports_settings()
            with running_server(binary, root=root, ports=(settings, ports), log="6", allowed=ALLOWED) as server:
                wait_for_sip(server)
                wait_for_tcp_port(server.http_port)
                framing_and_sessions(server)
                phone703.register(ports["sip"])
                client = CtiClient(server.http_port)
                try:
                    answer = client.request(start_request(WEB_PASS))
                    check("<sessionID>" in answer, "the session: %s" % answer)
                    monitor = monitors_and_events(client, phone, ports)
                    call_control(client, phone)
                    features(client)
                    stop = "<MonitorStop><monitorCrossRefID>%s</monitorCrossRefID></MonitorStop>" % monitor
                    check("<MonitorStopResponse" in client.request(stop), "the first MonitorStop")
                    check("invalidMonitorCrossRefID" in client.request(stop), "the second MonitorStop")
                finally:
                    client.close()
                tapi(driver, carrier, ports)
            check(WEB_PASS not in "\n".join(server.log()), "no password in the log")
    finally:
        for p in (phone, phone703, driver, carrier):
            p.stop()
    print("csta: ok")


if __name__ == "__main__":
    main(sys.argv[1])
