"""Agent groups through the real server on loopback, with sipp phones as the
agents and python callers. Group 600 answers its caller with the welcome
prompt (200 before any agent rings), then rings both logged-in agents 41
and 42 in one stage; 42 answers, 41 gets a CANCEL whose Reason says the
call was completed elsewhere, and the group's event server (a python HTTP
sink) gets the ACDWelcome events waiting, connected (agent 42) and
terminated "normal" with SOAPAction IvrInput, the caller's From
escaped. Group 601 is full at once
and refuses with 486; 602 has nobody logged in and sends the call to 44;
603 lets its caller wait one second and redirects to its wait_dest 44.
Group 604 has no agents: its caller hears the welcome prompt and then the
recorded announcement (fixture tones on the caller's RTP) after the
first delay and again after the interval, over the music; key 5 takes the
caller to key5's 44. Extension 43 logs into 600 by the star code *64 and
out again by *65, as 600's `agents` on disk shows. In group 605 agent 42
lets the call ring past the group's one-second timeout: 42 is cancelled
and logged out, and the caller goes to the redirect destination 44.
Every wait is bounded."""

import os
import sys
import time

from call_control_test import wait_until
from extension_outcomes_test import bye, place
from group_calls_test import run_with_phones, write_group_accounts
from ivr_node_test import AppServer
from received_media_test import write_phone_pcap
from sip_ua import Caller, header, status
from tarvelo_harness import check
from trunk_calls_test import set_columns
from voicemail_test import DOMAIN, mailbox_call, sounds, wait_request

NAMES = ["40", "41", "42", "43", "44"]
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^ACD: Caller waited too long, redirecting to 44$"]


def groups(event_url):
    return {
        "600": {"agents": "41 42", "jump": "4*", "speed_limit": "2", "timeout": "20", "wavfile0": "$a/pb_hold.wav",
                "soap_welcome": event_url},
        "601": {"agents": "41", "max_call_action": "reject", "maxcall": "0"},
        "602": {"all_logged_out": "44"},
        "603": {"agents": "43", "wait_time": "1", "wait_dest": "44"},
        "604": {"wavfile0": "$a/pb_call_next.wav", "wavfile3": "$a/pb_hold_wait.wav", "gap_time": "3 1", "muting": "0",
                "key5": "44"},
        "605": {"agents": "42", "jump": "4*", "timeout": "1", "redirect": "44"},
    }


def agent_list(root, row=1):
    """The `agents` of a group (600 is acds row 1) as the server stored it."""
    with open(os.path.join(root, "acds", "%d.xml" % row)) as f:
        text = f.read()
    start = text.find("<agents>")
    return text[start + 8:text.find("</agents>")] if start >= 0 else ""


def events(sink, count):
    """The State and Reason of the first count queue events, checking their
    SOAPAction."""
    out = []
    for _, headers, body in sink.wait_requests(count, seconds=15)[:count]:
        check(headers.get("SOAPAction") == "IvrInput", "SOAPAction: %r" % headers.get("SOAPAction"))
        check("<sns:ACDWelcome>" in body, "not an ACDWelcome: %r" % body[:200])
        sender = body.split("<From>", 1)[1].split("</From>", 1)[0] if "<From>" in body else ""
        check("sip:40@" in sender and "<" not in sender and "&lt;" in sender, "From not escaped: %r" % sender)
        state = body.split("<State>", 1)[1].split("</State>", 1)[0]
        reason = body.split("<Reason>", 1)[1].split("</Reason>", 1)[0] if "<Reason>" in body else ""
        agent = body.split("<Agent>", 1)[1].split("</Agent>", 1)[0] if "<Agent>" in body else ""
        out.append((state, reason, agent))
    return out


def connect_case(sip_port, phones, server, sink):
    phones["41"].start("dialog_callee_no_answer")
    phones["42"].start("device_answers_media")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    try:
        answer = caller.call("600", seconds=10)
        check(answer is not None and status(answer) == 200, "the welcome answer: %r" % caller.codes())
        caller._ack(answer)
        wait_until(lambda: any(m == "ACD: Connected agent 42" for _, m in server.messages()), 15,
                   "agent 42 connected")
        phones["41"].finish("the agent who did not answer")
        cancels = phones["41"].received("CANCEL")
        check(cancels and "completed elsewhere" in header(cancels[0].replace("\n", "\r\n"), "Reason"),
              "41's CANCEL: %r" % cancels[:1])
        bye(caller, answer)
        phones["42"].finish("the answering agent")
    finally:
        caller.close()
    got = events(sink, 3)
    check(got == [("waiting", "", ""), ("connected", "", "42"), ("terminated", "normal", "42")],
          "queue events: %r" % got)


def admission_cases(sip_port, phones, server):
    code, reason, caller, _ = place(sip_port, "601")
    caller.close()
    check(code == 486, "a full queue: %d %s" % (code, reason))
    # Nobody logged in: the call goes to the destination (busy, it offers
    # its callback).
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, _ = place(sip_port, "602")
    caller.close()
    phones["44"].finish("the logged-out destination")
    check(phones["44"].received("INVITE"), "602 did not reach 44: %d %s" % (code, reason))
    # Waited too long: answered in the queue, then sent to wait_dest.
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, _ = place(sip_port, "603")
    try:
        check(code == 200, "603 answers in the queue: %d %s" % (code, reason))
        phones["44"].finish("wait_dest")
        check(phones["44"].received("INVITE"), "wait_dest got no INVITE")
        check(any(m == "ACD: Caller waited too long, redirecting to 44" for _, m in server.messages()),
              "no wait redirect logged")
    finally:
        caller.close()


def announcement_case(root, sip_port, phones, server):
    tones = {rel: int(hz) for rel, hz in (line.split() for line in open(os.path.join(root, "prompt-tones.txt")))}
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "604", "40")
    try:
        wanted = ["audio_en/pb_call_next.wav", "audio_en/pb_hold_wait.wav", "audio_en/pb_hold_wait.wav"]

        names = []

        def heard():
            names[:] = [n for n in sounds(rtp.since(answered), tones) if n.startswith("audio_en/")]
            return names[:3] == wanted

        deadline = time.time() + 15
        while time.time() < deadline and not heard():
            time.sleep(0.2)
        check(heard(), "welcome and two announcements: %r" % names)
        phones["44"].start("dialog_callee_busy")
        rtp.key("5")
        phones["44"].finish("key 5's destination")
        check(phones["44"].received("INVITE"), "key 5 did not reach 44")
        wait_request(caller, "BYE")
    finally:
        caller.close()
        rtp.stop()


def login_case(sip_port, root):
    for code, expected in (("*64", "43 41 42"), ("*65", "41 42")):
        caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
        try:
            caller.call(code, seconds=10)
            wait_until(lambda: agent_list(root) == expected, 10, "600's agents after %s" % code)
        finally:
            caller.close()


def ring_timeout_case(sip_port, phones, root):
    """Nobody answers within the group's timeout: the ringing agent is
    cancelled and logged out, the caller goes to the redirect destination."""
    phones["42"].start("dialog_callee_no_answer")
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, _ = place(sip_port, "605")
    try:
        check(code == 200, "605 answers in the queue: %d %s" % (code, reason))
        phones["42"].finish("the agent who let it ring")
        phones["44"].finish("the redirect destination")
        check(phones["42"].received("CANCEL") and phones["44"].received("INVITE"), "no redirect after the timeout")
        wait_until(lambda: agent_list(root, 6) == "", 10, "42 logged out of 605")
    finally:
        caller.close()


def main(binary):
    sink = AppServer()
    sink.answers = [(200, "")] * 10
    url = "http://127.0.0.1:%d/acd" % sink.port

    def write(root):
        write_group_accounts(root, NAMES, [("acds", groups(url))])
        set_columns(root, "domains", 1, code_agent_login="*64", code_agent_logout="*65")

    def cases(root, sip_port, phones, server):
        write_phone_pcap(os.path.join(phones["42"].work, "answer.pcap"))
        connect_case(sip_port, phones, server, sink)
        admission_cases(sip_port, phones, server)
        announcement_case(root, sip_port, phones, server)
        login_case(sip_port, root)
        ring_timeout_case(sip_port, phones, root)

    try:
        run_with_phones(binary, write, ["41", "42", "44"], cases, ALLOWED)
    finally:
        sink.stop()
    print("acd calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
