"""The whole web interface of the real binary, walked in one headless
Chromium against one server: for each login level (system administrator,
domain administrator, user, the console level and the attendant console
of the "pac_" pages) the test logs in through the login form and visits
every page the landing page's menu links to, and the pages of the same
level those pages link to (plain GET links to .htm names only: never a
link carrying action=, a link of a [data-post-links] list or one marked
data-confirm, never a form). On every page: no SEVERE console message, no
"{ssi" or "{lng" left in the served text, markup that html.parser reads as
balanced (void elements aside), and every file it refers to (script src,
link href, img src, CSS url(), in the page and in its style sheets)
answered, each distinct address fetched once with the session's cookie.
The result message of a form (where the page keeps its place), every
table heading and every other text are at least 4.5:1 against their
background.
Each page is refused (403 or the login page) to the sessions of the lower
levels. Then, with sessions whose language is German (chosen on the login
form, or taken from the browser's Accept-Language for the user and the
attendant console, whose account has no language of its own; the
system's language stays English), the same pages show no English text for
a dictionary key that has a German one, and none of a list of common
English words that no German text holds (what a page, a script or the
server writes without the dictionary). A screenshot of every page is kept
under test-artefacts/web_pages_walk in the build tree. Last, every button
of every form and every link with arguments on the pages of each level is
pressed once, as the German session of its level, with the values the
form holds (the lowest level first, so that the administrator's changes
come last): each answer is a page (no server error, no marker left) that
shows no English either, the results and refusals of the actions among
it, and the server runs on, its sanitizers and lock checks silent. The
buttons that stop, restart or replace the system, or end the session, are
left out.

A name of the built-in registry whose file is not written yet is answered
404 by design; a link or a reference to such a name is listed and
tolerated, and nothing else is: as the files are written, the walk
reaches them and checks them by itself."""

import html.parser
import http.client
import os
import re
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import parse_qsl, urldefrag, urlencode, urljoin, urlsplit

from contrast import too_faint
from tarvelo_harness import check, fail, running_server, temporary_root, write_binary_table, write_table
from web_login_test import admin_password, balance_checker, browser, console_errors, wait_until, wait_until_served

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.append(os.path.join(SOURCE, "tests", "webfiles"))
from dictionary_keys_test import read_dictionary  # noqa: E402

DOMAIN = "example.test"
WEB_PASS = {"40": "dom-Pass-40", "41": "user-Pass-41", "42": "user-Pass-42"}
WAIT = 40
# Pages per level, a bound on the crawl.
MAX_PAGES = 120
STARTED = time.time()
CALL_TIME = int(STARTED) - 86400
# Pages that end or change the session.
NEVER_VISIT = {"login.htm", "logout.htm", "pac_login.htm", "pac_logout.htm", "remote_call.htm",
               "pac_remote_call.htm",
               # A stream of parts that the home page shows in its box, no
               # page of its own (the browser test of the home page reads it).
               "usr_live.htm"}


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "extensions", "domain": "1", "id": "3"},
                                4: {"alias": "4", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "1", "name": "42"},
                                     4: {"user": "4", "domain": "1", "name": "600"}})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS["40"], "admin": "true", "first_name": "Dora"},
                                     2: {"web_pass": WEB_PASS["41"], "first_name": "Ulla"},
                                     3: {"web_pass": WEB_PASS["42"], "first_name": "Greta", "lang_web": "de"}})
    write_table(root, "hunts", {1: {"name": "Office"}})
    write_table(root, "trunks", {1: {"name": "Carrier", "domain": "1", "type": "gateway"}})
    # Voice messages, a recording and call records of 41 and of 42 (whose
    # attendant console the German pass opens), so that the mailboxes, the
    # recordings and the call logs show their rows, icons and legend (the
    # rows of the messages table are XML: no "<" in their values).
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    for name in ("msg1.wav", "rec1.wav"):
        with open(os.path.join(root, "recordings", name), "wb") as f:
            f.write(b"RIFF\x24\x00\x00\x00WAVEfmt walk")
    write_table(root, "messages", {
        1: {"user": "2", "type": "vmail", "new": "true", "urgent": "urgent", "from": "sip:40@" + DOMAIN,
            "start": str(CALL_TIME), "duration": "12", "filename": "recordings/msg1.wav"},
        2: {"user": "2", "type": "record", "new": "false", "from": "40", "to": "41", "duration": "20",
            "filename": "recordings/rec1.wav"},
        3: {"user": "2", "type": "rec", "new": "false", "urgent": "private", "from": "sip:42@" + DOMAIN,
            "start": str(CALL_TIME + 200), "duration": "30", "filename": "recordings/rec1.wav"},
        4: {"user": "3", "type": "vmail", "new": "true", "urgent": "urgent", "from": "sip:41@" + DOMAIN,
            "start": str(CALL_TIME + 300), "duration": "8", "filename": "recordings/msg1.wav"},
        5: {"user": "3", "type": "rec", "new": "false", "urgent": "private", "from": "sip:40@" + DOMAIN,
            "start": str(CALL_TIME + 400), "duration": "9", "filename": "recordings/rec1.wav"}})
    write_binary_table(root, "cdre", {
        1: {"u": "2", "d": "1", "f": "<sip:40@" + DOMAIN + ">", "t": "<sip:41@" + DOMAIN + ">", "s": str(CALL_TIME),
            "c": str(CALL_TIME + 2), "e": str(CALL_TIME + 63), "rec": "recordings/rec1.wav"},
        2: {"u": "2", "d": "1", "f": "<sip:0301234@" + DOMAIN + ">", "t": "<sip:41@" + DOMAIN + ">",
            "s": str(CALL_TIME + 100), "e": str(CALL_TIME + 120), "ct": "m"},
        3: {"u": "3", "d": "1", "f": "<sip:0301234@" + DOMAIN + ">", "t": "<sip:42@" + DOMAIN + ">",
            "s": str(CALL_TIME + 200), "c": str(CALL_TIME + 202), "e": str(CALL_TIME + 220)},
        4: {"u": "3", "d": "1", "f": "<sip:40@" + DOMAIN + ">", "t": "<sip:42@" + DOMAIN + ">",
            "s": str(CALL_TIME + 300), "e": str(CALL_TIME + 320), "ct": "m"}})


PIECES = re.compile(r"(_header|_footer|_head|_menu)\.htm$|^(usr|pac)_core_")
# The levels a page's own permission line asks for, by the walk's levels.
PERMITTED = {"system": ("admin",), "domain": ("admin", "domain"),
             "user": ("admin", "domain", "user", "pac"), "console": ("admin", "domain", "user", "console", "pac")}


def page_permission(name):
    """The permission the page's file asks for, None when it names none."""
    with open(os.path.join(SOURCE, "webfiles", "files", name), encoding="utf-8") as f:
        found = re.search(r"\{ssi permission (\w+)\}", f.read(2000))
    return found.group(1) if found else None


def registry_pages():
    """The pages (.htm) of the built-in registry that have a file, in its
    order, without the pieces that pages include."""
    files = os.path.join(SOURCE, "webfiles", "files")
    names = []
    for line in open(os.path.join(SOURCE, "webfiles", "embedded_names.txt"), encoding="utf-8"):
        name = line.strip()
        if (name.endswith(".htm") and name[0] not in "#[" and "/" not in name and not PIECES.search(name)
                and name != "form_result.htm" and os.path.isfile(os.path.join(files, name))):
            names.append(name)
    return names


def registry_without_files():
    """The names of the built-in registry that have no file yet."""
    missing = set()
    files = os.path.join(SOURCE, "webfiles", "files")
    for line in open(os.path.join(SOURCE, "webfiles", "embedded_names.txt"), encoding="utf-8"):
        name = line.strip()
        if name and name[0] not in "#[" and not os.path.isfile(os.path.join(files, name)):
            missing.add(name)
    return missing


# ---- HTTP ------------------------------------------------------------------------

def get(port, path, cookie):
    """Status, content type and body text of a GET with the session cookie;
    a pushed page (a stream) is not read to its end."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        connection.request("GET", "/" + path, headers={"Cookie": "session=" + cookie})
        answer = connection.getresponse()
        kind = answer.getheader("Content-Type", "")
        body = b"" if kind.startswith("multipart/") else answer.read()
        return answer.status, kind, body.decode("utf-8", "replace")
    finally:
        connection.close()


def post(port, page, cookie, fields):
    """The status of a form post."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        connection.request("POST", "/" + page, body=urlencode(fields),
                           headers={"Cookie": "session=" + cookie,
                                    "Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        answer.read()
        return answer.status
    finally:
        connection.close()


def post_login(port, page, fields, headers=None):
    """A session cookie logged in by the form of the page (with the headers
    given, on both requests)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        connection.request("GET", "/", headers=dict(headers or {}))
        answer = connection.getresponse()
        answer.read()
        cookie = re.match(r'session=("?)([0-9a-z]{20})', answer.getheader("Set-Cookie", "")).group(2)
        connection.request("POST", "/" + page, body=urlencode(fields),
                           headers=dict(headers or {}, **{"Cookie": "session=" + cookie,
                                                          "Content-Type": "application/x-www-form-urlencoded"}))
        answer = connection.getresponse()
        answer.read()
        check(answer.status == 302, "%s logs in by %s: %s" % (fields.get("login_account"), page, answer.status))
        match = re.match(r'session=("?)([0-9a-z]{20})', answer.getheader("Set-Cookie", ""))
        return match.group(2) if match else cookie
    finally:
        connection.close()


# ---- what a page holds -------------------------------------------------------------

class page_reader(html.parser.HTMLParser):
    """The links a walker may follow, the files the page refers to, and its
    visible texts."""
    VOID = balance_checker.VOID
    TEXT_ATTRIBUTES = ("title", "placeholder", "aria-label", "alt")

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.links, self.files, self.texts, self.styles = [], [], [], [], []

    def inside_post_links(self):
        return any(post for _, post in self.stack)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        post = "data-post-links" in a
        if tag == "a" and a.get("href") and not post and not self.inside_post_links() and "data-confirm" not in a:
            self.links.append(a["href"])
        if tag == "script" and a.get("src"):
            self.files.append(a["src"])
        if tag == "link" and a.get("href"):
            self.files.append(a["href"])
        if tag in ("img", "input") and a.get("src"):
            self.files.append(a["src"])
        if a.get("style"):
            self.styles.append(a["style"])
        for name in self.TEXT_ATTRIBUTES:
            if a.get(name):
                self.texts.append(a[name])
        if tag == "input" and a.get("type") in ("submit", "button") and a.get("value"):
            self.texts.append(a["value"])
        if tag not in self.VOID:
            self.stack.append((tag, post))

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        inside = self.stack[-1][0] if self.stack else ""
        if inside == "style":
            self.styles.append(data)
        elif inside != "script" and data.strip():
            self.texts.append(data)


CSS_URL = re.compile(r"url\(\s*['\"]?([^'\")]+)['\"]?\s*\)")


def read_page(text):
    reader = page_reader()
    reader.feed(text)
    reader.close()
    return reader


def balance_problems(text):
    parser = balance_checker()
    parser.feed(text)
    parser.close()
    problems = list(parser.problems)
    if parser.open:
        problems.append("left open: %s" % parser.open)
    return problems


# ---- the walk ----------------------------------------------------------------------

class walk:
    def __init__(self, port, artefacts):
        self.port = port
        self.base = "http://127.0.0.1:%d/" % port
        self.artefacts = artefacts
        self.pending = registry_without_files()
        self.fetched = {}  # address -> status of a referenced file
        self.failures, self.waiting = [], set()
        self.visited = {}  # level -> [page paths with arguments]
        self.refusals = self.german = self.pressed = 0
        self.results = set()  # the results and refusals the presses were answered with

    def fail(self, page, what):
        self.failures.append("%s: %s" % (page, what))

    def path_of(self, url):
        parts = urlsplit(url)
        return parts.path.lstrip("/") + ("?" + parts.query if parts.query else "")

    def name_of(self, url):
        return urlsplit(url).path.lstrip("/")

    def follow(self, page_url, href, prefixes):
        """The page a link leads to, when a walker may follow it."""
        if href.startswith(("javascript:", "mailto:", "#", "tel:")):
            return None
        url = urldefrag(urljoin(page_url, href))[0]
        if not url.startswith(self.base):
            return None
        name, query = self.name_of(url), urlsplit(url).query
        if not name.endswith(".htm") or name in NEVER_VISIT or "action=" in query:
            return None
        if not name.startswith(prefixes):
            return None
        return url

    def check_files(self, page, page_url, reader, cookie):
        references = [urljoin(page_url, f) for f in reader.files]
        for style in reader.styles:
            references += [urljoin(page_url, u) for u in CSS_URL.findall(style)]
        for url in references:
            url = urldefrag(url)[0]
            if not url.startswith(self.base) or url.startswith(self.base + "data:"):
                continue
            self.check_file(page, url, cookie)

    def check_file(self, page, url, cookie):
        if url in self.fetched:
            status = self.fetched[url]
        else:
            status, kind, body = get(self.port, self.path_of(url), cookie)
            self.fetched[url] = status
            if status == 200 and (kind.startswith("text/css") or url.endswith(".css")):
                for u in CSS_URL.findall(body):
                    target = urldefrag(urljoin(url, u))[0]
                    if target.startswith(self.base) and not u.startswith("data:"):
                        self.check_file(url, target, cookie)
        if status == 404 and self.name_of(url) in self.pending:
            self.waiting.add(self.name_of(url))
        elif status != 200:
            self.fail(page, "%s answered %s" % (self.path_of(url), status))

    def visit(self, driver, level, url, cookie):
        """Checks one page; the links a walker may follow from it."""
        page = self.path_of(url)
        status, kind, text = get(self.port, page, cookie)
        if status == 404 and self.name_of(url) in self.pending:
            self.waiting.add(self.name_of(url))
            return []
        if status != 200:
            self.fail(page, "answered %s to its own level (%s)" % (status, level))
            return []
        if 'id="login_form"' in text:
            self.fail(page, "answered the login page to its own level (%s)" % level)
            return []
        self.visited.setdefault(level, []).append(page)
        print("%.1f %s: %s" % (time.time() - STARTED, level, page), flush=True)
        driver.get(url)
        wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", page + " loads")
        for entry in console_errors(driver):
            message = entry.get("message", "")
            named = re.search(r"https?://[^/]+/(\S+?)(?:\?\S*)? ", message + " ")
            if named and named.group(1) in self.pending and "404" in message:
                continue
            self.fail(page, "console: %s" % message)
        shot = re.sub(r"[^A-Za-z0-9_.-]", "_", page)
        driver.save_screenshot(os.path.join(self.artefacts, level, shot + ".png"))
        # The result message of a form and the table headings, readable.
        for problem in too_faint(driver, every_text=True):
            self.fail(page, "contrast: " + problem)
        for marker in ("{ssi", "{lng"):
            if marker in text:
                at = text.find(marker)
                self.fail(page, "%r left in the page: %r" % (marker, text[max(0, at - 40):at + 60]))
        for problem in balance_problems(text):
            self.fail(page, "markup: " + problem)
        reader = read_page(text)
        self.check_files(page, url, reader, cookie)
        return reader.links

    def crawl(self, driver, level, start, prefixes, cookie):
        """The landing page, the pages its menu links to, and the pages of the
        level those link to."""
        os.makedirs(os.path.join(self.artefacts, level), exist_ok=True)
        start_url = self.base + start
        seen = {start_url}
        layer = [start_url]
        for depth in range(3):
            following = []
            for url in layer:
                if len(seen) > MAX_PAGES:
                    fail("%s: more than %d pages: the walk does not end" % (level, MAX_PAGES))
                links = self.visit(driver, level, url, cookie)
                if depth == 2:
                    continue
                for href in links:
                    target = self.follow(url, href, prefixes)
                    if target and target not in seen:
                        seen.add(target)
                        following.append(target)
            layer = following

    def registry_pages(self, driver, level, prefixes, cookie):
        """Every page of the registry with the level's prefixes that the
        crawl did not reach through a link, opened by its name alone (the
        header, footer and menu pieces the pages include are no pages)."""
        reached = {page.split("?")[0] for page in self.visited.get(level, [])}
        every = [p for _, _, _, _, _, ps in LEVELS for p in ps]
        for name in registry_pages():
            # A page is the level's whose longest prefix is one of the level's.
            longest = max((p for p in every if name.startswith(p)), key=len, default=None)
            if longest not in prefixes or name in reached or name in NEVER_VISIT:
                continue
            # The attendant console's trunk pages are a domain administrator's;
            # the walk's console user is none.
            permission = page_permission(name)
            if permission and level not in PERMITTED.get(permission, (level,)):
                continue
            self.visit(driver, level, self.base + name, cookie)

    def refused(self, level, pages, lower):
        """Every page of a level is refused to the sessions of lower levels."""
        def ask(case):
            page, name, cookie = case
            try:
                status, _, text = get(self.port, page, cookie)
            except OSError as e:
                self.fail(page, "asked by a %s session: %s" % (name, e))
                return
            if status == 200 and 'id="login_form"' not in text:
                self.fail(page, "shown to a %s session (a page of the %s level)" % (name, level))

        cases = [(page, name, cookie) for page in pages for name, cookie in lower]
        self.refusals += len(cases)
        with ThreadPoolExecutor(4) as pool:
            list(pool.map(ask, cases))


def browser_log_in(driver, base, account, password, kind, landing):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(base + "login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    if kind:
        Select(driver.find_element(By.ID, "login_type")).select_by_value(kind)
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: d.current_url.endswith("/" + landing), "the login leads to " + landing)
    return driver.get_cookie("session")["value"]


def pac_log_in(driver, base, account, password):
    from selenium.webdriver.common.by import By
    driver.get(base + "pac_login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "pac_login_form"), "the console's login form")
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "#pac_login_form input[type=submit]").click()
    wait_until(driver, lambda d: d.current_url.endswith("/pac_user.htm"), "the console's login leads to pac_user.htm")
    return driver.get_cookie("session")["value"]


# (label, account, password or None for the administrator's, login type, landing page, page prefixes)
LEVELS = [
    ("admin", "admin", None, "system", "reg_index.htm", ("reg_",)),
    ("domain", "40@" + DOMAIN, WEB_PASS["40"], "domain", "dom_index.htm", ("dom_",)),
    ("user", "41@" + DOMAIN, WEB_PASS["41"], "user", "usr_index.htm", ("usr_",)),
    ("console", "41@" + DOMAIN, WEB_PASS["41"], "console", "usr_monitor.htm", ("usr_monitor",)),
    ("pac", "41@" + DOMAIN, WEB_PASS["41"], None, "pac_user.htm", ("pac_",)),
]
# Whose sessions each level's pages are refused to: the next lower level
# and the lowest (a level refused by a page is refused by the levels below).
LOWER = {"admin": ("domain", "console"), "domain": ("user", "console"), "user": ("console",), "pac": ("console",),
         "console": ()}


def walk_levels(w, password):
    cookies = {}
    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            for label, account, secret, kind, landing, prefixes in LEVELS:
                driver.delete_all_cookies()
                if label == "pac":
                    cookie = pac_log_in(driver, w.base, account, secret)
                else:
                    cookie = browser_log_in(driver, w.base, account, secret or password, kind, landing)
                cookies[label] = cookie
                w.crawl(driver, label, landing, prefixes, cookie)
                w.registry_pages(driver, label, prefixes, cookie)
        finally:
            driver.quit()
    # The pages of a user also open at the console level once its pages
    # were walked; the refusals are asked of the sessions still alive.
    print("%.1f the refusals" % (time.time() - STARTED), flush=True)
    for label, pages in w.visited.items():
        w.refused(label, pages, [(name, cookies[name]) for name in LOWER[label]])
    return cookies


# ---- every button and link ---------------------------------------------------------

# The form actions and link arguments the press pass leaves out: they stop,
# restart, update or replace the system, or end the session.
NEVER_PRESS = {"restart", "shutdown", "pbxstop", "pbxrestart", "upgradepbx", "restartsysservice", "swupdate",
               "restore", "logout", "upload"}


class form_reader(html.parser.HTMLParser):
    """The forms of a page (address, fields with the values they hold,
    submit buttons) and its links with arguments (and whether the page's
    script posts them)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms, self.links, self.post_depth, self.stack = [], [], 0, []
        self.form = None
        self.select = self.textarea = None

    def handle_starttag(self, tag, attrs):
        a = {k: (v if v is not None else "") for k, v in attrs}
        if tag not in balance_checker.VOID:
            self.stack.append("data-post-links" in a)
        if tag == "form":
            self.form = {"action": a.get("action", ""), "multipart": "multipart" in a.get("enctype", ""),
                         "fields": [], "buttons": []}
            self.forms.append(self.form)
        elif tag == "a" and "?" in a.get("href", ""):
            self.links.append((a["href"], any(self.stack)))
        elif self.form is None:
            return
        elif tag == "input":
            kind, name = a.get("type", "text").lower(), a.get("name")
            if not name or kind in ("file", "image", "reset"):
                return
            if kind in ("submit", "button"):
                if kind == "submit":
                    self.form["buttons"].append((name, a.get("value", "")))
            elif kind in ("checkbox", "radio"):
                if "checked" in a:
                    self.form["fields"].append((name, a.get("value", "on")))
            else:
                self.form["fields"].append((name, a.get("value", "")))
        elif tag == "button" and a.get("name") and a.get("type", "submit") == "submit":
            self.form["buttons"].append((a["name"], a.get("value", "")))
        elif tag == "select" and a.get("name"):
            self.select = [a["name"], None, None]
        elif tag == "option" and self.select is not None:
            value = a.get("value")
            if self.select[2] is None:
                self.select[2] = value
            if "selected" in a:
                self.select[1] = value
        elif tag == "textarea" and a.get("name"):
            self.textarea = [a["name"], ""]

    def handle_endtag(self, tag):
        if tag not in balance_checker.VOID and self.stack:
            self.stack.pop()
        if tag == "form":
            self.form = None
        elif tag == "select" and self.select is not None and self.form is not None:
            chosen = self.select[1] if self.select[1] is not None else self.select[2]
            if chosen is not None:
                self.form["fields"].append((self.select[0], chosen))
            self.select = None
        elif tag == "textarea" and self.textarea is not None and self.form is not None:
            self.form["fields"].append(tuple(self.textarea))
            self.textarea = None

    def handle_data(self, data):
        if self.select is not None and self.select[2] is None:
            pass
        if self.textarea is not None:
            self.textarea[1] += data


class keep_alive:
    """One connection kept open for a session's requests: a new connection
    for each would wait for the accept pace of its address each time."""

    def __init__(self, port):
        self.port, self.connection = port, None

    def answer(self, method, path, cookie, fields=None):
        """Status and text of a request; status 0 with the error when the
        server did not answer, even on a new connection."""
        headers = {"Cookie": "session=" + cookie}
        body = None
        if method == "POST":
            body = urlencode(fields or [])
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            headers["Origin"] = "http://127.0.0.1:%d" % self.port
        for attempt in range(2):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
                self.connection.request(method, "/" + path, body=body, headers=headers)
                answer = self.connection.getresponse()
                kind = answer.getheader("Content-Type", "")
                if kind.startswith("multipart/") or answer.getheader("Connection", "").lower() == "close":
                    # A stream is not read to its end, and a closing answer
                    # ends the connection.
                    text = "" if kind.startswith("multipart/") else answer.read().decode("utf-8", "replace")
                    self.close()
                else:
                    text = answer.read().decode("utf-8", "replace")
                return answer.status, text
            except (OSError, http.client.HTTPException) as e:
                # The server may close a kept connection between requests:
                # the request is sent once more on a new one.
                self.close()
                if attempt == 1:
                    return 0, str(e)
        return 0, ""

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def answer_of(port, method, path, cookie, fields=None):
    """Status and text of one request on a connection of its own."""
    connection = keep_alive(port)
    try:
        return connection.answer(method, path, cookie, fields)
    finally:
        connection.close()


def block_checks(w, cookies):
    """Blocks whose end names its own test: the user's status shows his
    do-not-disturb state when it is off (the cell names the state and
    holds its text), and the message page shows no "ends no block" error."""
    status, text = answer_of(w.port, "GET", "usr_status.htm", cookies["user"])
    cell = re.search(r'<td id="dnd_state" class="cDnd_(on|off)">(.*?)</td>', text, re.S)
    shown = cell and re.search(r'<span class="c%s">([^<]*)</span>' % cell.group(1).capitalize(), cell.group(2))
    if status != 200 or not cell or cell.group(1) != "off" or not shown or not shown.group(1).strip():
        w.fail("usr_status.htm", "the do-not-disturb cell is empty: %r" % (cell.group(0) if cell else text[:200]))


def press_everything(w, cookies, english):
    """Every button and argument link of the walked pages, once each, as
    the German sessions: each page that answers is read like the pages of
    the German pass, the result or refusal an action leaves on it first."""
    pressed = 0
    for label in ("pac", "console", "user", "domain", "admin"):
        cookie = cookies[label]
        done = set()
        connection = keep_alive(w.port)
        for page in dict.fromkeys(w.visited.get(label, [])):
            status, text = connection.answer("GET", page, cookie)
            if status != 200:
                continue
            token = re.search(r'name="tarvelo-token" content="([^"]+)"', text)
            token = token.group(1) if token else ""
            reader = form_reader()
            reader.feed(text)
            reader.close()
            page_url = w.base + page
            requests = []
            for form in reader.forms:
                target = urldefrag(urljoin(page_url, form["action"] or page_url))[0]
                if not target.startswith(w.base) or form["multipart"]:
                    continue
                for name, value in form["buttons"]:
                    if name in NEVER_PRESS:
                        continue
                    fields = [(n, v) for n, v in form["fields"] if n != name]
                    if token and not any(n == "token" for n, _ in fields):
                        fields.append(("token", token))
                    requests.append(("POST", w.path_of(target), fields + [(name, value)]))
            for href, posted in reader.links:
                url = urldefrag(urljoin(page_url, href))[0]
                if not url.startswith(w.base) or w.name_of(url) in NEVER_VISIT:
                    continue
                arguments = [(k, v) for k, v in parse_qsl(urlsplit(url).query, keep_blank_values=True)]
                if any(k in NEVER_PRESS or v in NEVER_PRESS for k, v in arguments):
                    continue
                if posted:
                    requests.append(("POST", w.name_of(url), arguments + [("token", token)]))
                else:
                    requests.append(("GET", w.path_of(url), None))
            for method, path, fields in requests:
                key = (method, path, tuple(fields or ()))
                if key in done:
                    continue
                done.add(key)
                pressed += 1
                status, answer = connection.answer(method, path, cookie, fields)
                what = "%s %s %s" % (method, path, " ".join(n for n, _ in (fields or [])[-1:]))
                if status == 0 or status >= 500:
                    w.fail(page, "pressing %s: %s %s" % (what, status or "no answer:", answer[:80] if not status
                                                          else ""))
                elif status == 200 and ("{ssi" in answer or "{lng" in answer):
                    w.fail(page, "pressing %s: a marker left in the answer" % what)
                elif status == 200 and "<html" in answer[:400]:
                    for said in re.findall(r'id="action_(?:result|error)"[^>]*>([^<]*)<', answer):
                        w.results.add(said.strip())
                    for problem in english_in(w.name_of(w.base + path), answer, english):
                        w.fail(page, "pressing %s: %s" % (what, problem))
        connection.close()
    w.pressed = pressed


# ---- German ------------------------------------------------------------------------

def english_only_texts():
    """The English texts of keys with a different German text, that are no
    German text themselves."""
    _, entries = read_dictionary(os.path.join(SOURCE, "webfiles", "files", "dict.txt"))
    german = {text.strip() for (_, _, language), text in entries.items() if language == "de"}
    same = set()
    english = {}
    for (area, item, language), text in entries.items():
        if language != "en":
            continue
        de = entries.get((area, item, "de"))
        if de is None or de.strip() == text.strip():
            same.add(text.strip())
        else:
            english.setdefault(text.strip(), (area, item))
    return {t: key for t, key in english.items() if t not in german and t not in same and len(t) > 1}


# Texts the system writes in English on purpose, with the page that shows
# them: the language choosers, which name every language in its own tongue.
ENGLISH_BY_DESIGN = {
    ("reg_translation.htm", "English"), ("dom_settings.htm", "English"),
}
# The log pages show the server's log, which is English whatever the
# session's language: the rows of their log tables are not read.
LOG_ROWS = re.compile(r'(<table[^>]*id="(?:log_list|log_lines)"[^>]*>.*?<tbody>).*?(</tbody>)', re.S)
# The configuration page shows the stored configuration as it is, the
# settings' names and values: data, not text of the page.
CONFIG_TEXT = re.compile(r'(<pre[^>]*id="config_xml"[^>]*>).*?(</pre>)', re.S)


# Common English words of the pages, none of which a German text of the
# dictionary holds: a page of a German session that shows one of them (in
# its text, a button, a title, an alternative text or a placeholder) shows
# a text that does not come through the dictionary. Matched as whole words,
# case and all ("Call" is not "Call-ID", "Stop" not "Stopp").
ENGLISH_WORDS = [
    "Save", "Delete", "Delete?", "Edit", "Cancel", "Add", "Create", "Remove", "Clear", "Copy", "Upload", "Download",
    "Search", "Select", "Show", "Send", "Update", "Refresh", "Reset", "Close", "Back", "Next", "Previous", "Yes",
    "No", "None", "Enabled", "Disabled", "Both", "Inbound", "Outbound", "Active", "Disconnected", "Idle", "Busy",
    "Connected", "Registered", "Unknown", "Error", "Failed", "failed", "Total", "Number", "in use", "uptime",
    "Uptime", "days", "hours", "minutes", "seconds", "Sessions", "sessions", "Domains", "Accounts", "Account",
    "Calls", "Call", "call", "Caller", "Missed", "Play", "Stop", "Mute", "Unmute", "Record", "Recording", "Legend",
    "Unread", "Urgent", "Private", "Message", "Messages", "Trunk", "Trunks", "Phone", "Extension", "Extensions",
    "Agents", "Queue", "Transfer", "Answer", "Dial", "Available", "Today", "Yesterday", "Password", "Settings",
    "Help", "Date", "Time", "Duration", "Type", "Address", "Msg", "Regs", "none", "custom", "cache", "File", "all",
    "waiting", "ringing", "connected",
]


def word_pattern(word):
    return re.compile(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])")


ENGLISH_WORD_PATTERNS = [(word, word_pattern(word)) for word in ENGLISH_WORDS]


def german_words_check():
    """The list holds no word that a German text of the dictionary holds."""
    _, entries = read_dictionary(os.path.join(SOURCE, "webfiles", "files", "dict.txt"))
    for (area, item, language), text in entries.items():
        if language != "de":
            continue
        for word, pattern in ENGLISH_WORD_PATTERNS:
            check(not pattern.search(text), "the English word %r is in the German text of %s %s: %r: take it "
                  "off ENGLISH_WORDS" % (word, area or "(shared)", item, text))


def english_in(page, text, english):
    """What a page of a German session shows in English: a dictionary text
    that has another German one, or a word of ENGLISH_WORDS."""
    problems = []
    if "{lng" in text:
        problems.append("a dictionary marker left in German")
    for shown in read_page(CONFIG_TEXT.sub(r"\1\2", LOG_ROWS.sub(r"\1\2", text))).texts:
        t = shown.strip()
        for candidate in (t, t.rstrip(":").strip()):
            if (page.split("?")[0], candidate) in ENGLISH_BY_DESIGN:
                break
            if candidate in english:
                area, item = english[candidate]
                problems.append("English in German: %r (%s %s)" % (candidate, area or "(shared)", item))
                break
        else:
            for word, pattern in ENGLISH_WORD_PATTERNS:
                if pattern.search(t):
                    problems.append("the English word %r in German: %r" % (word, t[:120]))
    return problems


# A German browser: the login pages and the pages of a login that chose no
# language follow its Accept-Language.
GERMAN_BROWSER = {"Accept-Language": "de-DE,de;q=0.9,en;q=0.5"}


def german_sessions(port, password):
    """Sessions of each level in German: chosen on the login form, or (the
    user, whose account has no language of its own, and the attendant
    console) taken from the browser's Accept-Language."""
    return {
        "admin": post_login(port, "login.htm", dict(login="true", login_account="admin", login_password=password,
                                                    login_type="system", lang="de")),
        "domain": post_login(port, "login.htm", dict(login="true", login_account="40@" + DOMAIN,
                                                     login_password=WEB_PASS["40"], login_type="domain", lang="de")),
        "user": post_login(port, "login.htm", dict(login="true", login_account="41@" + DOMAIN,
                                                   login_password=WEB_PASS["41"], login_type="user", lang=""),
                           GERMAN_BROWSER),
        "console": post_login(port, "login.htm", dict(login="true", login_account="41@" + DOMAIN,
                                                      login_password=WEB_PASS["41"], login_type="console",
                                                      lang="de")),
        "pac": post_login(port, "pac_login.htm", dict(login_account="41@" + DOMAIN, login_password=WEB_PASS["41"]),
                          GERMAN_BROWSER),
    }


def german_checks(w, sessions, english):
    """The pages of each level in German show no English dictionary text
    and none of the English words."""
    german_words_check()

    def read(case):
        label, page = case
        try:
            status, _, text = get(w.port, page, sessions[label])
        except OSError as e:
            w.fail(page, "asked in German: %s" % e)
            return
        if status != 200:
            w.fail(page, "answered %s in German" % status)
            return
        for problem in english_in(page, text, english):
            w.fail(page, problem)

    cases = [(label, page) for label, pages in w.visited.items() for page in pages]
    w.german = len(cases)
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(read, cases))


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_pages_walk")
    os.makedirs(artefacts, exist_ok=True)
    with temporary_root() as root:
        write_accounts(root)
        # The walk is five sessions of one address, with pages that stream
        # until the server next writes to them: more than an office's
        # phone or browser holds open at once.
        settings = {"web_connections_per_address": "40"}
        with running_server(binary, settings, root=root) as server:
            wait_until_served(server.http_port)
            password = admin_password(root)
            w = walk(server.http_port, artefacts)
            cookies = walk_levels(w, password)
            print("%.1f in German" % (time.time() - STARTED), flush=True)
            english = english_only_texts()
            german = german_sessions(server.http_port, password)
            german_checks(w, german, english)
            print("%.1f every button and link" % (time.time() - STARTED), flush=True)
            block_checks(w, cookies)
            before = len(server.messages())
            press_everything(w, german, english)
            # The presses send whatever the forms hold, and the refusals of
            # what is incomplete or not allowed are logged: of the lines they
            # cause, only the sanitizers', a crash's and the lock checker's
            # count (check_log reads those from the whole log). They reach
            # the test a moment after their answers.
            check(server.caught_up(), "the log did not catch up with the presses")
            pressed_lines = {m for _, m in server.messages()[before:]}
            server.allowed += ["^" + re.escape(m) + "$" for m in pressed_lines]
            after = answer_of(server.http_port, "GET", "login.htm", "x")
            check(0 < after[0] < 500, "the server answers after the presses: %s %s" % (after[0], after[1][:200]))
            print("%.1f done" % (time.time() - STARTED), flush=True)
            for label, pages in w.visited.items():
                print("%s: %d pages: %s" % (label, len(pages), " ".join(pages)))
            if w.waiting:
                print("registry names without a file yet, linked or referred to: %s" % " ".join(sorted(w.waiting)))
            print("%d refusals to lower levels asked, %d pages read in German, %d referenced files fetched, "
                  "%d buttons and links pressed in German, %d results and refusals read" %
                  (w.refusals, w.german, len(w.fetched), w.pressed, len(w.results)))
            for said in sorted(w.results):
                print("  result: %s" % said)
            # The presses reach the actions that say what they did: a walk that
            # read none of their words read no result at all.
            check(len(w.results) >= 10, "the presses were answered with %d results only" % len(w.results))
            print("screenshots: %s" % artefacts)
            check(not w.failures, "%d problems:\n%s" % (len(w.failures), "\n".join(w.failures)))
            unbalanced = [m for _, m in server.messages() if "ends no block" in m]
            check(not unbalanced, "blocks of the pages that end none:\n" + "\n".join(unbalanced))
            missing = [m for _, m in server.messages() if "Dictionary: Item" in m]
            check(not missing, "dictionary look-ups that found nothing:\n" + "\n".join(missing))
    print("web pages walk: ok")


if __name__ == "__main__":
    main(sys.argv[1])
