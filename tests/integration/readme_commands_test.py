"""Every shell command the README shows (its ```sh blocks) runs as the README
says, on fresh roots, in a way that is safe here: the server is the binary
under test (scripts/run --binary) instead of a build of its own, every
scripts/run gets free loopback ports and a temporary root, placeholders
(PASSWORD, /path/to/root, localhost:8080) become the test's own values, and
every wait is bounded. A command that only makes sense on a real install
is listed in NOT_RUN with the reason; a command the README shows that this
test does not know fails it, so a new command cannot go unchecked.

The commands, in the README's order:
- scripts/run: the demo root with extensions 40 and 41, the web port
  answering, admin-password.txt written;
- scripts/run --help: the options the README names;
- scripts/run --sip-port N --sips-port N and the other ports: the way out
  when another program holds the ports, after a start on a held port ended
  with status 3;
- tools/make-prompts and tools/make-demo-accounts on another root;
- the office's curl: a Yealink's configuration file for 201@office.test;
- tarvelo --help: the options the README names;
- the restore: pbx.tar downloaded as the administrator from the first
  server, unpacked with tar into newroot and started with scripts/run:
  the demo domain and the administrator's password are back.

Before any of it, the README's office steps must name every field that
integration.office fills as the page names it (the label's English text
in dict.txt), in double quotes."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import tarvelo_harness
from tarvelo_harness import (Server, check, check_log, fail, free_port, progress_scale, seed_tls, write_table)
from web_ajax_upload_test import log_in, request
from web_login_test import admin_password

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(TOP, "README.md")
WAIT = 60

# Commands shown but not run here, with the reason.
NOT_RUN = {
    "scripts/test": "installs packages and builds and runs the whole suite, this test among it",
    "scripts/run --optimised": "builds the server twice with a counting run between, longer than this test's time",
}

OFFICE_DOMAIN = "office.test"
OFFICE_WEB_PASSWORD = "web-Pass-201x"


# The fields integration.office fills, by page: how the page names each
# ("label" of an element id, an element's "value" or "aria-label", an
# "option" of a select box by its value, or a text "key" the page shows).
OFFICE_FIELDS = [
    ("reg_settings.htm", "label", "pw_pass1"), ("reg_settings.htm", "label", "pw_pass2"),
    ("reg_settings.htm", "label", "email_smtp"), ("reg_settings.htm", "label", "email_from"),
    ("reg_domains.htm", "label", "primary_name"), ("reg_domains.htm", "value", "adddomain"),
    ("dom_trunks.htm", "label", "name"), ("dom_trunks.htm", "label", "type"),
    ("dom_trunks.htm", "option", "type=gateway"), ("dom_trunks.htm", "label", "reg_registrar"),
    ("dom_trunks.htm", "value", "add_trunk_submit"),
    ("dom_trunk_edit.htm", "label", "aadr"), ("dom_trunk_edit.htm", "label", "dial_extension"),
    ("dom_trunk_edit.htm", "label", "hf"), ("dom_trunk_edit.htm", "key", "headers"),
    ("dom_trunk_edit.htm", "value", "save_trunk"),
    ("dom_dialplans.htm", "value", "add_plan"),
    ("dom_dialplan_edit.htm", "key", "preference"), ("dom_dialplan_edit.htm", "key", "trunk"),
    ("dom_dialplan_edit.htm", "key", "pattern"), ("dom_dialplan_edit.htm", "key", "replacement"),
    ("dom_dialplan_edit.htm", "value", "save_plan"),
    ("dom_acclist.htm", "key", "new_extensions"), ("dom_acclist.htm", "aria", "account1"),
    ("dom_acclist.htm", "aria", "first_name1"), ("dom_acclist.htm", "aria", "last_name1"),
    ("dom_acclist.htm", "aria", "pass_sip1"), ("dom_acclist.htm", "aria", "pass_web1"),
    ("dom_acclist.htm", "aria", "pin1"), ("dom_acclist.htm", "aria", "email1"), ("dom_acclist.htm", "aria", "mac1"),
    ("dom_acclist.htm", "key", "dial_plan"), ("dom_acclist.htm", "key", "create_extensions"),
    ("dom_acclist.htm", "label", "other_type"), ("dom_acclist.htm", "option", "other_type=hunts"),
    ("dom_acclist.htm", "option", "other_type=attendants"), ("dom_acclist.htm", "label", "other_names"),
    ("dom_hunt.htm", "label", "st1_ext"), ("dom_att.htm", "label", "display"),
    ("dom_att2.htm", "key", "tab_att_menu"), ("dom_att2.htm", "key", "menu"), ("dom_att2.htm", "key", "input"),
    ("dom_att2.htm", "key", "code"),
    ("dom_ext2.htm", "key", "tab_ext_calls"), ("dom_ext2.htm", "label", "cfn_timeout"),
    ("dom_exte.htm", "key", "tab_ext_email"), ("dom_exte.htm", "label", "email_vmail"),
    ("dom_exte.htm", "option", "email_vmail=attach"),
    ("dom_ext3.htm", "key", "tab_ext_rights"), ("dom_ext3.htm", "label", "pacusers"),
    ("dom_settings.htm", "label", "welcome_email"), ("dom_settings.htm", "option", "welcome_email=false"),
    ("reg_maintenance.htm", "key", "backup"),
]


def dictionary():
    """The English texts of dict.txt by (area, item); an item line without
    an area belongs to the area named last."""
    texts, area = {}, ""
    with open(os.path.join(TOP, "webfiles", "files", "dict.txt"), encoding="utf-8") as f:
        next(f)
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) < 3:
                continue
            area = cells[0] or area
            texts.setdefault((area, cells[1]), cells[2])
    return texts


def field_name(texts, page, how, what):
    """The English text by which the page names the field."""
    source = open(os.path.join(TOP, "webfiles", "files", page), encoding="utf-8").read()
    if how == "key":
        check("{lng %s}" % what in source, "%s shows {lng %s}" % (page, what))
        key = what
    else:
        if how == "label":
            m = re.search(r'<label for="%s">\{lng ([^}]+)\}</label>' % re.escape(what), source)
        elif how == "value":
            m = re.search(r'id="%s"[^>]*value="\{lng ([^}]+)\}"' % re.escape(what), source) or \
                re.search(r'id="%s"[^>]*>\{lng ([^}]+)\}<' % re.escape(what), source)
        elif how == "aria":
            m = re.search(r'id="%s"[^>]*aria-label="\{lng ([^}]+)\}' % re.escape(what), source)
        else:
            select, value = what.split("=")
            m = re.search(r'id="%s".*?<option value="%s"[^>]*>\{lng ([^}]+)\}' % (select, value), source, re.S)
        check(m, "%s names its field %s (%s)" % (page, what, how))
        key = m.group(1)
    text = texts.get((page, key)) or texts.get(("", key))
    check(text, "dict.txt has the text %s of %s" % (key, page))
    return text


def check_office_fields():
    texts = dictionary()
    readme = open(README, encoding="utf-8").read()
    office = readme.split("## A small office")[1].split("## Running it for real")[0]
    office = re.sub(r"\s+", " ", office)
    missing = []
    for page, how, what in OFFICE_FIELDS:
        name = field_name(texts, page, how, what)
        if '"%s"' % name not in office:
            missing.append('%s %s: "%s"' % (page, what, name))
    check(not missing, "the README's office steps name these fields otherwise than the pages:\n" + "\n".join(missing))


def shell_commands(text):
    """The commands of the ```sh blocks, continuation lines joined."""
    commands = []
    for block in re.findall(r"^[ \t]*```sh\n(.*?)^[ \t]*```", text, re.S | re.M):
        joined = re.sub(r"\\\n[ \t]*", " ", block)
        for line in joined.splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                commands.append(line)
    return commands


def run(command, cwd, seconds=WAIT):
    """A short command through the shell; its exit status and output."""
    try:
        done = subprocess.run(command, shell=True, cwd=cwd, capture_output=True, timeout=seconds * progress_scale(),
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        fail("%r did not end within %.0f s" % (command, seconds * progress_scale()))
    return done.returncode, done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")


class RunScript(Server):
    """scripts/run in the foreground, as the README starts it, with the
    binary under test and free ports added to its options. The script execs
    the server, so stopping it is the Ctrl-C the README names."""

    def __init__(self, binary, command, root, cwd, sip_port=None, sips_port=None):
        self.binary = binary
        self.root = root
        self.standard_ports = set()
        self.unchosen_ports = set()
        self.lines = []
        self.lock = threading.Lock()
        self.ended_by_itself = None
        self.stopped = False
        self.http_port = free_port()
        self.sip_port = sip_port or free_port()
        ports = {"--sip-port": self.sip_port, "--sips-port": sips_port or free_port(), "--http-port": self.http_port,
                 "--https-port": free_port(), "--ldap-port": free_port(), "--snmp-port": free_port(),
                 "--tftp-port": free_port()}
        words = command.split()
        check(words[0] == "scripts/run", "a scripts/run command: %r" % command)
        options = words[1:]
        # The README's --root DIR names a folder relative to where it runs.
        if "--root" not in options:
            options += ["--root", root]
        else:
            options[options.index("--root") + 1] = root
        for name, port in ports.items():
            if name in options:
                options[options.index(name) + 1] = str(port)
            else:
                options += [name, str(port)]
        seed_tls(root)
        self.started = time.time()
        self.process = subprocess.Popen([os.path.join(TOP, "scripts", "run"), "--binary", binary] + options,
                                        cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Killed at the test's end whatever happens, as the harness's servers are.
        tarvelo_harness._servers.append(self)

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def wait_served(self):
        deadline = time.time() + 3 * WAIT * progress_scale()
        while time.time() < deadline:
            if self.process.poll() is not None:
                self.reader.join(timeout=5)
                fail("scripts/run ended by itself (%s):\n%s" % (self.process.returncode, "\n".join(self.log())))
            try:
                status, _, _, _ = request(self.http_port, "GET", "/robots.txt")
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        fail("scripts/run never answered on its web port:\n%s" % "\n".join(self.log()))

    def output(self):
        return "\n".join(self.log())


def admin_cookie(port, password):
    """A system administrator's session, logged in through the form."""
    return log_in(port, "admin", password)


def copy_prompts(source, root):
    """The prompts of an earlier root, linked into a new one, so that its
    make-prompts keeps them instead of speaking 600 files again."""
    for folder in ("audio_en", "audio_de", "audio_moh"):
        if os.path.isdir(os.path.join(source, folder)):
            subprocess.run(["cp", "-al", os.path.join(source, folder), root], check=True, timeout=60)


class Walk:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.scratch = scratch
        self.demo = None          # the quick start's running server
        self.demo_root = os.path.join(scratch, "demo")
        self.servers = []
        self.done = []

    def start(self, command, root, cwd):
        server = RunScript(self.binary, command, root, cwd)
        self.servers.append(server)
        server.wait_served()
        return server

    def scripts_run(self, command):
        if command == "scripts/run":
            os.makedirs(self.demo_root)
            self.demo = self.start(command, self.demo_root, TOP)
            text = self.demo.output()
            for extension in ("40", "41"):
                check(re.search(r"extension %s\s+user %s\s+password \S+\s+mailbox PIN \d+" % (extension, extension),
                                text), "scripts/run prints extension %s:\n%s" % (extension, text))
            check(os.path.exists(os.path.join(self.demo_root, "admin-password.txt")), "admin-password.txt written")
            check(os.path.exists(os.path.join(self.demo_root, "demo-extensions.txt")), "demo-extensions.txt")
            return
        if re.match(r"^scripts/run --sip-port \d+ --sips-port \d+( --[a-z-]+ \d+)*$", command):
            self.other_sip_ports(command)
            return
        if command == "scripts/run --root newroot":
            self.restored(command)
            return
        fail("a scripts/run command this test does not know: %r" % command)

    def other_sip_ports(self, command):
        """With its SIP port held by another program the server ends at once
        with status 3, naming the settings; the README's other ports start."""
        root = os.path.join(self.scratch, "sip_ports")
        os.makedirs(root)
        copy_prompts(self.demo_root, root)
        held, held_tls = free_port(), free_port()
        sockets = []
        try:
            # UDP and TCP, IPv4 and IPv6: every SIP socket the server would open.
            for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
                for kind, port in ((socket.SOCK_DGRAM, held), (socket.SOCK_STREAM, held), (socket.SOCK_STREAM, held_tls)):
                    s = socket.socket(family, kind)
                    sockets.append(s)
                    if family == socket.AF_INET6:
                        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    s.bind((address, port))
                    if kind == socket.SOCK_STREAM:
                        s.listen(1)
            blocked = RunScript(self.binary, "scripts/run", root, TOP, sip_port=held, sips_port=held_tls)
            self.servers.append(blocked)
            try:
                status = blocked.process.wait(timeout=WAIT * progress_scale())
            except subprocess.TimeoutExpired:
                fail("the server with its SIP port held did not end:\n%s" % blocked.output())
            blocked.reader.join(timeout=5)
            check(status == 3, "the server with its SIP port held ends with status 3, not %s:\n%s" %
                  (status, blocked.output()))
            check("ip_sip_udp_port" in blocked.output(), "its line names the setting:\n%s" % blocked.output())
        finally:
            for s in sockets:
                s.close()
        server = self.start(command, root, TOP)
        server.stop()
        check_log(server)

    def help_of_run(self, command):
        status, text = run(command, TOP)
        check(status == 0, "%s: exit %d %s" % (command, status, text))
        for option in ("--root", "--sip-port", "--sips-port", "--http-port", "--https-port", "--ldap-port",
                       "--snmp-port", "--tftp-port", "--binary"):
            check(option in text, "%s names %s:\n%s" % (command, option, text))
        readme = open(README, encoding="utf-8").read()
        for option in re.findall(r"`(--[a-z-]+)", readme.split("## A small office")[0]):
            check(option in text, "the README's option %s is in scripts/run --help" % option)

    def tools_on_root(self, command):
        root = os.path.join(self.scratch, "other_root")
        os.makedirs(root, exist_ok=True)
        if command.startswith("tools/make-prompts"):
            copy_prompts(self.demo_root, root)
        status, text = run(command.replace("/path/to/root", root), TOP, 120)
        check(status == 0, "%s: exit %d %s" % (command, status, text))
        if command.startswith("tools/make-prompts"):
            check(os.listdir(os.path.join(root, "audio_en")), "prompts in audio_en")
        else:
            listed = open(os.path.join(root, "demo-extensions.txt")).read()
            check("extension 40" in listed and "extension 41" in listed, "the demo accounts: %r" % listed)

    def office_curl(self, command):
        # An office root with extension 201 as the office steps make it.
        root = os.path.join(self.scratch, "office")
        os.makedirs(root)
        write_table(root, "domains", {1: {"name": OFFICE_DOMAIN}})
        write_table(root, "domain_alias", {1: {"domain": "1", "name": OFFICE_DOMAIN}})
        write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
        write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "201"}})
        write_table(root, "extensions", {1: {"web_pass": OFFICE_WEB_PASSWORD, "password": "sip-Pass-201x",
}})
        copy_prompts(self.demo_root, root)
        server = self.start("scripts/run", root, TOP)
        try:
            check("PASSWORD" in command and "localhost:8080" in command, "the README's curl: %r" % command)
            local = command.replace("PASSWORD", OFFICE_WEB_PASSWORD).replace(
                "localhost:8080", "127.0.0.1:%d" % server.http_port)
            status, text = run(local + " -s -f -m 30", TOP)
            check(status == 0, "%s: exit %d %r" % (command, status, text))
            values = dict(line.split(" = ", 1) for line in text.splitlines() if " = " in line)
            check(values.get("account.1.user_name") == "201", "the phone's file names 201: %r" % text[:600])
            check(values.get("account.1.password") == "sip-Pass-201x", "and its SIP password: %r" % text[:600])
        finally:
            server.stop()
        check_log(server, allowed=[r"could not identify phone vendor"])

    def server_help(self, command):
        check(command.startswith("build-run/server/tarvelo "), "the server's command: %r" % command)
        status, text = run(command.replace("build-run/server/tarvelo", self.binary, 1), TOP)
        check(status == 0, "%s: exit %d %s" % (command, status, text))
        readme = open(README, encoding="utf-8").read()
        section = readme.split("### The command line")[1].split("### Ports")[0]
        for option in set(re.findall(r"`(--[a-z0-9-]+)", section)):
            check(option in text, "the README's server option %s is in --help:\n%s" % (option, text))

    def mkdir_newroot(self, command):
        status, text = run(command, self.scratch)
        check(status == 0 and os.path.isdir(os.path.join(self.scratch, "newroot")), "%s: %s" % (command, text))

    def untar(self, command):
        # The backup of the quick start's server, downloaded as the Maintenance page's link does.
        check(self.demo is not None, "scripts/run ran before the restore")
        password = admin_password(self.demo_root)
        self.admin_password = password
        cookie = admin_cookie(self.demo.http_port, password)
        status, _, head, body = request(self.demo.http_port, "GET", "/pbx.tar", cookie=cookie)
        check(status == 200 and head.get("content-type") == "application/x-tar", "pbx.tar: %s" % status)
        with open(os.path.join(self.scratch, "pbx.tar"), "wb") as f:
            f.write(body)
        status, text = run(command, self.scratch)
        check(status == 0, "%s: exit %d %s" % (command, status, text))

    def restored(self, command):
        root = os.path.join(self.scratch, "newroot")
        check(os.path.exists(os.path.join(root, "pbx.xml")), "newroot holds the unpacked backup")
        copy_prompts(self.demo_root, root)
        server = self.start(command, root, self.scratch)
        try:
            # The settings are back: the administrator's password logs in.
            admin_cookie(server.http_port, self.admin_password)
            domains = os.path.join(root, "domains")
            names = "".join(open(os.path.join(domains, f)).read() for f in os.listdir(domains) if f.endswith(".xml"))
            check("demo.local" in names, "the demo domain is back: %r" % names)
        finally:
            server.stop()
        check_log(server)


COMMANDS = [
    (r"^scripts/run(| --root newroot| --sip-port \d+ --sips-port \d+( --[a-z-]+ \d+)*)$", Walk.scripts_run),
    (r"^scripts/run --help$", Walk.help_of_run),
    (r"^tools/make-(prompts|demo-accounts) --root /path/to/root$", Walk.tools_on_root),
    (r"^curl ", Walk.office_curl),
    (r"^build-run/server/tarvelo --help$", Walk.server_help),
    (r"^mkdir newroot$", Walk.mkdir_newroot),
    (r"^tar -xf pbx\.tar -C newroot$", Walk.untar),
]


def main(binary):
    binary = os.path.abspath(binary)
    for tool in ("curl", "tar", "espeak-ng", "sox"):
        check(shutil.which(tool), "%s is not installed" % tool)
    check_office_fields()
    commands = shell_commands(open(README, encoding="utf-8").read())
    check(len(commands) >= 8, "the README's shell commands: %r" % commands)
    unknown = [c for c in commands if c not in NOT_RUN and not any(re.search(p, c) for p, _ in COMMANDS)]
    check(not unknown, "commands the README shows that this test does not run: %r" % unknown)
    scratch = tempfile.mkdtemp(prefix="tarvelo_readme_")
    walk = Walk(binary, scratch)
    try:
        for command in commands:
            if command in NOT_RUN:
                print("not run: %s (%s)" % (command, NOT_RUN[command]))
                continue
            handler = next(h for p, h in COMMANDS if re.search(p, command))
            handler(walk, command)
            print("ran: %s" % command)
        check(walk.demo is not None, "the quick start's scripts/run ran")
    finally:
        for server in walk.servers:
            if server.process.poll() is None:
                server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    check_log(walk.demo)
    print("ok")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main(sys.argv[1])
