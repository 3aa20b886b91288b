"""The user's lists of the real binary in headless Chromium and with curl.
A sipp caller (extension 40) leaves a message for 41, whose phone is not
registered yet: 41 logs in, sees the message in the mailbox page and
plays it (the play link's message.wav answers audio/wav as 16-bit PCM,
the download without format=pcm byte for byte the recorded file); the
call log shows the newest call first and a recording whose
file is gone as speaker-err.gif. In the address book 41 adds an entry
for 42, edits it and dials it by click-to-dial: 41's sipp phone answers,
42's sipp phone is rung and answers; delete_call from 41's session then
sends both phones a BYE, after 41's recording page saw the call and
muted and unmuted its recording. With curl: a tab-separated import of the shared
book by the domain administrator, whose "*12" clears the code from the
other entries; a user may not import into the shared book; the
moderator's sched_conf answers text/calendar, load_conf audio/wav, and
another's request gets the page; the domain's call history lists the
newest record first; addconf books a room for 41. 41's settings and redirection forms write
41's row and show it again; a page's call-control request runs only the
command it names, and only for 41's own phone. Screenshots of each page are kept as artefacts. No
console errors, no unreplaced "{ssi". Every wait is bounded."""

import os
import re
import sys
import tempfile
import time
from urllib.parse import urlencode

from auto_attendant_test import fixture_prompts
from cdr_calls_test import table_rows
from extension_outcomes_test import Phone
from live_signals_test import sox_ulaw, write_pcap
from register_test import Sipp, wait_for_sip
from tarvelo_harness import (check, fail, free_port, progress_scale, running_server, sipp_media_port, temporary_root,
                             write_binary_table, write_table)
from web_ajax_upload_test import log_in as curl_log_in, request, wait_until_served
from web_login_test import admin_password, browser, check_page, console_errors, log_in, wait_until

DOMAIN = "demo.test"
WEB_PASS = {"41": "user-Pass-41x", "49": "dom-Admin-Pass-49"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
TIME_SCALE = progress_scale()
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
    r"^Address book: loadadrbook refused for 41@demo\.test$",
    r"^Setting speed dial number: \*12 is ambiguous, erasing old entry$",
    r"^Web: forwarding of 41 to (0900123456|0301234) refused by the dial plan$",
]
# Call records seeded for 41: an older answered call whose recording is
# gone, and a newer missed one. Both lie within the week records are kept:
# the test's own call writes a record when it ends, and that write removes
# every record older than that.
NEW_CALL = int(time.time()) - 86400
OLD_CALL = NEW_CALL - 100000


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "mb_prefix": "8", "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    names = ["40", "41", "42", "49"]
    users, aliases, extensions = {}, {}, {}
    for row, name in enumerate(names, start=1):
        users[row] = {"alias": row, "domain": 1, "type": "extensions", "id": row}
        aliases[row] = {"user": row, "domain": 1, "name": name}
        # The phones that answer the click-to-dial call (after 300 ms) must
        # not race the mailbox's timer under load.
        extensions[row] = {"password": "secret" + name, "first_name": "Ext" + name, "mb_timeout": "8",
                           "name_use": "false", "mb_pin": "2581"}
        if name in WEB_PASS:
            extensions[row]["web_pass"] = WEB_PASS[name]
    extensions[4]["admin"] = "true"
    users[5] = {"alias": 5, "domain": 1, "type": "conferences", "id": 1}
    aliases[5] = {"user": 5, "domain": 1, "name": "800"}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "conferences", {1: {"length": "6"}})
    write_table(root, "schedules", {1: {"id": "5", "moderator": "2", "mpin": "135790", "upin": "246801",
                                        "name": "Weekly", "start": "1893456000", "end": "1893459600",
                                        "status": "pending"}})
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    with open(os.path.join(root, "recordings", "conference135790.wav"), "wb") as f:
        f.write(b"RIFF\x24\x00\x00\x00WAVEfmt conference recording")
    write_binary_table(root, "cdre", {
        1: {"u": "2", "d": "1", "f": "<sip:40@demo.test>", "t": "<sip:41@demo.test>", "s": str(OLD_CALL),
            "c": str(OLD_CALL + 2), "e": str(OLD_CALL + 63), "rec": "recordings/gone.wav"},
        2: {"u": "2", "d": "1", "f": "\"Far <b>away</b>\" <sip:0301234@demo.test>", "t": "<sip:41@demo.test>",
            "s": str(NEW_CALL), "e": str(NEW_CALL + 20), "ct": "m"}})
    write_binary_table(root, "cdrt", {
        1: {"d": "1", "s": str(OLD_CALL), "c": str(OLD_CALL + 1), "e": str(OLD_CALL + 31), "f": "<sip:40@demo.test>",
            "t": "<sip:0301111@demo.test>", "o": "out", "cid": "old-call"},
        2: {"d": "1", "s": str(NEW_CALL), "e": str(NEW_CALL + 9), "f": "<sip:0302222@demo.test>",
            "t": "<sip:41@demo.test>", "o": "in", "cid": "new-call", "rec": "recordings/lost.wav"}})
    write_binary_table(root, "adrbook", {
        1: {"domain": "1", "user": "", "number": "+49301", "display_number": "0301", "first": "Old", "name": "Shared",
            "speed": "*12"},
        2: {"domain": "1", "user": "3", "number": "+49302", "display_number": "0302", "first": "Own", "name": "Of42",
            "speed": "*12"}})


def token_of(page):
    match = re.search(rb'<meta name="tarvelo-token" content="([^"]*)"', page)
    check(match, "the page carries the form token")
    return match.group(1).decode()


def post(port, page, cookie, fields):
    return request(port, "POST", page, urlencode(fields), cookie, FORM)


def leave_message(server, root, sip_port, work):
    """40 calls 41, whose unregistered phone sends the call to the mailbox,
    and speaks a tone after the greeting."""
    audio = sox_ulaw(os.path.join(work, "tone.ul"), "synth", "4", "sine", "1005", "vol", "0.5")
    write_pcap(os.path.join(work, "signals.pcap"), audio)
    sipp = Sipp(sip_port, work, extra=["-s", "41", "-mi", "127.0.0.1", "-mp", str(sipp_media_port()), "-d",
                                       "5000"],
                timeout="%ds" % int(30 * TIME_SCALE), limit=int(40 * TIME_SCALE))
    result = sipp.complete("play_and_hang_up_caller", free_port(), user="40", attr="a=sendrecv",
                           **{"pass": "secret40"})
    check(result.returncode == 0, "the caller: sipp exit %d\n%s%s" % (
        result.returncode, result.stdout.decode()[-1500:], sipp.error_logs("play_and_hang_up_caller")))
    deadline = time.time() + 15 * TIME_SCALE
    while time.time() < deadline:
        rows = [r for r in table_rows(root, "messages").values() if r.get("user") == "2" and r.get("filename")]
        # The row is stored as the recording starts, its file once it ends.
        path = os.path.join(root, rows[0]["filename"]) if rows else ""
        if path and os.path.exists(path) and os.path.getsize(path) > 44:
            return rows[0]
        time.sleep(0.2)
    fail("no message of 41 in the messages table: %r" % table_rows(root, "messages"))


def shot(driver, artefacts, name):
    from selenium.webdriver.common.by import By
    text = driver.page_source
    check_page(name, text)
    errors = console_errors(driver)
    check(not errors, "%s: console errors %s" % (name, errors))
    driver.save_screenshot(os.path.join(artefacts, name.replace(".htm", ".png")))
    return driver.find_element(By.TAG_NAME, "body")


def mailbox_and_call_log(driver, base, port, root, message, artefacts):
    from selenium.webdriver.common.by import By
    driver.get(base + "usr_mailbox.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "mailbox"), "the mailbox page")
    rows = driver.find_elements(By.CSS_SELECTOR, "#mailbox tbody tr")
    check(len(rows) == 1 and "40" in rows[0].text, "the mailbox lists the message from 40: %r" %
          [r.text for r in rows])
    shot(driver, artefacts, "usr_mailbox.htm")
    play = rows[0].find_element(By.CSS_SELECTOR, "a[href^='message.wav']")
    href = play.get_attribute("href")
    play.click()
    wait_until(driver, lambda d: "message.wav" in d.current_url, "the play link opens the message")
    cookie = driver.get_cookie("session")["value"]
    path = "/" + href.split("/", 3)[3]
    check(path.endswith("&format=pcm"), "the play link asks for PCM: %r" % path)
    status, _, head, body = request(port, "GET", path, cookie=cookie)
    check(status == 200 and head.get("content-type") == "audio/wav" and body[20:22] == b"\x01\x00" and
          body[34:36] == b"\x10\x00", "the played message.wav is 16-bit PCM: %s %r %r" % (status, head, body[:40]))
    status, _, head, body = request(port, "GET", path[:-len("&format=pcm")], cookie=cookie)
    with open(os.path.join(root, message["filename"]), "rb") as f:
        recorded = f.read()
    check(status == 200 and head.get("content-type") == "audio/wav", "message.wav: %s %r" % (status, head))
    check(body == recorded, "message.wav is the recorded file byte for byte (%d, %d bytes)" %
          (len(body), len(recorded)))

    driver.get(base + "usr_callog.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "all_calls"), "the call log page")
    missed = driver.find_elements(By.CSS_SELECTOR, "#missed_calls tbody tr")
    check(missed and "Far" in missed[0].text and "<b>" in missed[0].text,
          "the missed call shows the caller's name as text: %r" % [r.text for r in missed])
    all_rows = driver.find_elements(By.CSS_SELECTOR, "#all_calls tbody tr")
    check(all_rows, "the call log lists calls")
    texts = [r.get_attribute("innerHTML") for r in all_rows]
    lost = [i for i, t in enumerate(texts) if "speaker-err.gif" in t]
    check(lost == [len(texts) - 1], "the oldest call, last, shows its lost recording as speaker-err.gif: %r" % texts)
    shot(driver, artefacts, "usr_callog.htm")
    # The caller's "add to address book" link opens the form filled in.
    missed[0].find_element(By.CSS_SELECTOR, "img[src='img/save.png']").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "entry_form"), "the address book form")
    first = driver.find_element(By.ID, "entry_first").get_attribute("value")
    number = driver.find_element(By.ID, "entry_number").get_attribute("value")
    check(first == "Far" and number == "0301234", "the form holds the caller: %r %r" % (first, number))


def address_book(driver, base, artefacts):
    """Adds 42, edits the entry and clicks its call icon."""
    from selenium.webdriver.common.by import By
    driver.get(base + "usr_adrbook.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "entry_form"), "the address book page")
    driver.find_element(By.ID, "entry_first").send_keys("Colleague")
    driver.find_element(By.ID, "entry_last").send_keys("Desk")
    driver.find_element(By.ID, "entry_number").send_keys("42")
    driver.find_element(By.ID, "entry_save").click()
    wait_until(driver, lambda d: "Desk" in d.find_element(By.ID, "address_book").text, "the entry is listed")
    shot(driver, artefacts, "usr_adrbook.htm")
    driver.find_element(By.CSS_SELECTOR, "#address_book a[href*='adrbook=']").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "entry_delete"), "the edit page")
    last = driver.find_element(By.ID, "entry_last")
    check(last.get_attribute("value") == "Desk", "the edit form holds the entry: %r" % last.get_attribute("value"))
    shot(driver, artefacts, "usr_adrbook_edit.htm")
    last.clear()
    last.send_keys("Front desk")
    driver.find_element(By.ID, "entry_save").click()
    wait_until(driver, lambda d: "Front desk" in d.find_element(By.ID, "address_book").text, "the edit is listed")
    rows = driver.find_elements(By.CSS_SELECTOR, "#address_book tbody tr")
    check(len(rows) == 1, "an edit changes the entry, it adds none: %r" % [r.text for r in rows])
    driver.get(base + "usr_adrbook2.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "address_book"), "the shared book page")
    check("Shared" in driver.find_element(By.ID, "address_book").text, "the shared book lists its entries")
    shot(driver, artefacts, "usr_adrbook2.htm")
    driver.get(base + "usr_adrbook.htm")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#address_book img[src='img/call.png']"),
               "the call icon")
    driver.find_element(By.CSS_SELECTOR, "#address_book img[src='img/call.png']").click()
    wait_until(driver, lambda d: "remote_call.htm" in d.current_url, "click-to-dial opens its page")


def delete_booking(driver, base, root):
    """The delete link of a booking, confirmed, goes as a form with the
    token and removes it; the arrow shows its details row."""
    from selenium.webdriver.common.by import By
    driver.get(base + "usr_conf.htm")
    wait_until(driver, lambda d: "Planning" in d.find_element(By.ID, "conferences").text, "the booking is listed")
    row = [r for r in driver.find_elements(By.CSS_SELECTOR, "#conferences tbody tr") if "Planning" in r.text][0]
    row.find_element(By.CSS_SELECTOR, "img[src='img/down_arrow.png']").click()
    row.find_element(By.CSS_SELECTOR, "a[href*='delete_conf=']").click()
    wait_until(driver, lambda d: d.switch_to.alert, "the delete asks first")
    driver.switch_to.alert.accept()
    wait_until(driver, lambda d: d.find_elements(By.ID, "conferences") and
               "Planning" not in d.find_element(By.ID, "conferences").text, "the booking is gone from the list")
    check(not [r for r in table_rows(root, "schedules").values() if r.get("name") == "Planning"],
          "delete_conf removes the booking's row")
    check(not console_errors(driver), "usr_conf.htm: console errors %s" % console_errors(driver))


def domain_pages(driver, base, artefacts):
    """The domain administrator's shared book and call history."""
    from selenium.webdriver.common.by import By
    driver.delete_all_cookies()
    log_in(driver, base, "49@" + DOMAIN, WEB_PASS["49"], expect_page="dom_index.htm")
    driver.get(base + "dom_adrbook.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "address_book"), "the shared book page")
    rows = driver.find_elements(By.CSS_SELECTOR, "#address_book tbody tr")
    check(len(rows) == 3 and all("Own" not in r.text for r in rows), "the shared entries only: %r" %
          [r.text for r in rows])
    shot(driver, artefacts, "dom_adrbook.htm")
    driver.get(base + "dom_callog.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "call_history"), "the call history page")
    shot(driver, artefacts, "dom_callog.htm")


def wait_for_call_object(root, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        rows = table_rows(root, "cobjs")
        if rows:
            return int(sorted(rows)[-1].split(".")[0])
        time.sleep(0.2)
    fail("no call object for the click-to-dial call")


def curl_checks(port, root):
    admin = curl_log_in(port, "49@" + DOMAIN, WEB_PASS["49"])
    _, _, _, page = request(port, "GET", "/dom_adrbook.htm", cookie=admin)
    check_page("dom_adrbook.htm", page.decode())
    status, _, _, page = post(port, "/dom_adrbook.htm", admin, {
        "mode": "domain", "loadadrbook": "Import", "token": token_of(page),
        "csv": "Ann\tLee\t030 444\t*12\t7\nBen\tKo\t030 555\t\t\n\t\t030 666\t\t\n"})
    check(status == 200 and b"Lee" in page or b"Lee" in request(port, "GET", "/dom_adrbook.htm", cookie=admin)[3],
          "the imported entries are listed")
    book = table_rows(root, "adrbook")
    imported = {r.get("first"): r for r in book.values()}
    # Two shared and two personal entries were there, one of them 41's new one.
    check("Ann" in imported and "Ben" in imported and len(book) == 5,
          "two lines imported, the nameless one skipped: %r" % book)
    check(imported["Ann"].get("speed") == "*12" and imported["Ann"].get("display_number") == "030 444",
          "the tab-separated line: %r" % imported["Ann"])
    check(imported["Old"].get("speed", "") == "" and imported["Own"].get("speed", "") == "",
          "*12 is cleared from the shared and the personal entry: %r" % book)

    user = curl_log_in(port, "41@" + DOMAIN, WEB_PASS["41"])
    _, _, _, page = request(port, "GET", "/usr_conf.htm", cookie=user)
    check(b"Weekly" in page, "the moderator's conferences are listed")
    token = token_of(page)
    post(port, "/usr_adrbook.htm", user, {"mode": "domain", "loadadrbook": "x", "token": token, "csv": "Eve;X;999"})
    check(len(table_rows(root, "adrbook")) == 5, "a user does not import into the shared book")
    post(port, "/usr_conf.htm", user, {"addconf": "Book", "token": token, "room": "800", "date": "12/31/2030",
                                       "start": "9:00", "end": "10:00", "name": "Planning", "emails": ""})
    booked = [r for r in table_rows(root, "schedules").values() if r.get("name") == "Planning"]
    check(len(booked) == 1 and booked[0].get("moderator") == "2" and booked[0].get("mpin"),
          "addconf books the room for 41: %r" % table_rows(root, "schedules"))
    status, _, head, body = post(port, "/usr_conf.htm", user, {"sched_conf": "1", "token": token})
    check(status == 200 and head.get("content-type") == 'text/calendar;charset="utf-8"' and
          body.startswith(b"BEGIN:VCALENDAR"), "sched_conf answers the calendar: %s %r %r" % (status, head, body[:80]))
    status, _, head, body = post(port, "/usr_conf.htm", user, {"load_conf": "1", "token": token})
    with open(os.path.join(root, "recordings", "conference135790.wav"), "rb") as f:
        check(status == 200 and head.get("content-type") == "audio/wav" and body == f.read(),
              "load_conf answers the recording: %s %r" % (status, head))
    _, _, _, page = request(port, "GET", "/usr_index.htm", cookie=admin)
    status, _, head, body = post(port, "/dom_index.htm", admin, {"sched_conf": "1", "token": token_of(
        request(port, "GET", "/dom_adrbook.htm", cookie=admin)[3])})
    check(status == 200 and head.get("content-type", "").startswith("text/html"),
          "another session's sched_conf gets the page: %r" % head)

    _, _, _, page = request(port, "GET", "/dom_callog.htm", cookie=admin)
    text = page.decode()
    check_page("dom_callog.htm", text)
    check(text.find("new-call") >= 0 and text.find("new-call") < text.find("old-call"),
          "the call history lists the newest record first")
    check("speaker-err.gif" in text, "a lost recording shows speaker-err.gif")
    _, _, _, page = request(port, "GET", "/dom_callog.htm", cookie=user)
    check(b"new-call" not in page, "a user's session gets no call history")

    system = curl_log_in(port, "admin", admin_password(root))
    _, _, _, page = request(port, "GET", "/reg_callog.htm", cookie=system)
    text = page.decode()
    check_page("reg_callog.htm", text)
    check('<td class="dom">%s</td>' % DOMAIN in text and text.find("new-call") < text.find("old-call"),
          "the system's call history names the domain of each record, newest first")
    return user, token


def extension_row(root, row):
    import html
    return {k: html.unescape(v) for k, v in table_rows(root, "extensions").get("%d.xml" % row, {}).items()}


def settings_checks(port, root, user):
    """41's settings and redirection forms write 41's row, an unchecked box
    included, and the pages show what was stored; a page's call-control
    request runs only the command it names, for 41 only."""
    status, _, _, page = request(port, "GET", "/usr_settings.htm", cookie=user)
    check(status == 200, "usr_settings.htm: %s" % status)
    check_page("usr_settings.htm", page.decode())
    token = token_of(page)
    post(port, "/usr_settings.htm", user, {
        "token": token, "editaccount": "1", "check_hint": "false block_cid", "update_hint": "true",
        "first_name": "Forty <One>", "display_name": "Desk", "extensions:tz:xrow": "Europe/Berlin", "password": ""})
    row = extension_row(root, 2)
    check(row.get("first_name") == "Forty <One>" and row.get("display_name") == "Desk", "the names: %r" % row)
    check(row.get("block_cid") == "false" and row.get("tz") == "Europe/Berlin",
          "the unchecked box and the time zone: %r" % row)
    check(row.get("password") == "secret41", "an empty password field keeps the password")
    _, _, _, page = request(port, "GET", "/usr_settings.htm", cookie=user)
    text = page.decode()
    check_page("usr_settings.htm", text)
    check('value="Forty &#60;One&#62;"' in text and 'value="Europe/Berlin" selected' in text,
          "the page shows the stored name escaped and the zone: %r" % text[text.find("first_name"):][:300])

    _, _, _, page = request(port, "GET", "/usr_redirection.htm", cookie=user)
    check_page("usr_redirection.htm", page.decode())
    # A forwarding the user's dial plan does not route (41 has none) is not
    # stored, as with the star code; one to an extension is.
    post(port, "/usr_redirection.htm", user, {
        "token": token, "editaccount": "1", "check_hint": "false dnd cw", "update_hint": "true", "dnd": "true",
        "cfa": "0900123456", "cfb": "42", "cfn": "40", "cfn_timeout": "15", "cfd": "0301234"})
    row = extension_row(root, 2)
    check(row.get("dnd") == "true" and row.get("cw") == "false" and row.get("cfb") == "42" and
          row.get("cfn") == "40" and row.get("cfn_timeout") == "15", "the redirection: %r" % row)
    check(not row.get("cfa") and not row.get("cfd"), "forwardings the dial plan refuses were stored: %r" % row)
    _, _, _, page = request(port, "GET", "/usr_redirection.htm", cookie=user)
    text = page.decode()
    check_page("usr_redirection.htm", text)
    check(re.search(r'id="dnd" name="dnd" value="true" checked', text) and
          not re.search(r'id="cw" name="cw" value="true" checked', text) and 'value="0301234"' not in text,
          "the page shows do-not-disturb on and call waiting off")

    envelope = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope">'
                '<SOAP-ENV:Body><SetDoNotDisturb><device>42@demo.test</device><doNotDisturbOn>true</doNotDisturbOn>'
                '</SetDoNotDisturb><MakeCall><callingDevice>42</callingDevice><calledDirectoryNumber>40'
                '</calledDirectoryNumber></MakeCall></SOAP-ENV:Body></SOAP-ENV:Envelope>')
    status, _, _, body = request(port, "POST", "/ajax.htm?action=csta&cmd=MakeCall", envelope, user,
                                 {"Content-Type": "text/plain", "X-Tarvelo-Token": token})
    check(status == 403 and b"not yours" in body, "42's phone is not 41's to use: %s %r" % (status, body))
    check(extension_row(root, 3).get("dnd", "") != "true",
          "a request the page did not name is not run: %r" % extension_row(root, 3))


def recording_checks(server, port, user, token):
    """41 in the click-to-dial call: the recording page shows the call, and
    mute and unmute act on 41's own leg."""
    _, _, _, page = request(port, "GET", "/usr_recording.htm", cookie=user)
    check_page("usr_recording.htm", page.decode())
    check(b'data-idle="false"' in page, "the recording page sees the call: %r" % page[-800:])
    for command, line in (("mute", r"^User 41 muted recording$"), ("unmute", r"^User 41 unmuted recording$")):
        status, _, _, _ = post(port, "/usr_recording.htm", user, {"rec": command, "token": token})
        check(status == 200, "rec=%s answers the page: %s" % (command, status))
        server.wait_for(line, 5 * TIME_SCALE)


def main(binary):
    for tool in ("sipp", "sox", "chromium", "chromedriver"):
        if not __import__("shutil").which(tool):
            print("web user lists: skipped, %s not installed" % tool)
            return
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_user_lists")
    os.makedirs(artefacts, exist_ok=True)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="web_lists_") as work:
        write_accounts(root)
        fixture_prompts(root)
        settings = {"write_cobjs_to_fs": "true"}
        # Click-to-dial links relative to the page, on this server.
        settings["c2d_root"] = "-"
        with running_server(binary, settings, root=root, allowed=ALLOWED) as server:
            ports = server.ports
            phones = []
            driver = None
            try:
                wait_for_sip(server)
                wait_until_served(server.http_port)
                sip_port = ports["sip"]
                port = server.http_port
                base = "http://127.0.0.1:%d/" % port
                message = leave_message(server, root, sip_port, work)

                # The call records are read in the background some seconds after
                # the start; until then the call log has none of the seeded ones.
                server.wait_for(r"^Table cdre: Finished reading \d+ rows$", 30 * TIME_SCALE)
                driver = browser(os.path.join(work, "profile"))
                log_in(driver, base, "41@" + DOMAIN, WEB_PASS["41"], expect_page="usr_index.htm")
                mailbox_and_call_log(driver, base, port, root, message, artefacts)

                for name, cid in (("41", "reg41"), ("42", "reg42")):
                    phone = Phone(work, sip_port, name, cid)
                    phones.append(phone)
                    phone.start("device_answers_reinvite")
                address_book(driver, base, artefacts)
                call = wait_for_call_object(root, 15 * TIME_SCALE)
                deadline = time.time() + 15 * TIME_SCALE
                while time.time() < deadline and not all(p.received("ACK") for p in phones):
                    time.sleep(0.2)
                check(all(p.received("ACK") for p in phones), "both phones answered the click-to-dial call")

                user, token = curl_checks(port, root)
                recording_checks(server, port, user, token)
                status, _, _, _ = post(port, "/usr_index.htm", user, {"delete_call": str(call), "token": token})
                check(status == 200, "delete_call answers the page: %s" % status)
                for phone, name in zip(phones, ("41", "42")):
                    phone.finish("%s's phone gets the BYE of delete_call" % name)
                # After the call: the phones' scenarios give up 40 s after it
                # began.
                settings_checks(port, root, user)

                for page in ("usr_conf.htm", "usr_recording.htm"):
                    driver.get(base + page)
                    shot(driver, artefacts, page)
                delete_booking(driver, base, root)
                domain_pages(driver, base, artefacts)
            finally:
                if driver:
                    driver.quit()
                for phone in phones:
                    phone.stop()
    print("web user lists: ok")


if __name__ == "__main__":
    main(sys.argv[1])
