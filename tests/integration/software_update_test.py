"""The software update from the web, on the real server: python3's HTTPS
server on loopback, with a certificate of a throw-away authority that the
server trusts, serves update lists and a file. In a headless Chromium the
administrator pastes the update key (an Ed25519 public key made by
openssl) into the software update page's field and saves it; the page
shows it again. An update list without a signature and one signed with
another key are refused and change nothing; the list signed with the
update key (openssl pkeyutl over the list's bytes, Base64 at the list's
address with ".sig" appended) installs its file, checked by its SHA-256,
and keeps the previous one under its second name. Every wait is bounded."""

import functools
import hashlib
import http.server
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from tarvelo_harness import check, fail, progress_scale, temporary_root, write_table
from web_admin_system_test import submit
from web_login_test import admin_password, log_in, served_browser, wait_until

PROGRAM = b"new program\n"
OLD = b"old program\n"


def openssl(directory, *steps):
    for step in steps:
        subprocess.run(step, shell=True, cwd=directory, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def make_keys(directory):
    """The authority, the server's certificate for 127.0.0.1 and two signing keys."""
    openssl(directory,
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Update Test CA'",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > server.ext",
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'",
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile server.ext -out server.pem",
            "cat server.pem ca.pem > chain.pem",
            "openssl genpkey -algorithm ed25519 -out update.key",
            "openssl pkey -in update.key -pubout -out update.pub",
            "openssl genpkey -algorithm ed25519 -out other.key")


class Served:
    """python3's HTTPS server on a free loopback port, serving one folder."""

    def __init__(self, directory, chain, key):
        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler,
                                                                                          directory=directory))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "https://127.0.0.1:%d/%s" % (self.port, name)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=5)


def write_lists(served_dir, keys, server):
    """Three copies of the same list: unsigned, signed with another key,
    signed with the update key."""
    with open(os.path.join(served_dir, "prog.bin"), "wb") as f:
        f.write(PROGRAM)
    text = ('<update-list><file link="%s" name="sandbox/prog" hash="%s" rename="sandbox/prog.old"/>'
            '</update-list>' % (server.url("prog.bin"), hashlib.sha256(PROGRAM).hexdigest()))
    for name, key in (("unsigned.xml", None), ("other.xml", "other.key"), ("signed.xml", "update.key")):
        path = os.path.join(served_dir, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        if key:
            openssl(keys, "openssl pkeyutl -sign -rawin -inkey %s -in %s | base64 -w0 > %s.sig" % (key, path, path))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_count(server, pattern, count, seconds=30):
    """Until the log holds count messages matching the pattern."""
    rx = re.compile(pattern)
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if sum(1 for _, m in server.messages() if rx.search(m)) >= count:
            return
        time.sleep(0.1)
    fail("fewer than %d log lines /%s/; log:\n%s" % (count, pattern, "\n".join(server.log()[-40:])))


def update(driver, base, server, url):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_update.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "url"), "the update page")
    driver.find_element(By.ID, "url").send_keys(url)
    submit(driver, "swupdate", confirm=True)
    result = driver.find_elements(By.ID, "action_result")
    check(result and "was started" in result[0].text, "the update starts: %r" % driver.page_source[:1500])


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_update_") as work:
        keys, served_dir = os.path.join(work, "keys"), os.path.join(work, "served")
        os.makedirs(keys)
        os.makedirs(served_dir)
        make_keys(keys)
        write_table(root, "certificates", {1: {"subject": "Update Test CA", "type": "server",
                                               "public": open(os.path.join(keys, "ca.pem")).read()}})
        os.makedirs(os.path.join(root, "sandbox"))
        program = os.path.join(root, "sandbox", "prog")
        with open(program, "wb") as f:
            f.write(OLD)
        served = Served(served_dir, os.path.join(keys, "chain.pem"), os.path.join(keys, "server.key"))
        allowed = [r"^Performing software upgrade based on", r"^software update error: the update list is not signed",
                   r"^Software update finished"]
        try:
            write_lists(served_dir, keys, served)
            with served_browser(binary, root=root, allowed=allowed) as (server, driver, base):
                from selenium.webdriver.common.by import By
                log_in(driver, base, "admin", admin_password(root))
                wait_until(driver, lambda d: "login" not in d.current_url, "the administrator is logged in")
                driver.get(base + "reg_update.htm")
                wait_until(driver, lambda d: d.find_elements(By.ID, "update_public_key"), "the update key's field")
                check(driver.find_elements(By.CSS_SELECTOR, "#key_form .cNote"), "the field has its note")
                public = open(os.path.join(keys, "update.pub")).read()
                driver.find_element(By.ID, "update_public_key").send_keys(public)
                submit(driver, "save_key")
                check("The settings were saved." in driver.find_element(By.ID, "action_result").text,
                      "the key is saved: %r" % driver.page_source[:1500])
                shown = driver.find_element(By.ID, "update_public_key").get_attribute("value")
                check(shown.split() == public.split(), "the page shows the saved key: %r" % shown)

                for count, refused in enumerate(("unsigned.xml", "other.xml"), 1):
                    update(driver, base, server, served.url(refused))
                    wait_for_count(server, r"^software update error: the update list is not signed by the update "
                                   r"key$", count)
                    check(read(program) == OLD and not os.path.exists(program + ".old"),
                          "the list %s changed the file" % refused)
                update(driver, base, server, served.url("signed.xml"))
                server.wait_for(r"^Software update finished", 30)
                check(read(program) == PROGRAM, "the signed list installs the file: %r" % read(program))
                check(read(program + ".old") == OLD, "the previous file is kept under its second name")
        finally:
            served.stop()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
