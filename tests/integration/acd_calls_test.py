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
out again by *65, then into and out of 600 alone by *64600 and *65600, as
the groups' `agents` on disk show. In group 605 agent 42
lets the call ring past the group's one-second timeout: 42 is cancelled
and logged out, and the caller goes to the redirect destination 44.
Group 613 names 40 in `im`: 40's registered phone gets the directory
NOTIFY (event xml) of 613's calls ordered ringing, waiting, connected. In
612 both agents answer at once: the second answer is refused, and that
phone gets the ACK and then a BYE while the caller talks to the first.
Every wait is bounded."""

import os
import subprocess
import sys
import tempfile
import time
import wave

from aiosmtpd_sink import AiosmtpdSink
from audio_wire_test import nearest_prompt, zero_crossing_frequency
from call_control_test import wait_until
from extension_outcomes_test import bye, place, sipp_messages
from group_calls_test import run_with_phones, write_group_accounts
from ivr_node_test import AppServer
from received_media_test import write_phone_pcap
from sip_ua import Caller, Carrier, header, status
from tarvelo_harness import check, exact_line, fail, free_port, progress_scale, write_table
from trunk_calls_test import mail_settings, mail_subject, set_columns, wait_mails
from voicemail_notify_test import Endpoint, body
from voicemail_test import DOMAIN, mailbox_call, wait_request

NAMES = ["40", "41", "42", "43", "44", "45", "46"]
# Callers that go away without a BYE (the refused and redirected ones) are
# ended by the media time-out of their port once the test runs on.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^ACD: Caller waited too long, redirecting to 44$",
           r"^Media timeout on call port \d+, SIP call id \S+$", r"^RTP timeout$"]


def groups(event_url):
    return {
        "600": {"agents": "41 42", "jump": "4*", "speed_limit": "2", "timeout": "20", "wavfile0": "$a/pb_hold.wav",
                "soap_welcome": event_url, "display": "Sales", "ecf": "true",
                "ecc": "<html><head><title>Queue Call For Agent</title></head><body>a caller</body></html>"},
        "601": {"agents": "41", "max_call_action": "reject", "maxcall": "0"},
        "602": {"all_logged_out": "44"},
        "603": {"agents": "43", "wait_time": "1", "wait_dest": "44"},
        "604": {"wavfile0": "$a/pb_call_next.wav", "wavfile3": "$a/pb_hold_wait.wav", "gap_time": "3 1", "muting": "0",
                "key5": "44"},
        "605": {"agents": "42", "jump": "4*", "timeout": "1", "redirect": "44"},
        "606": {"agents": "45", "jump": "4*", "timeout": "1", "redirect": "44"},
        # Stages of one agent each, a second apart: the idle order puts 43
        # first (`usage` holds user ids, the one used longest ago first), the
        # list its first name 46.
        "607": {"agents": "43 46", "algorithm": "idle", "speed_limit": "1", "delay": "1",
                "usage": "%d %d" % (NAMES.index("43") + 1, NAMES.index("46") + 1)},
        "608": {"agents": "43 46", "algorithm": "list", "all_agents": "46 43", "speed_limit": "1", "delay": "1"},
        "609": {"agents": "43 46", "algorithm": "random", "speed_limit": "1", "delay": "1"},
        # A silent announcement after 3 s: what the caller hears of it is the
        # music, at the muted level; 610 plays the music of its own row.
        "610": {"wavfile3": "$a/acd_quiet.wav", "gap_time": "20 3", "muting": "25", "moh": "1"},
        "611": {"wavfile3": "$a/acd_quiet.wav", "gap_time": "20 3", "muting": "0"},
        "612": {"agents": "41 42", "speed_limit": "2", "timeout": "20"},
        # 40's phone gets the directory of 613's calls.
        "613": {"agents": "41 44", "speed_limit": "2", "timeout": "20", "im": "40"},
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


def selection_case(sip_port, server):
    """Three queues whose agents have no phone to ring: each stage selects
    speed_limit (1) agent in the queue's order, and the next stage follows
    after the one-second delay."""
    calls = [place(sip_port, group) for group in ("607", "608", "609")]
    started = time.time()
    try:
        check([c[0] for c in calls] == [200, 200, 200], "the queues' answers: %r" % [c[:2] for c in calls])

        def stages(group):
            prefix = "Next stage in %s has 2 agents available, " % group
            return [m.split(prefix, 1)[1] for _, m in server.messages() if prefix in m]

        wait_until(lambda: all(len(stages(g)) >= 3 for g in ("607", "608", "609")), 10, "three stages each")
        elapsed = time.time() - started
        check(elapsed >= 1.8, "three stages within %.1f s: the delay was not kept" % elapsed)
        got = {g: stages(g)[:3] for g in ("607", "608", "609")}
        check(got["607"] == ["43 selected"] * 3 and got["608"] == ["46 selected"] * 3, "idle and list: %r" % got)
        check(all(s in ("43 selected", "46 selected") for s in got["609"]), "random: %r" % got["609"])
        for _, _, caller, answer in calls:
            bye(caller, answer)
    finally:
        for _, _, caller, _ in calls:
            caller.close()


def connect_mail_case(smtp):
    """The agent who took 600's call gets the connection mail: the
    expanded template as HTML, its title in lower case as the subject."""
    mails = wait_mails(smtp, lambda subject: subject == "queue call for agent", 10)
    check(len(mails) == 1 and mails[0]["to"] == ["<agent42@example.com>"],
          "connection mails: %r" % [(m["to"], mail_subject(m)) for m in smtp.received()])


def cell_failover_case(sip_port, phones, carriers):
    """Agent 45 of 606 is rung on the cell phone alone through the group's
    dial plan: the first trunk's 503 moves the INVITE to the second trunk,
    where it rings until the group's ring time-out cancels it and sends the
    caller to the redirect destination."""
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, final = place(sip_port, "606")
    try:
        check(code == 200, "606 answers in the queue: %d %s" % (code, reason))
        counts = [len(c.wait_invites(1, 10)) for c in carriers]
        check(counts == [1, 1], "the cell phone's INVITEs at the two carriers: %r" % counts)
        check(carriers[1].invites()[0].startswith("INVITE sip:5550100@"),
              "Request-URI at the second carrier: %r" % carriers[1].invites()[0].split("\r\n", 1)[0])
        phones["44"].finish("606's redirect destination")
        check(phones["44"].received("INVITE"), "the cell phone's ring time-out did not redirect")
        # The CANCEL and the redirect's INVITE go out together: on a busy
        # host the CANCEL may reach the carrier after 44 has its call.
        deadline = time.time() + 5 * progress_scale()
        while time.time() < deadline and not any(r.startswith("CANCEL ") for r in carriers[1].requests):
            time.sleep(0.05)
        check(any(r.startswith("CANCEL ") for r in carriers[1].requests), "the ringing cell phone was not cancelled")
    finally:
        hang_up(caller, code, final)


def outbound_status(root, row):
    with open(os.path.join(root, "outbounds", "%d.xml" % row)) as f:
        text = f.read()
    return text.split("<status>", 1)[1].split("</status>", 1)[0] if "<status>" in text else ""


def outbound_list_case(root, sip_port, phones):
    """Agent 41 works 600's outbound list from the star code *80600: "1"
    calls the first number (44 answers: "Ok"), "#" hangs it up and calls
    the next one (42 is busy: "Error")."""
    phones["44"].start("device_answers_media")
    phones["42"].start("dialog_callee_busy")
    caller, answer, rtp, _, _ = mailbox_call(sip_port, "*80600", "41")
    try:
        rtp.key("1")
        wait_until(lambda: outbound_status(root, 1) == "Ok", 10, "the first outbound number answered")
        rtp.key("#")
        phones["44"].finish("the first outbound number")
        phones["42"].finish("the second outbound number")
        wait_until(lambda: outbound_status(root, 2) == "Error", 10, "the second outbound number failed")
        bye(caller, answer)
    finally:
        caller.close()
        rtp.stop()


def hang_up(caller, code, final):
    """Ends an answered call before its socket closes: the server would
    otherwise play the busy destination's callback offer to it for the
    rest of the test."""
    if code == 200:
        bye(caller, final)
    caller.close()


def admission_cases(sip_port, phones, server):
    code, reason, caller, _ = place(sip_port, "601")
    caller.close()
    check(code == 486, "a full queue: %d %s" % (code, reason))
    # Nobody logged in: the call goes to the destination (busy, it offers
    # its callback).
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, final = place(sip_port, "602")
    hang_up(caller, code, final)
    phones["44"].finish("the logged-out destination")
    check(phones["44"].received("INVITE"), "602 did not reach 44: %d %s" % (code, reason))
    # Waited too long: answered in the queue, then sent to wait_dest.
    phones["44"].start("dialog_callee_busy")
    code, reason, caller, final = place(sip_port, "603")
    try:
        check(code == 200, "603 answers in the queue: %d %s" % (code, reason))
        phones["44"].finish("wait_dest")
        check(phones["44"].received("INVITE"), "wait_dest got no INVITE")
        check(server.logged(exact_line("ACD: Caller waited too long, redirecting to 44")), "no wait redirect logged")
    finally:
        hang_up(caller, code, final)


def prompts_in_order(samples, tones, names):
    """The prompts of names heard in the samples, in order. Each 100 ms
    window, in steps of 50 ms, is named by its frequency, and a run of
    windows of one prompt counts once. The music fades into an announcement
    without a pause between them, so cutting the sound into prompts from
    where it starts could split the announcement at any place. A window
    that holds the end of the music (3150 Hz) and the start of the
    announcement (3240 Hz) measures the mean of the two, which is the
    welcome's tone (3200 Hz): a window counts only when its two halves
    measure what the whole does."""
    out, last = [], None
    for start in range(0, len(samples) - 799, 400):
        window = samples[start:start + 800]
        frequency = zero_crossing_frequency(window)
        halves = [zero_crossing_frequency(window[:400]), zero_crossing_frequency(window[400:])]
        prompt = nearest_prompt(tones, frequency)
        steady = all(abs(half - frequency) < 15 for half in halves)
        name = prompt if abs(frequency - tones[prompt]) < 4 and steady else None
        if name != last and name in names:
            out.append(name)
        last = name
    return out


def announcement_case(root, sip_port, phones, server):
    tones = {rel: int(hz) for rel, hz in (line.split() for line in open(os.path.join(root, "prompt-tones.txt")))}
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, "604", "40")
    try:
        wanted = ["audio_en/pb_call_next.wav", "audio_en/pb_hold_wait.wav", "audio_en/pb_hold_wait.wav"]

        names = []

        def heard():
            # The music on hold between the prompts may be taken for the
            # tone of some other prompt; only the two prompts of the queue
            # count here, in the order they are heard.
            names[:] = prompts_in_order(rtp.since(answered), tones, wanted)
            return names[:3] == wanted

        deadline = time.time() + 15 * progress_scale()
        while time.time() < deadline and not heard():
            time.sleep(0.2)
        check(heard(), "welcome and two announcements: %r" % names)
        phones["44"].start("dialog_callee_busy")
        rtp.key("5")
        phones["44"].finish("key 5's destination")
        check(phones["44"].received("INVITE"), "key 5 did not reach 44")
        if not wait_request(caller, "BYE"):
            bye(caller, answer)
    finally:
        caller.close()
        rtp.stop()


def write_quiet_prompt(root):
    os.makedirs(os.path.join(root, "audio_en"), exist_ok=True)
    with wave.open(os.path.join(root, "audio_en", "acd_quiet.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 8000 * 2)


def block_levels(samples):
    """The RMS of every 100 ms."""
    return [(sum(x * x for x in samples[k:k + 800]) / 800.0) ** 0.5 for k in range(0, len(samples) - 799, 800)]


def sox_rms(samples, first_block, blocks):
    """sox's RMS amplitude of blocks 100 ms blocks of the samples."""
    with tempfile.NamedTemporaryFile(suffix=".wav", delete=False) as f:
        path = f.name
    try:
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(b"".join(int(x).to_bytes(2, "little", signed=True)
                                   for x in samples[first_block * 800:(first_block + blocks) * 800]))
        out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True, timeout=20).stderr
    finally:
        os.unlink(path)
    for line in out.splitlines():
        if line.startswith("RMS") and "amplitude" in line:
            return float(line.rsplit(":", 1)[1])
    fail("no RMS in sox's stat: %r" % out)


def music_levels(sip_port, group):
    """The music's level while the caller waits and while the (silent)
    announcement plays, by sox: the steady run before the music fades
    down, and the steady run after it."""
    caller, answer, rtp, answered, _ = mailbox_call(sip_port, group, "40", tone=0)
    try:
        deadline = time.time() + 15
        levels = []
        while time.time() < deadline:
            time.sleep(0.3)
            levels = block_levels(rtp.since(answered))
            peak = max(levels or [0])
            top = next((k for k, v in enumerate(levels) if peak and v >= 0.95 * peak), None)
            drop = next((k for k in range(top, len(levels)) if levels[k] < 0.8 * peak), None) if top is not None else None
            if drop is not None and len(levels) >= drop + 32:
                break
        else:
            fail("%s: no music that faded down for the announcement: %r" % (group, [round(v) for v in levels]))
        samples = rtp.since(answered)
        bye(caller, answer)
    finally:
        caller.close()
        rtp.stop()
    # Steady: within 3 % of the peak from one block to the next, for 5 blocks.
    steady = next((k for k in range(drop, len(levels) - 5)
                   if all(abs(levels[j + 1] - levels[j]) < 0.03 * peak for j in range(k, k + 5))), None)
    check(steady is not None, "%s: the music did not settle under the announcement: %r" % (group, levels))
    full = sox_rms(samples, max(top, drop - 6), min(6, drop - top))
    muted = sox_rms(samples, steady, 5)
    return full, muted


def muting_case(sip_port):
    """The music under an announcement plays at `muting` percent: 25 for
    610 (its own music row), 0 for 611 (the domain's music)."""
    for group, percent in (("610", 25), ("611", 0)):
        full, muted = music_levels(sip_port, group)
        check(full > 0.05, "%s: no music while waiting (RMS %.4f)" % (group, full))
        ratio = muted / full
        print("%s: music RMS %.4f waiting, %.4f under the announcement" % (group, full, muted))
        check(abs(ratio - percent / 100.0) < 0.05, "%s: music at %.0f %% under the announcement, muting %d"
              % (group, 100 * ratio, percent))


def login_case(sip_port, root):
    """*64 and *65 alone log 43 into and out of every group that lets him
    (600 and 605 among them); followed by 600 they change 600 alone."""
    for code, expected, in_605 in (("*64", "43 41 42", True), ("*65", "41 42", False), ("*64600", "43 41 42", False),
                                   ("*65600", "41 42", False)):
        caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
        try:
            caller.call(code, seconds=10)
            wait_until(lambda: agent_list(root) == expected, 10, "600's agents after %s" % code)
            check(("43" in agent_list(root, 6).split()) == in_605, "605's agents after %s: %r" % (code, agent_list(root, 6)))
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


def second_answer_case(sip_port, phones, server):
    """41 and 42 are rung together and both answer at once: the first
    answer joins the caller, the second is refused and that phone's call
    ended with a BYE while the caller still talks to the first."""
    for name in ("41", "42"):
        phones[name].start("device_answers_at_once")
    code, reason, caller, answer = place(sip_port, "612")
    try:
        check(code == 200, "612 answers in the queue: %d %s" % (code, reason))
        caller._ack(answer)
        wait_until(lambda: any(p.process.poll() is not None for p in (phones["41"], phones["42"])), 10,
                   "the refused answer ended")
        loser = "41" if phones["41"].process.poll() is not None else "42"
        winner = "42" if loser == "41" else "41"
        phones[loser].finish("the refused agent")
        check(phones[winner].process.poll() is None, "both agents' calls ended before the caller hung up")
        check(server.logged(exact_line("ACD: Connected agent %s" % winner)),
              "%s's call was not the one connected" % winner)
        check(phones[loser].received("ACK") and phones[loser].received("BYE"),
              "the refused answer: %r" % [m.split(" ", 1)[0] for _, m in sipp_messages(phones[loser].work,
                                                                                    "device_answers_at_once")])
        bye(caller, answer)
        phones[winner].finish("the connected agent")
        check(phones[winner].received("BYE"), "the connected agent got no BYE")
    finally:
        caller.close()


def directory_case(sip_port, phones):
    """613's calls as the phone directory on 40's registered phone, in the
    order ringing, waiting, connected: 40's call (connected to 44, the
    first to come), 43's (ringing 41) and 46's (waiting, no agent free)."""
    phone = Endpoint(sip_port, "40")
    callers = []
    try:
        check(phone.request("REGISTER") == 200, "40's phone did not register")
        phones["41"].start("dialog_callee_no_answer")
        phones["44"].start("device_answers")
        code, reason, first, answer = place(sip_port, "613")
        callers.append((first, answer))
        check(code == 200, "613 answers in the queue: %d %s" % (code, reason))
        first._ack(answer)
        phones["41"].finish("the agent cancelled for 40's call")
        phones["41"].start("dialog_callee_no_answer")
        for name in ("43", "46"):
            caller = Caller(sip_port, user=name, password="secret" + name, domain=DOMAIN)
            callers.append((caller, caller.call("613", seconds=10)))
            check(callers[-1][1] is not None and status(callers[-1][1]) == 200, "%s's call: %r" % (name, caller.codes()))
            caller._ack(callers[-1][1])

        def names(text):
            return [e.split("</Name>", 1)[0] for e in body(text).split("<Name>")[1:]]

        notify = phone.wait_notify("with three calls", lambda t: len(names(t)) == 3)
        check(header(notify, "Event") == "xml" and header(notify, "Content-Type") == "application/velkxml",
              "the directory NOTIFY: %r" % notify.split("\r\n\r\n", 1)[0])
        got = names(notify)
        check("43" in got[0] and "46" in got[1] and "40" in got[2] and got[2].endswith("/44"),
              "ringing, waiting, connected: %r" % got)
        # The waiting call first, so that 41 is not rung again.
        for caller, answer in reversed(callers):
            bye(caller, answer)
        phones["41"].finish("the agent rung for 43's call")
        phones["44"].finish("613's connected agent")
        phone.request("REGISTER", expires=0)
    finally:
        for caller, _ in callers:
            caller.close()
        phone.close()


def write_cell_trunks(root, carriers):
    """Two trunks for 606's agents' cell phones: 5* to the first, then to
    the second when the first answers 5xx; 45's cell phone rings while it is
    not registered."""
    write_table(root, "trunks", {
        n + 1: {"name": "trunk%d" % (n + 1), "domain": "1", "failover": "only_5xx",
                "reg_registrar": "%s:%d" % (c.address, c.port)} for n, c in enumerate(carriers)})
    write_table(root, "dial_plan", {1: {"name": "cells"}})
    write_table(root, "dial_plan_entry", {n: {"id": "1", "preference": str(10 * n), "trunk": str(n), "pattern": "5*",
                                              "replacement": "5*"}
                                          for n in (1, 2)})
    set_columns(root, "users", len(NAMES) + list(groups("")).index("606") + 1, dial_plan="1")
    set_columns(root, "extensions", NAMES.index("45") + 1, cell_acd="true", cell_dis="5550100")


def main(binary):
    smtp_port = free_port()
    smtp = AiosmtpdSink(smtp_port)
    carriers = [Carrier("127.0.0.7", 0, final=503, reason="Service Unavailable"),
                Carrier("127.0.0.8", 0, final=0)]
    sink = AppServer()
    sink.answers = [(200, "")] * 10
    url = "http://127.0.0.1:%d/acd" % sink.port

    def write(root):
        write_group_accounts(root, NAMES, [("acds", groups(url))])
        set_columns(root, "domains", 1, code_agent_login="*64", code_agent_logout="*65", email_from="pbx@example.com")
        set_columns(root, "extensions", NAMES.index("42") + 1, email_address="agent42@example.com")
        write_cell_trunks(root, carriers)
        write_quiet_prompt(root)
        write_table(root, "mohs", {1: {"name": "Queue", "type": "file", "file": "moh.wav", "string": "file:moh.wav"}})
        set_columns(root, "domains", 1, code_ob="*80")
        group = str(len(NAMES) + 1)
        write_table(root, "outbounds", {1: {"user": group, "number": "44"}, 2: {"user": group, "number": "42"}})

    def cases(root, sip_port, phones, server):
        for name in ("42", "44"):
            write_phone_pcap(os.path.join(phones[name].work, "answer.pcap"))
        selection_case(sip_port, server)
        connect_case(sip_port, phones, server, sink)
        connect_mail_case(smtp)
        cell_failover_case(sip_port, phones, carriers)
        admission_cases(sip_port, phones, server)
        announcement_case(root, sip_port, phones, server)
        muting_case(sip_port)
        directory_case(sip_port, phones)
        login_case(sip_port, root)
        ring_timeout_case(sip_port, phones, root)
        # Both agents answer here: an agent is not offered queue calls for
        # five seconds after a call it answered.
        second_answer_case(sip_port, phones, server)
        outbound_list_case(root, sip_port, phones)

    try:
        run_with_phones(binary, write, ["41", "42", "44"], cases, ALLOWED,
                        lambda settings: mail_settings(settings, smtp_port))
    finally:
        sink.stop()
        smtp.close()
        for carrier in carriers:
            carrier.stop()
    print("acd calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
