"""The system administrator's pages of the real binary, in a real headless
Chromium and with curl. In Chromium the administrator changes the admin
password (typed twice), logs out and in with the new one; creates a second
domain and finds it in the domain list; uploads an 8 kHz mono WAV as
welcome.wav, which lands in audio_en/, while a stereo one is refused with
a message that says why; loads and stores the template of one domain's
page, which that domain's administrator then sees and another domain's
does not; blocks 127.0.0.2 in the access list, after which a request from
127.0.0.2 is refused and one from 127.0.0.3 is not; and restarts the
server, upgrades it and reboots the machine through stand-in host scripts
(a missing script is reported as a failure, the reboot only marks a file).
With curl: uploads and file writes whose names climb out of the root write
nothing, write_file makes b/c.txt, the call port is cleared, load_template
answers its XML to the administrator and an empty body to a domain
administrator asking for the system's pages, and every page parses as
balanced HTML with every marker filled. The settings pages: the codec
order is changed with its buttons and saved, a logging page's post lands
in the settings, and a domain administrator is refused the system's
pages; the registration list sorts and pages; in the domain's dial plan
editor the test of a number shows the trunk it would take, and the agent
field of a group suggests accounts and names an unknown one. Screenshots go to
test-artefacts/web_admin_system next to the binary. Every wait is
bounded."""

import base64
import os
import re
import stat
import subprocess
import struct
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from urllib.parse import urlencode

from tarvelo_harness import check, running_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import log_in as curl_log_in, multipart, request, wait_until_served
from web_form_actions_test import post
from web_login_test import WAIT, admin_password, browser, check_page, console_errors, http_from, log_in, log_out, \
    wait_until
from web_login_test import visit as visit_page

DOMAINS = {1: "example.test", 2: "other.test"}
WEB_PASS = {"200": "dom-Admin-Pass-7", "300": "other-Admin-Pass-8"}
NEW_PASSWORD = "New-Admin-Pass-42"
PAGES = ["reg_settings.htm", "reg_domains.htm", "reg_edit_domain.htm", "reg_moh.htm", "reg_audiofiles.htm",
         "reg_access.htm", "reg_maintenance.htm", "reg_update.htm", "reg_pcap.htm", "reg_certificate.htm",
         "reg_pnpparm.htm", "reg_texts.htm", "reg_translation.htm"]
# The configuration, status and diagnosis pages, each filled for the
# administrator and refused to a domain administrator.
SYSTEM_PAGES = ["reg_configure.htm", "reg_system.htm", "reg_ip.htm", "reg_ports.htm", "reg_dns.htm",
                "reg_plug_ip.htm", "reg_dhcp.htm", "reg_callf.htm", "reg_email.htm", "reg_messages.htm",
                "reg_logging.htm", "reg_appear.htm", "reg_usr_control.htm", "reg_external.htm", "reg_failover.htm",
                "reg_sangoma.htm", "reg_config.htm", "reg_status.htm", "reg_calls.htm", "reg_graph.htm",
                "reg_logfile.htm", "reg_help.htm", "reg_create_domain.htm"]
NOTICE = '<p id="custom_notice">Office notice</p>'
# The refusals and failures the test asks for.
ALLOWED = [r"^Upload refused: \.\./\.\./x is no path inside the root directory$",
           r"^write_file: refused \.\./d\.txt, which is no path inside the root directory$",
           r"^audiofile: failed to write x, file may already exists$",
           r"^PCAP: Could not open socket$",
           r"^Upgrading PBX failed: .*/usr/local/Tarvelo/util/upgrade\.sh: No such file or directory$"]


def wav(channels):
    """An 8000 Hz 16-bit PCM WAV of a tenth of a second."""
    data = b"\x00\x01" * 800 * channels
    fmt = struct.pack("<HHIIHH", 1, channels, 8000, 16000 * channels, 2 * channels, 16)
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + \
        struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data


def write_accounts(root):
    write_table(root, "domains", {n: {"name": name} for n, name in DOMAINS.items()})
    write_table(root, "domain_alias", {n: {"domain": str(n), "name": name} for n, name in DOMAINS.items()})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "2", "id": "2"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "200"},
                                     2: {"user": "2", "domain": "2", "name": "300"}})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS["200"], "admin": "true", "password": "x7#Kq9!mZ2$v"},
                                     2: {"web_pass": WEB_PASS["300"], "admin": "true", "password": "y8#Kq9!mZ2$w"}})
    write_table(root, "trunks", {1: {"name": "Carrier", "domain": "1", "reg_registrar": "sip.carrier.test"}})
    write_table(root, "dial_plan", {1: {"name": "Standard", "domain": "1"}})
    write_table(root, "dial_plan_entry", {1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*",
                                              "replacement": "*"}})


def host_scripts(seam):
    """The stand-in of the host's service script, which notes its argument;
    the upgrade script is left missing."""
    script = os.path.join(seam, "etc", "init.d", "Tarvelo")
    os.makedirs(os.path.dirname(script))
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho \"$1\" >> \"%s\"\n" % os.path.join(seam, "service.txt"))
    os.chmod(script, stat.S_IRWXU)


def shown(driver, element_id):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.ID, element_id)
    return found[0].text if found else ""


def submit(driver, button_id, confirm=False):
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, button_id).click()
    if confirm:
        wait_until(driver, lambda d: d.switch_to.alert, "the question before " + button_id)
        driver.switch_to.alert.accept()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after " + button_id)
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")


def visit(driver, base, page, artefacts, picture=None):
    visit_page(driver, base, page, ready="h1")
    if picture:
        driver.save_screenshot(os.path.join(artefacts, picture))


def settled(driver, page, artefacts, picture):
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    driver.save_screenshot(os.path.join(artefacts, picture))


def password_checks(driver, base, password, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "admin", password, expect_page="reg_index.htm")
    visit(driver, base, "reg_settings.htm", artefacts)
    driver.find_element(By.ID, "pw_pass1").send_keys(NEW_PASSWORD)
    driver.find_element(By.ID, "pw_pass2").send_keys(NEW_PASSWORD + "x")
    submit(driver, "save")
    check("differ" in shown(driver, "action_error"), "two passwords that differ are refused: %r" % driver.page_source[:600])
    driver.find_element(By.ID, "pw_pass1").send_keys(NEW_PASSWORD)
    driver.find_element(By.ID, "pw_pass2").send_keys(NEW_PASSWORD)
    submit(driver, "save")
    check("saved" in shown(driver, "action_result"), "the settings are saved: %r" % shown(driver, "action_error"))
    settled(driver, "reg_settings.htm", artefacts, "reg_settings.png")
    log_out(driver)
    log_in(driver, base, "admin", password)
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_error"), "the old password is refused")
    log_in(driver, base, "admin", NEW_PASSWORD, expect_page="reg_index.htm")


def domain_checks(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_domains.htm", artefacts)
    driver.find_element(By.ID, "primary_name").send_keys("second.test")
    submit(driver, "adddomain")
    check("second.test" in shown(driver, "action_result"), "the domain is created: %r" % shown(driver, "action_error"))
    check("second.test" in driver.find_element(By.ID, "domain_list").text, "the list shows the new domain")
    settled(driver, "reg_domains.htm", artefacts, "reg_domains.png")
    # The edit link is a form action: it loads the domain into the form.
    link = driver.find_element(By.CSS_SELECTOR, "#domain_list a[href*='domainedit']")
    link.click()
    wait_until(driver, lambda d: d.current_url.endswith("/reg_edit_domain.htm") and d.find_elements(By.ID, "primary_name"),
               "the domain's edit page")
    value = driver.find_element(By.ID, "primary_name").get_attribute("value")
    check(value in ("example.test", "other.test", "second.test"), "the edit form holds the domain: %r" % value)
    settled(driver, "reg_edit_domain.htm", artefacts, "reg_edit_domain.png")


def upload_checks(driver, base, root, artefacts, scratch):
    from selenium.webdriver.common.by import By
    mono, stereo = os.path.join(scratch, "mono.wav"), os.path.join(scratch, "stereo.wav")
    with open(mono, "wb") as f:
        f.write(wav(1))
    with open(stereo, "wb") as f:
        f.write(wav(2))
    visit(driver, base, "reg_audiofiles.htm", artefacts)
    driver.find_element(By.ID, "audio_name").send_keys("stereo.wav")
    driver.find_element(By.ID, "audio_upload").send_keys(stereo)
    submit(driver, "saveaudio")
    error = shown(driver, "action_error")
    check("2 channels" in error and "mono" in error, "the stereo upload is refused with its reason: %r" % error)
    check(not os.path.exists(os.path.join(root, "audio_en", "stereo.wav")), "nothing of the stereo file is written")
    driver.find_element(By.ID, "audio_name").send_keys("welcome.wav")
    driver.find_element(By.ID, "audio_upload").send_keys(mono)
    submit(driver, "saveaudio")
    check("audio_en/welcome.wav" in shown(driver, "action_result"), "the upload is stored: %r" % shown(driver, "action_error"))
    with open(os.path.join(root, "audio_en", "welcome.wav"), "rb") as f:
        check(f.read() == wav(1), "audio_en/welcome.wav is the uploaded file")
    check("audio_en/welcome.wav" in driver.find_element(By.ID, "audio_list").text, "the list shows it")
    settled(driver, "reg_audiofiles.htm", artefacts, "reg_audiofiles.png")

    # Music on hold: a new source with its file, then opened again from the
    # list (its link is sent as a form action).
    visit(driver, base, "reg_moh.htm", artefacts)
    submit(driver, "newmoh")
    driver.find_element(By.ID, "moh_name").send_keys("Lobby")
    driver.find_element(By.ID, "moh_file").send_keys("lobby.wav")
    driver.find_element(By.ID, "moh_upload").send_keys(mono)
    submit(driver, "savemoh")
    check("Lobby" in shown(driver, "action_result") and os.path.exists(os.path.join(root, "audio_moh", "lobby.wav")),
          "the music on hold is saved with its file: %r" % shown(driver, "action_error"))
    submit(driver, "newmoh")
    check(driver.find_element(By.ID, "moh_name").get_attribute("value") == "", "a new source starts blank")
    driver.find_element(By.LINK_TEXT, "Lobby").click()
    wait_until(driver, lambda d: d.find_element(By.ID, "moh_name").get_attribute("value") == "Lobby",
               "the list's link opens the source in the editor")
    settled(driver, "reg_moh.htm", artefacts, "reg_moh.png")


def template_checks(driver, base, port, artefacts):
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_texts.htm", artefacts)
    driver.find_element(By.ID, "tpl_page").send_keys("dom_index.htm")
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element(By.ID, "tpl_domain")).select_by_value("1")
    driver.find_element(By.ID, "tpl_load").click()
    area = driver.find_element(By.ID, "tpl_content")
    wait_until(driver, lambda d: "<h1>{lng heading}</h1>" in area.get_attribute("value"), "the template loads")
    text = area.get_attribute("value").replace("<h1>{lng heading}</h1>", "<h1>{lng heading}</h1>" + NOTICE)
    driver.execute_script("arguments[0].value = arguments[1];", area, text)
    submit(driver, "templates")
    check("stored" in shown(driver, "action_result"), "the template is stored: %r" % shown(driver, "action_error"))
    check(Select(driver.find_element(By.ID, "tpl_domain")).first_selected_option.get_attribute("value") == "1",
          "the editor keeps the domain chosen")
    settled(driver, "reg_texts.htm", artefacts, "reg_texts.png")
    own = curl_log_in(port, "200@" + DOMAINS[1], WEB_PASS["200"])
    _, _, _, page = request(port, "GET", "/dom_index.htm", cookie=own)
    check(NOTICE.encode() in page, "the domain's administrator sees the change: %r" % page[:400])
    # The editor lists the system's own copies (none yet); the list's edit
    # image loads a page's copy, of the domain chosen, into the editor.
    check(driver.find_elements(By.CSS_SELECTOR, "#custom_templates td"), "the editor lists the customised pages")
    driver.execute_script("document.getElementById('tpl_content').value = ''; modify_template('dom_index.htm');")
    wait_until(driver, lambda d: NOTICE in d.find_element(By.ID, "tpl_content").get_attribute("value"),
               "the edit image loads the copy into the editor")
    other = curl_log_in(port, "300@" + DOMAINS[2], WEB_PASS["300"])
    _, _, _, page = request(port, "GET", "/dom_index.htm", cookie=other)
    check(b"Domain administration" in page and NOTICE.encode() not in page, "the other domain's page is unchanged")


def access_checks(driver, base, port, artefacts):
    from selenium.webdriver.common.by import By
    check("HTTP/1.0 30" in http_from(port, "127.0.0.2")[:20], "127.0.0.2 is served before")
    visit(driver, base, "reg_access.htm", artefacts)
    driver.find_element(By.ID, "ip").send_keys("127.0.0.2")
    submit(driver, "addaccess")
    check("127.0.0.2/32" in shown(driver, "action_result") and "127.0.0.2/32" in
          driver.find_element(By.ID, "access_list").text, "the entry is listed: %r" % shown(driver, "action_error"))
    settled(driver, "reg_access.htm", artefacts, "reg_access.png")
    try:
        answer = http_from(port, "127.0.0.2")
    except OSError as error:
        answer = repr(error)
    check(not answer.startswith("HTTP/1.0 30") and not answer.startswith("HTTP/1.0 200"),
          "127.0.0.2 is refused: %r" % answer[:200])
    check(http_from(port, "127.0.0.3").startswith("HTTP/1.0 30"), "127.0.0.3 is still served")


def control_checks(driver, base, seam, artefacts):
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_maintenance.htm", artefacts)
    submit(driver, "pbxrestart", confirm=True)
    check("ran" in shown(driver, "action_result"), "the restart script ran: %r" % shown(driver, "action_error"))
    with open(os.path.join(seam, "service.txt")) as f:
        check(f.read() == "restart\n", "the service script got restart")
    submit(driver, "upgradepbx", confirm=True)
    check("failed" in shown(driver, "action_error") and "upgrade.sh" in shown(driver, "action_error"),
          "a missing script is reported as a failure: %r" % shown(driver, "action_result"))
    driver.find_element(By.ID, "port").send_keys("3")
    submit(driver, "clear_callport")
    check("Call port 3" in shown(driver, "action_result"), "the call port is cleared")
    submit(driver, "restart", confirm=True)
    check("10 seconds" in shown(driver, "action_result"), "the reboot is announced")
    settled(driver, "reg_maintenance.htm", artefacts, "reg_maintenance.png")


def settings_checks(driver, base, artefacts):
    """The codec order of the calls page, chosen with its buttons, is what
    the form saves."""
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_callf.htm", artefacts)
    field = driver.find_element(By.ID, "codec_preference")
    check(field.get_attribute("value") == "0 8 9 18 2 3", "the codec order: %r" % field.get_attribute("value"))
    first = driver.find_element(By.CSS_SELECTOR, ".cCodecs li[data-codec='0']")
    first.find_elements(By.TAG_NAME, "button")[1].click()
    driver.find_element(By.CSS_SELECTOR, ".cCodecs li[data-codec='3'] input[type=checkbox]").click()
    check(field.get_attribute("value") == "8 0 9 18 2", "the buttons write the field: %r" % field.get_attribute("value"))
    submit(driver, "save")
    check("saved" in shown(driver, "action_result"), "the calls page is saved: %r" % shown(driver, "action_error"))
    check(driver.find_element(By.ID, "codec_preference").get_attribute("value") == "8 0 9 18 2",
          "the saved order is shown")
    settled(driver, "reg_callf.htm", artefacts, "reg_callf.png")


def help_link_checks(driver, base, root, artefacts):
    """With the shipped helplinks.txt, which names no help site, the help
    page shows no online-help line and links to no help; a helplinks.txt
    in the web folder that names one brings the line with its link."""
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_help.htm", artefacts)
    line = driver.find_element(By.ID, "online_help")
    check(not line.is_displayed(), "the online-help line without a help site: %r" % line.text)
    check("tarvelo.example" not in driver.page_source, "the help page links to a made-up address")
    write_web_file(root, "helplinks.txt", "path: https://help.example.com/pbx/en/\n"
                   "reg_index.htm: system-administration.html\n")
    try:
        visit(driver, base, "reg_help.htm", artefacts, "reg_help_with_links.png")
        line = driver.find_element(By.ID, "online_help")
        check(line.is_displayed(), "the online-help line with a help site")
        links = [a.get_attribute("href") for a in line.find_elements(By.TAG_NAME, "a")]
        check(links == ["https://help.example.com/pbx/en/system-administration.html"], "the help link: %r" % links)
    finally:
        os.remove(os.path.join(root, "html", "helplinks.txt"))


def list_script_checks(driver, base, artefacts):
    """The registration list sorts by a heading's click and shows 25 rows a
    page; rows are put in as the list's generator writes them."""
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_status.htm", artefacts)
    # The memory figures after the uptime carry their names.
    uptime = driver.find_element(By.ID, "uptime").text
    check(re.search(r"\(uptime: \d+ days \d\d:\d\d:\d\d\) \(memory in KiB: strings \d+, requested \d+, "
                    r"returned \d+\) WAV cache: \d+", uptime), "the status page's uptime line: %r" % uptime)
    driver.execute_script(
        "var body = document.querySelector('#registration_list tbody');"
        "for (var i = 0; i < 30; i++) { var row = body.insertRow();"
        "  ['example.test', String((i * 7) % 30 + 100), '127.0.0.1', 'phone', 'c' + i].forEach(function (t) {"
        "    row.insertCell().textContent = t; }); }"
        "document.getElementById('registration_list').dispatchEvent(new CustomEvent('rows-changed'));")

    def shown_accounts():
        return driver.execute_script(
            "return Array.prototype.filter.call(document.querySelectorAll('#registration_list tbody tr'),"
            "function (r) { return !r.hidden; }).map(function (r) { return r.cells[1].textContent; });")
    check(len(shown_accounts()) == 25, "the first page shows 25 rows: %d" % len(shown_accounts()))
    driver.find_elements(By.CSS_SELECTOR, "#registration_list th")[1].click()
    check(shown_accounts()[:3] == ["100", "101", "102"], "sorted by account: %r" % shown_accounts()[:3])
    driver.find_elements(By.CSS_SELECTOR, "#registration_list th")[1].click()
    check(shown_accounts()[:2] == ["129", "128"], "and the other way round: %r" % shown_accounts()[:2])
    driver.find_element(By.CSS_SELECTOR, ".cPager button:last-child").click()
    check(shown_accounts() == ["104", "103", "102", "101", "100"], "the second page: %r" % shown_accounts())
    check("2" in driver.find_element(By.CSS_SELECTOR, ".cPager span").text, "the pager says page 2")
    settled(driver, "reg_status.htm", artefacts, "reg_status_list.png")


def domain_script_checks(driver, base, artefacts):
    """A domain administrator's dial plan test and agent field, answered by
    the AJAX actions."""
    from selenium.webdriver.common.by import By
    log_out(driver)
    log_in(driver, base, "200@" + DOMAINS[1], WEB_PASS["200"], expect_page="dom_index.htm")
    visit(driver, base, "dom_dialplan_edit.htm?dialplan=1", artefacts)
    driver.find_element(By.ID, "test_input").send_keys("9123")
    driver.find_element(By.ID, "run_test").click()
    wait_until(driver, lambda d: "Carrier" in d.find_element(By.ID, "dial_plan_test_result").text,
               "the test names the trunk")
    driver.find_element(By.ID, "test_input").clear()
    driver.find_element(By.ID, "test_input").send_keys("5123")
    driver.find_element(By.ID, "run_test").click()
    wait_until(driver, lambda d: "No entry" in d.find_element(By.ID, "dial_plan_test_result").text,
               "a number no entry matches is said so")
    settled(driver, "dom_dialplan_edit.htm", artefacts, "dom_dialplan_test.png")
    visit(driver, base, "dom_acd.htm", artefacts)
    agents = driver.find_element(By.ID, "agents")
    agents.send_keys("2")
    wait_until(driver, lambda d: d.execute_script(
        "var l = document.getElementById(arguments[0].getAttribute('list'));"
        "return l && Array.prototype.some.call(l.options, function (o) { return o.value === '200'; });", agents),
        "the agent field suggests 200")
    agents.clear()
    agents.send_keys("200 999")
    driver.find_element(By.ID, "display").click()
    wait_until(driver, lambda d: "999" in d.find_element(By.CSS_SELECTOR, "#agents ~ .cVerify").text,
               "the unknown agent is named")
    check(not console_errors(driver), "dom_acd.htm: console errors %s" % console_errors(driver))
    log_out(driver)


def browser_checks(port, root, password, seam, artefacts):
    base = "http://127.0.0.1:%d/" % port
    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            password_checks(driver, base, password, artefacts)
            domain_checks(driver, base, artefacts)
            upload_checks(driver, base, root, artefacts, profile)
            template_checks(driver, base, port, artefacts)
            access_checks(driver, base, port, artefacts)
            control_checks(driver, base, seam, artefacts)
            for page in ("reg_update.htm", "reg_pcap.htm", "reg_certificate.htm", "reg_pnpparm.htm",
                         "reg_translation.htm"):
                visit(driver, base, page, artefacts, page.replace(".htm", ".png"))
            settings_checks(driver, base, artefacts)
            help_link_checks(driver, base, root, artefacts)
            list_script_checks(driver, base, artefacts)
            for page in ("reg_configure.htm", "reg_status.htm", "reg_calls.htm", "reg_logfile.htm"):
                visit(driver, base, page, artefacts, page.replace(".htm", ".png"))
            domain_script_checks(driver, base, artefacts)
        finally:
            driver.quit()


def curl_checks(server, root):
    port = server.http_port
    admin = curl_log_in(port, "admin", NEW_PASSWORD)
    for page in PAGES + SYSTEM_PAGES:
        status, _, _, text = request(port, "GET", "/" + page, cookie=admin)
        check(status == 200, "%s: %s" % (page, status))
        check_page(page, text.decode())
    _, _, _, page = request(port, "GET", "/reg_settings.htm", cookie=admin)
    token = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()

    # Names that climb out of the root write nothing.
    boundary = b"b0undary"
    kind = {"Content-Type": "multipart/form-data; boundary=b0undary"}
    body = multipart(boundary, [("upload", None, b"1"), ("name", None, b"../../x"), ("file", "x", b"data")])
    status, _, _, page = request(port, "POST", "/reg_maintenance.htm?token=" + token, body, admin, kind)
    check(status == 200 and b"nothing was written" in page, "upload ../../x is refused: %s" % status)
    check(not os.path.exists(os.path.join(os.path.dirname(os.path.dirname(root)), "x")), "nothing above the root")
    body = multipart(boundary, [("saveaudio", None, b"1"), ("name", None, b"x"), ("file", None, b"../x.wav"),
                                ("upload", "x.wav", wav(1))])
    status, _, _, page = request(port, "POST", "/reg_audiofiles.htm?token=" + token, body, admin, kind)
    check(status == 200 and b"nothing was stored" in page, "file=../x.wav is refused: %s" % status)
    check(not os.path.exists(os.path.join(os.path.dirname(root), "x.wav")), "no x.wav beside the root")
    body = multipart(boundary, [("upload", None, b"1"), ("name", None, b"html/note.txt"), ("file", "n", b"note")])
    request(port, "POST", "/reg_maintenance.htm?token=" + token, body, admin, kind)
    with open(os.path.join(root, "html", "note.txt"), "rb") as f:
        check(f.read() == b"note", "an upload inside the root is written")

    # write_file: Base64 fields named by their paths.
    fields = {"write_file": "1", "file:a.txt": base64.b64encode(b"first").decode(),
              "file:b/c.txt": base64.b64encode(b"second").decode(), "file:../d.txt": "eA==", "token": token}
    status, _, _, _ = post(port, "/reg_maintenance.htm", admin, fields)
    with open(os.path.join(root, "b", "c.txt"), "rb") as f:
        check(status == 200 and f.read() == b"second", "write_file makes b/c.txt inside the root")
    check(os.path.exists(os.path.join(root, "a.txt")), "and a.txt")
    check(not os.path.exists(os.path.join(os.path.dirname(root), "d.txt")), "../d.txt is not written")

    # The logging page's post lands in the settings; the system's pages and
    # their post are the system administrator's alone.
    _, _, _, page = request(port, "GET", "/reg_logging.htm", cookie=admin)
    token = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()
    status, _, _, page = post(port, "/reg_logging.htm", admin, {"save": "Save", "log_keep": "9",
                                                                "log_sip_dialog": "true", "token": token})
    check(status == 200 and b"The settings were saved." in page, "the logging page is saved: %s" % status)
    check(b'name="log_keep" value="9"' in page and b'<option value="true" selected>' in page,
          "the page shows the saved values")
    with open(os.path.join(root, "pbx.xml")) as f:
        stored = f.read()
    check("<log_keep>9</log_keep>" in stored and "<log_sip_dialog>true</log_sip_dialog>" in stored,
          "the settings file holds them")
    domain_admin = curl_log_in(port, "200@" + DOMAINS[1], WEB_PASS["200"])
    for page in SYSTEM_PAGES:
        status, _, _, text = request(port, "GET", "/" + page, cookie=domain_admin)
        check(status == 403 and b"Please log in with the appropriate permissions" in text,
              "%s is refused to a domain administrator: %s" % (page, status))
    _, _, _, page = request(port, "GET", "/dom_settings.htm", cookie=domain_admin)
    own = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()
    post(port, "/reg_logging.htm", domain_admin, {"save": "Save", "log_keep": "1", "token": own})
    with open(os.path.join(root, "pbx.xml")) as f:
        check("<log_keep>9</log_keep>" in f.read(), "a domain administrator's post changes nothing")

    # A domain administrator's domain settings: never the credit, the name
    # or the limits; the definition files are the system administrator's.
    _, _, _, page = request(port, "GET", "/dom_settings.htm", cookie=domain_admin)
    check_page("dom_settings.htm", page.decode())
    own = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()
    post(port, "/dom_settings.htm", domain_admin, {"editdomain": "Save", "display": "Head office", "credit": "99",
                                                   "x:max_calls": "500", "name": "evil.test", "token": own})
    with open(os.path.join(root, "domains", "1.xml")) as f:
        row = f.read()
    check("<display>Head office</display>" in row and "<credit>99" not in row and "<max_calls>500" not in row
          and "evil" not in row,
          "the domain administrator changes only the domain's own settings: %r" % row)
    _, _, _, page = request(port, "GET", "/dom_texts.htm", cookie=domain_admin)
    check_page("dom_texts.htm", page.decode())
    _, _, _, page = post(port, "/dom_texts.htm", domain_admin, {"templates": "Store", "page": "ringtones.xml",
                                                                "content": "<ringtones/>", "token": own})
    check(b"Only the system administrator" in page, "a domain administrator may not change a definition file")

    # load_template: the XML to the administrator, nothing to a domain
    # administrator asking for the system's pages.
    status, _, head, body = request(port, "GET", "/ajax.htm?action=load_template&page=reg_index.htm&domain=0&user=0",
                                    cookie=admin)
    check(status == 200 and head.get("content-type") == "text/xml", "load_template: %s %s" % (status, head))
    check(body.startswith(b'<?xml version="1.0"?>\r\n<resultSet><content>') and body.endswith(b"</resultSet>\r\n"),
          "the answer's frame: %r" % body[:80])
    check('id="page_system"' in ElementTree.fromstring(body.split(b"\r\n", 1)[1]).findtext("content"),
          "the content is the page's text")
    status, _, _, body = request(port, "GET", "/ajax.htm?action=load_template&page=reg_index.htm&domain=0",
                                 cookie=domain_admin)
    check(status == 200 and body == b"", "a domain administrator gets an empty body for domain 0: %r" % body)
    status, _, _, body = request(port, "GET", "/ajax.htm?action=load_translation&page=reg_index.htm&lang=de",
                                 cookie=admin)
    check(b"title: Systemverwaltung\r\n" in body, "load_translation answers the page's texts: %r" % body[:200])


def action_checks(port, root, admin, token, scratch):
    """The other maintenance actions, each by its form."""
    def act(page, fields):
        status, _, _, body = post(port, "/" + page, admin, dict(fields, token=token))
        check(status == 200, "%s answers the page: %s" % (page, status))
        return body.decode()

    page = act("reg_update.htm", {"swupdate": "Update", "url": "http://127.0.0.1:1/list.xml"})
    check("HTTPS only" in page, "a software update over plain HTTP is refused")
    page = act("reg_update.htm", {"getconfig": "Fetch", "pnp_uri": "http://127.0.0.1:1/config.xml"})
    check("HTTPS only" in page, "a configuration pull over plain HTTP is refused")
    page = act("reg_maintenance.htm", {"testemail": "Send"})
    check("Set the performance report addresses first" in page, "the test mail needs its addresses")
    page = act("reg_maintenance.htm", {"clear_wavcache": "Drop", "file": "audio_en/welcome.wav"})
    check("dropped from the WAV cache" in page, "the WAV cache entry is dropped")
    page = act("reg_pcap.htm", {"start_pcap": "Start", "device": "lo"})
    # A raw packet socket needs root (or CAP_NET_RAW); without it the page
    # says the capture could not start.
    expected = "Capturing on lo" if os.geteuid() == 0 else "The capture on lo could not start"
    check(expected in page, "the capture on lo: %r" % page[page.find("<main"):][:400])
    page = act("reg_pcap.htm", {"stop_pcap": "Stop"})
    check("The capture was stopped." in page, "and stops")

    # An access list entry goes again with its row.
    _, _, _, body = request(port, "GET", "/reg_access.htm", cookie=admin)
    row = re.search(rb'reg_access\.htm\?da=(\d+)', body).group(1).decode()
    act("reg_access.htm", {"da": row})
    check(http_from(port, "127.0.0.2").startswith("HTTP/1.0 30"), "127.0.0.2 is served once its entry is gone")

    # A phone parameter by its name.
    _, _, _, body = request(port, "GET", "/reg_pnpparm.htm", cookie=admin)
    name = re.search(rb'<input name="([^"]+)" id=', body).group(1).decode()
    act("reg_pnpparm.htm", {"savepnp": "Save", name: "changed-by-test"})
    _, _, _, body = request(port, "GET", "/reg_pnpparm.htm", cookie=admin)
    check(('name="%s" id="%s" type="text" value="changed-by-test"' % (name, name)).encode() in body,
          "the parameter %s is saved" % name)

    # A certificate in and out.
    key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
    subprocess.run(["openssl", "genrsa", "-traditional", "-out", key, "2048"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-key", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=phones.example.test"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    page = act("reg_certificate.htm", {"importcert": "Import", "type": "domain", "public": open(cert).read(),
                                       "private": open(key).read()})
    check("The certificate of phones.example.test was stored." in page and "<td>phones.example.test</td>" in page,
          "the certificate is imported and listed: %r" % page[page.find("<main"):][:600])
    row = re.search(r'reg_certificate\.htm\?deletecert=(\d+)', page).group(1)
    page = act("reg_certificate.htm", {"deletecert": row})
    check("<td>phones.example.test</td>" not in page, "and deleted")

    # Music on hold with its file, and a translation.
    boundary = b"m0h"
    kind = {"Content-Type": "multipart/form-data; boundary=m0h"}
    body = multipart(boundary, [("savemoh", None, b"1"), ("name", None, b"Jazz"), ("type", None, b"file"),
                                ("file", None, b"jazz.wav"), ("upload", "jazz.wav", wav(1))])
    _, _, _, page = request(port, "POST", "/reg_moh.htm?token=" + token, body, admin, kind)
    check(os.path.exists(os.path.join(root, "audio_moh", "jazz.wav")) and b">Jazz</a>" in page,
          "the music on hold is stored and listed")
    check(b'name="name" value=""' in page, "the editor is blank after the save, ready for a new source")
    act("reg_translation.htm", {"translation": "Store", "page": "reg_index.htm", "lang": "de",
                                "content": "title: Verwaltung\r\nheading: Systemverwaltung\r\nintro: Alles."})
    _, _, _, body = request(port, "GET", "/ajax.htm?action=load_translation&page=reg_index.htm&lang=de", cookie=admin)
    check(b"title: Verwaltung\r\n" in body, "the stored translation is loaded: %r" % body[:200])
    _, _, _, body = request(port, "GET", "/ajax.htm?action=load_translation&page=reg_index.htm&lang=en", cookie=admin)
    check(b"title: System administration\r\n" in body, "the other language is kept")


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_admin_system")
    os.makedirs(artefacts, exist_ok=True)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_host_") as seam:
        write_accounts(root)
        host_scripts(seam)
        marker = os.path.join(seam, "reboot.txt")
        environment = dict(os.environ, TARVELO_HOST_SCRIPT_ROOT=seam, TARVELO_REBOOT_MARKER=marker)
        with running_server(binary, root=root, environment=environment, allowed=ALLOWED) as server:
            wait_until_served(server.http_port)
            browser_checks(server.http_port, root, admin_password(root), seam, artefacts)
            curl_checks(server, root)
            with tempfile.TemporaryDirectory(prefix="tarvelo_certs_") as scratch:
                admin = curl_log_in(server.http_port, "admin", NEW_PASSWORD)
                _, _, _, page = request(server.http_port, "GET", "/reg_settings.htm", cookie=admin)
                token = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()
                action_checks(server.http_port, root, admin, token, scratch)
            # The reboot waits its ten seconds off the control side, which
            # answered every request above meanwhile.
            deadline = time.time() + WAIT
            while not os.path.exists(marker) and time.time() < deadline:
                time.sleep(0.2)
            with open(marker) as f:
                check(f.read() == "reboot\n", "the reboot reached the host's seam")
    print("web admin system: ok")


if __name__ == "__main__":
    main(sys.argv[1])
