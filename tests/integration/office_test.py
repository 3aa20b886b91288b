"""A small office set up and run from a browser, end to end, on a fresh root
made the way scripts/run makes one (the demo accounts and a prompt set,
here the tone-coded test prompts), on loopback and free ports:

1. Headless Chromium logs in with the password the first start wrote and
   sets a new administrator password.
2. It creates the office's domain (whose Settings page gives 10 seconds of
   ringing and 20 before the mailbox), extensions 201 to 203 with names, web
   passwords, PINs, e-mail addresses and 201's MAC, a trunk to a sipp
   carrier on 127.0.0.7 with a dial plan that sends numbers beginning
   with 0 over it, hunt group 300 of 201 and 202, and auto attendant 800,
   whose key 1 goes to the hunt group and to which the trunk sends the
   office number.
3. The MAC addresses page and 201's phone settings give the address of
   the phone files and the credentials they ask for; phone 201 fetches its
   configuration over HTTP as a Yealink phone (its User-Agent and MAC, its
   web credentials; a wrong password gets 401 at once); baresip registers as 201
   and 202 with the account and password of that file, linphonec as 203.
4. The carrier calls the office number: the attendant answers, the
   carrier's key 1 (RFC 4733) rings the hunt group, 202 answers, and each
   side hears the other's tone.
5. 203 calls 201, nobody answers, 203 leaves a message: 201's phone gets
   the message-waiting NOTIFY, the mail with the WAV reaches the aiosmtpd
   sink, and 201's mailbox page in Chromium plays it in the browser's
   player (as 16-bit PCM), with 203's voice in it.
6. 201 dials *78, and the next call to 201 does not ring 201's phone: it
   finds 201 busy and goes to the mailbox; the attendant console in
   Chromium shows 201's calls and its do-not-disturb live.
7. 201 calls 0301234 and the sipp carrier answers; the call shows in the
   domain's call history page.
8. The administrator downloads pbx.tar, the server is killed with
   SIGKILL and started on a root restored from the archive: the accounts,
   the message and the settings are all there.

A screenshot of each step goes to test-artefacts/office next to the
binary. Every wait is bounded and every process started here is stopped."""

import email
import email.policy
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

from auto_attendant_test import fixture_prompts
from baresip_phone import Phone, available, make_tone, rtp_packets, start_capture, stop_capture, \
    write_rtp_pcap
from media_guards_test import key_packets
from register_test import Sipp, wait_for_sip
from tarvelo_harness import (Server, TIME_SCALE, check, check_log, fail, free_port, free_port_pair, progress_scale,
                             temporary_root, wait_until_bound, start_server,
                             loopback_ports_settings)
from trunk_media_test import ulaw_byte, ulaw_sample, zero_crossing_frequency
from voicemail_demo_test import tone_seconds
from cdr_calls_test import table_rows
from contrast import too_faint
from linphone_phone import LinphonePhone, available as linphone_available
from web_ajax_upload_test import request, wait_until_served
from web_login_test import admin_password, browser, console_errors, log_in, log_out, wait_until

sys.path.append("/usr/lib/python3/dist-packages")
from aiosmtpd_sink import AiosmtpdSink  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOMAIN = "office.test"
ADMIN_PASSWORD = "Office-Admin-Pass-77"
# Each extension: first and last name, web password, PIN, SIP password, e-mail, MAC.
PEOPLE = {
    "201": ("Anna", "Berg", "web-Pass-201x", "2580", "sip-Pass-201x", "anna@office.test", "001565AB0201"),
    "202": ("Ben", "Cole", "web-Pass-202x", "3691", "sip-Pass-202x", "ben@office.test", ""),
    "203": ("Cara", "Dunn", "web-Pass-203x", "4702", "sip-Pass-203x", "cara@office.test", ""),
}
OFFICE_NUMBER = "4930555100"
CARRIER = "127.0.0.7"
OUTSIDE = "0301234"
# The carrier's voice and 202's, told apart by their frequencies.
CARRIER_TONE, TONE_202, VOICE_203 = 600, 1000, 1400
# Seconds 201 rings before its mailbox takes the call.
NO_ANSWER = 3
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
    r"Create User: ",
    r"^Busy: Not accepting this call$",
    r"Media timeout",
    # The phone's MAC is trusted from its credentials, not from its file name.
    r"^HTTP: File \w+\.cfg, could not identify phone vendor, no MAC$",
    # The wrong password the test gives on purpose.
    r"^HTTP: Invalid Auth from user 201@office\.test: Challenge \S+ again$",
]


def artefact(driver, artefacts, name):
    check(not console_errors(driver), "%s: console errors %s" % (name, console_errors(driver)))
    # The result message and the table headings of each step, readable.
    faint = too_faint(driver)
    check(not faint, "%s: too faint: %s" % (name, "; ".join(faint)))
    driver.save_screenshot(os.path.join(artefacts, name + ".png"))


def loaded(driver):
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")
    source = driver.page_source
    check("{ssi" not in source and "{lng" not in source, "%s is filled: %r" % (driver.current_url, source[:400]))


def click_and_wait(driver, element):
    """Submits by the element and waits for the page that answers."""
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the submit")
    loaded(driver)


def shown(driver, element_id):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.ID, element_id)
    return found[0].text if found else ""


def fill(driver, fields):
    from selenium.webdriver.common.by import By
    for element_id, value in fields.items():
        element = driver.find_element(By.ID, element_id)
        element.clear()
        element.send_keys(value)


def eventually(what, condition, seconds=20):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("%s within %.0f s" % (what, seconds * progress_scale()))


# ---- 1 and 2: the set-up in the browser ---------------------------------------------------------

def first_login(driver, base, root, smtp_port, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
    driver.get(base + "reg_settings.htm")
    loaded(driver)
    fill(driver, {"pw_pass1": ADMIN_PASSWORD, "pw_pass2": ADMIN_PASSWORD,
                  "email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@office.test"})
    click_and_wait(driver, driver.find_element(By.ID, "save"))
    check("saved" in shown(driver, "action_result"), "the settings are saved: %r" % shown(driver, "action_error"))
    artefact(driver, artefacts, "1_admin_password")
    log_out(driver)
    log_in(driver, base, "admin", ADMIN_PASSWORD, expect_page="dom_index.htm")


def create_office(driver, base, carrier_port, artefacts):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(base + "reg_domains.htm")
    loaded(driver)
    fill(driver, {"primary_name": DOMAIN})
    click_and_wait(driver, driver.find_element(By.ID, "adddomain"))
    check(DOMAIN in shown(driver, "action_result"), "the domain is created: %r" % shown(driver, "action_error"))
    artefact(driver, artefacts, "2a_domain")
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the office's account list")

    # The trunk to the carrier, which sends the office number to the attendant.
    driver.get(base + "dom_trunks.htm")
    loaded(driver)
    fill(driver, {"name": "Carrier", "reg_registrar": "%s:%d" % (CARRIER, carrier_port)})
    Select(driver.find_element(By.ID, "type")).select_by_value("gateway")
    click_and_wait(driver, driver.find_element(By.ID, "add_trunk_submit"))
    wait_until(driver, lambda d: "Carrier (" in d.find_element(By.ID, "trunk_list").text, "the new trunk")
    driver.find_element(By.PARTIAL_LINK_TEXT, "Carrier (").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_form"), "the trunk editor")
    loaded(driver)
    fill(driver, {"aadr": CARRIER, "dial_extension": "800", "hf": "{from}"})
    click_and_wait(driver, driver.find_element(By.ID, "save_trunk"))
    artefact(driver, artefacts, "2b_trunk")

    # A new domain rings an extension without a time of its own for 10
    # seconds, and its mailbox would answer after 20.
    driver.get(base + "dom_settings.htm")
    loaded(driver)
    timers = [driver.find_element(By.ID, n).get_attribute("value") for n in ("cfn_timeout", "mb_timeout")]
    check(timers == ["10", "20"], "the domain's ringing and mailbox times: %r" % timers)
    artefact(driver, artefacts, "2a_domain_settings")

    # The dial plan: numbers beginning with 0 go out over the trunk.
    driver.get(base + "dom_dialplans.htm")
    loaded(driver)
    fill(driver, {"name": "Office"})
    click_and_wait(driver, driver.find_element(By.ID, "add_plan"))
    check(shown(driver, "form_saved") == "The changes were saved.", "the new dial plan is confirmed: %r" %
          driver.page_source[:1500])
    driver.find_element(By.LINK_TEXT, "Office").click()
    wait_until(driver, lambda d: d.find_elements(By.NAME, "dpa0"), "the dial plan editor")
    driver.find_element(By.NAME, "dpa0").clear()
    driver.find_element(By.NAME, "dpa0").send_keys("10")
    Select(driver.find_element(By.NAME, "dpb0")).select_by_visible_text("Carrier")
    driver.find_element(By.NAME, "dpc0").send_keys("0*")
    driver.find_element(By.NAME, "dpd0").send_keys("0*")
    click_and_wait(driver, driver.find_element(By.ID, "save_plan"))
    wait_until(driver, lambda d: d.find_elements(By.NAME, "dpc1") and
               d.find_element(By.NAME, "dpc1").get_attribute("value") == "0*", "the saved dial plan entry")
    artefact(driver, artefacts, "2c_dial_plan")

    # The three extensions, with the dial plan.
    driver.get(base + "dom_acclist.htm")
    loaded(driver)
    for n, (number, person) in enumerate(sorted(PEOPLE.items()), start=1):
        first, last, web, pin, sip, mail, mac = person
        fields = {"account%d" % n: number, "first_name%d" % n: first, "last_name%d" % n: last,
                  "pass_sip%d" % n: sip, "pass_web%d" % n: web, "pin%d" % n: pin, "email%d" % n: mail}
        if mac:
            fields["mac%d" % n] = mac
        fill(driver, fields)
    Select(driver.find_element(By.NAME, "dialplan")).select_by_visible_text("Office")
    click_and_wait(driver, driver.find_element(By.ID, "add_extensions"))
    check(driver.find_elements(By.ID, "created") and not driver.find_elements(By.CSS_SELECTOR, ".cError"),
          "the extensions are created: %r" % driver.page_source[:800])
    artefact(driver, artefacts, "2d_extensions")

    # The hunt group and the attendant.
    fill(driver, {"other_names": "300"})
    Select(driver.find_element(By.ID, "other_type")).select_by_value("hunts")
    click_and_wait(driver, driver.find_element(By.ID, "add_other"))
    fill(driver, {"other_names": "800"})
    Select(driver.find_element(By.ID, "other_type")).select_by_value("attendants")
    click_and_wait(driver, driver.find_element(By.ID, "add_other"))
    open_account(driver, base, "300")
    fill(driver, {"display": "Front desk", "st1_ext": "201 202", "st1_dur": "20"})
    click_and_wait(driver, driver.find_element(By.ID, "save"))
    artefact(driver, artefacts, "2e_hunt_group")
    open_account(driver, base, "800")
    fill(driver, {"display": "Welcome"})
    click_and_wait(driver, driver.find_element(By.ID, "save"))
    # The attendant's menu: its first entry sends key 1 to the hunt group.
    edit_tab(driver, "dom_att2.htm", {"input_0": "1", "code_0": "300"})
    driver.execute_script("arguments[0].scrollIntoView()", driver.find_element(By.NAME, "input_0"))
    artefact(driver, artefacts, "2f_attendant_key")

    # 201's no-answer time and voicemail mail, and the extensions 202's
    # attendant console shows, each on its tab of the extension editor.
    open_account(driver, base, "201")
    edit_tab(driver, "dom_ext2.htm", {"cfn_timeout": str(NO_ANSWER)})
    edit_tab(driver, "dom_exte.htm", {}, {"email_vmail": "attach"})
    open_account(driver, base, "202")
    edit_tab(driver, "dom_ext3.htm", {"pacusers": "201 203"})
    driver.get(base + "dom_accounts.htm")
    loaded(driver)
    text = driver.find_element(By.ID, "account_list").text
    check(all(n in text for n in ("201", "202", "203", "300", "800")), "the account list: %r" % text)
    artefact(driver, artefacts, "2g_accounts")


def edit_tab(driver, page, fields, choices=None):
    """Opens the tab of the account editor shown, sets the fields by name
    (and the select boxes' values), saves and checks the saved values."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.find_element(By.CSS_SELECTOR, "nav.cTabs a[href^='%s?']" % page).click()
    wait_until(driver, lambda d: d.current_url.split("/")[-1].startswith(page + "?") and
               d.find_elements(By.ID, "account_editor"), "the tab %s" % page)
    loaded(driver)
    for name, value in fields.items():
        element = driver.find_element(By.NAME, name)
        element.clear()
        element.send_keys(value)
    for name, value in (choices or {}).items():
        Select(driver.find_element(By.NAME, name)).select_by_value(value)
    click_and_wait(driver, driver.find_element(By.ID, "save"))
    check(not driver.find_elements(By.CSS_SELECTOR, ".cError"), "%s is saved: %r" % (page, driver.page_source[:800]))
    for name, value in list(fields.items()) + list((choices or {}).items()):
        saved = driver.find_element(By.NAME, name).get_attribute("value")
        check(saved == value, "%s keeps %s: %r, not %r" % (page, name, saved, value))


def open_account(driver, base, name):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_accounts.htm")
    loaded(driver)

    def row(d):
        for r in d.find_elements(By.CSS_SELECTOR, "#account_list tbody tr"):
            if r.find_element(By.CSS_SELECTOR, "td.account").text.strip() == name:
                return r
        return None
    wait_until(driver, row, "%s in the account list" % name)
    row(driver).find_element(By.CSS_SELECTOR, "td.names a").click()
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#account_editor, #extension_editor"),
               "the editor of %s" % name)
    loaded(driver)


# ---- 3: provisioning and the phones -----------------------------------------------------------------

def provisioned(http_port, artefacts):
    """201's configuration as a Yealink phone fetches it: key=value lines."""
    mac = PEOPLE["201"][6]
    user_agent = "Yealink SIP-T46S 66.86.0.15 %s" % ":".join(mac[i:i + 2].lower() for i in range(0, 12, 2))
    done = subprocess.run(["curl", "-s", "-f", "-m", "20", "-A", user_agent, "-u",
                           "201@%s:%s" % (DOMAIN, PEOPLE["201"][2]),
                           "http://127.0.0.1:%d/prov/%s.cfg" % (http_port, mac.lower())],
                          capture_output=True, timeout=30)
    check(done.returncode == 0, "curl as phone 201: exit %d %r" % (done.returncode, done.stderr))
    text = done.stdout.decode()
    with open(os.path.join(artefacts, "3_provisioning_201.cfg"), "w") as f:
        f.write(re.sub(r"(password = ).*", r"\1********", text))
    values = dict(line.split(" = ", 1) for line in text.splitlines() if " = " in line)
    check(values.get("account.1.user_name") == "201", "the file's account: %r" % text[:600])
    check("000000000000" not in text.splitlines()[1], "the file's first lines: %r" % text[:200])
    # A wrong password is asked again at once, as the phone pages say.
    started = time.time()
    wrong = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "20", "-A", user_agent,
                            "-u", "201@%s:wrong" % DOMAIN, "http://127.0.0.1:%d/prov/%s.cfg" % (http_port, mac.lower())],
                           capture_output=True, text=True, timeout=30)
    check(wrong.stdout == "401" and time.time() - started < 2 * progress_scale(),
          "a wrong password: %r after %.1f s" % (wrong.stdout, time.time() - started))
    return values


def phone_pages(driver, base, artefacts):
    """The MAC address page and 201's phone settings tell the address a
    phone fetches its file from and the credentials its file asks for."""
    from selenium.webdriver.common.by import By
    address = "http://%s/prov/" % base.split("/")[2]
    driver.get(base + "dom_macadr_list.htm")
    loaded(driver)
    for page in ("the MAC addresses", "201's settings"):
        told = shown(driver, "prov_address")
        check(address in told and "option 66" in told, "%s tell the address: %r" % (page, told))
        check("web password" in shown(driver, "prov_credentials"), "%s tell the credentials: %r" %
              (page, shown(driver, "prov_credentials")))
        if page == "the MAC addresses":
            check("201" in driver.find_element(By.ID, "mac_list").text, "201's MAC is listed")
            artefact(driver, artefacts, "3_mac_addresses")
            open_account(driver, base, "201")


# ---- 4: the carrier's call ----------------------------------------------------------------------------

def tone_packets(seq, ts, at, count, frequency):
    import math
    out = []
    for k in range(count):
        payload = bytes(ulaw_byte(int(8000 * math.sin(2 * math.pi * frequency * (ts + 160 * k + i) / 8000)))
                        for i in range(160))
        out.append((at + 20 * k, bytes([0x80, 0x80 if seq + k == 1 else 0]) +
                    (seq + k).to_bytes(2, "big") + (ts + 160 * k).to_bytes(4, "big") + b"\x00\x00\x5e\xed" + payload))
    return out, seq + count, ts + 160 * count, at + 20 * count


def write_carrier_pcap(path):
    """The carrier's voice: a second of its tone, the key 1, then eight
    seconds more of the tone. The capture's length in ms."""
    packets, seq, ts, at = tone_packets(1, 160, 0, 50, CARRIER_TONE)
    events, seq, ts, at = key_packets(seq, ts, at, 1, packets=5)
    packets += events
    more, seq, ts, at = tone_packets(seq, ts, at, 400, CARRIER_TONE)
    packets += more
    write_rtp_pcap(path, packets)
    return at


def carrier_heard(pcap, media_port):
    """The frequency of what reached the carrier's media port, from the
    second half of the capture (the attendant's prompts come first)."""
    packets = [p for p in rtp_packets(pcap) if p["dst"] == media_port and p["pt"] == 0]
    samples = [ulaw_sample(int(p["payload"][i:i + 2], 16)) for p in packets[len(packets) // 2:]
               for i in range(0, len(p["payload"]), 2)]
    return zero_crossing_frequency(samples), len(packets)


def carrier_call(work, sip_port, phones):
    length = write_carrier_pcap(os.path.join(work, "keys.pcap"))
    media = free_port_pair()
    hold = length + 500
    capture = start_capture(os.path.join(work, "carrier.pcap"), "udp and dst port %d" % media)
    try:
        sipp = Sipp(sip_port, work, extra=["-i", CARRIER, "-mi", CARRIER, "-mp", str(media), "-d", str(hold)],
                    timeout="%ds" % (hold // 1000 + 20 * TIME_SCALE), limit=hold // 1000 + 40 * TIME_SCALE)
        process = sipp.start("carrier_calls_office", free_port(), service=OFFICE_NUMBER)
        phones["201"].wait_event("CALL_INCOMING", seconds=20)
        phones["202"].wait_event("CALL_ESTABLISHED", seconds=20)
        try:
            out, _ = process.communicate(timeout=hold // 1000 + 40 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
            fail("the carrier's sipp did not end: %s" % out.decode(errors="replace")[-1500:])
        check(process.returncode == 0, "the carrier's call: sipp exit %d\n%s%s" % (
            process.returncode, out.decode(errors="replace")[-1500:], sipp.error_logs("carrier_calls_office")))
        phones["202"].wait_event("CALL_CLOSED")
        phones["201"].wait_event("CALL_CLOSED")
    finally:
        stop_capture(capture)
    seconds = tone_seconds(phones["202"].heard(), CARRIER_TONE)
    check(seconds >= 2, "202 heard %.1f s of the carrier's %d Hz" % (seconds, CARRIER_TONE))
    frequency, count = carrier_heard(os.path.join(work, "carrier.pcap"), media)
    check(abs(frequency - TONE_202) < 30, "the carrier heard %.0f Hz in %d packets, not 202's %d Hz" %
          (frequency, count, TONE_202))
    return seconds, frequency


# ---- 5: a message for 201 ------------------------------------------------------------------------------

def leave_message(root, server, phones, sink):
    phones["201"].wait_output("Messages-Waiting: no")
    phones["203"].dial("sip:201@%s" % DOMAIN)
    phones["201"].wait_event("CALL_INCOMING", count=2)
    # Unanswered after the no-answer time, the call is answered with the
    # offer of a callback (1) or a message (2); 203 keys 2.
    phones["203"].wait_event("CALL_ESTABLISHED", seconds=NO_ANSWER + 20)
    server.wait_for(r"^Play audio_en/aa_no_answer\.wav .*aa_leave_message\.wav", 10)
    phones["203"].send_key("2")
    server.wait_for(r"^Mailbox: call \d+ for the mailbox of 201@office\.test \(caller\)$", 10)
    # 203 speaks after the greeting and the beep. The play list's line comes
    # as the greeting starts; the message's row is made as the recording
    # starts, after the beep: on a slow host a hang-up 2.5 s after the line
    # left a message of a fraction of a second.
    server.wait_for(r"^Play .*mb_beep\.wav", 20)
    this_call = lambda c: "201@" in c.get("to", "") and "203@" in c.get("from", "") and c.get("filename")
    eventually("the recording of 201's message", lambda: [c for c in table_rows(root, "messages").values()
                                                          if this_call(c)], 20)
    time.sleep(2.5)
    phones["203"].hangup()
    phones["203"].wait_event("CALL_CLOSED")
    phones["201"].wait_event("CALL_CLOSED", count=2)
    # The message of this call, for 201 from 203: an earlier call of the
    # office may have left a row of its own.
    message = eventually("201's message", lambda: [c for c in table_rows(root, "messages").values()
                                                  if c.get("type") == "vmail" and this_call(c)], 20)[-1]
    path = os.path.join(root, message["filename"])
    eventually("the message file", lambda: os.path.exists(path) and os.path.getsize(path) > 1000, 20)
    phones["201"].wait_output("Messages-Waiting: yes")

    def voicemail_mail():
        for m in sink.received():
            if "<anna@office.test>" in m["to"]:
                parsed = email.message_from_string(m["data"], policy=email.policy.default)
                for part in parsed.walk():
                    if part.get_content_type() == "audio/wav":
                        return parsed, part
        return None
    mail, part = eventually("the voicemail mail with the WAV at the sink", voicemail_mail, 30)
    wav = part.get_payload(decode=True)
    check(wav[:4] == b"RIFF" and wav[8:12] == b"WAVE", "the attachment is a WAV: %r" % wav[:16])
    with open(path, "rb") as f:
        check(f.read() == wav, "the attachment is the message file")
    return message


def message_plays(driver, base, port, work, root, message, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "201@" + DOMAIN, PEOPLE["201"][2], expect_page="usr_index.htm")
    driver.get(base + "usr_mailbox.htm")
    loaded(driver)
    rows = driver.find_elements(By.CSS_SELECTOR, "#mailbox tbody tr")
    check(len(rows) == 1 and "203" in rows[0].text, "201's mailbox lists the message from 203: %r" %
          [r.text for r in rows])
    link = rows[0].find_element(By.CSS_SELECTOR, "a[href^='message.wav']")
    artefact(driver, artefacts, "5a_mailbox")
    # The play link opens the message in the browser's player, which is
    # given the message as 16-bit PCM: the mailbox records GSM 06.10,
    # which Chromium does not decode.
    href = link.get_attribute("href")
    link.click()
    wait_until(driver, lambda d: "message.wav" in d.current_url, "the play link opens the message")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "video source[type='audio/wav']"),
               "the browser's player for the message")
    # Chromium's first playback takes a moment to start its audio output:
    # the position is watched for up to ten seconds (30 on a slow run), and
    # a play() that never settles is reported too.
    played = driver.execute_async_script(
        "var done = arguments[arguments.length - 1], player = document.querySelector('video');"
        "var state = function (extra) {"
        "  var s = {ready: player.readyState, duration: player.duration, error: player.error && player.error.code,"
        "           position: player.currentTime};"
        "  for (var k in extra) s[k] = extra[k];"
        "  return s;"
        "};"
        "var give_up = setTimeout(function () { done(state({failed: 'no playback in time'})); }, arguments[0]);"
        "player.muted = true;"
        "player.play().then(function () {"
        "  var start = player.currentTime;"
        "  var watch = setInterval(function () {"
        "    if (player.currentTime - start > 0.3) {"
        "      clearInterval(watch); clearTimeout(give_up); done(state({advanced: player.currentTime - start}));"
        "    }"
        "  }, 100);"
        "}).catch(function (e) { clearTimeout(give_up); done(state({failed: String(e)})); });",
        10000 * min(TIME_SCALE, 3))
    check(not played.get("failed") and played["error"] is None and played["ready"] >= 2 and
          played["duration"] > 0.3, "Chromium plays the message: %r" % played)
    # What the player got: 203's voice, which reached the server.
    cookie = driver.get_cookie("session")["value"]
    status, _, head, body = request(port, "GET", "/" + href.split("/", 3)[3], cookie=cookie)
    check(status == 200 and head.get("content-type") == "audio/wav" and body[20:22] == b"\x01\x00",
          "the player's message is 16-bit PCM: %s %r %r" % (status, head, body[:40]))
    pcm = os.path.join(work, "message_pcm.wav")
    with open(pcm, "wb") as f:
        f.write(body)
    # 203 spoke for 2.5 s after the beep; how much of it the message holds
    # depends on when the beep ended on a loaded machine.
    seconds = tone_seconds(pcm, VOICE_203)
    check(seconds >= 0.3, "the message holds %.1f s of 203's %d Hz" % (seconds, VOICE_203))
    # The download stays the stored file, byte for byte.
    status, _, head, body = request(port, "GET", "/message.wav?msg=%s" % href.split("msg=")[1].split("&")[0],
                                    cookie=cookie)
    with open(os.path.join(root, message["filename"]), "rb") as f:
        stored = f.read()
    check(status == 200 and body == stored, "the download is the message file: %s, %d and %d bytes" %
          (status, len(body), len(stored)))
    artefact(driver, artefacts, "5b_player")
    driver.back()
    wait_until(driver, lambda d: d.find_elements(By.ID, "mailbox"), "the mailbox page again")
    artefact(driver, artefacts, "5c_mailbox")
    log_out(driver)


# ---- 6: do not disturb and the console ---------------------------------------------------------------

def console(profile, base):
    from selenium.webdriver.common.by import By
    driver = browser(profile)
    driver.get(base + "pac_login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "pac_login_form"), "the console login form")
    driver.find_element(By.ID, "login_account").send_keys("202@" + DOMAIN)
    driver.find_element(By.ID, "login_password").send_keys(PEOPLE["202"][2])
    driver.find_element(By.ID, "pac_login_form").submit()
    wait_until(driver, lambda d: d.current_url.endswith("/pac_user.htm"), "the console page")
    console_errors(driver)
    return driver


def console_row(driver, name):
    from selenium.webdriver.common.by import By
    return (driver.find_elements(By.ID, "ex_" + name) or [None])[0]


def do_not_disturb(server, phones, desk, artefacts):
    wait_until(desk, lambda d: console_row(d, "201") is not None and
               console_row(d, "201").get_attribute("data-state") == "idle", "201 idle on the console")
    phones["201"].dial("sip:*78@%s" % DOMAIN)
    phones["201"].wait_event("CALL_CLOSED", count=3, seconds=20)
    wait_until(desk, lambda d: "cPac_dnd" in console_row(d, "201").get_attribute("class"),
               "the console shows 201's do-not-disturb")
    # 203's call finds 201 busy: with no call of 201's to wait for, it goes
    # straight to 201's mailbox, and 201's phone stays quiet.
    phones["203"].dial("sip:201@%s" % DOMAIN)
    server.wait_for(r"^Mailbox: call \d+ for the mailbox of 201@office\.test \(caller\)$", 20)
    phones["203"].wait_event("CALL_ESTABLISHED", count=2, seconds=20)
    phones["203"].hangup()
    phones["203"].wait_event("CALL_CLOSED", count=2)
    check(phones["201"].event_types().count("CALL_INCOMING") == 2, "201's phone did not ring in do-not-disturb")
    artefact(desk, artefacts, "6_console_dnd")


# ---- 7: out through the carrier ------------------------------------------------------------------------

def outside_call(work, sip_port, carrier_port, phones, desk, driver, base, artefacts):
    from selenium.webdriver.common.by import By
    sipp = Sipp(sip_port, work, extra=["-i", CARRIER], timeout="%ds" % (30 * TIME_SCALE), limit=60 * TIME_SCALE)
    process = sipp.start("device_answers", carrier_port)
    wait_until_bound(carrier_port)
    try:
        phones["201"].dial("sip:%s@%s" % (OUTSIDE, DOMAIN))
        phones["201"].wait_event("CALL_ESTABLISHED", seconds=20)
        wait_until(desk, lambda d: console_row(d, "201").get_attribute("data-state") == "busy",
                   "the console shows 201 on the call")
        artefact(desk, artefacts, "7a_console_call")
        time.sleep(1)
        phones["201"].hangup()
        phones["201"].wait_event("CALL_CLOSED", count=4)
        out, _ = process.communicate(timeout=20 * TIME_SCALE)
        check(process.returncode == 0, "the carrier's answer: sipp exit %d\n%s%s" % (
            process.returncode, out.decode(errors="replace")[-1500:], sipp.error_logs("device_answers")))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
    wait_until(desk, lambda d: console_row(d, "201").get_attribute("data-state") == "idle",
               "the console shows 201 idle again")
    log_in(driver, base, "admin", ADMIN_PASSWORD, expect_page="reg_index.htm")
    choose_office(driver, base)
    driver.get(base + "dom_callog.htm")
    loaded(driver)
    wait_until(driver, lambda d: OUTSIDE in d.find_element(By.TAG_NAME, "main").text,
               "the call history lists the call to %s" % OUTSIDE)
    artefact(driver, artefacts, "7b_call_history")


def choose_office(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_domains.htm")
    loaded(driver)
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the office's account list")


# ---- 8: the backup, a kill and the restored root ---------------------------------------------------------

def download_backup(driver, base, work, artefacts):
    from selenium.webdriver.common.by import By
    folder = os.path.join(work, "downloads")
    os.makedirs(folder)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
    driver.get(base + "reg_maintenance.htm")
    loaded(driver)
    artefact(driver, artefacts, "8a_maintenance")
    driver.find_element(By.ID, "backup_link").click()
    path = os.path.join(folder, "pbx.tar")
    eventually("pbx.tar downloaded", lambda: os.path.exists(path) and tarfile.is_tarfile(path), 30)
    return path


def restored_checks(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "admin", ADMIN_PASSWORD, expect_page="reg_index.htm")
    driver.get(base + "reg_settings.htm")
    loaded(driver)
    smtp = driver.find_element(By.ID, "email_smtp").get_attribute("value")
    check(smtp.startswith("127.0.0.1:"), "the SMTP server setting is kept: %r" % smtp)
    choose_office(driver, base)
    text = driver.find_element(By.ID, "account_list").text
    check(all(n in text for n in ("201", "202", "203", "300", "800")), "the restored account list: %r" % text)
    artefact(driver, artefacts, "8b_restored_accounts")
    driver.get(base + "dom_trunks.htm")
    loaded(driver)
    check("Carrier (" in driver.find_element(By.ID, "trunk_list").text, "the trunk is kept")
    log_out(driver)
    log_in(driver, base, "201@" + DOMAIN, PEOPLE["201"][2], expect_page="usr_index.htm")
    driver.get(base + "usr_mailbox.htm")
    loaded(driver)
    rows = driver.find_elements(By.CSS_SELECTOR, "#mailbox tbody tr")
    check(len(rows) == 1 and "203" in rows[0].text, "the restored mailbox: %r" % [r.text for r in rows])
    artefact(driver, artefacts, "8c_restored_mailbox")


# ---- the test --------------------------------------------------------------------------------------

def main(binary):
    for tool in ("sipp", "sox", "tshark", "curl", "chromium"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    check(available(), "baresip with ctrl_tcp is installed")
    check(linphone_available(), "linphonec is installed")
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "office")
    os.makedirs(artefacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarvelo_office_")
    smtp_port = free_port()
    sink = AiosmtpdSink(smtp_port)
    phones, restored, driver, consoles = {}, None, None, []
    restored_root = os.path.join(work, "restored")
    started = time.time()
    try:
        with temporary_root() as root:
            subprocess.run([os.path.join(TOP, "tools", "make-demo-accounts"), "--root", root], check=True,
                           timeout=30, stdout=subprocess.DEVNULL)
            fixture_prompts(root)
            settings, ports = loopback_ports_settings()
            sip_port = ports["sip"]
            server = start_server(binary, root, settings, log="8")
            try:
                wait_until_served(server.http_port)
                wait_for_sip(server)
                base = "http://127.0.0.1:%d/" % server.http_port
                carrier_port = free_port()
                profile = os.path.join(work, "chromium")
                driver = browser(profile)
                first_login(driver, base, root, smtp_port, artefacts)
                create_office(driver, base, carrier_port, artefacts)
                print("office: set up after %.0f s" % (time.time() - started))

                values = provisioned(server.http_port, artefacts)
                phone_pages(driver, base, artefacts)
                sip_address = "%s:%s" % (values["account.1.sip_server.1.address"],
                                         values["account.1.sip_server.1.port"])
                check(sip_address == "127.0.0.1:%d" % sip_port, "the file's server: %s" % sip_address)
                tone = os.path.join(work, "tone202.wav")
                make_tone(tone, TONE_202, seconds=60)
                quiet = os.path.join(work, "quiet.wav")
                make_tone(quiet, TONE_202, seconds=60, volume=0)
                phones["201"] = Phone(values["account.1.auth_name"], values["account.1.password"], DOMAIN, sip_port,
                                      auto_answer=False, modules=["mwi.so"], tone=quiet,
                                      folder=os.path.join(work, "p201"))
                phones["202"] = Phone("202", PEOPLE["202"][4], DOMAIN, sip_port, auto_answer=True, tone=tone,
                                      folder=os.path.join(work, "p202"))
                for phone in phones.values():
                    phone.wait_registered()
                voice = os.path.join(work, "voice203.wav")
                make_tone(voice, VOICE_203, seconds=60)
                phones["203"] = LinphonePhone("203", PEOPLE["203"][4], DOMAIN, sip_port, tone=voice,
                                              folder=os.path.join(work, "p203"))
                phones["203"].wait_registered()
                print("office: phones registered after %.0f s" % (time.time() - started))

                carrier_call(work, sip_port, phones)
                print("office: carrier call after %.0f s" % (time.time() - started))

                message = leave_message(root, server, phones, sink)
                log_out(driver)
                message_plays(driver, base, server.http_port, work, root, message, artefacts)
                print("office: message after %.0f s" % (time.time() - started))

                desk = console(os.path.join(work, "console"), base)
                consoles.append(desk)
                do_not_disturb(server, phones, desk, artefacts)
                outside_call(work, sip_port, carrier_port, phones, desk, driver, base, artefacts)
                print("office: outside call after %.0f s" % (time.time() - started))

                backup = download_backup(driver, base, work, artefacts)
                server.process.kill()
                server.process.wait(timeout=10)
                server.stopped = True
                with tarfile.open(backup) as archive:
                    archive.extractall(restored_root)
                restored = Server(binary, restored_root, ["--http-port", str(server.http_port), "--https-port",
                                                          str(server.https_port), "--ldap-port", str(server.ldap_port),
                                                          "--ipv6", "false", "--default", "", "--log", "8"])
                wait_until_served(server.http_port)
                restored_checks(driver, base, artefacts)
                print("office: restored after %.0f s" % (time.time() - started))
            finally:
                for d in consoles + [driver]:
                    if d:
                        d.quit()
                if restored:
                    restored.stop()
                for phone in phones.values():
                    phone.stop()
                if not server.stopped:
                    server.stop()
            check_log(server, ALLOWED)
            if restored:
                check_log(restored, ALLOWED)
    finally:
        sink.close()
        shutil.rmtree(work, ignore_errors=True)
    print("office: ok in %.0f s" % (time.time() - started))


if __name__ == "__main__":
    main(sys.argv[1])
