"""The web logins of the real binary, in a real headless Chromium and with
curl: the login page loads without a console error and with every template
marker filled; the administrator (with the password the first start wrote
to its file) lands on reg_index.htm, a domain administrator on
dom_index.htm and a user on usr_index.htm; a wrong password shows the
login page again after the pause; a login and a logout each hand out a new
session id; the session cookie's attributes are accepted and it survives a
page change; a remembered login survives a restart and dies with the
logout. Then the console login, the click-to-dial page with credentials in
the request, a page fetched with Basic credentials, and the default
trusted address. Every page added for the logins parses as balanced HTML,
and "<script>" put into a display name, a trunk name and request
arguments comes out escaped. A screenshot of each landing page is kept in
the build tree (test-artefacts/web_login next to the binary). Every wait is
bounded."""

import concurrent.futures
import contextlib
import html.parser
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import (Server, check, check_log, fail, free_port, loopback_ports_settings, running_server,
                             temporary_root, write_settings, write_table)

# Selenium is Debian's python3-selenium; a python3 of its own on PATH (a
# pyenv, say) finds it in Debian's package folder.
try:
    import selenium  # noqa: F401
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")

DOMAIN = "example.test"
EVIL = "<script>alert(7)</script>"
WEB_PASS = {"40": "dom-Pass-40", "41": "user-Pass-41"}
PROV_PASS = "prov-Pass-1"
LEGACY_PASS = "legacy-Pass-1"
PAGES = ["login.htm", "reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm", "pac_login.htm",
         "pac_logout.htm", "remote_call.htm"]
# The pause after a wrong password, and some room for a slow build.
PAUSE = 5
WAIT = 40
# Extension 41's phone is not registered, so the click-to-dial call cannot
# start; the page is answered all the same.
# The revoked token is tried once at the end.
ALLOWED = [r"^c2d2?: create call failed$", r"^Session could not be restored$",
           r"^Web: forwarding of 41 to 0900123456 refused by the dial plan$"]


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "prov_pass": PROV_PASS}, 2: {"name": "other.test"}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "2", "name": "other.test"}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "extensions", "domain": "2", "id": "3"},
                                4: {"alias": "4", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "hunts", {1: {"name": "Sales"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "2", "name": "50"},
                                     4: {"user": "4", "domain": "1", "name": "123456"}})
    escaped = EVIL.replace("<", "&lt;").replace(">", "&gt;")
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS["40"], "admin": "true", "display_name": escaped},
                                     2: {"web_pass": WEB_PASS["41"], "display_name": escaped},
                                     3: {"web_pass": "other-Pass-50"}})
    write_table(root, "trunks", {1: {"name": escaped, "domain": "1"}})


def admin_password(root):
    """The password that the first start wrote, owner-readable only."""
    path = os.path.join(root, "admin-password.txt")
    deadline = time.time() + WAIT
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.1)
    check(os.path.exists(path), "the first start writes the administrator's password to its file")
    check(os.stat(path).st_mode & 0o777 == 0o600, "the password file is the owner's only")
    text = open(path).read()
    match = re.search(r"password: (\S+)", text)
    check(match, "the password file: %r" % text)
    return match.group(1)


def request(port, method, path, body=None, cookie=None, headers=None):
    """Status, headers (lower-case names, Set-Cookie kept whole) and body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        sent = dict(headers or {})
        if cookie:
            sent["Cookie"] = "session=" + cookie
        if body is not None:
            sent["Content-Type"] = "application/x-www-form-urlencoded"
        connection.request(method, path, body=body, headers=sent)
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def curl(port, path, *options):
    """The whole answer of curl (head and body) as text."""
    p = subprocess.run(["curl", "-s", "-i", "-m", str(WAIT)] + list(options) + ["http://127.0.0.1:%d/%s" % (port, path)],
                       capture_output=True, timeout=WAIT + 10)
    return p.stdout.decode("utf-8", "replace")


def form(**fields):
    from urllib.parse import urlencode
    return urlencode(fields)


class balance_checker(html.parser.HTMLParser):
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.problems = [], []

    def handle_starttag(self, tag, attrs):
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in self.VOID:
            return
        if not self.open or self.open[-1] != tag:
            self.problems.append("</%s> closes %r" % (tag, self.open[-1:] or None))
        else:
            self.open.pop()


def check_page(name, text):
    """Balanced markup, every marker filled, no script of another's making."""
    parser = balance_checker()
    parser.feed(text)
    parser.close()
    check(not parser.problems and not parser.open,
          "%s is balanced HTML: %s, left open %s" % (name, parser.problems, parser.open))
    check("{ssi" not in text and "{lng" not in text, "%s is filled: %r" % (name, text[:400]))
    check("<script>alert" not in text, "%s escapes what others wrote: %r" % (name, text))


def session_cookie(head):
    cookie = head.get("set-cookie", "")
    match = re.match(r'session=("?)([0-9a-z]{20})', cookie)
    return match.group(2) if match else None


# ---- the browser ----------------------------------------------------------------

def browser(profile, language=None):
    """Headless Chromium; with a language (e.g. "de") its interface and
    the Accept-Language it sends are that language's."""
    from selenium import webdriver
    options = webdriver.ChromeOptions()
    if language:
        options.add_argument("--lang=" + language)
        options.add_experimental_option("prefs", {"intl.accept_languages": language})
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    check(binary, "chromium on PATH")
    options.binary_location = binary
    # Chromium's own DNS client sends each lookup (it makes dozens of its
    # own, for autofill, sign-in, the search engine) from a port it draws
    # itself from 1024-65535 on the wildcard address: such a port, below
    # the kernel's ephemeral range, is one the tests reserve for their
    # servers and peers, and a sipp binding its control port there while
    # a lookup was out ended with the port in use. The system's resolver
    # leaves the port to the kernel, in its ephemeral range.
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-features=AsyncDns",
                     "--user-data-dir=" + profile, "--window-size=1024,768"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    from selenium.webdriver.chrome.service import Service
    service = Service(executable_path=shutil.which("chromedriver"))
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    return driver


@contextlib.contextmanager
def served_browser(binary, settings=None, language=None, **options):
    """The server of running_server() (settings and options are its own),
    once its web port answers, and a headless Chromium with a profile of
    its own (browser(), in the language). Yields the server, the browser
    and the address of the server's pages; the browser quits before the
    server stops and its log is checked."""
    with running_server(binary, settings, **options) as server, \
            tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        wait_until_served(server.http_port)
        driver = browser(profile, language)
        try:
            yield server, driver, "http://127.0.0.1:%d/" % server.http_port
        finally:
            driver.quit()


def wait_until(driver, condition, what):
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait
    # The consoles redraw their rows as states change: an element found a moment ago may be gone by the
    # time its attribute is read, which only means "look again". So does an error of the browser while
    # a click's form post replaces the page (on a busy host the old page is torn down slowly): only the
    # deadline ends the wait.
    errors = []

    def attempt(d):
        try:
            return condition(d)
        except WebDriverException as e:
            errors[:] = [e]
            return False
    try:
        return WebDriverWait(driver, WAIT, poll_frequency=0.1).until(attempt)
    except Exception:
        last = " (the browser's last error: %s)" % type(errors[0]).__name__ if errors else ""
        fail("%s%s; at %s:\n%s" % (what, last, driver.current_url, driver.page_source[:1000]))


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]


def visit(driver, base, page, ready="main"):
    """Opens the page until its element `ready` shows, and checks that every
    template command was filled and that no script failed."""
    from selenium.webdriver.common.by import By
    driver.get(base + page)
    wait_until(driver, lambda d: d.find_elements(By.TAG_NAME, ready), "the browser shows " + page)
    text = driver.page_source
    check("{ssi" not in text and "{lng" not in text, "%s is filled: %r" % (page, text[:600]))
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))


def log_in(driver, base, account, password, remember=False, expect_page=None):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.expected_conditions import staleness_of
    driver.get(base + "login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    if remember:
        driver.find_element(By.ID, "login_cookie").click()
    before = driver.get_cookie("session")
    form = driver.find_element(By.ID, "login_form")
    driver.find_element(By.ID, "login_submit").click()
    # The post's answer carries the session's cookie: a page opened before
    # that answer replaced the form would cancel it and find no login.
    wait_until(driver, staleness_of(form), "the answer to the login form")
    if expect_page:
        wait_until(driver, lambda d: d.current_url.endswith("/" + expect_page), "the login leads to " + expect_page)
        after = driver.get_cookie("session")
        check(after and before and after["value"] != before["value"], "a login hands out a new session id")
    return driver.get_cookie("session")


def check_landing(driver, page, artefacts, heading):
    from selenium.webdriver.common.by import By
    text = driver.page_source
    check(heading in driver.find_element(By.TAG_NAME, "h1").text, "%s: its heading: %r" % (page, text[:300]))
    check("{ssi" not in text and "{lng" not in text, "%s is filled" % page)
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    driver.save_screenshot(os.path.join(artefacts, page.replace(".htm", ".png")))


def log_out(driver):
    from selenium.webdriver.common.by import By
    before = driver.get_cookie("session")
    driver.find_element(By.ID, "logout").click()
    wait_until(driver, lambda d: d.current_url.endswith("/login.htm"), "the logout leads to the login page")
    after = driver.get_cookie("session")
    check(before and after and after["value"] != before["value"], "a logout hands out a new session id")


def browser_checks(port, password, artefacts):
    from selenium.webdriver.common.by import By
    base = "http://127.0.0.1:%d/" % port
    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            driver.get(base)
            wait_until(driver, lambda d: d.current_url.endswith("/login.htm") and d.find_elements(By.ID, "login_form"),
                       "the root path leads to the login page")
            source = driver.page_source
            check("{ssi" not in source and "{lng" not in source, "the login page is filled: %r" % source[:500])
            check(not console_errors(driver), "the login page: console errors %s" % console_errors(driver))
            cookie = driver.get_cookie("session")
            check(cookie and cookie.get("httpOnly") and cookie.get("sameSite") == "Lax" and cookie.get("path") == "/",
                  "the login session's cookie is accepted with its attributes: %r" % cookie)

            # A wrong password: the login page again, after the pause.
            started = time.time()
            log_in(driver, base, "admin", password + "x")
            wait_until(driver, lambda d: d.find_elements(By.ID, "login_error"), "the error after a wrong password")
            took = time.time() - started
            check(took >= PAUSE - 0.5, "the wrong password cost the pause: %.1f s" % took)
            check(driver.find_element(By.ID, "login_account").get_attribute("value") == "admin",
                  "the account typed is kept")

            # The administrator, then a page change keeps the session.
            cookie = log_in(driver, base, "admin", password, expect_page="reg_index.htm")
            check_landing(driver, "reg_index.htm", artefacts, "System administration")
            driver.find_element(By.LINK_TEXT, "Home").click()
            wait_until(driver, lambda d: d.current_url.endswith("/reg_index.htm") and d.find_elements(By.ID, "logout"),
                       "the session survives a page change")
            check(driver.get_cookie("session")["value"] == cookie["value"], "the same session after a page change")
            log_out(driver)

            # A domain administrator, in German.
            driver.get(base + "login.htm")
            from selenium.webdriver.support.ui import Select
            wait_until(driver, lambda d: d.find_elements(By.ID, "lang"), "the login form")
            Select(driver.find_element(By.ID, "lang")).select_by_value("de")
            driver.find_element(By.ID, "login_account").send_keys("40@" + DOMAIN)
            driver.find_element(By.ID, "login_password").send_keys(WEB_PASS["40"])
            driver.find_element(By.ID, "login_submit").click()
            wait_until(driver, lambda d: d.current_url.endswith("/dom_index.htm"), "a domain administrator's page")
            check_landing(driver, "dom_index.htm", artefacts, "Domänenverwaltung")
            log_out(driver)

            # A user, remembered: the cookie with an expiry is accepted too.
            cookie = log_in(driver, base, "41@" + DOMAIN, WEB_PASS["41"], remember=True, expect_page="usr_index.htm")
            check_landing(driver, "usr_index.htm", artefacts, "My phone")
            check(cookie.get("expiry") and cookie.get("httpOnly") and cookie.get("sameSite") == "Lax",
                  "the remembered login's cookie is accepted with its expiry: %r" % cookie)
            log_out(driver)

            # The console level through the login form.
            driver.get(base + "login.htm")
            wait_until(driver, lambda d: d.find_elements(By.ID, "login_type"), "the login form")
            Select(driver.find_element(By.ID, "login_type")).select_by_value("console")
            driver.find_element(By.ID, "login_account").send_keys("41@" + DOMAIN)
            driver.find_element(By.ID, "login_password").send_keys(WEB_PASS["41"])
            driver.find_element(By.ID, "login_submit").click()
            wait_until(driver, lambda d: d.current_url.endswith("/usr_monitor.htm"), "the console's page")
            check_landing(driver, "usr_monitor.htm", artefacts, "Attendant console")
            log_out(driver)
        finally:
            driver.quit()


# ---- without a browser ---------------------------------------------------------

def login_session(port):
    status, head, _ = request(port, "GET", "/")
    check(status == 302 and head.get("location") == "login.htm", "a stranger gets the login redirect: %s" % status)
    return session_cookie(head)


def post_login(port, account, password, host=None, **more):
    cookie = login_session(port)
    fields = dict(login="true", login_account=account, login_password=password, login_type="auto")
    fields.update(more)
    status, head, body = request(port, "POST", "/login.htm", form(**fields), cookie,
                                 {"Host": host} if host else None)
    return cookie, status, head, body


def provisioning_password_login(port):
    """Another account type logs in with the domain's provisioning password
    as a user, never as a domain administrator."""
    _, status, head, body = post_login(port, "123456", PROV_PASS, host=DOMAIN, login_type="domain")
    check(status == 200 and 'id="login_error"' in body, "no domain administrator by prov_pass: %s %s" % (status, head))
    _, status, head, _ = post_login(port, "123456", PROV_PASS, host=DOMAIN)
    check(status == 302 and head.get("location") == "usr_index.htm", "a user by prov_pass: %s %s" % (status, head))
    _, status, _, body = post_login(port, "123456", "", host=DOMAIN)
    check(status == 200 and 'id="login_error"' in body, "an empty password never logs in: %s" % status)


def legacy_digest(binary, root):
    """pw_pass as older settings files hold it (an MD5 digest) logs the
    administrator in once and is replaced by the salted form."""
    import hashlib
    digest = hashlib.md5(LEGACY_PASS.encode()).hexdigest()
    with running_server(binary, {"pw_pass": digest}, root=root, allowed=ALLOWED) as server:
        wait_until_served(server.http_port)
        _, status, head, _ = post_login(server.http_port, "admin", LEGACY_PASS)
        check(status == 302 and head.get("location") == "reg_index.htm", "the older digest logs in: %s" % status)
        stored = re.search(r"<pw_pass>([^<]*)</pw_pass>", open(os.path.join(root, "pbx.xml")).read())
        check(stored and stored.group(1).startswith("$y$"), "the digest is replaced: %r" % (stored and stored.group(1)))
        _, status, head, _ = post_login(server.http_port, "admin", LEGACY_PASS)
        check(status == 302, "the replaced form logs in as well: %s" % status)


def page_checks(port, password):
    """Every page added for the logins, filled for the level it belongs to."""
    _, status, head, _ = post_login(port, "admin", password)
    check(status == 302 and head.get("location") == "reg_index.htm", "the administrator's login: %s %s" % (status, head))
    admin = session_cookie(head)
    for page in ("reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm"):
        status, _, body = request(port, "GET", "/" + page, cookie=admin)
        check(status == 200, "%s for the administrator: %s" % (page, status))
        check_page(page, body)
    # A request argument with a script, on a page and on the login page.
    status, _, body = request(port, "GET", "/reg_index.htm?x=%3Cscript%3Ealert(7)%3C/script%3E", cookie=admin)
    check(status == 200, "a page with arguments: %s" % status)
    check_page("reg_index.htm with an argument", body)
    # A page that does not exist, its name a script, raw or encoded: the
    # error page names it escaped.
    for path in ("/<script>alert(7)</script>.htm", "/x%3Cscript%3Ealert(7)%3C/script%3E.htm"):
        status, _, body = request(port, "GET", path, cookie=admin)
        check(status == 404, "%s: %s" % (path, status))
        check_page("the error page of " + path, body)
    cookie = login_session(port)
    status, _, body = request(port, "POST", "/login.htm", form(login="true", login_account=EVIL, login_password="x"),
                              cookie)
    check(status == 200 and re.search(r"(&lt;|&#60;)script(&gt;|&#62;)alert\(7\)", body), "the account typed comes back escaped: %r" % body[:800])
    check_page("login.htm", body)
    status, head, body = request(port, "GET", "/pac_login.htm")
    check(status == 200, "the console login form: %s" % status)
    check_page("pac_login.htm", body)
    # Served to a browser without a session, the form comes with a login
    # session, to which its style sheet is served; without one the style
    # sheet was answered with the redirect to the login page.
    given = re.match(r"session=(\w+);", head.get("set-cookie", ""))
    check(given, "the console login form gives a session: %r" % head.get("set-cookie"))
    status, head, _ = request(port, "GET", "/style.css", cookie=given.group(1))
    check(status == 200 and "text/css" in head.get("content-type", ""),
          "the console login form's style sheet: %s %s" % (status, head.get("content-type")))
    # A browser that brings its session keeps it.
    status, head, _ = request(port, "GET", "/pac_login.htm", cookie=given.group(1))
    check(status == 200 and "set-cookie" not in head, "the form with a session: %s %r" % (status, head.get("set-cookie")))


def remember_login(root, server):
    """The cookie of a remembered login, whose token's hash alone is stored."""
    _, status, head, _ = post_login(server.http_port, "41@" + DOMAIN, WEB_PASS["41"], login_cookie="true")
    check(status == 302 and head.get("location") == "usr_index.htm", "the user's login: %s" % status)
    cookie = head.get("set-cookie", "")
    match = re.match(r'session=("[0-9a-z]{20} 41@example\.test user ([0-9a-f]{32})"); Expires=[^;]+; Path=/; '
                     r'HttpOnly; SameSite=Lax$', cookie)
    check(match, "the remembered cookie: %r" % cookie)
    value, token = match.group(1), match.group(2)
    stored = open(os.path.join(root, "remembered_logins.txt")).read()
    check(token not in stored and " user 41@example.test " in stored, "only the token's hash is stored: %r" % stored)
    return value


def remembered_after_restart(server, value):
    """The remembered login of the server before the restart logs in, and
    dies with its logout."""
    wait_until_served(server.http_port)
    status, _, body = request(server.http_port, "GET", "/usr_index.htm", cookie=value)
    check(status == 200 and "My phone" in body, "the remembered login after a restart: %s %r" % (status, body[:300]))
    status, head, _ = request(server.http_port, "GET", "/logout.htm", cookie=value)
    check(status == 302 and head.get("location") == "login.htm", "the logout: %s" % status)
    # The logged-out session lives 5 seconds: its token logs nobody in a
    # second after that at the latest.
    deadline = time.time() + 6
    while True:
        status, head, _ = request(server.http_port, "GET", "/usr_index.htm", cookie=value)
        if status == 302 or time.time() >= deadline:
            break
        time.sleep(0.2)
    check(status == 302 and head.get("location") == "login.htm", "a revoked token logs nobody in: %s" % status)


def console_and_credentials(server, root):
    port = server.http_port
    answer = curl(port, "pac_login.htm", "-d", "login_account=41@" + DOMAIN, "-d",
                  "login_password=" + WEB_PASS["41"])
    check(re.search(r"^HTTP/1\.1 302 .*\r\nLocation: pac_user\.htm\r\n", answer, re.S | re.M)
          and re.search(r"Set-Cookie: session=[0-9a-z]{20}; Path=/; HttpOnly; SameSite=Lax", answer),
          "the console login: %r" % answer[:600])
    for options in (["-d", "login_account=41@%s&login_password=wrong" % DOMAIN],
                    ["-G", "-d", "login_account=41@%s&login_password=%s" % (DOMAIN, WEB_PASS["41"])]):
        answer = curl(port, "pac_login.htm", *options)
        check(answer.startswith("HTTP/1.1 404 Not found") and "Username or password are not correct" in answer,
              "no console login with %s: %r" % (options, answer[:400]))

    good = "remote_call.htm?user=41@%s&auth=41@%s:%s&dest=40" % (DOMAIN, DOMAIN, WEB_PASS["41"])
    answer = curl(port, good)
    check(answer.startswith("HTTP/1.1 200 ") and "Your phone rings first" in answer, "click-to-dial: %r" % answer[:500])
    check_page("remote_call.htm", answer.split("\r\n\r\n", 1)[1])
    answer = curl(port, "remote_call.htm?user=41@%s&auth=41@%s:wrong&dest=40" % (DOMAIN, DOMAIN))
    check(answer.startswith("HTTP/1.1 401 ") and 'Www-Authenticate: Basic REALM="example.test"' in answer,
          "click-to-dial with a wrong password: %r" % answer[:400])
    answer = curl(port, "remote_call.htm?user=41@%s&dest=40" % DOMAIN, "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]))
    check(answer.startswith("HTTP/1.1 200 "), "click-to-dial with Basic credentials: %r" % answer[:400])

    answer = curl(port, "usr_index.htm?auth=basic&name=dnd&value=true", "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]))
    check(answer.startswith("HTTP/1.1 200 ") and "My phone" in answer, "a page with Basic credentials: %r" % answer[:400])
    answer = curl(port, "usr_index.htm?auth=basic&name=admin&value=system", "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]))
    check(answer.startswith("HTTP/1.1 200 "), "Basic credentials again: %r" % answer[:200])
    # A forwarding set this way opens no route the dial plan refuses (41
    # has none): a number is not stored, another extension is.
    curl(port, "usr_index.htm?auth=basic&name=cfa&value=0900123456", "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]))
    row = open(os.path.join(root, "extensions", "2.xml")).read()
    check("0900123456" not in row, "a forwarding the dial plan refuses was stored: %r" % row)
    curl(port, "usr_index.htm?auth=basic&name=cfb&value=40", "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]))
    row = open(os.path.join(root, "extensions", "2.xml")).read()
    check("<dnd>true</dnd>" in row and "system" not in row and "<cfb>40</cfb>" in row,
          "the own call settings only: %r" % row)
    answer = curl(port, "usr_index.htm?auth=basic")
    check(answer.startswith("HTTP/1.1 401 ") and "Www-Authenticate: Basic REALM=" in answer,
          "Basic access without credentials: %r" % answer[:300])
    # Plain HTTP takes Basic credentials from loopback only: not from a
    # client that a proxy on this host passes on.
    answer = curl(port, "usr_index.htm?auth=basic", "-u", "41@%s:%s" % (DOMAIN, WEB_PASS["41"]),
                  "-H", "X-Real-IP: 203.0.113.9")
    check(not answer.startswith("HTTP/1.1 200 "), "Basic credentials through a proxy: %r" % answer[:300])
    # The domain's provisioning password serves phone files, never an
    # account's pages or settings.
    answer = curl(port, "usr_index.htm?auth=basic&name=dnd&value=false", "-u", "41@%s:%s" % (DOMAIN, PROV_PASS))
    check(answer.startswith("HTTP/1.1 401 "), "Basic access with the provisioning password: %r" % answer[:300])
    row = open(os.path.join(root, "extensions", "2.xml")).read()
    check("<dnd>true</dnd>" in row, "the provisioning password changed 41's setting: %r" % row)


def trusted_default(binary):
    """Without pw_trusted in the settings file no address is trusted: a
    local program, or a reverse proxy on the same host, meets the login
    page like anyone else; the address named in pw_trusted is trusted."""
    with temporary_root() as root:
        settings, _ = loopback_ports_settings()
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in settings.items())
        with open(os.path.join(root, "pbx.xml"), "w", newline="") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config>' + body + "</pbx-config>")
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                                       "--ipv6", "false", "--default", "", "--log", "8"])
        try:
            wait_until_served(http)
            for source in ("127.0.0.1", "127.0.0.2"):
                connection = http_from(http, source)
                check(" 302 " in connection and "Location: login.htm" in connection,
                      "%s is a trusted administrator by default: %r" % (source, connection[:300]))
        finally:
            server.stop()
        check_log(server)
    with temporary_root() as root:
        settings, _ = loopback_ports_settings()
        settings["pw_trusted"] = "127.0.0.2"
        write_settings(root, settings)
        http, https, ldap = free_port(), free_port(), free_port()
        server = Server(binary, root, ["--http-port", str(http), "--https-port", str(https), "--ldap-port", str(ldap),
                                       "--ipv6", "false", "--default", "", "--log", "8"])
        try:
            wait_until_served(http)
            connection = http_from(http, "127.0.0.2")
            check(" 302 " in connection and "Location: reg_index.htm" in connection,
                  "127.0.0.2, named in pw_trusted, is not trusted: %r" % connection[:300])
            connection = http_from(http, "127.0.0.1")
            check("Location: login.htm" in connection, "127.0.0.1 is trusted too: %r" % connection[:300])
            # A reverse proxy on the trusted address passes on a client's
            # request: the client is nobody's administrator.
            connection = http_from(http, "127.0.0.2", "X-Forwarded-For: 203.0.113.9\r\n")
            check("Location: login.htm" in connection, "a proxied request is trusted: %r" % connection[:300])
        finally:
            server.stop()
        check_log(server)


def http_from(port, source, headers=""):
    import socket
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT, source_address=(source, 0))
    try:
        s.sendall(("GET / HTTP/1.0\r\n%s\r\n" % headers).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data.decode("utf-8", "replace")
            data += chunk
    finally:
        s.close()


def wait_until_served(port):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        try:
            request(port, "GET", "/robots.txt")
            return
        except OSError:
            time.sleep(0.1)
    fail("the web port %d never answered" % port)


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_login")
    os.makedirs(artefacts, exist_ok=True)
    # The default trusted address is shown on servers of its own, beside
    # the rest.
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        trusted = pool.submit(trusted_default, binary)
        with temporary_root() as root:
            write_accounts(root)
            with running_server(binary, root=root, allowed=ALLOWED) as server:
                wait_until_served(server.http_port)
                password = admin_password(root)
                check(server.logged(r"admin-password\.txt"), "the start names the password file")
                check(password not in "\n".join(server.log()), "the password never reaches the log")
                browser_checks(server.http_port, password, artefacts)
                page_checks(server.http_port, password)
                console_and_credentials(server, root)
                provisioning_password_login(server.http_port)
                remembered = remember_login(root, server)
            with running_server(binary, root=root, allowed=ALLOWED) as server:
                remembered_after_restart(server, remembered)
            legacy_digest(binary, root)
        trusted.result()
    print("web login: ok")


if __name__ == "__main__":
    main(sys.argv[1])
